#include "brokerfixtures.h"
#include "platform/settingsfile.h"
#include "support/testsupport.h"
#include "tasks/corvix.h"
#include "tasks/tasklist.h"
#include "tasks/folderbroker.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

namespace tavro {
namespace {

using test::ScriptedReply;
using test::TestResponder;

TEST(CxXmlTest, FieldsCountFromOneAndNamesCompareWithoutCase)
{
    CxXml xml = CxXml::loaded(QStringLiteral("S"), QStringLiteral("p"), {QStringLiteral("SUBID"), QStringLiteral("AppNo")});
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

class FolderBrokerTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(FolderBroker::prepareFolder(dir.path()).ok());
        schema("CXKVNBuildingNotice1_0", "SUBID\nAPPLICANT\nAPPNO\n");
    }
    void schema(const char* name, const QByteArray& text)
    {
        ASSERT_TRUE(dir.write(QStringLiteral("schemas/%1.fields").arg(QLatin1String(name)), text));
    }
    QStringList files(const char* folder) const
    {
        return QDir(dir.file(QLatin1String(folder))).entryList(QDir::Files | QDir::Hidden);
    }

    test::TempDir dir;
};

TEST_F(FolderBrokerTest, SchemasLoadOrSayWhyNot)
{
    schema("Dup", "A\na\n");
    schema("BadName", "A B\n");
    schema("Empty", "\n\n");
    schema("Crlf", "\xEF\xBB\xBF" "ONE\r\nTWO\r\n");
    ASSERT_TRUE(dir.write(QStringLiteral("outside.fields"), "SECRET\n"));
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
    responder.answer(ScriptedReply{-1, {{QStringLiteral("APPNO"), QStringLiteral("BC/0001")},
                                        {QStringLiteral("NEWFIELD"), QStringLiteral("n")}},
                                       {},
                                       0});
    CxXml xml = broker.CreateXmlFromSchema(QStringLiteral("CXKVNBuildingNotice1_0"));
    xml.SetValueAt(1, QStringLiteral("S1"));
    xml.SetValueAt(2, QStringLiteral("Ann & <Bob>"));
    EXPECT_EQ(broker.SendRequest(xml, corvix::kRegisterRequest), -1);
    EXPECT_EQ(xml.ValueOf(QStringLiteral("APPNO")), QStringLiteral("BC/0001"));
    EXPECT_EQ(xml.ValueOf(QStringLiteral("APPLICANT")), QStringLiteral("Ann & <Bob>"));
    EXPECT_EQ(xml.FieldCount(), 4);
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
        EXPECT_EQ(broker.SendRequest(xml, 1), corvix::kNoResponse);
        EXPECT_TRUE(files("outbox").isEmpty()) << files("outbox").join(',').toStdString();
    }
    // Replies that can't be read.
    {
        FolderBroker broker(dir.path(), 30);
        TestResponder responder(dir.path());
        responder.answer(ScriptedReply{-1, {}, "this is no reply", 0});
        responder.answer(ScriptedReply{-1, {}, "<!DOCTYPE r [<!ENTITY e \"x\">]><CorvixReply result=\"-1\">&e;</CorvixReply>", 0});
        responder.answer(ScriptedReply{-1, {}, "<CorvixReply id=\"another\" result=\"-1\"/>", 0});
        responder.answer(ScriptedReply{-1, {}, "<CorvixReply result=\"-1\"/>", 0});
        for (int i = 0; i < 4; ++i) {
            CxXml xml = broker.CreateXmlFromSchema(QStringLiteral("CXKVNBuildingNotice1_0"));
            EXPECT_EQ(broker.SendRequest(xml, 1), corvix::kInvalidXml) << i;
            EXPECT_EQ(xml.FieldCount(), 3) << i;
        }
        // An object whose schema did not load is refused before anything is written.
        CxXml missing = broker.CreateXmlFromSchema(QStringLiteral("Missing"));
        EXPECT_EQ(broker.SendRequest(missing, 1), corvix::kInvalidRequest);
        EXPECT_EQ(responder.requests().size(), 4);
    }
    // No outbox to write to: nobody is listening.
    ASSERT_TRUE(QDir(dir.file(QStringLiteral("outbox"))).removeRecursively());
    FolderBroker broker(dir.path(), 30);
    CxXml xml = broker.CreateXmlFromSchema(QStringLiteral("CXKVNBuildingNotice1_0"));
    EXPECT_EQ(broker.SendRequest(xml, 1), corvix::kNoListener);
}

