/*
 * Runs the shell's installed services against a database and a broker folder, to check the
 * services start and the update of a back-office number. One submission and its documents are
 * stored under BC/0001; the update to BC/0002 then comes either through the start word UPDATEID or
 * as an XML file in the broker folder, and the cases read back the tables and the result file.
 * Settings, run state and broker link are shared by the whole process, so they are set up again
 * before each case, and the broker folder key is removed after it.
 */
#include "datalayer/localconfig.h"
#include "intake/intakedb.h"
#include "pages/msgboxnotifier.h"
#include "platform/program.h"
#include "platform/settingsfile.h"
#include "register/docfields.h"
#include "register/savedoc.h"
#include "shell/checkservices.h"
#include "shell/commands.h"
#include "shell/entry.h"
#include "shell/runstate.h"
#include "shell/startup.h"
#include "support/brokerpeer.h"
#include "tasks/corvix.h"
#include "tasks/tasklist.h"

#include <QApplication>
#include <QEventLoop>
#include <QFileInfo>
#include <QMessageBox>
#include <QRegularExpression>
#include <QTimer>

#include <stdexcept>

namespace tavro {
namespace {

// The shell with the services it installs at start: the number update of START=UPDATEID and the
// broker of the services start.
class BrokerLinkTest : public test::IntakeDbTest {
protected:
    void SetUp() override
    {
        IntakeDbTest::SetUp();
        // A skip or fatal failure in the base SetUp only returns from that function, so it has to
        // be asked for here before the rest relies on the database.
        if (IsSkipped() || HasFatalFailure())
            return;
        resetRunState();
        resetBrokerLink();
        subInstallShellServices();
        // UpdateResult.txt is written to this folder, where the first case reads it.
        localConfig().gstrUserPath = local.path();
        generalSettings().gstrTavroSubTable = QStringLiteral("AppDetails");
        // XNUSER1 ties a document to its submission, here S1; XNUSER2 is the document column that
        // receives the new number.
        generalSettings().gstrXnSubIDField = QStringLiteral("XNUSER1");
        generalSettings().gstrXnBcIDField = QStringLiteral("XNUSER2");
    }
    void TearDown() override
    {
        // The key would outlast the case, and a later services start would then find a broker it
        // didn't ask for. Cases that never set it expect remove() to succeed too.
        EXPECT_TRUE(platform::SettingsFile::remove(QLatin1String(kBrokerFolderKey)));
        IntakeDbTest::TearDown();
    }

    // Keeps every state it is told, in order, so that repeated starts can be compared as a list.
    struct StateHost final : ShellHost {
        QList<bool> states;
        void setCorvixState(bool available) override { states << available; }
    };

    // Submission S1 under the back-office number BC/0001, its table row and its documents.
    void submissionWithDocuments(const QStringList& dwgNos)
    {
        // The ASSERTs below leave only this helper, which is why its callers test
        // HasFatalFailure() before they go on.
        ASSERT_TRUE(db().createTable(
            platform::TableDef{server(QStringLiteral("APPDETAILS")),
                               {platform::ColumnDef{QStringLiteral("SUBID"), platform::ColumnType::Text, 50},
                                platform::ColumnDef{QStringLiteral("APPNO"), platform::ColumnType::Text, 20}}}));
        ASSERT_TRUE(
            insert(server(QStringLiteral("SUBMISSIONLOG")), {{QStringLiteral("SUBID"), QStringLiteral("S1")},
                                                             {QStringLiteral("BCREF"), QStringLiteral("BC/0001")}}));
        ASSERT_TRUE(
            insert(server(QStringLiteral("APPDETAILS")), {{QStringLiteral("SUBID"), QStringLiteral("S1")},
                                                          {QStringLiteral("APPNO"), QStringLiteral("BC/0001")}}));
        // Documents are saved through fnSaveDoc, not inserted as rows. XNUSER2 is left unset, so a
        // number found there later comes from the update.
        for (const QString& dwgNo : dwgNos) {
            DocumentRec doc;
            doc.DWGNO = dwgNo;
            doc.SHEETNO = QStringLiteral("AF");
            doc.EXT = QStringLiteral(".PDF");
            doc.DBSOURCE = QStringLiteral("MAIN");
            SetDocValue(doc, QStringLiteral("XNUSER1"), QStringLiteral("S1"));
            QString key = doc.DWGNO, sheet = doc.SHEETNO, reg = doc.DBSOURCE;
            const Outcome<QString> saved = fnSaveDoc(key, sheet, QStringLiteral("NEW"), reg, doc);
            ASSERT_TRUE(saved) << saved.error().toStdString();
        }
    }

