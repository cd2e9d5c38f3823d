/*
 * Checks how a planning proposal file is read and how one application from it is registered
 * through a broker. The reader cases load variants of a single sample proposal from a temporary
 * directory and compare the code each load returns. The registration cases put a fake broker
 * behind subPP_RegisterApp, queue a scripted reply where an answer matters, then compare the
 * request kept in sent and the status lines gathered in lines. The switches, the broker link, the
 * reader factory and the ProposalRoots setting outlive a single test, so whatever changes one of
 * them has to put it back.
 */
#include "brokerfixtures.h"
#include "datalayer/winhelpers.h"
#include "platform/settingsfile.h"
#include "store/statuslog.h"
#include "support/store/statuslines.h"
#include "support/testsupport.h"
#include "tasks/corvix.h"
#include "tasks/ppregister.h"

namespace tavro {
namespace {

using test::ScriptedReply;

// The two applications give their type in different ways: the first in the typeName attribute, the
// second in ApplicationType children, of which the first counts. The leading zeros of RefNum
// matter too, because the tests tell by them whether an id came from the file or from the
// reference passed in.
const QByteArray kProposal = R"(<?xml version="1.0" encoding="UTF-8"?>
<XnPlanningPortalProposal1_1 xmlns="urn:example:pp">
  <Header><RefNum>0012345</RefNum><FormattedRefNum>PP-0012345</FormattedRefNum>
    <DateSubmitted>2026-12-01T10:30:05</DateSubmitted></Header>
  <Applications>
    <Application typeName="Householder"><Site>1 High St</Site></Application>
    <Application><ApplicationType>ListedBuilding</ApplicationType><ApplicationType>Other</ApplicationType></Application>
  </Applications>
</XnPlanningPortalProposal1_1>
)";

// Returns a copy of the proposal with the first such element cut out, tags and content included.
// The element must be present with an opening tag that has no attributes, since the tag is matched
// as plain text. The leading "<" keeps RefNum from matching inside FormattedRefNum.
QByteArray without(const char* element)
{
    QByteArray text = kProposal;
    const QByteArray open = QByteArray("<") + element + ">";
    const QByteArray close = QByteArray("</") + element + ">";
    const qsizetype from = text.indexOf(open);
    const qsizetype to = text.indexOf(close, from) + close.size();
    return text.remove(from, to - from);
}

TEST(PlanningFileReaderTest, LoadCodesAndWhatALoadedFileGives)
{
    test::TempDir dir;
    // Both applications go but the empty Applications element stays, so the load gets past the -5
    // check and ends at -6.
    QByteArray noApplication = kProposal;
    noApplication.replace("<Application typeName=\"Householder\"><Site>1 High St</Site></Application>", "");
    noApplication.replace("<Application><ApplicationType>ListedBuilding</ApplicationType><ApplicationType>Other</"
                          "ApplicationType></Application>",
                          "");
    struct Case {
        const char* name;
        QByteArray content;
        qint32 code;
    };
    // Each bad file breaks one thing, so the code shows which check stopped the load: -3 the
    // root's name, -4 the parse, -5 to -8 a missing part. QByteArray's replace changes every
    // occurrence, so the renamed roots still have matching opening and closing tags.
    const Case cases[] = {
        {"good", kProposal, 1},
        {"other root", QByteArray(kProposal).replace("XnPlanningPortalProposal1_1", "Proposal"), -3},
        {"all applications", QByteArray(kProposal).replace("XnPlanningPortalProposal1_1", "AllPlanningApplications"),
         1},
        {"broken", "<XnPlanningPortalProposal1_1><Applications>", -4},
        // A DOCTYPE is refused before anything in it is expanded.
        {"entity",
         "<?xml version=\"1.0\"?><!DOCTYPE XnPlanningPortalProposal1_1 [<!ENTITY big \"xxxxxxxx\">]>"
         "<XnPlanningPortalProposal1_1><RefNum>&big;</RefNum></XnPlanningPortalProposal1_1>",
         -4},
        {"no applications", without("Applications"), -5},
        {"no application", noApplication, -6},
        {"no ref", without("RefNum"), -7},
        {"no formatted ref", without("FormattedRefNum"), -8},
    };
    for (const Case& c : cases) {
        const QString path = dir.file(QString::fromUtf8(c.name) + QStringLiteral(".xml"));
        ASSERT_TRUE(dir.write(QString::fromUtf8(c.name) + QStringLiteral(".xml"), c.content));
        EXPECT_EQ(newPlanningFileReader()->LoadPlanningFile(path, QDateTime()), c.code) << c.name;
    }
    EXPECT_EQ(newPlanningFileReader()->LoadPlanningFile(dir.file(QStringLiteral("none.xml")), QDateTime()), -2);

    // The accepted roots come from the settings file when set there.
    ASSERT_TRUE(platform::SettingsFile::setValue(QStringLiteral("Software/Tavro/Planning/ProposalRoots"),
                                                 QStringLiteral("Proposal")));
    // The setting replaces the built-in roots rather than adding to them: Proposal, refused with
    // -3 in the loop, now loads, and the usual root is refused. Both files are the ones the loop
    // wrote.
    EXPECT_EQ(newPlanningFileReader()->LoadPlanningFile(dir.file(QStringLiteral("other root.xml")), QDateTime()), 1);
    EXPECT_EQ(newPlanningFileReader()->LoadPlanningFile(dir.file(QStringLiteral("good.xml")), QDateTime()), -3);
    // Must go before the next load, which would otherwise end with -3 for good.xml.
    ASSERT_TRUE(platform::SettingsFile::remove(QStringLiteral("Software/Tavro/Planning/ProposalRoots")));

    const auto reader = newPlanningFileReader();
    ASSERT_EQ(reader->LoadPlanningFile(dir.file(QStringLiteral("good.xml")), QDateTime()), 1);
    EXPECT_EQ(reader->ApplicationCount(), 2);
    // Applications are numbered from 1. Positions outside the list, 0 and 3 here, give an empty
    // string rather than a failure.
    EXPECT_EQ(reader->ApplicationTypeName(1), QStringLiteral("Householder"));
    EXPECT_EQ(reader->ApplicationTypeName(2), QStringLiteral("ListedBuilding"));
    EXPECT_EQ(reader->ApplicationTypeName(3), QString());
    EXPECT_TRUE(reader->ApplicationXml(1).contains(QStringLiteral("1 High St")))
        << reader->ApplicationXml(1).toStdString();
    EXPECT_TRUE(reader->ApplicationXml(1).contains(QStringLiteral("typeName=\"Householder\"")));
    EXPECT_EQ(reader->ApplicationXml(0), QString());
    EXPECT_EQ(reader->PortalRefNum(), QStringLiteral("0012345"));
    EXPECT_EQ(reader->PortalFormattedRefNum(), QStringLiteral("PP-0012345"));
    // A date: the day of the file's date and time, at midnight.
    EXPECT_EQ(reader->PortalDateSubmitted(), QDateTime(QDate(2026, 12, 1), QTime(0, 0)));
}

class PpRegisterTest : public tavro::test::ProcessStateTest {
protected:
    void SetUp() override
    {
        ProcessStateTest::SetUp();
        // Both switches start off, so a test sees the schema named after the type and the ids of
        // the file unless it turns one on.
        setPlanningSwitches(false, false);
        test::captureStatusLines(lines);
        auto fake = std::make_unique<test::FakeBroker>();
        // The fake is about to be moved into setCorvix, so the plain pointer is taken first. It
        // owns nothing and must not be used once TearDown has reset the link.
        broker = fake.get();
        // One field list serves both schemas. A schema's name is CXPP, the type and 1_0, so
        // Householder needs CXPPHouseholder1_0; a type with no entry here stops before anything is
        // sent.
        const QStringList fields = {
            "SubID", "RefNum", "FormattedRefNum", "DateSubmittedToPortal", "Description", "PlanningPortalXML", "APPNO"};
        broker->schemas[QStringLiteral("CXPPHouseholder1_0")] = fields;
        broker->schemas[QStringLiteral("CXPPPlanningApplication1_0")] = fields;
        setCorvix(std::move(fake));
        ASSERT_TRUE(dir.write(QStringLiteral("proposal.xml"), kProposal));
    }
    void TearDown() override
    {
        resetBrokerLink();
        setPlanningSwitches(false, false);
        ProcessStateTest::TearDown();
    }
    QString run(const char* type, const char* ppRef = "PP-0012345", const char* file = "proposal.xml")
    {
        // A call that gives no value and one that gives an empty id both come back as an empty
        // string, so tests of failures also have to look at the status lines or at sent.
        return subPP_RegisterApp(dir.file(QString::fromUtf8(file)), QString::fromUtf8(type), QString::fromUtf8(ppRef))
            .valueOr(QString());
    }
    bool logged(const QString& line) const { return lines.contains(line); }

