#pragma once
// A workstation pointed at the test's database, the way the program reaches its databases on
// either kind.

#include "datalayer/connections.h"
#include "support/testsupport.h"

#include <QString>

#include <optional>

namespace tavro::test {

// A test on the backend of its parameter whose connections and local configuration start and
// end empty (BackendTest's resetProcessState()). A derived SetUp calls this one first and returns
// when the test was skipped.
using WorkstationTest = BackendTest;

// Sets the central folder (where the error file goes) and the database kind of the test's
// backend, and prepares, without opening, the connection that reaches the test's database:
// under PostgreSQL ("ADOSQL") the one server connection; under SQLite ("ADOACCESS") the file
// connection fileAs, when given, on the test's file.
void useTestDatabase(const TestDb& db, const QString& centralPath, std::optional<Conn> fileAs);

// A data set of the file kind in `folder` for a test whose data set's id matters but whose
// databases do not: its server database, Tavro.mdb, an empty file made there, the local
// configuration pointed at it (database folder, kind) and its connection prepared.
::testing::AssertionResult useFileDataSet(const QString& folder);

// Writes the installation's settings file as a server-kind installation has it: the login of
// the test server and, when given, the register password.
::testing::AssertionResult saveTestLogin(const TestDb& db, const QString& registerPassword = {});

}  // namespace tavro::test
