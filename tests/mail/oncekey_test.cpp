// A once key names one mail for good: the data set's id with the caller's key, and a digest of
// the mail. A mark of the key made for another mail is not "already sent": the mail at hand goes
// and the clash is logged. The same mail again goes once.
#include "datalayer/datasetidentity.h"
#include "datalayer/localconfig.h"
#include "mail/mailsend.h"
#include "mailfixture.h"
#include "platform/logger.h"
#include "platform/maildir.h"
#include "platform/mimemessage.h"
#include "support/data/workstation.h"
#include "support/statementfaults.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QUuid>

namespace tavro {
namespace {

class OnceKeyTest : public test::SmtpProfileTest {
protected:
    void SetUp() override
    {
        SmtpProfileTest::SetUp();
        if (IsSkipped() || HasFatalFailure())
            return;
        m_tag = QUuid::createUuid().toString(QUuid::WithoutBraces).left(8);
        ASSERT_TRUE(platform::SettingsFile::setValue(QStringLiteral("Software/Tavro/Mail/SpoolerWaitSeconds"), 0));
        ASSERT_TRUE(test::useFileDataSet(m_dataSet.path()));
    }

    // A task's mail under the key "12-payment".
    CdoSendArgs mail(const QString& name) const
    {
        CdoSendArgs args;
        args.name = name;
        args.address = name + QLatin1Char('.') + m_tag + QStringLiteral("@applicant.example");
        args.subject = subject(name);
        args.body = QStringLiteral("body of ") + name;
        args.noSpoolerWait = true;
        args.onNotSent = OnNotSent::Withdraw;
        args.onceKey = QStringLiteral("12-payment");
        return args;
    }
    QString subject(const QString& name) const { return name + QLatin1Char(' ') + m_tag; }
    qsizetype reached(const QString& name) const { return arrived(subject(name)).size(); }
    bool send(const QString& name, const QString& content = {}, const QString& body = {})
    {
        MailSession session;
        if (!session.Logon(QStringLiteral("Submissions"), QString()))
            return false;
        CdoSendArgs args = mail(name);
        args.onceContent = content;
        if (!body.isEmpty())
            args.body = body;
        const platform::SendOutcome sent = SendCdoMessageBySession(session, args);
        EXPECT_TRUE(sent) << sent.error().toStdString();
        return sent.ok();
    }

