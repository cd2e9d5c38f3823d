#pragma once
// The lock of a kind of run across processes and computers, held for the whole run, so that a run
// from the window, one from cron under another account and one on a second computer sharing the
// central folder never work on the same items at once:
//   Intake  the mailbox check and the inbound folder scan (the packages and mails they take in);
//           its lock file is in the inbound folder (".tavro-intake.lock", outside the scan
//           patterns)
//   Tasks   the task list and the workflow prompts (the mails and requests they send); its lock
//           file is in the central folder (".tavro-tasks.lock")
// Each is a lock file and, on the server kind, also an advisory lock of the PostgreSQL database,
// which holds where the folders are not one folder but the database is one. The two kinds are
// independent: a task run beside a mailbox check goes on.
//
// Within one process each kind is counted, so the mailbox check's own folder scan, or the task
// list's CHECKALL task running the workflow prompts, takes it again.

#include "platform/db.h"
#include "platform/filelock.h"
#include "platform/outcome.h"

#include <QString>

namespace tavro {

enum class RunLockKind { Intake, Tasks };

class RunLock {
public:
    RunLock() = default;
    ~RunLock();
    RunLock(RunLock&& other) noexcept;
    RunLock& operator=(RunLock&&) = delete;
    RunLock(const RunLock&) = delete;
    RunLock& operator=(const RunLock&) = delete;

    // Takes both locks of the kind: Fault::Busy when another run holds either. The lock file is
    // refused at once; the database's lock is tried again for a few seconds first, since a run
    // killed a moment ago holds it until the server has seen its session end.
    // `folder` holds the lock file (none when it is empty).
    static Outcome<RunLock> acquire(RunLockKind kind, const QString& folder);

    // Whether the lock still holds (platform::FileLock::confirm): a lock file removed while the
    // run works is locked again; Fault::Busy when a run that started since holds it. A run calls
    // it before each item it takes (a package, a task, a prompt) and stops taking items when it
    // fails. The database's lock can't be taken away and needs no look.
    Outcome<void> confirm() const;

private:
    platform::FileLock m_file;
    RunLockKind m_kind = RunLockKind::Intake;
    bool m_server = false;
};

// How many times in this process a run was refused because another run held its lock: the shell
// ends a START run that met a refusal with its own exit status.
int runLockRefusals();

// The lock file's path of the kind in its folder.
QString runLockPath(RunLockKind kind, const QString& folder);
// The advisory lock's key of the kind in the server kind's database: the same in every process
// and on every computer for one database and schema, and different for each kind.
qint64 runServerLockKey(RunLockKind kind, const platform::PgParams& params);

}  // namespace tavro