    test::TempDir dir;
    QStringList lines;
    test::FakeBroker* broker = nullptr;
};

TEST_F(PpRegisterTest, TheApplicationGoesOutWithTheFilesValues)
{
    // An id is taken from a reply with result -1. The failure cases further down return the same
    // APPNO with 0 and 6 and get no id.
    broker->script.push_back(ScriptedReply{-1, {{QStringLiteral("APPNO"), QStringLiteral("PP-U1")}}, {}, 0});
    EXPECT_EQ(run("Householder"), QStringLiteral("PP-U1"));
    ASSERT_EQ(broker->sent.size(), 1);
    const CxXml& sent = broker->sent[0];
    EXPECT_EQ(sent.schemaName(), QStringLiteral("CXPPHouseholder1_0"));
    EXPECT_EQ(sent.ValueOf(QStringLiteral("SubID")), QStringLiteral("0012345"));
    EXPECT_EQ(sent.ValueOf(QStringLiteral("RefNum")), QStringLiteral("0012345"));
    EXPECT_EQ(sent.ValueOf(QStringLiteral("FormattedRefNum")), QStringLiteral("PP-0012345"));
    // The file's 2026-12-01T10:30:05 goes out day first and without its time.
    EXPECT_EQ(sent.ValueOf(QStringLiteral("DateSubmittedToPortal")), QStringLiteral("01/12/2026"));
    EXPECT_EQ(sent.ValueOf(QStringLiteral("Description")), QStringLiteral("Householder"));
    EXPECT_TRUE(sent.ValueOf(QStringLiteral("PlanningPortalXML")).contains(QStringLiteral("1 High St")));
    EXPECT_EQ(broker->identities[0].productName, QStringLiteral("TavroServer"));
    // The index is the application's place in the file, counted from 1, and it picks the XML that
    // goes out in PlanningPortalXML.
    EXPECT_TRUE(logged(QStringLiteral("App Form Index =1")));
    EXPECT_TRUE(logged(QStringLiteral("Got Unique ID ='PP-U1'")));
}

TEST_F(PpRegisterTest, SwitchesAndUnlistedTypes)
{
    // A type the file does not list still goes out, with no application's XML.
    broker->schemas[QStringLiteral("CXPPUnlisted1_0")] = broker->schemas[QStringLiteral("CXPPHouseholder1_0")];
    // No reply is scripted in this test, so no id comes back, but the fake still records each
    // request and its fields can be checked.
    EXPECT_EQ(run("Unlisted"), QStringLiteral(""));
    ASSERT_EQ(broker->sent.size(), 1);
    EXPECT_EQ(broker->sent[0].ValueOf(QStringLiteral("PlanningPortalXML")), QString());
    EXPECT_FALSE(std::any_of(lines.begin(), lines.end(),
                             [](const QString& l) { return l.startsWith(QStringLiteral("App Form Index =")); }));

    // The one general schema; the type still fills Description.
    setPlanningSwitches(true, false);
    (void)run("Householder");
    EXPECT_EQ(broker->sent.last().schemaName(), QStringLiteral("CXPPPlanningApplication1_0"));
    EXPECT_EQ(broker->sent.last().ValueOf(QStringLiteral("Description")), QStringLiteral("Householder"));

    // Ids from the reference passed in, when it is a Planning Portal one.
    setPlanningSwitches(false, true);
    (void)run("Householder", "PP-012");
    // PP-012 loses its prefix and leading zero to give 12 for both ids, while FormattedRefNum
    // keeps the reference as passed.
    EXPECT_EQ(broker->sent.last().ValueOf(QStringLiteral("SubID")), QStringLiteral("12"));
    EXPECT_EQ(broker->sent.last().ValueOf(QStringLiteral("RefNum")), QStringLiteral("12"));
    EXPECT_EQ(broker->sent.last().ValueOf(QStringLiteral("FormattedRefNum")), QStringLiteral("PP-012"));
    (void)run("Householder", "XX-012");
    // XX-012 has no PP- prefix, so SubID falls back to the file's RefNum, zeros kept.
    // FormattedRefNum still takes the reference passed in.
    EXPECT_EQ(broker->sent.last().ValueOf(QStringLiteral("SubID")), QStringLiteral("0012345"));
    EXPECT_EQ(broker->sent.last().ValueOf(QStringLiteral("FormattedRefNum")), QStringLiteral("XX-012"));
}

TEST_F(PpRegisterTest, FailuresEndWithTheirLineAndNoId)
{
    struct Case {
        const char* name;
        const char* type;
        const char* file;
        qint32 result;
        const char* line;
        bool sent;
    };
    // The first two cases stop before the send, so their result is not used. The last two reach
    // the broker, and the result in its reply decides the line. Logged errors are in capitals,
    // which is why the type Nothing appears as CXPPNOTHING1_0.
    const Case cases[] = {
        {"missing file", "Householder", "none.xml", -1, "ER:THE FULL PLANNING REFERENCE FILE WAS NOT FOUND", false},
        {"no schema", "Nothing", "proposal.xml", -1, "ER:SCHEMA NOT FOUND PATHCXPPNOTHING1_0", false},
        {"no listener", "Householder", "proposal.xml", 0,
         "ER:SUBPP_REGISTERAPP:CORVIX REQUEST ERROR UNKNOWN OR UNABLE TO FIND PLANNING SYSTEM", true},
        {"unknown type", "Householder", "proposal.xml", 6,
         "ER:SUBPP_REGISTERAPP:CORVIX SESSION UNKNOWN APPLICATION TYPE", true},
    };
    for (const Case& c : cases) {
        lines.clear();
        // The broker and its sent list are shared by all the cases, so a send shows as growth from
        // this count.
        const qsizetype before = broker->sent.size();
        broker->script.push_back(ScriptedReply{c.result, {{QStringLiteral("APPNO"), QStringLiteral("PP-U1")}}, {}, 0});
        EXPECT_EQ(run(c.type, "PP-1", c.file), QString()) << c.name;
        EXPECT_TRUE(logged(QString::fromUtf8(c.line))) << c.name << ": " << lines.join('|').toStdString();
        EXPECT_EQ(broker->sent.size() > before, c.sent) << c.name;
        // A case that stops early leaves its reply in the script. It is taken off here so that the
        // next case does not get it in place of its own.
        if (!c.sent)
            broker->script.pop_back();
    }
    // A file the reader can't load ends at the load step.
    ASSERT_TRUE(dir.write(QStringLiteral("broken.xml"), "<XnPlanningPortalProposal1_1>"));
    lines.clear();
    EXPECT_EQ(run("Householder", "PP-1", "broken.xml"), QString());
    EXPECT_TRUE(logged(QStringLiteral("ER:PP XML EXTRACT ERROR - FAILED TO LOAD")));
    // A reader that can't be made: "(0)".
    setPlanningFileReaderFactory([] { return std::unique_ptr<IPlanningFileReader>(); });
    lines.clear();
    EXPECT_EQ(run("Householder"), QString());
    EXPECT_TRUE(logged(QStringLiteral("ER:PP XML EXTRACT ERROR(0)")));
    // TearDown does not touch the factory. Left in place, it would hand an empty reader to later
    // tests in the same process.
    setPlanningFileReaderFactory({});
}

}  // namespace
}  // namespace tavro
