// The per-mail intake's mailbox check over a maildir store and the loopback SMTP server, on each
// backend: what kind each mail is, which check types act on which kinds, what stays in the Inbox,
// and the tracking request from the request to the reply and its rows.
#include "intake/intakedb.h"
#include "intake/mailbox.h"
#include "mail/mailcheckstate.h"
#include "mail/mailsession.h"
#include "mailintake/mailboxcheck.h"
#include "mailintake/mailtypecheck.h"
#include "mailintake/trackingrequest.h"
#include "platform/mimemessage.h"
#include "platform/settingsfile.h"
#include "store/mailaccounts.h"
#include "store/mailclient.h"
#include "store/sublog.h"
#include "support/statementfaults.h"

#include <QFile>
#include <QUuid>

namespace tavro {
namespace {

using test::Attachments;

// Fixture whose mails land in one maildir Inbox and whose three mail actions are replaced by
// recorders. A check that acts on a mail leaves a prefix and the subject in m_acted, such as
// "S:{S1}", so the choice of mails is tested without running the real handlers. The tracking
// request tests put the real actions back with resetMailTypeActions first.
class MailTypeCheck : public test::IntakeDbTest, protected test::Mailbox {
protected:
    MailTypeCheck() : Mailbox({.timeoutSeconds = 5, .isDefault = true}) {}
    void SetUp() override
    {
        IntakeDbTest::SetUp();
        // A skip or a failed ASSERT in the base SetUp returns from that function alone, so it has
        // to be asked for here. Without this, the mailbox would be opened with no database behind
        // it.
        if (IsSkipped() || HasFatalFailure())
            return;
        openSubmissionsMailbox();
        if (IsSkipped() || HasFatalFailure())
            return;
        mailClientSettings().gblnRunDelivery = true;
        mailClientSettings().gblnSingleProfile = true;
        mailClientSettings().gblnDelete = true;
        // Tracking and information checks log on to the same profile as submissions, so all check
        // types read one Inbox and a test can run them in turn over the same mails.
        mailAccounts().gudtTrackingMailbox.EmailUserName = QStringLiteral("Submissions");
        mailAccounts().gudtInformationMailbox.EmailUserName = QStringLiteral("Submissions");
        generalSettings().gstrQVXInboundPath = central.path() + QStringLiteral("/QVX/QVXInbound/");
        // The order is fixed: submission, planning, tracking. The lambdas hold this fixture's
        // pointer, so they must not outlive it.
        setMailTypeActions({[this](MailSession&, MailMessage& m) { return acted(QStringLiteral("S:"), m); },
                            [this](MailSession&, MailMessage& m) { return acted(QStringLiteral("P:"), m); },
                            [this](MailSession&, MailMessage& m) { return acted(QStringLiteral("T:"), m); }});
    }
    void TearDown() override
    {
        // Runs before the base is torn down and before the fixture goes. Actions left in place
        // would call into a destroyed object when a later test checks a mailbox.
        resetMailTypeActions();
        IntakeDbTest::TearDown();
    }

    bool has(const QString& fragment) const
    {
        for (const QString& l : logged)
            if (l.contains(fragment))
                return true;
        return false;
    }
    // Reports success as a handler that did its work would, but leaves the mail in the Inbox. That
    // lets several checks run over the same mails.
    bool acted(const QString& kind, MailMessage& m)
    {
        m_acted << kind + m.Subject;
        return true;
    }
    // A tracking enquiry: to the tracking desk, asking where an application is.
    void deliver(const QString& subject, const Attachments& attachments = {},
                 const QString& from = QStringLiteral("agent@plans.example"))
    {
        // The base function is hidden by this one of the same name, hence the qualified call. Body
        // and recipient are fixed here, so what varies between mails is the subject, the
        // attachments and the sender.
        Mailbox::deliver(subject, attachments, QStringLiteral("Where is it?"), from,
                         {QStringLiteral("Tracking Desk"), QStringLiteral("track@council.example")});
    }
    // The mails that reached the SMTP server for an address.
    QList<platform::MimeMessage> arrived(const QString& to) const { return test::sinkMailsTo(to); }
    QVariantList errorRows(const char* column, const QString& type)
    {
        // The type is passed as a bound value to the condition on ERRORTYPE, and the answer holds
        // one entry for each matching row, so tests can compare both content and count.
        return columnValues(server(QStringLiteral("ERRORLOG")), QString::fromLatin1(column),
                            db().textEquals(QStringLiteral("ERRORTYPE")), {type});
    }

