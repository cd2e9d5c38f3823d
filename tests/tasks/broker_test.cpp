#include "brokerfixtures.h"
#include "platform/claimant.h"
#include "platform/clock.h"
#include "platform/faultpoints.h"
#include "platform/logger.h"
#include "platform/paths.h"
#include "platform/settingsfile.h"
#include "store/statuslog.h"
#include "support/store/statuslines.h"
#include "support/testsupport.h"
#include "tasks/corvix.h"
#include "tasks/folderbroker.h"
#include "tasks/tasklist.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QThread>

#include <atomic>
#include <cstdio>
#include <set>
#include <sys/wait.h>
#include <unistd.h>

namespace tavro {
namespace {

using test::ScriptedReply;
using test::TestResponder;

TEST(CxXmlTest, FieldsCountFromOneAndNamesCompareWithoutCase)
{
    CxXml xml =
        CxXml::loaded(QStringLiteral("S"), QStringLiteral("p"), {QStringLiteral("SUBID"), QStringLiteral("AppNo")});
    EXPECT_EQ(xml.FieldCount(), 2);
    EXPECT_EQ(xml.LoadState(), 2);
    EXPECT_EQ(xml.FieldIndexOf(QStringLiteral("appno")), 2);
    EXPECT_EQ(xml.FieldIndexOf(QStringLiteral("NOPE")), 0);
    EXPECT_TRUE(xml.SetValueAt(1, QStringLiteral("S1")));
    EXPECT_FALSE(xml.SetValueAt(0, QStringLiteral("x")));
    EXPECT_FALSE(xml.SetValueAt(3, QStringLiteral("x")));
    EXPECT_EQ(xml.ValueAt(1), QStringLiteral("S1"));
    EXPECT_EQ(xml.ValueAt(0), QString());
    EXPECT_EQ(xml.ValueOf(QStringLiteral("subid")), QStringLiteral("S1"));
    EXPECT_EQ(xml.FieldNameAt(2), QStringLiteral("AppNo"));
    // An answer's field: a known name (any case) is overwritten, a new one appended.
    xml.setField(QStringLiteral("APPNO"), QStringLiteral("BC/1"));
    xml.setField(QStringLiteral("Extra"), QStringLiteral("e"));
    EXPECT_EQ(xml.FieldCount(), 3);
    EXPECT_EQ(xml.ValueAt(2), QStringLiteral("BC/1"));
    EXPECT_EQ(xml.ValueAt(3), QStringLiteral("e"));
}

class FolderBrokerTest : public tavro::test::ProcessStateTest {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(FolderBroker::prepareFolder(dir.path()).ok());
        schema("CXKVNBuildingNotice1_0", "SUBID\nAPPLICANT\nAPPNO\n");
        test::captureStatusLines(logged);
    }
    void schema(const char* name, const QByteArray& text)
    {
        ASSERT_TRUE(dir.write(QStringLiteral("schemas/%1.fields").arg(QLatin1String(name)), text));
    }
    QStringList files(const char* folder) const
    {
        return QDir(dir.file(QLatin1String(folder))).entryList(QDir::Files | QDir::Hidden);
    }
    // The server's own records of the folder's requests, in the account's own folder.
    QStringList records() const
    {
        const Outcome<QString> folder =
            platform::privateMarksFolder(QStringLiteral("Broker"), QDir::cleanPath(dir.path()));
        EXPECT_TRUE(folder) << folder.error().toStdString();
        return QDir(folder.valueOr(QString())).entryList(QDir::Files | QDir::Hidden);
    }
    QString loggedText() const { return logged.join(QLatin1Char('|')); }
    CxXml request(FolderBroker& broker) const
    {
        return broker.CreateXmlFromSchema(QStringLiteral("CXKVNBuildingNotice1_0"));
    }
    // Every reply the other end ever wrote: replies are put aside, never deleted.
    int repliesWritten() const { return int(files("inbox").size() + files("inbox/done").size()); }