TEST_F(FolderBrokerTest, UpdatesAreAnsweredAndPutAside)
{
    FolderBroker broker(dir.path(), 30);
    QList<QPair<qint32, QString>> seen;
    QObject::connect(&broker, &IBroker::dataWrite, [&seen](CxXml* xml, qint32 kind, qint32* result) {
        seen << qMakePair(kind, xml->ValueOf(QStringLiteral("SubID")) + QLatin1Char('>') + xml->ValueOf(QStringLiteral("APPNO")));
        *result = kind == 3 ? -1 : 3;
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
    QObject::connect(&broker, &IBroker::dataWrite, [&handled](CxXml*, qint32, qint32* result) {
        ++handled;
        *result = -1;
    });
    broker.startUpdatePolling(5);
    ASSERT_TRUE(test::writeRenamed(dir.file(QStringLiteral("updates/u1.xml")), test::updateXml(3, {})));
    TestResponder responder(dir.path());
    responder.answer(ScriptedReply{-1, {}, {}, 200});
    CxXml xml = broker.CreateXmlFromSchema(QStringLiteral("CXKVNBuildingNotice1_0"));
    EXPECT_EQ(broker.SendRequest(xml, 1), -1);
    EXPECT_EQ(handled, 0);
    EXPECT_EQ(broker.pollUpdates(), 1);
    EXPECT_EQ(handled, 1);
}

class GetCorvixTest : public ::testing::Test {
protected:
    void SetUp() override { resetBrokerLink(); }
    void TearDown() override
    {
        resetBrokerLink();
        platform::SettingsFile::remove(QLatin1String(kBrokerFolderKey));
        platform::SettingsFile::remove(QLatin1String(kBrokerTimeoutKey));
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
    platform::SettingsFile::setValue(QLatin1String(kBrokerFolderKey), dir.file(QStringLiteral("plainfile/broker")));
    EXPECT_EQ(GetCorvix(QStringLiteral("0.1.0")), nullptr);
    EXPECT_FALSE(tasksState().gblnCorvixAvailable);
    ASSERT_EQ(boxes.texts().size(), 1);
    EXPECT_TRUE(boxes.texts().first().startsWith(QStringLiteral("GetCorvix:"))) << boxes.texts().first().toStdString();

    // A folder: one broker for the run, its folders made, the identity from the version.
    platform::SettingsFile::setValue(QLatin1String(kBrokerFolderKey), dir.file(QStringLiteral("broker")));
    IBroker* broker = GetCorvix(QStringLiteral("2.3.4"));
    ASSERT_NE(broker, nullptr);
    EXPECT_TRUE(tasksState().gblnCorvixAvailable);
    EXPECT_EQ(GetCorvix(QStringLiteral("2.3.4")), broker);
    for (const char* sub : {"outbox", "inbox", "schemas", "updates/done"})
        EXPECT_TRUE(QFileInfo(dir.file(QStringLiteral("broker/") + QLatin1String(sub))).isDir()) << sub;
    EXPECT_EQ(broker->callerIdentity().majorVersion, 2);
    EXPECT_EQ(broker->callerIdentity().minorVersion, 3);
    EXPECT_EQ(broker->callerIdentity().revision, QStringLiteral("4"));
    EXPECT_EQ(boxes.texts().size(), 1);

    // The broker's request of another kind than an update is answered "invalid request".
    ASSERT_TRUE(test::writeRenamed(dir.file(QStringLiteral("broker/updates/k1.xml")), test::updateXml(1, {})));
    EXPECT_EQ(static_cast<FolderBroker*>(broker)->pollUpdates(), 1);
    EXPECT_EQ(dir.read(QStringLiteral("broker/updates/k1.result")), QByteArray("3"));
}

}  // namespace
}  // namespace tavro
