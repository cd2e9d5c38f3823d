#pragma once
// One package's database work as one transaction on every connection it writes, committed at
// once when the package is done (see "One transaction per package" in docs/ARCHITECTURE.md).
//
//   UnitOfWork work;                      // before the first number is issued for the package
//   ... GetRecID, registration ...        // each connection begins at its first write
//   if (auto done = work.commit(); !done) // register first, server database last
//       ... leave the package for the next scan ...
//   ... only now: remove the package, its mail, its mark ...
//
// The files the package places (durable::FolderSync::WithScope) have their folders synced once
// each, before the first commit. A unit that ends without commit() is rolled back. Under the file kind the connections stay
// open to the end of the unit (CloseDBTable leaves them); the ones that were closed at the start
// are closed again at its end. Where one SQLite file serves two logical names the unit does
// nothing and every statement commits on its own, as outside a unit.

#include "platform/durablefile.h"
#include "platform/outcome.h"

#include <QList>

#include <optional>

namespace tavro {

// Whether a unit of work holds its transactions open now: work that runs between the steps of a
// check (the broker's updates) waits until it ends, so that it is never undone with the unit.
[[nodiscard]] bool fnUnitOfWorkOpen();

class UnitOfWork {
public:
    UnitOfWork();
    ~UnitOfWork();
    UnitOfWork(const UnitOfWork&) = delete;
    UnitOfWork& operator=(const UnitOfWork&) = delete;

    // Commits in the fixed order; a failure rolls back what is not committed yet and says why.
    Outcome<void> commit();
    // Undoes what the unit wrote.
    void rollback();

private:
    void finish(bool commit, Outcome<void>& result);

    bool m_open = true;
    QList<bool> m_wasOpen;
    std::optional<platform::durable::DeferredFolderSyncs> m_folderSyncs;
};

}  // namespace tavro