    // The tracking blank the replies are made from.
    void useTrackTemplate()
    {
        // The blank holds a single placeholder. Finding S101 in the reply's attachment therefore
        // shows that it was filled. A failed write leaves this helper but not the test that called
        // it, which is why callers ask HasFatalFailure afterwards.
        ASSERT_TRUE(central.write(QStringLiteral("BORDERS/TRACK.HTM"), "<html>[D_:SUBID]</html>"));
        TemplateRecord& t = templates().gudtTrackTemplate;
        t.PATH = central.path() + QStringLiteral("/BORDERS/");
        t.FILENAME = QStringLiteral("TRACK.HTM");
        t.TEMPLATEFORMAT = QStringLiteral(".HTM");
    }

    // A submission with its application form in the register and, when given, a workflow run of one
    // state.
    void registerForm(const QString& subId, const QString& kvnRef, const QString& bcRef, const QString& runId)
    {
        // kvnRef is what ties a request to this submission: a mail with the subject {K1} is
        // answered for the record registered with {K1}. The reply goes to MailAddress, which
        // carries the SMTP: prefix, and not to the sender of the request.
        SubLogRecord s;
        s.SubID = subId;
        s.KVNRef = kvnRef;
        s.BCREF = bcRef;
        s.MailFrom = QStringLiteral("Ann Lee");
        s.MailAddress = QStringLiteral("SMTP:") + m_applicant;
        s.MailDate = QDateTime(QDate(2026, 3, 2), QTime(9, 0));
        IntakeDbTest::registerForm(s, runId);
        // An empty runId means a form without a workflow, so no entry is written. The failure
        // check keeps a workflow row from being added for a form that did not get registered.
        if (runId.isEmpty() || HasFatalFailure())
            return;
        // One signed step is enough for the run to have something to report. DocId carries the
        // run's id, the value also given to the form above.
        ASSERT_TRUE(insert(main(QStringLiteral("WORKFLOWENTRIES")),
                           {{QStringLiteral("DocId"), runId},
                            {QStringLiteral("Position"), 1},
                            {QStringLiteral("StateName"), QStringLiteral("Validated")},
                            {QStringLiteral("SignBy"), QStringLiteral("JB")},
                            {QStringLiteral("SignDate"), QDateTime(QDate(2026, 3, 3), QTime(9, 0))},
                            {QStringLiteral("Comment"), QString()},
                            {QStringLiteral("Signed"), QStringLiteral("Yes")}}));
    }

