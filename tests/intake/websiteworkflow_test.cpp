// The web-site workflow update: the document the web site reads for a registered application,
// and the updates that can't be made, on each backend.
#include "datalayer/localconfig.h"
#include "datalayer/serversettings.h"
#include "intake/intakedb.h"
#include "platform/program.h"
#include "register/startworkflow.h"
#include "store/mailaccounts.h"
#include "store/sublog.h"
#include "submission/receipts.h"
#include "submission/websiteworkflow.h"

#include <QDir>
#include <QDomDocument>
#include <QFile>
#include <QRegularExpression>

namespace tavro {
namespace {

// The date stored for a state nobody has signed yet; the document shows it as NONE. It is not the
// same as a missing date, which makes the update fail.
const QDateTime kUnsigned(QDate(1900, 1, 1), QTime(0, 0));

// Sets up a register with submissions, their forms and workflow states, and reads back the XML
// file that the update leaves in the temporary folder. Tests call registered() and then state()
// with the same run id, since that id alone ties the states to the form.
class WebsiteWorkflowTest : public test::IntakeDbTest {
protected:
    void SetUp() override
    {
        IntakeDbTest::SetUp();
        // A skip or a fatal failure in the base SetUp only returns from that function, so it has
        // to be asked for here before going on.
        if (IsSkipped() || HasFatalFailure())
            return;
        m_env.set("XDG_CONFIG_HOME", m_config.path());  // no mail profiles
        generalSettings().gstrXnSubIDField = QStringLiteral("XNUSER1");
        // The ampersand is there on purpose: it shows up escaped in the LA-ID field.
        generalSettings().gstrOrganisationName = QStringLiteral("Testshire & District");
        generalSettings().gstrConfirmWebsiteEmail = QStringLiteral("web@council.example");
        temp = central.path() + QStringLiteral("/QVX/Temp");
    }
    // These settings belong to the process and would carry over into the next test. GoogleTest
    // calls TearDown after a skipped SetUp as well.
    void TearDown() override
    {
        platform::setStartWordRun(false);
        resetServerSettings();
        mailAccounts().gudtInformationMailbox = {};
        IntakeDbTest::TearDown();
    }

    // A submission with its application form in the register and, when given, a workflow run.
    void registered(const QString& subId, const QString& kvnRef, const QString& runId = {})
    {
        SubLogRecord s;
        s.SubID = subId;
        s.KVNRef = kvnRef;
        s.MailDate = QDateTime(QDate(2026, 3, 2), QTime(9, 0));
        // An empty run id registers a form without a workflow, which is one of the cases where no
        // update can be made.
        registerForm(s, runId);
    }
    void state(const QString& runId, int position, const QString& name, const QString& by, const QDateTime& date,
               const QString& comment, const QString& signedText)
    {
        // Writes the row directly, so a test can set up states in any condition. When the insert
        // fails, ASSERT_TRUE marks the test as failed but leaves only this helper; the test itself
        // goes on.
        ASSERT_TRUE(insert(main(QStringLiteral("WORKFLOWENTRIES")), {{QStringLiteral("DocId"), runId},
                                                                     {QStringLiteral("Position"), position},
                                                                     {QStringLiteral("StateName"), name},
                                                                     {QStringLiteral("SignBy"), by},
                                                                     {QStringLiteral("SignDate"), date},
                                                                     {QStringLiteral("Comment"), comment},
                                                                     {QStringLiteral("Signed"), signedText}}));
    }

    // The elements under one element: (name, text), each checked for its STRING type.
    QList<QPair<QString, QString>> childFields(const QDomElement& parent)
    {
        // Keeps the fields in document order, so a comparison with a list also checks their order.
        // text() undoes the XML escaping once. What is still escaped in the result was therefore
        // escaped twice in the file.
        QList<QPair<QString, QString>> out;
        for (QDomElement e = parent.firstChildElement(); !e.isNull(); e = e.nextSiblingElement()) {
            // EXPECT and not ASSERT, because an ASSERT can't be used in a function that returns a
            // value.
            EXPECT_EQ(e.attribute(QStringLiteral("Field_TYPE")), QStringLiteral("STRING")) << e.tagName().toStdString();
            out.append({e.tagName(), e.text()});
        }
        return out;
    }
    // A folder that doesn't exist gives an empty list, so this also works after a case has removed
    // the folder.
    QStringList tempFiles() const { return QDir(temp).entryList(QDir::Files); }

