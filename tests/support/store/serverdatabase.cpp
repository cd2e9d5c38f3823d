/*
 * Builds the server tables in the base fixture's database and sends the status lines to `logged`.
 */
#include "support/store/serverdatabase.h"

#include "datalayer/connections.h"
#include "datalayer/installschema.h"
#include "datalayer/winhelpers.h"
#include "store/serverschema.h"
#include "store/statuslog.h"
#include "support/store/statuslines.h"

namespace tavro::test {

void ServerDatabaseTest::SetUp()
{
    WorkstationTest::SetUp();
    if (IsSkipped() || HasFatalFailure())
        return;
    resetStatusLog();
    resetWinHelpersState();
    useTestDatabase(testDb(), central.path(), Conn::Tavro);
    ASSERT_TRUE(createTables(db(), serverSchema(), &ServerDatabaseTest::stored));
    captureStatusLines(logged);
}

void ServerDatabaseTest::TearDown()
{
    // The sink writes into `logged`, a member of this fixture, so it is reset here, while the
    // fixture still exists.
    resetStatusLog();
    resetWinHelpersState();
    WorkstationTest::TearDown();
}

QString ServerDatabaseTest::stored(const QString& table) { return ReturnSQLTableName(QStringLiteral("TAVRO"), table); }

}  // namespace tavro::test