    QStringList m_acted;
    // Eight random hex digits make the address differ from test to test. The SMTP server's mails
    // are picked out by address, so replies from another test or backend are not counted here.
    QString m_applicant =
        QStringLiteral("ann.%1@applicant.example").arg(QUuid::createUuid().toString(QUuid::Id128).left(8));
};

// Covers the classification alone: mails are delivered, listed and passed to TavroReturnMailType,
// and no check is run over the mailbox.
TEST_P(MailTypeCheck, EachMailIsClassifiedByItsKeyAndDescriptionFiles)
{
    struct Case {
        const char* subject;
        QStringList attachments;
        const char* type;
    };
    // A subject needs a closed {key} to be known at all; with nothing more it is a tracking
    // request. The key's XML, or its INV and CSV together, make it a submission, while INV alone
    // does not. Names match in any case. PLANNING.XML makes a planning mail, but the key's own
    // pair wins over it, as the seventh case shows.
    const QList<Case> cases = {
        {"Hello", {}, "UNKNOWN"},
        {"{K1", {}, "UNKNOWN"},
        {"{K1}", {}, "TRACKING"},
        {"{K1}", {"{K1}.INV"}, "TRACKING"},
        {"{K1}", {"{k1}.xml"}, "SUBMISSION"},
        {"{K1}", {"{K1}.inv", "{K1}.Csv"}, "SUBMISSION"},
        {"{K1}", {"{K1}.INV", "{K1}.CSV", "planning.xml"}, "SUBMISSION"},
        {"{K1}", {"PLANNING.XML", "FULLPLANNINGPROPOSAL.CAB"}, "PLANNING"},
        {"{K1}", {"{K2}.INV", "{K2}.CSV"}, "TRACKING"},  // another key's files
        {"  {K1} again", {"{K1}.XML"}, "SUBMISSION"},  // trimmed first
    };
    for (const Case& c : cases) {
        Attachments files;
        for (const QString& name : c.attachments)
            files << qMakePair(name, QByteArray("x"));
        deliver(QString::fromLatin1(c.subject), files);
    }
    MailSession s;
    ASSERT_TRUE(s.Logon(QStringLiteral("Submissions")));
    const QList<MailMessage> inbox = s.Inbox();
    // Must stop the test on a mismatch: the loop below goes over the mails found, so a lost mail
    // would otherwise pass unnoticed.
    ASSERT_EQ(inbox.size(), cases.size());
    // Mails delivered in the same second may be listed in either order: each is found by its
    // subject and attachment names, which differ from case to case.
    const auto keyOf = [](const QString& subject, QStringList names) {
        // Sorting makes the key independent of attachment order. The seventh case gives
        // "{K1}|planning.xml,{K1}.CSV,{K1}.INV", since the sort goes by character code and p comes
        // before the brace. Letter case is kept, which keeps cases apart that differ in it.
        names.sort();
        return subject.trimmed() + QLatin1Char('|') + names.join(QLatin1Char(','));
    };
    QHash<QString, QString> expected;
    for (const Case& c : cases)
        expected.insert(keyOf(QString::fromLatin1(c.subject), c.attachments), QString::fromLatin1(c.type));
    // Two cases with the same key would overwrite each other in the hash, and one expected type
    // would be lost. Equal sizes prove that the keys are distinct.
    ASSERT_EQ(expected.size(), cases.size());
    for (const MailMessage& mail : inbox) {
        QStringList names;
        for (const MailAttachmentEntry& a : mail.Attachments())
            names << a.longName;
        const QString key = keyOf(mail.Subject, names);
        ASSERT_TRUE(expected.contains(key)) << key.toStdString();
        QString type;
        TavroReturnMailType(mail, type);
        EXPECT_EQ(type, expected.value(key)) << key.toStdString();
    }
    // These lines show which path was taken: a key with no matching files falls back to TRACKING,
    // and the planning file was found by name.
    EXPECT_TRUE(has(QStringLiteral("ER:TYPE IS TRACKING BY DEFAULT")));
    EXPECT_TRUE(has(QStringLiteral("Planning Info File Found")));
}

// The same five mails are checked seven times, once per check type, with the recorders standing in
// for the actions.
TEST_P(MailTypeCheck, TheCheckTypeChoosesWhichKindsAreActedOn)
{
    struct Case {
        const char* checkType;
        QStringList acted;
    };
    // SUBMISSION covers planning mails too, and the name is taken in any case. An empty type acts
    // on all three kinds. INFO and an unknown name act on none, yet the check still succeeds. The
    // lists are in sorted order to match the sort in the loop.
    const QList<Case> cases = {
        {"SUBMISSION", {"P:{P1}", "S:{S1}"}},
        {"submission", {"P:{P1}", "S:{S1}"}},
        {"TRACKING", {"T:{T1}"}},
        {"PLANNING", {"P:{P1}"}},
        {"", {"P:{P1}", "S:{S1}", "T:{T1}"}},
        {"INFO", {}},
        {"OTHER", {}},
    };
    deliver(QStringLiteral("{S1}"), {{QStringLiteral("{S1}.XML"), "x"}});
    deliver(QStringLiteral("{P1}"), {{QStringLiteral("PLANNING.XML"), "x"}});
    deliver(QStringLiteral("{T1}"));
    // By its XML alone this mail would be a submission, but with the key's _APP.QVX beside it no
    // check type here acts on it.
    deliver(QStringLiteral("{Q1}"), {{QStringLiteral("{Q1}_APP.QVX"), "PK"}, {QStringLiteral("{Q1}.XML"), "x"}});
    deliver(QStringLiteral("[[LOOPBACKTEST]]=ID1"));
    for (const Case& c : cases) {
        // The recorders append, so without this a check would also be credited with the mails of
        // the one before.
        m_acted.clear();
        EXPECT_TRUE(subCheckMailBoxByMailType(QString::fromLatin1(c.checkType))) << c.checkType;
        // Mails of the same second can be listed in either order, so the order of the actions is
        // not part of what is tested.
        m_acted.sort();
        EXPECT_EQ(m_acted, c.acted) << c.checkType;
    }
    // Unknown mail stays while BADEMAILSTO is empty; the live check's mails are never acted on.
    EXPECT_EQ(inboxSubjects().size(), 5);
    EXPECT_TRUE(has(QStringLiteral("Logged in with profile Submissions")));
    EXPECT_TRUE(has(QStringLiteral("Message is of type SUBMISSION")));
    EXPECT_TRUE(has(QStringLiteral("Mail is for the In-Box Check so leaving in place")));
    // Each check writes one SUBCHECK row, whether or not it acted on a mail: seven cases, seven
    // rows. The check type is named in SUBID.
    EXPECT_EQ(errorRows("SUBID", QStringLiteral("SUBCHECK")).size(), cases.size());
    EXPECT_TRUE(errorRows("SUBID", QStringLiteral("SUBCHECK")).contains(QStringLiteral("Checked on Profile INFO")));
}

// Uses INFO, which acts on none of the three kinds, so what happens to the mail comes from the
// handling of unknown mail.
TEST_P(MailTypeCheck, UnknownMailIsDeletedOnlyOnceItsForwardWasSent)
{
    const QString bad =
        QStringLiteral("bad.%1@council.example").arg(QUuid::createUuid().toString(QUuid::Id128).left(8));
    // Setting this address turns forwarding on; while it is empty, unknown mail stays in the
    // Inbox. The random part keeps other tests' forwards out of the count.
    generalSettings().gstrBadEmailsTo = bad;
    deliver(QStringLiteral("Hello"));
    openMailbox(QStringLiteral("smtp://127.0.0.1:1"));  // nothing listens: the forward is refused
    // The refused forward makes the whole check fail, and the mail has to survive it: deleting
    // first would lose it when the server is down.
    EXPECT_FALSE(subCheckMailBoxByMailType(QStringLiteral("INFO")));
    EXPECT_EQ(inboxSubjects(), QStringList{QStringLiteral("Hello")});

    openMailbox(test::testSmtpServer()->url());
    EXPECT_TRUE(subCheckMailBoxByMailType(QStringLiteral("INFO")));
    EXPECT_TRUE(inboxSubjects().isEmpty());
    // Asks for at least one mail and not for exactly one, because the queued first forward and the
    // new one can both arrive.
    EXPECT_FALSE(arrived(bad).isEmpty());  // the refused forward stays queued and goes out too
}

TEST_P(MailTypeCheck, RefusedSendersAndABusyCheckLeaveTheMailsWhereTheyAre)
{
    ASSERT_TRUE(platform::SettingsFile::setValue(acceptedSendersKey(), QStringLiteral("@plans.example")));
    deliver(QStringLiteral("{S1}"), {{QStringLiteral("{S1}.XML"), "x"}}, QStringLiteral("someone@else.example"));
    EXPECT_TRUE(subCheckMailBoxByMailType(QStringLiteral("SUBMISSION")));
    // A second check over the same refused mail. Both succeed, since a refusal is not a failure,
    // and the count below shows that the refusal is logged once and not at every check.
    EXPECT_TRUE(subCheckMailBoxByMailType(QStringLiteral("SUBMISSION")));
    EXPECT_TRUE(m_acted.isEmpty());
    int refusals = 0;
    for (const QString& l : logged)
        refusals += l.contains(QStringLiteral("IS NOT FROM AN ACCEPTED SENDER")) ? 1 : 0;
    EXPECT_EQ(refusals, 1);

    // Stands for a check already under way and lives to the end of the test. The next check must
    // give up at once with false, note the abort under its own check type and leave the Inbox
    // alone.
    MailCheckBusy other;
    EXPECT_FALSE(subCheckMailBoxByMailType(QStringLiteral("SUBMISSION")));
    EXPECT_EQ(errorRows("ERRORACTION", QStringLiteral("SUBMISSION")),
              QVariantList{QStringLiteral("InBox Check Aborted")});
    EXPECT_EQ(inboxSubjects(), QStringList{QStringLiteral("{S1}")});
}

TEST_P(MailTypeCheck, ATrackingRequestIsAnsweredWithTheFilledBlankAndLogged)
{
    // SetUp installed recorders, which would note the request and send nothing. The real tracking
    // action is needed from here on.
    resetMailTypeActions();
    generalSettings().gstrXnSubIDField = QStringLiteral("XNUSER1");
    generalSettings().gstrOrganisationName = QStringLiteral("Testshire");
    // Both placeholders are filled from the submission. For S101 they become S101 and, as its
    // BCREF is empty, "To be advised", which gives the sentence expected in the reply below.
    generalSettings().gstrTrackText = QStringLiteral("Application [subid], reference [BC-ID].");
    useTrackTemplate();
    ASSERT_FALSE(HasFatalFailure());
    // The two submissions differ in what decides the reply: S101 has a workflow run but no
    // reference, S102 has a reference but no run.
    registerForm(QStringLiteral("S101"), QStringLiteral("{K1}"), QString(), QStringLiteral("WF1"));
    registerForm(QStringLiteral("S102"), QStringLiteral("{K2}"), QStringLiteral("BC9"), QString());
    deliver(QStringLiteral("{K1}"));  // form with a workflow: answered, deleted
    deliver(QStringLiteral("{K2}"));  // form without workflow: deleted, no reply
    deliver(QStringLiteral("{K3}"));  // no submission: kept

    statusLog().gblnTestingMode = false;  // the lines are not captured while the requests may go
    EXPECT_TRUE(subCheckMailBoxByMailType(QStringLiteral("TRACKING")));

    EXPECT_EQ(inboxSubjects(), QStringList{QStringLiteral("{K3}")});
    const QList<platform::MimeMessage> replies = arrived(m_applicant);
    // An ASSERT, because the lines below index the first reply. One reply for three requests: {K2}
    // has no workflow to report and {K3} has no submission.
    ASSERT_EQ(replies.size(), 1);
    EXPECT_EQ(replies[0].subject, QStringLiteral("Testshire- Tracking Information"));
    EXPECT_TRUE(replies[0].text.contains(QStringLiteral("Application S101, reference To be advised.")));
    ASSERT_EQ(replies[0].attachments.size(), 1);
    EXPECT_TRUE(replies[0].attachments[0].data.contains("S101"));
    // All three requests are logged on arrival, also those that get no reply. The outgoing log
    // below holds just the one that was answered.
    EXPECT_EQ(columnValues(server(QStringLiteral("TRACKINGLOG")), QStringLiteral("MAILSUBID")).size(), 3);
    EXPECT_EQ(columnValues(server(QStringLiteral("TRACKLOGOUT")), QStringLiteral("MAILSUBJECT")),
              QVariantList{QStringLiteral("Kelvane-Track App No. S101")});
    // The request for {K3} leaves an error row. {K2} leaves none, so a form without a workflow
    // does not count as an error.
    EXPECT_EQ(errorRows("ERRORDESCRIPTION", QStringLiteral("TRACKING")),
              QVariantList{QStringLiteral("Tracking request made for submission not in Nimbra")});

    // Testing mode answers but keeps the request.
    statusLog().gblnTestingMode = true;
    deliver(QStringLiteral("{K1}"));
    // A null check type works like the empty one and includes tracking. {K1} is answered a second
    // time, bringing the applicant's mails to two, and both requests stay in the Inbox.
    EXPECT_TRUE(subCheckMailBoxByMailType(QString()));
    EXPECT_EQ(inboxSubjects(), (QStringList{QStringLiteral("{K1}"), QStringLiteral("{K3}")}));
    EXPECT_EQ(arrived(m_applicant).size(), 2);
}

TEST_P(MailTypeCheck, ATrackingRequestWhoseFormCannotBeReadIsKept)
{
    resetMailTypeActions();
    generalSettings().gstrXnSubIDField = QStringLiteral("XNUSER1");
    // Set up like the request that does get a reply, with a workflow run, so the unreadable
    // register is what makes the difference.
    registerForm(QStringLiteral("S101"), QStringLiteral("{K1}"), QString(), QStringLiteral("WF1"));
    // The form's register can't be read: taken for "no workflow", the request went unanswered.
    ASSERT_TRUE(db().exec(
        QStringLiteral("UPDATE %1 SET %2 = 'NOREG'")
            .arg(db().quoteName(main(QStringLiteral("NEWMAIN"))), db().quoteName(QStringLiteral("DBSOURCE")))));
    deliver(QStringLiteral("{K1}"));
    statusLog().gblnTestingMode = false;
    // The failure has to reach the caller. Treated as a form without a workflow, the request would
    // be deleted with no reply, as happens to {K2} in the test above.
    EXPECT_FALSE(subCheckMailBoxByMailType(QStringLiteral("TRACKING")));
    EXPECT_EQ(inboxSubjects(), QStringList{QStringLiteral("{K1}")});
    EXPECT_TRUE(arrived(m_applicant).isEmpty());
}

// A submission log that can't be read tells nothing of the request's submission: the request is
// kept unlogged and the check fails; the check after the log is back answers it once.
TEST_P(MailTypeCheck, ATrackingRequestWhoseSubmissionLogCannotBeReadIsKept)
{
    // The case's database lacks the table SUBMISSIONLOG: the statements that need it are refused.
    const test::ExpectStatementFaults refused;
    resetMailTypeActions();
    generalSettings().gstrXnSubIDField = QStringLiteral("XNUSER1");
    useTrackTemplate();
    ASSERT_FALSE(HasFatalFailure());
    registerForm(QStringLiteral("S101"), QStringLiteral("{K1}"), QString(), QStringLiteral("WF1"));
    deliver(QStringLiteral("{K1}"));
    const QString log = server(QStringLiteral("SUBMISSIONLOG"));
    // Moving the table away makes reads of it fail while its rows are kept, so the same submission
    // can be found again after the rename back.
    ASSERT_TRUE(renameTable(log, log + QStringLiteral("AWAY")));
    statusLog().gblnTestingMode = false;
    EXPECT_FALSE(subCheckMailBoxByMailType(QStringLiteral("TRACKING")));
    EXPECT_EQ(inboxSubjects(), QStringList{QStringLiteral("{K1}")});
    EXPECT_TRUE(arrived(m_applicant).isEmpty());
    // Nothing may be written on the failed attempt. A row here would log the request twice once it
    // is retried, and an error row below would claim that the submission is unknown when it could
    // not be looked up.
    EXPECT_TRUE(columnValues(server(QStringLiteral("TRACKINGLOG")), QStringLiteral("MAILSUBID")).isEmpty());
    EXPECT_TRUE(errorRows("ERRORDESCRIPTION", QStringLiteral("TRACKING")).isEmpty());

    ASSERT_TRUE(renameTable(log + QStringLiteral("AWAY"), log));
    EXPECT_TRUE(subCheckMailBoxByMailType(QStringLiteral("TRACKING")));
    EXPECT_TRUE(inboxSubjects().isEmpty());
    // Exactly one reply, so the failed check left none queued to go out with this one.
    EXPECT_EQ(arrived(m_applicant).size(), 1);
}

// TEST_P cases run only once they are instantiated with parameters; this does it for the backends.
TAVRO_INSTANTIATE_BACKENDS(MailTypeCheck);

}  // namespace
}  // namespace tavro