    // Declared before m_env and so destroyed after it, as the variable set there names this
    // folder.
    test::TempDir m_config;
    test::EnvVars m_env;
    QString temp;
};

TEST_P(WebsiteWorkflowTest, TheDocumentListsTheSubmissionAndEachNamedState)
{
    // The odd time of day makes the closing log line recognisable: it must end in 14:05:06.
    test::FixedClock clock(QDateTime(QDate(2026, 3, 2), QTime(14, 5, 6)));
    // The reference is in lower case here. The file name has it in upper case, while the KvNSUBID
    // field keeps it as stored.
    registered(QStringLiteral("S101"), QStringLiteral("{ab12-cd34}"), QStringLiteral("ISN-1"));
    state(QStringLiteral("ISN-1"), 1, QStringLiteral("Received"), QStringLiteral("Tavro Server"),
          QDateTime(QDate(2026, 3, 2), QTime(10, 0)), QStringLiteral("Plans & drawings <ok>"),
          QStringLiteral("Complete"));
    // Has a name but nothing else: the document gives Pending for the empty Signed text and NONE
    // for the signer, the date and the comment.
    state(QStringLiteral("ISN-1"), 2, QStringLiteral("Checked"), QString(), kUnsigned, QString(), QString());
    // Only the name is missing here. State 4 has one again, so the test can tell a list that ends
    // at this row from one that just leaves the row out.
    state(QStringLiteral("ISN-1"), 3, QString(), QString(), kUnsigned, QString(), QStringLiteral("Pending"));
    state(QStringLiteral("ISN-1"), 4, QStringLiteral("Decided"), QString(), kUnsigned, QString(),
          QStringLiteral("Pending"));

    EXPECT_TRUE(fnCreateWebsiteWFUpdate(QStringLiteral("S101")).ok()) << loggedText().toStdString();
    // Confirmations are off: the file is written, nothing is mailed or logged as sent.
    EXPECT_TRUE(columnValues(server(QStringLiteral("WEBRECEIPT")), QStringLiteral("WEBRECID")).isEmpty());
    // S101/A and AF are the document and sheet number of the registered form, which shows that the
    // update found the form by the submission number. The words run together in the log text, and
    // the match has to follow that.
    EXPECT_TRUE(loggedText().contains(QStringLiteral("Creating a Website WF Update forS101DocNo:S101/A,AF")));
    EXPECT_TRUE(loggedText().contains(QStringLiteral("Completed Tracking Operation 14:05:06")));

    // Compares the whole folder listing, so a second or left-over file would fail the test as
    // well.
    ASSERT_EQ(tempFiles(), QStringList{QStringLiteral("{AB12-CD34}.XML")});
    QFile file(temp + QStringLiteral("/{AB12-CD34}.XML"));
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    const QByteArray bytes = file.readAll();
    // The byte order mark of little-endian UTF-16. It is an ASSERT because the conversion below
    // skips two bytes without looking at them.
    ASSERT_TRUE(bytes.startsWith("\xFF\xFE"));
    // Past the two bytes of the mark, each UTF-16 unit takes two bytes, hence the halved size.
    const QString text =
        QString::fromUtf16(reinterpret_cast<const char16_t*>(bytes.constData() + 2), (bytes.size() - 2) / 2);
    EXPECT_TRUE(text.startsWith(QStringLiteral("<?xml version=\"1.0\" encoding=\"UTF-16\"?>"))) << text.toStdString();
    EXPECT_FALSE(text.contains(QStringLiteral("\n ")));  // no indentation

    QDomDocument doc;
    // In newer Qt setContent returns a result object and not a bool; the cast serves both.
    ASSERT_TRUE(bool(doc.setContent(text)));
    const QDomElement root = doc.documentElement();
    EXPECT_EQ(root.tagName(), QStringLiteral("NimbraWorkflow1.0"));
    // The application comes first and the states follow it as siblings, not as children. The loop
    // further down starts from this element.
    const QDomElement details = root.firstChildElement();
    EXPECT_EQ(details.tagName(), QStringLiteral("ApplicationDetails"));
    auto app = childFields(details);
    // Must hold before app[4] is used, so it ends the test when it doesn't.
    ASSERT_EQ(app.size(), 7);
    // The version changes from build to build, so only its form is checked: three groups of digits
    // with dots between. A fixed text then takes its place, and the whole list can be compared at
    // once.
    EXPECT_TRUE(QRegularExpression(QStringLiteral("^\\d+\\.\\d+\\.\\d+$")).match(app[4].second).hasMatch())
        << app[4].second.toStdString();
    app[4].second = QStringLiteral("<version>");
    // The text of a field is the peers' escaped form (datalayer/xmlfields.h).
    EXPECT_EQ(app,
              (QList<QPair<QString, QString>>{{QStringLiteral("KvNSUBID"), QStringLiteral("{ab12-cd34}")},
                                              {QStringLiteral("CreateDate"), QStringLiteral("02-03-2026")},
                                              {QStringLiteral("SUBNO"), QStringLiteral("S101")},
                                              {QStringLiteral("BOID"), QString()},
                                              {QStringLiteral("TAVRO-VERSION"), QStringLiteral("<version>")},
                                              {QStringLiteral("LA-ID"), QStringLiteral("Testshire &amp; District")},
                                              {QStringLiteral("STATUS-ID"), QStringLiteral("3")}}));

    QList<QList<QPair<QString, QString>>> states;
    // Walks every element after the application and not just those called Details, so an
    // unexpected one is caught by the check on its name.
    for (QDomElement e = details.nextSiblingElement(); !e.isNull(); e = e.nextSiblingElement()) {
        EXPECT_EQ(e.tagName(), QStringLiteral("Details"));
        states << childFields(e);
    }
    // Builds the eight fields expected for one state. The last two are the same for both states,
    // so they are fixed here.
    const auto row = [](const char* no, const char* name, const char* date, const char* done, const char* by,
                        const char* comment) {
        return QList<QPair<QString, QString>>{{QStringLiteral("StatusNo"), QString::fromUtf8(no)},
                                              {QStringLiteral("Description"), QString::fromUtf8(name)},
                                              {QStringLiteral("EventDateTime"), QString::fromUtf8(date)},
                                              {QStringLiteral("Signed"), QString::fromUtf8(done)},
                                              {QStringLiteral("SignedBy"), QString::fromUtf8(by)},
                                              {QStringLiteral("Comments"), QString::fromUtf8(comment)},
                                              {QStringLiteral("BOSComments"), QStringLiteral("NONE")},
                                              {QStringLiteral("VersionNo"), QStringLiteral("1")}};
    };
    // The state without a name ends the list: "Decided" after it is left out.
    EXPECT_EQ(states, (QList<QList<QPair<QString, QString>>>{row("1", "Received", "02/03/2026 10:00:00", "Complete",
                                                                 "Tavro Server", "Plans &amp; drawings &lt;ok&gt;"),
                                                             row("2", "Checked", "NONE", "Pending", "NONE", "NONE")}));

    // Once the run is complete the next update says so, in place of the first file.
    ASSERT_TRUE(db().exec(
        QStringLiteral("UPDATE %1 SET %2 = -1")
            .arg(db().quoteName(main(QStringLiteral("WORKFLOWDOCS"))), db().quoteName(QStringLiteral("Complete")))));
    // The statement above marks every run as complete, which here is the one run of S101.
    // STATUS-ID was 3 in the first file and must now be 4.
    EXPECT_TRUE(fnCreateWebsiteWFUpdate(QStringLiteral("S101")).ok());
    // The name comes from the reference, which hasn't changed, so the new file replaces the first
    // and there is still one.
    ASSERT_EQ(tempFiles(), QStringList{QStringLiteral("{AB12-CD34}.XML")});
    QFile again(temp + QStringLiteral("/{AB12-CD34}.XML"));
    ASSERT_TRUE(again.open(QIODevice::ReadOnly));
    const QByteArray second = again.readAll();
    EXPECT_TRUE(QString::fromUtf16(reinterpret_cast<const char16_t*>(second.constData() + 2), (second.size() - 2) / 2)
                    .contains(QStringLiteral("<STATUS-ID Field_TYPE=\"STRING\">4</STATUS-ID>")));
}

// The run the register starts on a newly registered form, as the web site sees it.
TEST_P(WebsiteWorkflowTest, TheRunStartedOnTheFormIsReported)
{
    // The run starts at this time, and it comes back as the sign date of the first state.
    test::FixedClock clock(QDateTime(QDate(2026, 3, 2), QTime(10, 0)));
    platform::setStartWordRun(true);
    gudtServerSettings().IssuePrefix = QStringLiteral("IN");
    ASSERT_TRUE(insert(main(QStringLiteral("COUNTERTBL")), {{QStringLiteral("IssueCount"), 6}}));
    // The form reaches its states in steps: project BC names workflow BCWF, its Prepath is PRE,
    // and the rows of WORKFLOWPATHS under PRE are the states. A break in this chain would leave
    // the form without states to report.
    ASSERT_TRUE(insert(main(QStringLiteral("WORKFLOWS")), {{QStringLiteral("NAME"), QStringLiteral("BCWF")},
                                                           {QStringLiteral("Prepath"), QStringLiteral("PRE")}}));
    // Received has no signing group and is signed at once by the server when the run starts.
    // Vetted has one and stays waiting, so the document shows a finished and an open state side by
    // side.
    for (const auto& [state, position, group] : {std::tuple{"Received", 1, ""}, {"Vetted", 2, "Surveyors"}})
        ASSERT_TRUE(insert(main(QStringLiteral("WORKFLOWPATHS")),
                           {{QStringLiteral("NAME"), QStringLiteral("PRE")},
                            {QStringLiteral("StateName"), QString::fromLatin1(state)},
                            {QStringLiteral("StatePos"), position},
                            {QStringLiteral("StateSignGroup"), QString::fromLatin1(group)},
                            {QStringLiteral("AutoUpstate"), 0}}));
    ASSERT_TRUE(insert(main(QStringLiteral("PROJECTBL")), {{QStringLiteral("Project"), QStringLiteral("BC")},
                                                           {QStringLiteral("WORKFLOW"), QStringLiteral("BCWF")}}));
    // No run id is given, as the run is to be started by the register below.
    registered(QStringLiteral("S101"), QStringLiteral("{AB12-CD34}"));
    DocumentRec form;
    // Number and sheet are those of the form that registered() made for S101; the run has to be
    // started on that same form for the update to find it.
    form.DWGNO = QStringLiteral("S101/A");
    form.SHEETNO = QStringLiteral("AF");
    form.DBSOURCE = QStringLiteral("MAIN");
    form.PROJECT = QStringLiteral("BC");
    QString runId;
    bool started = false;
    ASSERT_TRUE(subStartDocWorkflow(form, runId, QString(), started, QStringLiteral("S101"), QStringLiteral("Ann Lee"),
                                    QStringLiteral("ann@applicant.example"))
                    .ok());
    // An ok answer and a started run are two separate results, so both are checked before the
    // document is read.
    ASSERT_TRUE(started);

    EXPECT_TRUE(fnCreateWebsiteWFUpdate(QStringLiteral("S101")).ok()) << loggedText().toStdString();
    QFile file(temp + QStringLiteral("/{AB12-CD34}.XML"));
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    // Drops the byte order mark; the first test checks that it is there.
    const QByteArray bytes = file.readAll().mid(2);
    QDomDocument doc;
    ASSERT_TRUE(bool(
        doc.setContent(QString::fromUtf16(reinterpret_cast<const char16_t*>(bytes.constData()), bytes.size() / 2))));
    QStringList states;
    // The element name is matched in full, so ApplicationDetails is passed over.
    for (QDomElement e = doc.documentElement().firstChildElement(QStringLiteral("Details")); !e.isNull();
         e = e.nextSiblingElement(QStringLiteral("Details")))
        states << e.firstChildElement(QStringLiteral("Description")).text() + QLatin1Char('|')
                      + e.firstChildElement(QStringLiteral("Signed")).text() + QLatin1Char('|')
                      + e.firstChildElement(QStringLiteral("SignedBy")).text() + QLatin1Char('|')
                      + e.firstChildElement(QStringLiteral("EventDateTime")).text();
    // The waiting state names its signing group and no date.
    EXPECT_EQ(states.join(QLatin1Char('\n')),
              QStringLiteral("Received|Complete|Tavro Server|02/03/2026 10:00:00\nVetted|Pending|Surveyors|NONE"));
    // One state is still waiting, so the status is 3, as for the unfinished run in the first test.
    EXPECT_TRUE(doc.toString().contains(QStringLiteral("<STATUS-ID Field_TYPE=\"STRING\">3</STATUS-ID>")));
}

// Updates that can't be made answer false; the web site gets no file it could misread.
TEST_P(WebsiteWorkflowTest, UpdatesThatCannotBeMadeAnswerFalse)
{
    registered(QStringLiteral("S103"), QStringLiteral("{NO-RUN}"));
    registered(QStringLiteral("S104"), QStringLiteral("{../../X}"), QStringLiteral("ISN-4"));
    state(QStringLiteral("ISN-4"), 1, QStringLiteral("Received"), QString(), kUnsigned, QString(),
          QStringLiteral("Pending"));
    registered(QStringLiteral("S105"), QStringLiteral("{MAIL-FAILS}"), QStringLiteral("ISN-5"));
    state(QStringLiteral("ISN-5"), 1, QStringLiteral("Received"), QString(), kUnsigned, QString(),
          QStringLiteral("Pending"));
    // The configuration folder is empty, so no profile of this name can be found and the mail
    // fails. It matters for S105 alone, the one case with confirmations switched on.
    mailAccounts().gudtInformationMailbox.EmailUserName = QStringLiteral("NoSuchProfile");
    // A state without its sign date: the workflow can't be read.
    registered(QStringLiteral("S106"), QStringLiteral("{NO-DATE}"), QStringLiteral("ISN-6"));
    // Inserted by hand because state() always writes a SignDate, and this row must have none.
    ASSERT_TRUE(
        insert(main(QStringLiteral("WORKFLOWENTRIES")), {{QStringLiteral("DocId"), QStringLiteral("ISN-6")},
                                                         {QStringLiteral("Position"), 1},
                                                         {QStringLiteral("StateName"), QStringLiteral("Received")}}));

    struct Case {
        const char* subId;
        bool confirmations;
        const char* errorType;  // the ERRORLOG row of the submission, empty: none
        const char* file;  // the file left in the temporary folder, empty: none
    };
    // S105 is the one case that leaves a file: the document itself could be made, and a failed
    // mail doesn't take it away again. The answer is still false.
    const Case cases[] = {
        {"S102", false, "TRACKING", ""},  // not in the register
        {"S103", false, "", ""},  // a form without a workflow
        {"S104", false, "", ""},  // a reference that would name a file elsewhere
        {"S105", true, "SendWebsiteConfirmation", "{MAIL-FAILS}.XML"},  // the mail can't go
        {"S106", false, "", ""},  // the workflow can't be read
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.subId);
        // Cleared for each case, or the closing line of an earlier case would satisfy the check at
        // the end of the loop.
        logged.clear();
        // Takes the whole folder away, so no file of an earlier case can be counted. For S105 the
        // update has to make the folder again.
        QDir(temp).removeRecursively();
        generalSettings().gblnSendWebsiteReceipts = c.confirmations;
        const QString subId = QString::fromLatin1(c.subId);
        EXPECT_FALSE(fnCreateWebsiteWFUpdate(subId).ok());
        // The table keeps the rows of earlier cases, so only those of this submission are read.
        const QVariantList errors = columnValues(server(QStringLiteral("ERRORLOG")), QStringLiteral("ERRORTYPE"),
                                                 db().textEquals(QStringLiteral("SUBID")), {subId});
        // The first character is tested: for an empty text it is the terminating zero, which
        // stands for no row at all.
        EXPECT_EQ(errors, *c.errorType ? QVariantList{QString::fromLatin1(c.errorType)} : QVariantList{});
        EXPECT_EQ(tempFiles(), *c.file ? QStringList{QString::fromLatin1(c.file)} : QStringList{});
        // The closing line is logged for a failed update too.
        EXPECT_TRUE(loggedText().contains(QStringLiteral("Completed Tracking Operation")));
    }
    EXPECT_EQ(columnValues(server(QStringLiteral("ERRORLOG")), QStringLiteral("ERRORDESCRIPTION"),
                           db().textEquals(QStringLiteral("SUBID")), {QStringLiteral("S102")}),
              QVariantList{QStringLiteral("Tracking request made for submission not in Nimbra")});
    EXPECT_FALSE(QFile::exists(central.path() + QStringLiteral("/X}.XML")));
    // The failed confirmation is still on record as sent to the web site's address.
    EXPECT_EQ(columnValues(server(QStringLiteral("WEBRECEIPT")), QStringLiteral("SUBID")),
              QVariantList{QStringLiteral("S105")});
}

// Without this the TEST_P tests above would not run at all; it gives each of them one run per
// backend.
TAVRO_INSTANTIATE_BACKENDS(WebsiteWorkflowTest);

}  // namespace
}  // namespace tavro