    test::TempDir dir;
    QStringList logged;
};

TEST_F(FolderBrokerTest, SchemasLoadOrSayWhyNot)
{
    schema("Dup", "A\na\n");
    schema("BadName", "A B\n");
    schema("Empty", "\n\n");
    schema("Crlf", "\xEF\xBB\xBF"
                   "ONE\r\nTWO\r\n");
    ASSERT_TRUE(dir.write(QStringLiteral("outside.fields"), "SECRET\n"));
    // The broker folder is shared with the back office: a link or FIFO there is never read.
    ASSERT_TRUE(test::plant(test::Plant::Link, dir.file(QStringLiteral("schemas/Linked.fields")),
                            dir.file(QStringLiteral("outside.fields"))));
    ASSERT_TRUE(test::plant(test::Plant::Fifo, dir.file(QStringLiteral("schemas/Fifo.fields"))));
    FolderBroker broker(dir.path(), 30);
    struct Case {
        const char* name;
        int loadState;
        int loadError;
        QStringList fields;
    };
    const Case cases[] = {
        {"CXKVNBuildingNotice1_0", 2, 0, {"SUBID", "APPLICANT", "APPNO"}},
        {"Crlf", 2, 0, {"ONE", "TWO"}},
        {"Missing", 0, 3, {"SCHEMAERROR"}},
        {"Dup", 0, 2, {"SCHEMAERROR"}},
        {"BadName", 0, 2, {"SCHEMAERROR"}},
        {"Empty", 0, 2, {"SCHEMAERROR"}},
        {"Linked", 0, 2, {"SCHEMAERROR"}},
        {"Fifo", 0, 2, {"SCHEMAERROR"}},
        // Names from outside that would leave the schemas folder are not looked for.
        {"../outside", 0, 3, {"SCHEMAERROR"}},
        {"a/b", 0, 3, {"SCHEMAERROR"}},
        {"..", 0, 3, {"SCHEMAERROR"}},
        {"", 0, 3, {"SCHEMAERROR"}},
    };
    for (const Case& c : cases) {
        const CxXml xml = broker.CreateXmlFromSchema(QString::fromUtf8(c.name));
        EXPECT_EQ(xml.LoadState(), c.loadState) << c.name;
        EXPECT_EQ(xml.LoadError(), c.loadError) << c.name;
        QStringList names;
        for (int i = 1; i <= xml.FieldCount(); ++i)
            names << xml.FieldNameAt(i);
        EXPECT_EQ(names, c.fields) << c.name;
    }
    EXPECT_EQ(broker.CreateXmlFromSchema(QStringLiteral("Missing")).SchemaPath(),
              dir.file(QStringLiteral("schemas/Missing.fields")));
}

TEST_F(FolderBrokerTest, AReplyCarriesTheAnswerBack)
{
    FolderBroker broker(dir.path(), 30);
    broker.SetCallerIdentity().productName = QStringLiteral("TavroServer");
    broker.SetCallerIdentity().majorVersion = 6;
    TestResponder responder(dir.path());
    responder.answer(ScriptedReply{
        -1,
        {{QStringLiteral("APPNO"), QStringLiteral("BC/0001")}, {QStringLiteral("NEWFIELD"), QStringLiteral("n")}},
        {},
        0});
    CxXml xml = broker.CreateXmlFromSchema(QStringLiteral("CXKVNBuildingNotice1_0"));
    ASSERT_TRUE(xml.SetValueAt(1, QStringLiteral("S1")));
    ASSERT_TRUE(xml.SetValueAt(2, QStringLiteral("Ann & <Bob>")));
    EXPECT_EQ(broker.SendRequest(xml, corvix::kRegisterRequest).code, -1);
    EXPECT_EQ(xml.ValueOf(QStringLiteral("APPNO")), QStringLiteral("BC/0001"));
    EXPECT_EQ(xml.ValueOf(QStringLiteral("APPLICANT")), QStringLiteral("Ann & <Bob>"));
    // A field the schema does not list is not taken from the back office; it is said.
    EXPECT_EQ(xml.FieldCount(), 3);
    EXPECT_EQ(xml.FieldIndexOf(QStringLiteral("NEWFIELD")), 0);
    EXPECT_TRUE(
        loggedText().contains(QStringLiteral("CXKVNBUILDINGNOTICE1_0 DOES NOT LIST; THEY ARE IGNORED: NEWFIELD")))
        << loggedText().toStdString();
    EXPECT_EQ(broker.CurrentXml().ValueOf(QStringLiteral("APPNO")), QStringLiteral("BC/0001"));

    const QList<test::SeenRequest> seen = responder.requests();
    ASSERT_EQ(seen.size(), 1);
    EXPECT_EQ(seen[0].kind, 1);
    EXPECT_EQ(seen[0].schema, QStringLiteral("CXKVNBuildingNotice1_0"));
    EXPECT_EQ(seen[0].identity.at(QStringLiteral("productName")), QStringLiteral("TavroServer"));
    EXPECT_EQ(seen[0].identity.at(QStringLiteral("majorVersion")), QStringLiteral("6"));
    EXPECT_EQ(seen[0].field(QStringLiteral("APPLICANT")), QStringLiteral("Ann & <Bob>"));
    // The reply is kept aside, nothing is left in the exchange.
    EXPECT_TRUE(files("outbox").isEmpty()) << files("outbox").join(',').toStdString();
    EXPECT_TRUE(files("inbox").isEmpty()) << files("inbox").join(',').toStdString();
    EXPECT_EQ(files("inbox/done").size(), 1);
}

TEST_F(FolderBrokerTest, FailedExchangesGiveTheirCodes)
{
    // Silence: the request is withdrawn at the time limit, so it is never answered later.
    {
        FolderBroker broker(dir.path(), 1);
        CxXml xml = broker.CreateXmlFromSchema(QStringLiteral("CXKVNBuildingNotice1_0"));
        EXPECT_EQ(broker.SendRequest(xml, 1).code, corvix::kNoResponse);
        EXPECT_TRUE(files("outbox").isEmpty()) << files("outbox").join(',').toStdString();
    }
    // Replies that can't be read.
    {
        FolderBroker broker(dir.path(), 30);
        TestResponder responder(dir.path());
        responder.answer(ScriptedReply{-1, {}, "this is no reply", 0});
        responder.answer(
            ScriptedReply{-1, {}, "<!DOCTYPE r [<!ENTITY e \"x\">]><CorvixReply result=\"-1\">&e;</CorvixReply>", 0});
        responder.answer(ScriptedReply{-1, {}, "<CorvixReply id=\"another\" result=\"-1\"/>", 0});
        responder.answer(ScriptedReply{-1, {}, "<CorvixReply result=\"-1\"/>", 0});
        for (int i = 0; i < 4; ++i) {
            CxXml xml = broker.CreateXmlFromSchema(QStringLiteral("CXKVNBuildingNotice1_0"));
            EXPECT_EQ(broker.SendRequest(xml, 1).code, corvix::kInvalidXml) << i;
            EXPECT_EQ(xml.FieldCount(), 3) << i;
        }
        // An object whose schema did not load is refused before anything is written.
        CxXml missing = broker.CreateXmlFromSchema(QStringLiteral("Missing"));
        EXPECT_EQ(broker.SendRequest(missing, 1).code, corvix::kInvalidRequest);
        EXPECT_EQ(responder.requests().size(), 4);
    }
    // No outbox to write to: nobody is listening.
    ASSERT_TRUE(QDir(dir.file(QStringLiteral("outbox"))).removeRecursively());
    FolderBroker broker(dir.path(), 30);
    CxXml xml = broker.CreateXmlFromSchema(QStringLiteral("CXKVNBuildingNotice1_0"));
    EXPECT_EQ(broker.SendRequest(xml, 1).code, corvix::kNoListener);
}

// A reply is taken only once it can be read whole. A back office that writes its reply in place, in
// two pieces, has it read once the second came; one whose second piece comes after the limit, or a
// link or a FIFO at the reply's name, leaves the request open (never "invalid XML"), and the next
// attempt takes the whole reply: one request in all.
TEST_F(FolderBrokerTest, AReplyIsTakenOnlyOnceItCanBeReadWhole)
{
    enum class Form { PiecesWithinTheLimit, PiecesAfterTheLimit, Link, Fifo };
    const std::pair<Form, const char*> cases[] = {{Form::PiecesWithinTheLimit, "pieces a second apart"},
                                                  {Form::PiecesAfterTheLimit, "pieces after the limit"},
                                                  {Form::Link, "a link"},
                                                  {Form::Fifo, "a FIFO"}};
    ASSERT_TRUE(test::writeRenamed(
        dir.file(QStringLiteral("forged.xml")),
        test::replyXml(QStringLiteral("x"), -1, {{QStringLiteral("APPNO"), QStringLiteral("FORGED")}})));
    int n = 0;
    for (const auto& [form, what] : cases) {
        const QString key = QStringLiteral("BC-SYNC T%1").arg(++n);
        std::atomic<bool> secondPiece{form != Form::PiecesAfterTheLimit};
        TestResponder responder(dir.path());
        // Released before the responder is joined, whatever the case's checks found.
        struct Release {
            std::atomic<bool>& flag;
            ~Release() { flag = true; }
        } release{secondPiece};
        responder.answer(ScriptedReply{-1, {{QStringLiteral("APPNO"), QStringLiteral("BO-%1").arg(n)}}, {}, 0});
        responder.writeRepliesWith([&, form](const QString& path, const QByteArray& data) {
            if (form == Form::Link || form == Form::Fifo) {
                (void)test::plant(form == Form::Link ? test::Plant::Link : test::Plant::Fifo, path,
                                  dir.file(QStringLiteral("forged.xml")));
                return;
            }
            QFile file(path);
            if (!file.open(QIODevice::WriteOnly))
                return;
            file.write(data.left(data.size() / 2));
            file.flush();
            if (form == Form::PiecesWithinTheLimit)
                QThread::msleep(1000);
            while (!secondPiece)
                QThread::msleep(5);
            file.write(data.mid(data.size() / 2));
        });
        if (form == Form::PiecesWithinTheLimit) {
            FolderBroker broker(dir.path(), 30);
            CxXml xml = request(broker);
            EXPECT_EQ(broker.sendKeptRequest(key, xml, 1).code, -1) << what;
            EXPECT_EQ(xml.ValueOf(QStringLiteral("APPNO")), QStringLiteral("BO-%1").arg(n)) << what;
            EXPECT_EQ(responder.requests().size(), 1) << what;
            continue;
        }
        {
            FolderBroker broker(dir.path(), 1);
            CxXml xml = request(broker);
            EXPECT_EQ(broker.sendKeptRequest(key, xml, 1).code, corvix::kNoResponse) << what;
            EXPECT_EQ(xml.ValueOf(QStringLiteral("APPNO")), QString()) << what;
        }
        ASSERT_EQ(responder.requests().size(), 1) << what;
        const QString id = responder.requests().first().id;
        const QString reply = dir.file(QStringLiteral("inbox/") + id + QStringLiteral(".xml"));
        EXPECT_TRUE(loggedText().contains(QStringLiteral("THE REPLY TO REQUEST ") + id.toUpper()))
            << what << loggedText().toStdString();
        EXPECT_FALSE(loggedText().contains(id + QStringLiteral(" for ") + key + QStringLiteral(": Result=")))
            << what << loggedText().toStdString();
        EXPECT_TRUE(QFileInfo(reply).isSymLink() || QFileInfo::exists(reply)) << what;
        // The back office finishes its reply (a link or FIFO: puts a whole one in its place).
        if (form == Form::PiecesAfterTheLimit)
            secondPiece = true;
        else
            ASSERT_TRUE(dir.write(QStringLiteral("whole.tmp"),
                                  test::replyXml(id, -1, {{QStringLiteral("APPNO"), QStringLiteral("BO-%1").arg(n)}}))
                        && std::rename(QFile::encodeName(dir.file(QStringLiteral("whole.tmp"))).constData(),
                                       QFile::encodeName(reply).constData())
                               == 0);
        FolderBroker next(dir.path(), 30);
        CxXml xml = request(next);
        EXPECT_EQ(next.sendKeptRequest(key, xml, 1).code, -1) << what;
        EXPECT_EQ(xml.ValueOf(QStringLiteral("APPNO")), QStringLiteral("BO-%1").arg(n)) << what;
        EXPECT_EQ(responder.requests().size(), 1) << what;
    }
}

TEST_F(FolderBrokerTest, UpdatesAreAnsweredAndPutAside)
{
    FolderBroker broker(dir.path(), 30);
    QList<QPair<qint32, QString>> seen;
    QObject::connect(&broker, &IBroker::dataWrite, [&seen](CxXml* xml, qint32 kind, BrokerAnswer* result) {
        seen << qMakePair(kind, xml->ValueOf(QStringLiteral("SubID")) + QLatin1Char('>')
                                    + xml->ValueOf(QStringLiteral("APPNO")));
        *result = BrokerAnswer{kind == 3 ? -1 : 3};
    });
    ASSERT_TRUE(test::writeRenamed(dir.file(QStringLiteral("updates/u1.xml")),
                                   test::updateXml(3, {{QStringLiteral("SubID"), QStringLiteral("BC/0001")},
                                                       {QStringLiteral("APPNO"), QStringLiteral("BC/0002")}})));
    ASSERT_TRUE(test::writeRenamed(dir.file(QStringLiteral("updates/u2.xml")), test::updateXml(1, {})));
    ASSERT_TRUE(test::writeRenamed(dir.file(QStringLiteral("updates/u3.xml")), "garbage"));
    ASSERT_TRUE(dir.write(QStringLiteral("updates/u4.xml.tmp"), "half written"));
    EXPECT_EQ(broker.pollUpdates(), 3);
    EXPECT_EQ(seen, (QList<QPair<qint32, QString>>{{3, QStringLiteral("BC/0001>BC/0002")}, {1, QStringLiteral(">")}}));
    EXPECT_EQ(dir.read(QStringLiteral("updates/u1.result")), QByteArray("-1"));
    EXPECT_EQ(dir.read(QStringLiteral("updates/u2.result")), QByteArray("3"));
    EXPECT_EQ(dir.read(QStringLiteral("updates/u3.result")), QByteArray("7"));
    EXPECT_EQ(files("updates/done"), (QStringList{"u1.xml", "u2.xml", "u3.xml"}));
    EXPECT_TRUE(QFileInfo::exists(dir.file(QStringLiteral("updates/u4.xml.tmp"))));
    EXPECT_EQ(broker.pollUpdates(), 0);
}

TEST_F(FolderBrokerTest, NoUpdateRunsWhileARequestWaits)
{
    FolderBroker broker(dir.path(), 30);
    int handled = 0;
    QObject::connect(&broker, &IBroker::dataWrite, [&handled](CxXml*, qint32, BrokerAnswer* result) {
        ++handled;
        *result = BrokerAnswer{-1};
    });
    broker.startUpdatePolling(5);
    ASSERT_TRUE(test::writeRenamed(dir.file(QStringLiteral("updates/u1.xml")), test::updateXml(3, {})));
    TestResponder responder(dir.path());
    responder.answer(ScriptedReply{-1, {}, {}, 200});
    CxXml xml = broker.CreateXmlFromSchema(QStringLiteral("CXKVNBuildingNotice1_0"));
    EXPECT_EQ(broker.SendRequest(xml, 1).code, -1);
    EXPECT_EQ(handled, 0);
    EXPECT_EQ(broker.pollUpdates(), 1);
    EXPECT_EQ(handled, 1);
}

TEST_F(FolderBrokerTest, AReplyThatCameAfterTheLimitIsTakenByTheNextAttempt)
{
    const QString key = QStringLiteral("BC-SYNC T1");
    TestResponder responder(dir.path());
    responder.answer(ScriptedReply{-1, {{QStringLiteral("APPNO"), QStringLiteral("BO-1")}}, {}, 0});
    responder.answer(ScriptedReply{-1, {{QStringLiteral("APPNO"), QStringLiteral("BO-2")}}, {}, 0});
    responder.holdReplies(true);
    {
        FolderBroker broker(dir.path(), 2);
        CxXml xml = request(broker);
        EXPECT_EQ(broker.sendKeptRequest(key, xml, 1).code, corvix::kNoResponse);
        EXPECT_EQ(broker.unansweredRequests(), 1);
        EXPECT_EQ(responder.requests().size(), 1);
    }
    responder.holdReplies(false);
    // The next run: a broker object of its own, the same key.
    FolderBroker broker(dir.path(), 30);
    CxXml xml = request(broker);
    EXPECT_EQ(broker.sendKeptRequest(key, xml, 1).code, -1);
    EXPECT_EQ(xml.ValueOf(QStringLiteral("APPNO")), QStringLiteral("BO-1"));
    EXPECT_EQ(responder.requests().size(), 1);
    EXPECT_TRUE(loggedText().contains(QStringLiteral("is still open: its reply is waited for, no new request is sent")))
        << loggedText().toStdString();
    EXPECT_TRUE(loggedText().contains(QStringLiteral(": Result=-1 APPNO=BO-1")));
    ASSERT_TRUE(broker.endKeptRequest(key, false).ok());
    EXPECT_TRUE(files("pending").isEmpty()) << files("pending").join(',').toStdString();
    EXPECT_TRUE(files("inbox").isEmpty());
    EXPECT_EQ(files("inbox/done").size(), 1);
}

TEST_F(FolderBrokerTest, AKeptAnswerIsUsedUntilItsRequestEndsAndStrayRepliesArePutAside)
{
    const QString key = QStringLiteral("BC-SYNC T1");
    {
        TestResponder responder(dir.path());
        responder.answer(ScriptedReply{6, {}, {}, 0});
        responder.answer(ScriptedReply{-1, {{QStringLiteral("APPNO"), QStringLiteral("BO-1")}}, {}, 0});
        FolderBroker broker(dir.path(), 30);
        // An answer other than done ends the request: the next attempt sends a new one.
        CxXml refused = request(broker);
        EXPECT_EQ(broker.sendKeptRequest(key, refused, 1).code, 6);
        EXPECT_TRUE(files("pending").isEmpty());
        CxXml xml = request(broker);
        EXPECT_EQ(broker.sendKeptRequest(key, xml, 1).code, -1);
        EXPECT_EQ(responder.requests().size(), 2);
    }
    // Nobody answers now: the kept answer serves, in any broker object, until the request ends.
    FolderBroker broker(dir.path(), 1);
    for (const bool ended : {false, true}) {
        CxXml xml = request(broker);
        EXPECT_EQ(broker.sendKeptRequest(key, xml, 1).code, -1) << ended;
        EXPECT_EQ(xml.ValueOf(QStringLiteral("APPNO")), QStringLiteral("BO-1")) << ended;
        EXPECT_EQ(broker.keptRequestDone(key), ended);
        if (!ended) {
            ASSERT_TRUE(broker.endKeptRequest(key, true).ok());
        }
    }
    EXPECT_TRUE(files("outbox").isEmpty());
    EXPECT_EQ(broker.unansweredRequests(), 0);
    ASSERT_TRUE(broker.endKeptRequest(key, false).ok());
    EXPECT_FALSE(broker.keptRequestDone(key));

    // A reply whose request no longer waits leaves the inbox at the next request, its answer said.
    ASSERT_TRUE(test::writeRenamed(
        dir.file(QStringLiteral("inbox/stray.xml")),
        test::replyXml(QStringLiteral("stray"), -1, {{QStringLiteral("APPNO"), QStringLiteral("BO-9")}})));
    TestResponder responder(dir.path());
    FolderBroker next(dir.path(), 30);
    CxXml xml = request(next);
    EXPECT_EQ(next.SendRequest(xml, 1).code, -1);
    EXPECT_TRUE(files("inbox").isEmpty()) << files("inbox").join(',').toStdString();
    EXPECT_TRUE(files("inbox/done").contains(QStringLiteral("stray.xml")));
    EXPECT_TRUE(loggedText().contains(QStringLiteral("STRAY CAME AFTER ITS REQUEST ENDED (RESULT=-1 APPNO=BO-9)")))
        << loggedText().toStdString();
    EXPECT_TRUE(files("pending").isEmpty());
}

// A key names one request for good. One made of another kind or schema later (the application's
// type changed, or another account rewrote CorvixSchemMap.cfg in the central folder) is never sent
// beside it: while the request is open its reply is awaited, once answered its kept answer serves,
// and each time the change is logged with the record's file, whose removal (once the back office
// confirms it never took the request) withdraws it.
TEST_F(FolderBrokerTest, ARequestOfTheKeyMadeOfAnotherSchemaSendsNothingNew)
{
    schema("XMLSchema", "SUBID\nAPPNO\n");
    const QString key = QStringLiteral("BC-REG S1");
    TestResponder responder(dir.path());
    responder.answer(ScriptedReply{-1, {{QStringLiteral("APPNO"), QStringLiteral("BO-1")}}, {}, 0});
    responder.answer(ScriptedReply{-1, {{QStringLiteral("APPNO"), QStringLiteral("BO-2")}}, {}, 0});
    responder.holdReplies(true);
    const auto send = [&](int timeoutSeconds, const char* schemaName, const char* applicant) {
        FolderBroker broker(dir.path(), timeoutSeconds);
        CxXml xml = broker.CreateXmlFromSchema(QLatin1String(schemaName));
        xml.setField(QStringLiteral("SUBID"), QStringLiteral("S1"));
        xml.setField(QStringLiteral("APPLICANT"), QLatin1String(applicant));
        const qint32 result = broker.sendKeptRequest(key, xml, 1).code;
        return std::pair{result, xml.ValueOf(QStringLiteral("APPNO"))};
    };
    EXPECT_EQ(send(2, "CXKVNBuildingNotice1_0", "Ann").first, corvix::kNoResponse);
    ASSERT_EQ(responder.requests().size(), 1);
    const QString id = responder.requests().first().id;
    const QString changed = QStringLiteral("REQUEST ") + platform::typedWord(id) + QStringLiteral(" FOR ");
    // Open: the other schema's request waits for the reply of the one sent.
    EXPECT_EQ(send(2, "XMLSchema", "Ann").first, corvix::kNoResponse);
    EXPECT_EQ(responder.requests().size(), 1);
    EXPECT_TRUE(loggedText().contains(QStringLiteral("WAS MADE OF ANOTHER KIND OR SCHEMA THAN THE REQUEST AT HAND")))
        << loggedText().toStdString();
    ASSERT_EQ(records().size(), 1);
    EXPECT_TRUE(loggedText().contains(changed)) << loggedText().toStdString();
    EXPECT_TRUE(loggedText().contains(QFileInfo(records().first()).fileName() + QStringLiteral("' WITHDRAWS IT")))
        << loggedText().toStdString();
    responder.holdReplies(false);
    EXPECT_EQ(send(30, "XMLSchema", "Ann"), std::pair(qint32(-1), QStringLiteral("BO-1")));
    // Answered: the kept answer serves, whatever the schema and values now.
    EXPECT_EQ(send(30, "XMLSchema", "Ann Smith"), std::pair(qint32(-1), QStringLiteral("BO-1")));
    EXPECT_EQ(send(30, "CXKVNBuildingNotice1_0", "Ann"), std::pair(qint32(-1), QStringLiteral("BO-1")));
    EXPECT_EQ(responder.requests().size(), 1);
    EXPECT_TRUE(records().filter(QStringLiteral(".replaced")).isEmpty());
    EXPECT_TRUE(files("pending").isEmpty()) << files("pending").join(',').toStdString();

    // The operator withdraws it: the next request goes.
    const Outcome<QString> folder = platform::privateMarksFolder(QStringLiteral("Broker"), QDir::cleanPath(dir.path()));
    ASSERT_TRUE(QFile::remove(QDir(folder.valueOr(QString())).filePath(records().first())));
    EXPECT_EQ(send(30, "XMLSchema", "Ann"), std::pair(qint32(-1), QStringLiteral("BO-2")));
    ASSERT_EQ(responder.requests().size(), 2);
    EXPECT_EQ(responder.requests().at(1).schema, QStringLiteral("XMLSchema"));
}

// The server keeps its records in a folder of its own. A record at a record's name in the shared
// pending/ folder is never trusted, whoever seems to have written it: an older program's (of the
// older form, under the task's key alone), a file of the server's own account with one name that
// another account renamed there and wrote (an answer the back office never gave), another
// account's, a link. Each is logged and left as it is, its answer is never used, and the request
// goes to the back office.
TEST_F(FolderBrokerTest, ARecordInTheSharedFolderIsNeverTrusted)
{
    const QString key = QStringLiteral("BC-SYNC T1");
    const QString record =
        dir.file(QStringLiteral("pending/")
                 + QString::fromLatin1(QCryptographicHash::hash(key.toUtf8(), QCryptographicHash::Sha1).toHex())
                 + QStringLiteral(".xml"));
    const QByteArray forged = "<CorvixKept key=\"BC-SYNC T1\" id=\"f-1\" kind=\"1\" state=\"answered\" "
                              "result=\"-1\"><Field name=\"APPNO\">BO-FORGED</Field></CorvixKept>";
    ASSERT_TRUE(dir.write(QStringLiteral("forged.xml"), forged));
    enum class Kind { Ours, OlderForm, Theirs, Link };
    const struct {
        const char* what;
        Kind kind;
    } cases[] = {{"this account's file", Kind::Ours},
                 {"an older program's, under the task's key alone", Kind::OlderForm},
                 {"another account's file", Kind::Theirs},
                 {"a link", Kind::Link}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        logged.clear();
        const QString sentKey = c.kind == Kind::OlderForm ? key + QStringLiteral(" / S1") : key;
        ASSERT_TRUE(c.kind == Kind::Link
                        ? test::plant(test::Plant::Link, record, dir.file(QStringLiteral("forged.xml")))
                        : QFile::copy(dir.file(QStringLiteral("forged.xml")), record));
        ASSERT_TRUE(c.kind != Kind::Theirs || test::giveToAnotherAccount(record));
        TestResponder responder(dir.path());
        responder.answer(ScriptedReply{-1, {{QStringLiteral("APPNO"), QStringLiteral("BO-1")}}, {}, 0});
        FolderBroker broker(dir.path(), 30);
        CxXml xml = request(broker);
        EXPECT_EQ(broker.sendKeptRequest(sentKey, xml, 1).code, -1);
        EXPECT_EQ(xml.ValueOf(QStringLiteral("APPNO")), QStringLiteral("BO-1"));
        EXPECT_EQ(responder.requests().size(), 1);
        EXPECT_TRUE(loggedText().contains(platform::typedWord(record)
                                          + QStringLiteral(" IN THE SHARED BROKER FOLDER IS NOT TRUSTED")))
            << loggedText().toStdString();
        EXPECT_TRUE(QFileInfo(record).isSymLink() || QFileInfo::exists(record));
        ASSERT_TRUE(broker.endKeptRequest(sentKey, false).ok());
        ASSERT_TRUE(QFile::remove(record));
    }
}

// Another server on the folder can't see this server's records: its sweep takes a reply this
// server still waits for for a stray one and puts it into inbox/done. The next attempt takes the
// reply from there, and no second request goes.
TEST_F(FolderBrokerTest, AReplyAnotherServerPutAsideIsStillTaken)
{
    const QString key = QStringLiteral("BC-SYNC T1");
    TestResponder responder(dir.path());
    responder.answer(ScriptedReply{-1, {{QStringLiteral("APPNO"), QStringLiteral("BO-1")}}, {}, 0});
    responder.answer(ScriptedReply{3, {}, {}, 0});
    responder.holdReplies(true);
    {
        FolderBroker broker(dir.path(), 1);
        CxXml xml = request(broker);
        EXPECT_EQ(broker.sendKeptRequest(key, xml, 1).code, corvix::kNoResponse);
    }
    responder.holdReplies(false);
    for (int i = 0; i < 6000 && files("inbox").isEmpty(); ++i)
        QThread::msleep(10);
    ASSERT_EQ(files("inbox").size(), 1);
    {
        test::TempDir otherHome;
        test::EnvVars env;
        env.set("XDG_DATA_HOME", otherHome.path());
        FolderBroker other(dir.path(), 30);
        CxXml xml = request(other);
        EXPECT_EQ(other.SendRequest(xml, 1).code, 3);
    }
    EXPECT_TRUE(files("inbox").isEmpty()) << files("inbox").join(',').toStdString();
    FolderBroker broker(dir.path(), 1);
    CxXml xml = request(broker);
    EXPECT_EQ(broker.sendKeptRequest(key, xml, 1).code, -1);
    EXPECT_EQ(xml.ValueOf(QStringLiteral("APPNO")), QStringLiteral("BO-1"));
    EXPECT_EQ(responder.requests().size(), 2);
    EXPECT_EQ(files("inbox/done").size(), 2);
}

// Runs `work` in a child process that ends at its n-th fault point; the child's exit status.
template <typename Work> int runArmedChild(qint64 n, Work work)
{
    const pid_t pid = ::fork();
    if (pid == 0) {
        platform::armFaultAt(n);
        work();
        ::_exit(0);
    }
    int status = 0;
    ::waitpid(pid, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

TEST_F(FolderBrokerTest, ACrashAnywhereInAnExchangeNeitherRegistersTwiceNorLosesTheAnswer)
{
    const QString key = QStringLiteral("BC-SYNC T1");
    // Sending: the run ends at each point of a request that goes unanswered (not taken, so taken
    // back); the next run, with the other end answering, gets one registration.
    bool finished = false;
    for (qint64 n = 1; !finished && n < 60; ++n) {
        test::TempDir walk;
        ASSERT_TRUE(FolderBroker::prepareFolder(walk.path()).ok());
        ASSERT_TRUE(walk.write(QStringLiteral("schemas/CXKVNBuildingNotice1_0.fields"), "SUBID\nAPPNO\n"));
        const int status = runArmedChild(n, [&] {
            FolderBroker broker(walk.path(), 1);
            CxXml xml = broker.CreateXmlFromSchema(QStringLiteral("CXKVNBuildingNotice1_0"));
            (void)broker.sendKeptRequest(key, xml, 1);
        });
        ASSERT_TRUE(status == 0 || status == platform::kFaultExitStatus) << "n=" << n << " status " << status;
        finished = status == 0;
        // The reply is scripted before the responder starts: a request the crash left in the
        // outbox is answered at once.
        TestResponder responder(walk.path(),
                                {ScriptedReply{-1, {{QStringLiteral("APPNO"), QStringLiteral("BO-1")}}, {}, 0}});
        FolderBroker broker(walk.path(), 30);
        CxXml xml = broker.CreateXmlFromSchema(QStringLiteral("CXKVNBuildingNotice1_0"));
        const BrokerAnswer answer = broker.sendKeptRequest(key, xml, 1);
        EXPECT_EQ(answer.code, corvix::kDone) << "n=" << n;
        EXPECT_FALSE(answer.heldBack) << "n=" << n;
        EXPECT_EQ(xml.ValueOf(QStringLiteral("APPNO")), QStringLiteral("BO-1")) << "n=" << n;
        EXPECT_EQ(responder.requests().size(), 1) << "n=" << n;
    }
    EXPECT_TRUE(finished);

    // Answering: the reply is there; the run ends at each point of taking it and ending the
    // request; the next run (nobody answers any more) has the same answer without a request.
    finished = false;
    for (qint64 n = 1; !finished && n < 60; ++n) {
        test::TempDir walk;
        ASSERT_TRUE(FolderBroker::prepareFolder(walk.path()).ok());
        ASSERT_TRUE(walk.write(QStringLiteral("schemas/CXKVNBuildingNotice1_0.fields"), "SUBID\nAPPNO\n"));
        {
            TestResponder responder(walk.path(),
                                    {ScriptedReply{-1, {{QStringLiteral("APPNO"), QStringLiteral("BO-1")}}, {}, 0}});
            responder.holdReplies(true);
            FolderBroker broker(walk.path(), 2);
            CxXml xml = broker.CreateXmlFromSchema(QStringLiteral("CXKVNBuildingNotice1_0"));
            ASSERT_EQ(broker.sendKeptRequest(key, xml, 1).code, corvix::kNoResponse);
            responder.holdReplies(false);
            for (int i = 0; i < 6000 && QDir(walk.file(QStringLiteral("inbox"))).isEmpty(QDir::Files); ++i)
                QThread::msleep(10);
        }
        ASSERT_EQ(QDir(walk.file(QStringLiteral("inbox"))).entryList(QDir::Files).size(), 1);
        const int status = runArmedChild(n, [&] {
            FolderBroker broker(walk.path(), 1);
            CxXml xml = broker.CreateXmlFromSchema(QStringLiteral("CXKVNBuildingNotice1_0"));
            if (broker.sendKeptRequest(key, xml, 1).code == -1)
                (void)broker.endKeptRequest(key, true);
        });
        ASSERT_TRUE(status == 0 || status == platform::kFaultExitStatus) << "n=" << n << " status " << status;
        finished = status == 0;
        FolderBroker broker(walk.path(), 1);
        CxXml xml = broker.CreateXmlFromSchema(QStringLiteral("CXKVNBuildingNotice1_0"));
        const BrokerAnswer answer = broker.sendKeptRequest(key, xml, 1);
        EXPECT_EQ(answer.code, corvix::kDone) << "n=" << n;
        EXPECT_FALSE(answer.heldBack) << "n=" << n;
        EXPECT_EQ(xml.ValueOf(QStringLiteral("APPNO")), QStringLiteral("BO-1")) << "n=" << n;
        EXPECT_TRUE(QDir(walk.file(QStringLiteral("outbox"))).entryList(QDir::Files).isEmpty()) << "n=" << n;
        EXPECT_TRUE(QDir(walk.file(QStringLiteral("inbox"))).entryList(QDir::Files).isEmpty()) << "n=" << n;
    }
    EXPECT_TRUE(finished);
}

TEST_F(FolderBrokerTest, TwoPollersOnOneFolderApplyEachUpdateOnce)
{
    constexpr int kUpdates = 40;
    for (int i = 0; i < kUpdates; ++i)
        ASSERT_TRUE(test::writeRenamed(dir.file(QStringLiteral("updates/u%1.xml").arg(i, 2, 10, QLatin1Char('0'))),
                                       test::updateXml(3, {{QStringLiteral("SubID"), QString::number(i)}})));
    std::mutex mutex;
    std::multiset<QString> applied;
    const auto poller = [&] {
        FolderBroker broker(dir.path(), 30);
        QObject::connect(&broker, &IBroker::dataWrite, [&](CxXml* xml, qint32, BrokerAnswer* result) {
            std::lock_guard lock(mutex);
            applied.insert(xml->ValueOf(QStringLiteral("SubID")));
            *result = BrokerAnswer{-1};
        });
        while (!QDir(dir.file(QStringLiteral("updates"))).entryList({QStringLiteral("*.xml")}, QDir::Files).isEmpty())
            (void)broker.pollUpdates();
    };
    std::thread first(poller);
    std::thread second(poller);
    first.join();
    second.join();
    EXPECT_EQ(applied.size(), size_t(kUpdates));
    for (int i = 0; i < kUpdates; ++i)
        EXPECT_EQ(applied.count(QString::number(i)), 1u) << i;
    EXPECT_EQ(files("updates/done").size(), kUpdates);
    EXPECT_EQ(QDir(dir.file(QStringLiteral("updates"))).entryList({QStringLiteral("*.claim")}, QDir::Files).size(), 0);

    // A claim whose poller died is taken back once it is older than the limit, not before (the
    // claim's own file time is the computer's: the clock starts from it).
    test::FixedClock clock(QDateTime::currentDateTime());
    const qint64 at = platform::Clock::now().toSecsSinceEpoch();
    ASSERT_TRUE(test::writeRenamed(dir.file(QStringLiteral("updates/u99.xml.%1.deadbeef.claim").arg(at)),
                                   test::updateXml(3, {{QStringLiteral("SubID"), QStringLiteral("99")}})));
    FolderBroker broker(dir.path(), 30);
    int handled = 0;
    QObject::connect(&broker, &IBroker::dataWrite, [&handled](CxXml*, qint32, BrokerAnswer* result) {
        ++handled;
        *result = BrokerAnswer{-1};
    });
    EXPECT_EQ(broker.pollUpdates(), 0);
    platform::Clock::advance(FolderBroker::kStaleClaimSeconds + 60);  // the file was made after the clock was set
    EXPECT_EQ(broker.pollUpdates(), 1);
    EXPECT_EQ(handled, 1);
    EXPECT_EQ(dir.read(QStringLiteral("updates/u99.result")), QByteArray("-1"));
    EXPECT_TRUE(files("updates/done").contains(QStringLiteral("u99.xml")));
}

// A claim is judged by its claimer and by its file, never by a time another clock wrote: a poller
// of this computer that runs keeps its claim however long; one that ended loses it at once; a
// fresh claim of another computer whose clock lags this poller's by hours is not taken back until
// its file has stood the limit.
TEST_F(FolderBrokerTest, AClaimOfALivePollerIsNeverTakenBackWhateverTheClocksSay)
{
    test::FixedClock clock(QDateTime::currentDateTime());
    const qint64 hoursAgo = platform::Clock::now().toSecsSinceEpoch() - 3 * 3600;
    const struct {
        const char* update;
        QString claimant;
        bool takenAtOnce;
        bool takenAfterTheLimit;
    } cases[] = {
        {"live", platform::claimantName(), false, false},
        {"ended", QStringLiteral("P999999S1M") + platform::machineId(), true, true},
        {"elsewhere", QStringLiteral("P%1S1M0123456789abcdef0123456789abcdef").arg(::getpid()), false, true},
        {"older", QStringLiteral("deadbeef0123"), false, true},
    };
    for (const auto& c : cases)
        ASSERT_TRUE(test::writeRenamed(dir.file(QStringLiteral("updates/%1.xml.%2.%3.claim")
                                                    .arg(QLatin1String(c.update))
                                                    .arg(hoursAgo)
                                                    .arg(c.claimant)),
                                       test::updateXml(3, {{QStringLiteral("SubID"), QLatin1String(c.update)}})));
    FolderBroker broker(dir.path(), 30);
    QStringList applied;
    QObject::connect(&broker, &IBroker::dataWrite, [&applied](CxXml* xml, qint32, BrokerAnswer* result) {
        applied << xml->ValueOf(QStringLiteral("SubID"));
        *result = BrokerAnswer{-1};
    });
    const auto expected = [&](bool afterTheLimit) {
        QStringList names;
        for (const auto& c : cases)
            if (afterTheLimit ? c.takenAfterTheLimit : c.takenAtOnce)
                names << QLatin1String(c.update);
        return names;
    };
    (void)broker.pollUpdates();
    EXPECT_EQ(applied, expected(false));
    platform::Clock::advance(FolderBroker::kStaleClaimSeconds + 60);  // the file was made after the clock was set
    (void)broker.pollUpdates();
    applied.sort();
    QStringList all = expected(true);
    all.sort();
    EXPECT_EQ(applied, all);
    platform::Clock::advance(24 * 3600);
    (void)broker.pollUpdates();
    EXPECT_EQ(applied.size(), all.size());  // the live poller's update stays its own
}

class GetCorvixTest : public tavro::test::ProcessStateTest {
protected:
    void TearDown() override
    {
        resetBrokerLink();
        EXPECT_TRUE(platform::SettingsFile::remove(QLatin1String(kBrokerFolderKey)));
        EXPECT_TRUE(platform::SettingsFile::remove(QLatin1String(kBrokerTimeoutKey)));
    }
    test::TempDir dir;
    test::RecordingNotifier boxes;
};

TEST_F(GetCorvixTest, TheFolderSettingDecidesWhetherThereIsABroker)
{
    // No folder set: no broker, and nothing is said.
    EXPECT_EQ(GetCorvix(QStringLiteral("0.1.0")), nullptr);
    EXPECT_FALSE(tasksState().gblnCorvixAvailable);
    EXPECT_TRUE(boxes.texts().isEmpty());

    // A folder that can't be made: a box, no broker.
    ASSERT_TRUE(dir.write(QStringLiteral("plainfile"), "x"));
    ASSERT_TRUE(platform::SettingsFile::setValue(QLatin1String(kBrokerFolderKey),
                                                 dir.file(QStringLiteral("plainfile/broker"))));
    EXPECT_EQ(GetCorvix(QStringLiteral("0.1.0")), nullptr);
    EXPECT_FALSE(tasksState().gblnCorvixAvailable);
    ASSERT_EQ(boxes.texts().size(), 1);
    EXPECT_TRUE(boxes.texts().first().startsWith(QStringLiteral("GetCorvix:"))) << boxes.texts().first().toStdString();

    // A folder: one broker for the run, its folders made, the identity from the version.
    ASSERT_TRUE(platform::SettingsFile::setValue(QLatin1String(kBrokerFolderKey), dir.file(QStringLiteral("broker"))));
    IBroker* broker = GetCorvix(QStringLiteral("2.3.4"));
    ASSERT_NE(broker, nullptr);
    EXPECT_TRUE(tasksState().gblnCorvixAvailable);
    EXPECT_EQ(GetCorvix(QStringLiteral("2.3.4")), broker);
    for (const char* sub : {"outbox", "inbox", "schemas", "updates/done"})
        EXPECT_TRUE(QFileInfo(dir.file(QStringLiteral("broker/") + QLatin1String(sub))).isDir()) << sub;
    EXPECT_EQ(broker->shownIdentity().majorVersion, 2);
    EXPECT_EQ(broker->shownIdentity().minorVersion, 3);
    EXPECT_EQ(broker->shownIdentity().revision, QStringLiteral("4"));
    EXPECT_EQ(boxes.texts().size(), 1);

    // A limit of a day or more is a day (in milliseconds it would overflow the wait's timer);
    // what is not a number is the default.
    for (const auto& [setting, seconds] : {std::pair<const char*, int>{"2147484", 86400},
                                           {"99999999999", 86400},
                                           {"86400", 86400},
                                           {"45", 45},
                                           {"soon", 30},
                                           {"-5", 30}}) {
        resetBrokerLink();
        ASSERT_TRUE(platform::SettingsFile::setValue(QLatin1String(kBrokerTimeoutKey), QString::fromLatin1(setting)));
        auto* made = static_cast<FolderBroker*>(GetCorvix(QStringLiteral("2.3.4")));
        ASSERT_NE(made, nullptr);
        EXPECT_EQ(made->timeoutSeconds(), seconds) << setting;
    }
    broker = GetCorvix(QStringLiteral("2.3.4"));

    // The broker's request of another kind than an update is answered "invalid request".
    ASSERT_TRUE(test::writeRenamed(dir.file(QStringLiteral("broker/updates/k1.xml")), test::updateXml(1, {})));
    EXPECT_EQ(static_cast<FolderBroker*>(broker)->pollUpdates(), 1);
    EXPECT_EQ(dir.read(QStringLiteral("broker/updates/k1.result")), QByteArray("3"));
}

}  // namespace
}  // namespace tavro