    test::TempDir local;
};

TEST_P(BrokerLinkTest, StartUpdateIdReplacesTheNumberAndWritesTheResultFile)
{
    submissionWithDocuments({QStringLiteral("D1")});
    if (HasFatalFailure())
        return;

    RunStateValues& rs = runState();
    rs.gstrStartWord = QStringLiteral("UPDATEID");
    rs.gstrUpdateIdFrom = QStringLiteral("BC/0001");
    rs.gstrUpdateIdTo = QStringLiteral("BC/0002");
    EXPECT_TRUE(fnDispatchStartWord(QStringLiteral("UPDATEID"))) << loggedText().toStdString();
    const QByteArray result = local.read(QStringLiteral("UpdateResult.txt"));
    // The first line is the result with a space after it, the second a two-digit date and the
    // time, such as "-1 " and then "01/05/26 09:30:00", each ended by CR LF.
    EXPECT_TRUE(QRegularExpression(QStringLiteral("^-1 \r\n\\d\\d/\\d\\d/\\d\\d \\d\\d:\\d\\d:\\d\\d\r\n$"))
                    .match(QString::fromUtf8(result))
                    .hasMatch())
        << result.toStdString();
    // The number is held in three places, the submission's table row, its document and the
    // submission log, and all must change together.
    EXPECT_EQ(columnValues(server(QStringLiteral("APPDETAILS")), QStringLiteral("APPNO")), QVariantList{"BC/0002"});
    EXPECT_EQ(columnValues(main(QStringLiteral("NEWMAIN")), QStringLiteral("XNUSER2")), QVariantList{"BC/0002"});
    EXPECT_EQ(columnValues(server(QStringLiteral("SUBMISSIONLOG")), QStringLiteral("BCREF")), QVariantList{"BC/0002"});

    // Without UPDATEIDFROM nothing is found: " 8 ", and the check counts as failed.
    rs.gstrUpdateIdFrom.clear();
    EXPECT_FALSE(fnDispatchStartWord(QStringLiteral("UPDATEID")));
    EXPECT_EQ(rs.exitStatus, kExitCheckFailed);
    // The file is replaced, not added to: otherwise it would still begin with the "-1" of the
    // first update.
    EXPECT_TRUE(local.read(QStringLiteral("UpdateResult.txt")).startsWith(" 8 \r\n"));
}

TEST_P(BrokerLinkTest, TheServicesStartShowsWhetherThereIsABroker)
{
    StateHost host;
    // No broker folder is set at this point, so the first start reports false. The second, after
    // the key is set, reports true to the same host.
    StartServices(host);
    ASSERT_TRUE(
        platform::SettingsFile::setValue(QLatin1String(kBrokerFolderKey), local.file(QStringLiteral("broker"))));
    StartServices(host);
    EXPECT_EQ(host.states, (QList<bool>{false, true}));
    EXPECT_TRUE(tasksState().gblnCorvixAvailable);
}

// A step of the services start that fails shows its own box, and the start goes on.
TEST_P(BrokerLinkTest, AFailingServicesStepShowsErrorStartingServices)
{
    // The exception is thrown from inside StartServices, which has to catch it: the call below
    // returns normally and the exception's text ends up in the box.
    struct FailingHost final : ShellHost {
        void setCorvixState(bool) override { throw std::runtime_error("the status bar is gone"); }
    } host;
    test::RecordingNotifier boxes;
    StartServices(host);
    EXPECT_EQ(boxes.texts(), QStringList{QStringLiteral("Error starting services\r\nthe status bar is gone")});
}

// With a window, the broker made at the services start answers an update from the event loop. An
// update of a submission with documents whose back-office id field the register can't set raises
// a box per document: none of them may stop the update until someone happens to answer it.
TEST_P(BrokerLinkTest, AWindowedRunAnswersAnUpdateOfASubmissionWithDocumentsWithoutABox)
{
    submissionWithDocuments({QStringLiteral("D1"), QStringLiteral("D2")});
    if (HasFatalFailure())
        return;
    // BOSREF is no field the register can set, so D1 and D2 would each raise a box.
    generalSettings().gstrXnBcIDField = QStringLiteral("BOSREF");
    const QString folder = local.file(QStringLiteral("broker"));
    // The folder has to be set before StartServices, which makes the broker from it.
    ASSERT_TRUE(platform::SettingsFile::setValue(QLatin1String(kBrokerFolderKey), folder));
    StateHost host;
    StartServices(host);
    ASSERT_NE(eCorvix(), nullptr);
    ASSERT_TRUE(test::writeRenamed(folder + QStringLiteral("/updates/u1.xml"),
                                   "<CorvixUpdate kind=\"3\"><Field name=\"SubID\">BC/0001</Field>"
                                   "<Field name=\"APPNO\">BC/0002</Field></CorvixUpdate>"));

    // The real notifier is needed here: with a recording one no modal box could appear and hold up
    // the update.
    platform::setNotifier(std::make_unique<MessageBoxNotifier>());
    platform::setInteractiveRun(true);
    QStringList shown;
    QEventLoop loop;
    QTimer look;
    // A modal box runs an event loop of its own in which this timer still fires. A box is
    // therefore noted and dismissed within about 10 ms, and the case fails on its text instead of
    // hanging.
    QObject::connect(&look, &QTimer::timeout, &loop, [&] {
        if (auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget())) {
            shown << box->text();
            box->reject();
        }
        if (QFileInfo::exists(folder + QStringLiteral("/updates/u1.result")))
            loop.quit();
    });
    look.start(10);
    QTimer guard;  // a hang guard only: the poll runs every second
    guard.setSingleShot(true);
    QObject::connect(&guard, &QTimer::timeout, &loop, &QEventLoop::quit);
    // If two minutes pass without an answer the loop ends, and the missing result file fails the
    // case below.
    guard.start(120000);
    loop.exec();
    // Interactive mode and notifier are process-wide, so both are put back before the checks,
    // whatever these find.
    platform::setInteractiveRun(false);
    platform::setNotifier(nullptr);

    EXPECT_TRUE(shown.isEmpty()) << shown.join('\n').toStdString();
    // The broker's answer is the bare "-1", without the space and time line of UpdateResult.txt.
    EXPECT_EQ(local.read(QStringLiteral("broker/updates/u1.result")), QByteArray("-1")) << loggedText().toStdString();
    EXPECT_EQ(columnValues(server(QStringLiteral("SUBMISSIONLOG")), QStringLiteral("BCREF")), QVariantList{"BC/0002"});
}

TAVRO_INSTANTIATE_BACKENDS(BrokerLinkTest);

}  // namespace
}  // namespace tavro
