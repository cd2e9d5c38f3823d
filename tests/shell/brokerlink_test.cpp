#include "datalayer/localconfig.h"
#include "intake/intakedb.h"
#include "platform/settingsfile.h"
#include "register/docfields.h"
#include "register/savedoc.h"
#include "shell/checkservices.h"
#include "shell/commands.h"
#include "shell/entry.h"
#include "shell/runstate.h"
#include "shell/startup.h"
#include "tasks/corvix.h"
#include "tasks/tasklist.h"

#include <QRegularExpression>

namespace tavro {
namespace {

// The shell with the services it installs at start: the number update of START=UPDATEID and the
// broker of the services start.
class BrokerLinkTest : public test::IntakeDbTest {
protected:
    void SetUp() override
    {
        IntakeDbTest::SetUp();
        if (IsSkipped() || HasFatalFailure())
            return;
        resetRunState();
        resetBrokerLink();
        subInstallShellServices();
        localConfig().gstrUserPath = local.path();
        generalSettings().gstrTavroSubTable = QStringLiteral("AppDetails");
        generalSettings().gstrXnSubIDField = QStringLiteral("XNUSER1");
        generalSettings().gstrXnBcIDField = QStringLiteral("XNUSER2");
    }
    void TearDown() override
    {
        platform::SettingsFile::remove(QLatin1String(kBrokerFolderKey));
        IntakeDbTest::TearDown();
    }

    struct StateHost final : ShellHost {
        QList<bool> states;
        void setCorvixState(bool available) override { states << available; }
    };

    test::TempDir local;
};

TEST_P(BrokerLinkTest, StartUpdateIdReplacesTheNumberAndWritesTheResultFile)
{
    ASSERT_TRUE(db().createTable(
        platform::TableDef{server(QStringLiteral("APPDETAILS")),
                           {platform::ColumnDef{QStringLiteral("SUBID"), platform::ColumnType::Text, 50},
                            platform::ColumnDef{QStringLiteral("APPNO"), platform::ColumnType::Text, 20}}}));
    ASSERT_TRUE(
        insert(server(QStringLiteral("SUBMISSIONLOG")), {{QStringLiteral("SUBID"), QStringLiteral("S1")},
                                                         {QStringLiteral("BCREF"), QStringLiteral("BC/0001")}}));
    ASSERT_TRUE(insert(server(QStringLiteral("APPDETAILS")), {{QStringLiteral("SUBID"), QStringLiteral("S1")},
                                                              {QStringLiteral("APPNO"), QStringLiteral("BC/0001")}}));
    DocumentRec doc;
    doc.DWGNO = QStringLiteral("D1");
    doc.SHEETNO = QStringLiteral("AF");
    doc.EXT = QStringLiteral(".PDF");
    doc.DBSOURCE = QStringLiteral("MAIN");
    SetDocValue(doc, QStringLiteral("XNUSER1"), QStringLiteral("S1"));
    QString key = doc.DWGNO, sheet = doc.SHEETNO, reg = doc.DBSOURCE;
    const Outcome<QString> saved = fnSaveDoc(key, sheet, QStringLiteral("NEW"), reg, doc);
    ASSERT_TRUE(saved) << saved.error().toStdString();

    RunStateValues& rs = runState();
    rs.gstrStartWord = QStringLiteral("UPDATEID");
    rs.gstrUpdateIdFrom = QStringLiteral("BC/0001");
    rs.gstrUpdateIdTo = QStringLiteral("BC/0002");
    EXPECT_TRUE(fnDispatchStartWord(QStringLiteral("UPDATEID"))) << loggedText().toStdString();
    const QByteArray result = local.read(QStringLiteral("UpdateResult.txt"));
    EXPECT_TRUE(QRegularExpression(QStringLiteral("^-1 \r\n\\d\\d/\\d\\d/\\d\\d \\d\\d:\\d\\d:\\d\\d\r\n$"))
                    .match(QString::fromUtf8(result))
                    .hasMatch())
        << result.toStdString();
    EXPECT_EQ(columnValues(server(QStringLiteral("APPDETAILS")), QStringLiteral("APPNO")), QVariantList{"BC/0002"});
    EXPECT_EQ(columnValues(main(QStringLiteral("NEWMAIN")), QStringLiteral("XNUSER2")), QVariantList{"BC/0002"});
    EXPECT_EQ(columnValues(server(QStringLiteral("SUBMISSIONLOG")), QStringLiteral("BCREF")), QVariantList{"BC/0002"});

    // Without UPDATEIDFROM nothing is found: " 8 ", and the check counts as failed.
    rs.gstrUpdateIdFrom.clear();
    EXPECT_FALSE(fnDispatchStartWord(QStringLiteral("UPDATEID")));
    EXPECT_TRUE(local.read(QStringLiteral("UpdateResult.txt")).startsWith(" 8 \r\n"));
}

TEST_P(BrokerLinkTest, TheServicesStartShowsWhetherThereIsABroker)
{
    StateHost host;
    StartServices(host);
    platform::SettingsFile::setValue(QLatin1String(kBrokerFolderKey), local.file(QStringLiteral("broker")));
    StartServices(host);
    EXPECT_EQ(host.states, (QList<bool>{false, true}));
    EXPECT_TRUE(tasksState().gblnCorvixAvailable);
}

TAVRO_INSTANTIATE_BACKENDS(BrokerLinkTest);

}  // namespace
}  // namespace tavro