    test::TempDir m_dataSet;
    QString m_tag;
};

// A restored database issues task 12 again: its mail (another recipient and subject) reaches the
// server, and the log names the clash; each mail sent again afterwards goes no more.
TEST_F(OnceKeyTest, AReusedKeyWithAnotherMailSendsItAndLogsTheClash)
{
    ASSERT_TRUE(send(QStringLiteral("first")));
    EXPECT_EQ(reached(QStringLiteral("first")), 1);
    ASSERT_TRUE(send(QStringLiteral("second")));
    EXPECT_EQ(reached(QStringLiteral("second")), 1);
    EXPECT_TRUE(
        logged(QStringLiteral("THE MAIL KEY 12-PAYMENT OF \"%1\"").arg(subject(QStringLiteral("second")).toUpper())));
    EXPECT_TRUE(logged(QStringLiteral("WAS USED BEFORE FOR ANOTHER MAIL")));
    ASSERT_TRUE(send(QStringLiteral("second")));
    EXPECT_EQ(reached(QStringLiteral("second")), 1);
    EXPECT_EQ(reached(QStringLiteral("first")), 1);
}

// Under one key the caller's content tells one mail from another, recipients, subject and
// attachment names alike; the body (built anew with the moment of each run) does not.
TEST_F(OnceKeyTest, TheCallersContentTellsAnotherMailAndTheBodyDoesNot)
{
    const QString notice = QStringLiteral("notice");
    const struct {
        const char* content;
        const char* body;
        qsizetype reached;
    } runs[] = {
        {"amount 100", "sent at 10:00", 1}, {"amount 100", "sent at 11:00", 1}, {"amount 250", "sent at 11:00", 2},
        {"amount 250", "sent at 12:00", 2}, {"amount 100", "sent at 13:00", 3},
    };
    for (const auto& run : runs) {
        SCOPED_TRACE(std::string(run.content) + " / " + run.body);
        ASSERT_TRUE(send(notice, QLatin1String(run.content), QLatin1String(run.body)));
        EXPECT_EQ(reached(notice), run.reached);
    }
    EXPECT_TRUE(logged(QStringLiteral("WAS USED BEFORE FOR ANOTHER MAIL")));
    EXPECT_EQ(platform::Maildir(m_store.path()).messageIds(kOutboxName), QStringList());
}

// A mark of the previous form (the digest of recipients, subject and attachment names, as a mail
// without content is still marked) with its mail sent: the mail of those names is not sent again,
// whatever content it now carries.
TEST_F(OnceKeyTest, AMarkOfThePreviousFormHoldsForAMailOfItsNames)
{
    ASSERT_TRUE(send(QStringLiteral("kept"), QString(), QStringLiteral("sent at 09:00")));
    ASSERT_TRUE(send(QStringLiteral("kept"), QStringLiteral("amount 100"), QStringLiteral("sent at 10:00")));
    EXPECT_EQ(reached(QStringLiteral("kept")), 1);
    EXPECT_TRUE(logged(QStringLiteral("of an earlier run is not sent again")));
}

// Two data sets on one mail store: each one's task 12 is its own mail, even word for word alike.
TEST_F(OnceKeyTest, AnotherDataSetsMailOfTheSameKeyGoes)
{
    ASSERT_TRUE(send(QStringLiteral("alike")));
    test::TempDir other;
    ASSERT_TRUE(test::useFileDataSet(other.path()));
    ASSERT_TRUE(send(QStringLiteral("alike")));
    EXPECT_EQ(reached(QStringLiteral("alike")), 2);
    ASSERT_TRUE(send(QStringLiteral("alike")));
    EXPECT_EQ(reached(QStringLiteral("alike")), 2);
    EXPECT_FALSE(logged(QStringLiteral("WAS USED BEFORE FOR ANOTHER MAIL")));
}

// A task's mail went and the run ended before its task's rows (a mail cut off); the data set's id
// file an older version kept in the shared database folder is then removed or replaced by another
// account. The id is the server database's: the task's next run finds the mail it sent, and sends
// no second one.
TEST_F(OnceKeyTest, AMailCutOffGoesOnceWhateverStandsAtTheOlderIdFile)
{
    ASSERT_TRUE(send(QStringLiteral("cut")));
    const QString file = m_dataSet.file(QStringLiteral("TavroDataSet.id"));
    for (const QByteArray& replaced : {QByteArray(), QByteArray("0123456789abcdef0123456789abcdef\n")}) {
        SCOPED_TRACE(replaced.isEmpty() ? "removed" : "replaced");
        ASSERT_TRUE(!QFileInfo::exists(file) || QFile::remove(file));
        ASSERT_TRUE(replaced.isEmpty() || m_dataSet.write(QStringLiteral("TavroDataSet.id"), replaced));
        resetDataSetIdentity();  // the next run, a process of its own
        ASSERT_TRUE(send(QStringLiteral("cut")));
        EXPECT_EQ(reached(QStringLiteral("cut")), 1);
    }
}

// The id in the server database changed while the account's marks of the store were made under
// another (a database restored from before its id was made): no keyed mail is sent until the
// operator settles the marks, and the reason names their folder.
TEST_F(OnceKeyTest, NoKeyedMailGoesWhileItsMarksAreOfAnotherId)
{
    // The case's database lacks the table COUNTERS: the statements that need it are refused.
    const test::ExpectStatementFaults refused;
    ASSERT_TRUE(send(QStringLiteral("before")));
    platform::DbConnection server = connectionOf(Conn::Tavro);
    ASSERT_TRUE(server.open()) << server.lastError().text.toStdString();
    ASSERT_TRUE(server.exec(QStringLiteral("DELETE FROM %1").arg(server.quoteName(QStringLiteral("TAVRODATASET")))));
    server.close();
    resetDataSetIdentity();
    MailSession session;
    ASSERT_TRUE(session.Logon(QStringLiteral("Submissions"), QString()));
    CdoSendArgs args = mail(QStringLiteral("after"));
    const platform::SendOutcome sent = SendCdoMessageBySession(session, args);
    ASSERT_FALSE(sent);
    EXPECT_TRUE(sent.error().contains(QStringLiteral("were made under the data set's id")))
        << sent.error().toStdString();
    EXPECT_EQ(reached(QStringLiteral("after")), 0);
    EXPECT_EQ(platform::Maildir(m_store.path()).messageIds(kOutboxName), QStringList());
}

// The marks are the account's own, kept in a folder of its own. Marks in the shared store's marks/
// (where an older program kept them, in its older form under the caller's key alone, and in the
// current one; files of this account another account could have renamed there) are never
// trusted, even with a mail of the key in Sent Items: each is logged and left, and the mail goes,
// once.
TEST_F(OnceKeyTest, AMarkInTheSharedStoreIsNeverTrusted)
{
    const Outcome<QString> identity = dataSetIdentity();
    ASSERT_TRUE(identity) << identity.error().toStdString();
    const QStringList shared{m_store.file(QStringLiteral("marks/12-payment")),
                             m_store.file(QStringLiteral("marks/") + *identity + QStringLiteral("-12-payment"))};
    for (const QString& mark : shared)
        ASSERT_TRUE(m_store.write(QDir(m_store.path()).relativeFilePath(mark), QByteArray()));
    const CdoSendArgs earlier = mail(QStringLiteral("older"));
    platform::Maildir store(m_store.path());
    ASSERT_TRUE(store.open());
    ASSERT_TRUE(store.ensureFolder(kSentItemsName));
    deliver(kSentItemsName,
            ("From: submissions@council.example\r\nTo: " + earlier.address.toUtf8() + "\r\nSubject: "
             + earlier.subject.toUtf8() + "\r\n" + platform::kMailKeyHeader + ": 12-payment\r\n\r\nbody\r\n"));
    ASSERT_TRUE(send(QStringLiteral("older")));
    EXPECT_EQ(reached(QStringLiteral("older")), 1);
    for (const QString& mark : shared) {
        EXPECT_TRUE(logged(QStringLiteral("THE MARK ") + platform::typedWord(mark))) << mark.toStdString();
        EXPECT_TRUE(QFileInfo::exists(mark));
    }
    EXPECT_TRUE(logged(QStringLiteral("IS NOT TRUSTED")));
    ASSERT_TRUE(send(QStringLiteral("older")));
    EXPECT_EQ(reached(QStringLiteral("older")), 1);
}

}  // namespace
}  // namespace tavro
