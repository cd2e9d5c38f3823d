#pragma once
// A test on the server database of its backend, reached as the program reaches it (the file
// Tavro.mdb under SQLite, the "-TAVRO" tables under PostgreSQL), with the tables of a new
// installation and the status writer's lines in `logged`.

#include "support/data/workstation.h"

#include <QString>
#include <QStringList>

namespace tavro::test {

class ServerDatabaseTest : public WorkstationTest {
protected:
    void SetUp() override;
    void TearDown() override;

    // The stored name of a server table on the test's backend.
    static QString stored(const QString& table);

    TempDir central;
    RecordingNotifier boxes;
    QStringList logged;
};

}  // namespace tavro::test
