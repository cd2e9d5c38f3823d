// Payment requests: the amount and date forms of the payment XML, the file as it is written, the
// requests that stop before or after it, and the profile the mail goes through, on each backend.
#include "store/generalsettings.h"
#include "store/mailclient.h"
#include "store/recordnumbers.h"
#include "support/statementfaults.h"
#include "tasks/payments.h"
#include "tasksdb.h"

#include <QDomDocument>

namespace tavro {
namespace {

TEST(PaymentForms, AmountsInHundredthsAndTheRequestDate)
{
    const struct {
        QVariant stored;
        const char* text;
    } amounts[] = {
        {QStringLiteral("1.25"), "125"},   {QStringLiteral("1.2345"), "123.45"},
        {QStringLiteral("12"), "1200"},    {QStringLiteral("0.001"), "0.1"},
        {QStringLiteral("-1.25"), "-125"}, {QStringLiteral("1.23456"), "123.46"},
        {QVariant(1.25), "125"},           {QStringLiteral("1.1E2"), "11000"},
        {QStringLiteral(".5"), "50"},      {QStringLiteral("922337203685477.5807"), "92233720368547758.07"},
    };
    for (const auto& c : amounts) {
        SCOPED_TRACE(c.stored.toString().toStdString());
        const std::optional<CurrencyAmount> amount = fnCurrencyFromValue(c.stored);
        ASSERT_TRUE(amount.has_value());
        EXPECT_EQ(fnPaymentAmountText(*amount), QLatin1String(c.text));
    }
    for (const QVariant& bad :
         {QVariant(), QVariant(QStringLiteral("abc")), QVariant(QStringLiteral("")), QVariant(QStringLiteral("1.2.3"))})
        EXPECT_FALSE(fnCurrencyFromValue(bad).has_value()) << bad.toString().toStdString();

    // The minute, then the month a second time.
    EXPECT_EQ(fnPaymentDateText(QDateTime(QDate(2024, 3, 15), QTime(14, 27))), QStringLiteral("20240315 2703"));
}

class PaymentTest : public test::TasksDbTest {
protected:
    void SetUp() override
    {
        TasksDbTest::SetUp();
        if (IsSkipped() || HasFatalFailure())
            return;
        generalSettings().gstrPaymentEmail = address(QStringLiteral("payments"));
        submission(QStringLiteral("S1"), address(QStringLiteral("ann")));
    }

    void request(const QString& uniqueId, const QVariant& value, const QVariant& clientName = QStringLiteral("Ann"))
    {
        ASSERT_TRUE(insert(server(QStringLiteral("PAYREQUESTLOG")),
                           {{QStringLiteral("KVN_SUBID"), QStringLiteral("S1")},
                            {QStringLiteral("PAYMENTUNIQUEID"), uniqueId},
                            {QStringLiteral("CLIENTNAME"), clientName},
                            {QStringLiteral("CLIENTEMAIL"), QStringLiteral("ann@example.org")},
                            {QStringLiteral("APPTYPENAME"), QStringLiteral("Full Plans")},
                            {QStringLiteral("PAYMENTNAME"), QStringLiteral("Plan fee")},
                            {QStringLiteral("PAYMENTDESC"), QStringLiteral("Fee & <charges>")},
                            {QStringLiteral("PAYMENTVALUE"), value},
                            {QStringLiteral("REQUESTDATE"), QDateTime(QDate(2024, 3, 15), QTime(14, 27))},
                            {QStringLiteral("PROCESSSTATUS"), QStringLiteral("N")}}));
    }
    bool run(const QString& uniqueId)
    {
        QString subId = QStringLiteral("S1");
        QString id = uniqueId;
        return errfnCreatePayRequest(subId, id).ok();
    }
    QVariantList status()
    {
        return columnValues(server(QStringLiteral("PAYREQUESTLOG")), QStringLiteral("PROCESSSTATUS"));
    }
    QDomElement xml(const QString& uniqueId)
    {
        QDomDocument doc;
        EXPECT_TRUE(bool(doc.setContent(central.read(QStringLiteral("RFP/") + uniqueId + QStringLiteral(".XML")))));
        return doc.documentElement();
    }
};

TEST_P(PaymentTest, TheFileHoldsTheTenFieldsAndAFailedMailLeavesTheRequestUnprocessed)
{
    useTransport(test::kClosedPort);
    ASSERT_TRUE(db().exec(
        QStringLiteral("UPDATE %1 SET %2 = ?")
            .arg(db().quoteName(server(QStringLiteral("COUNTERS"))), db().quoteName(QStringLiteral("SUBPREFIX"))),
        {QStringLiteral("TST")}));
    request(QStringLiteral("P1"), QStringLiteral("1.2345"));

    EXPECT_FALSE(run(QStringLiteral("P1")));
    EXPECT_EQ(linesWith(QStringLiteral("ER:ERRFNCREATEPAYREQUEST:(9)")).size(), 1) << loggedText().toStdString();
    EXPECT_EQ(status(), QVariantList{"N"});

    const QByteArray raw = central.read(QStringLiteral("RFP/P1.XML"));
    EXPECT_TRUE(raw.startsWith("<NimbraRFP>")) << raw.toStdString();  // no declaration
    const QDomElement root = xml(QStringLiteral("P1"));
    EXPECT_EQ(root.tagName(), QStringLiteral("NimbraRFP"));
    QStringList fields;
    for (QDomElement e = root.firstChildElement(); !e.isNull(); e = e.nextSiblingElement()) {
        EXPECT_EQ(e.attribute(QStringLiteral("Field_TYPE")), QStringLiteral("STRING"));
        fields << e.tagName() + QLatin1Char('=') + e.text();
    }
    EXPECT_EQ(fields, (QStringList{"CouncilID=TST", "PaymentRequestID=P1", "NimbraSubmissionID={K1}",
                                   "Description=Fee &amp; &lt;charges&gt;", "ApplicationType=Full Plans",
                                   "PaymentType=Plan fee", "PaymentAmount=123.45", "SendRequestTo=Ann",
                                   "SendRequestToEmail=ann@example.org", "DateOfRequest=20240315 2703"}));
}

TEST_P(PaymentTest, RequestsThatStopBeforeAnythingIsWritten)
{
    request(QStringLiteral("NULLNAME"), QStringLiteral("1"), QVariant());
    request(QStringLiteral("../P2"), QStringLiteral("1"));
    request(QStringLiteral("a/b"), QStringLiteral("1"));
    request(QStringLiteral("a\\b"), QStringLiteral("1"));
    request(QStringLiteral("c:b"), QStringLiteral("1"));
    request(QStringLiteral("a\tb"), QStringLiteral("1"));
    request(QStringLiteral(" "), QStringLiteral("1"));
    for (const char* id : {"NULLNAME", "../P2", "a/b", "a\\b", "c:b", "a\tb", " "}) {
        SCOPED_TRACE(id);
        logged.clear();
        EXPECT_FALSE(run(QLatin1String(id)));
        EXPECT_EQ(linesWith(QStringLiteral("ER:ERRFNCREATEPAYREQUEST:(3)")).size(), 1) << loggedText().toStdString();
    }
    EXPECT_FALSE(QDir(central.file(QStringLiteral("RFP"))).exists());
    EXPECT_FALSE(QFile::exists(central.file(QStringLiteral("P2.XML"))));
    for (const QVariant& s : status())
        EXPECT_EQ(s, QVariant(QStringLiteral("N")));

    logged.clear();
    EXPECT_FALSE(run(QStringLiteral("NOT-THERE")));
    EXPECT_EQ(logged, QStringList{"Unable to find request in pay request log"});
}

TEST_P(PaymentTest, TheProfileFollowsTheClientNameOption)
{
    useTransport(test::kClosedPort);
    request(QStringLiteral("P1"), QStringLiteral("2"));
    const struct {
        const char* clientName;
        const char* profile;
    } cases[] = {{"", "Submissions"}, {"submission", "Submissions"}, {"DEFAULT", "Office"}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.clientName);
        logged.clear();
        mailClientSettings().gstrClientName = QLatin1String(c.clientName);
        EXPECT_FALSE(run(QStringLiteral("P1")));
        EXPECT_TRUE(logged.contains(QStringLiteral("Logged into mail Profile:") + QLatin1String(c.profile)))
            << loggedText().toStdString();
    }
}

TEST_P(PaymentTest, ASentRequestIsMarkedProcessedEachTimeItRuns)
{
    if (!test::requireSmtp())
        GTEST_SKIP() << "no SMTP server (TAVRO_TEST_SMTP)";
    request(QStringLiteral("P1"), QStringLiteral("1.25"));
    test::FixedClock clock(QDateTime(QDate(2024, 3, 16), QTime(10, 0)));
    EXPECT_TRUE(run(QStringLiteral("P1"))) << loggedText().toStdString();
    clock.advance(60);
    EXPECT_TRUE(run(QStringLiteral("P1")));
    EXPECT_EQ(status(), QVariantList{"Y"});
    EXPECT_EQ(
        columnValues(server(QStringLiteral("PAYREQUESTLOG")), QStringLiteral("PROCESSEDDATE")).value(0).toDateTime(),
        QDateTime(QDate(2024, 3, 16), QTime(10, 1)));
    const auto mails = arrived(address(QStringLiteral("payments")));
    ASSERT_EQ(mails.size(), 2);
    EXPECT_EQ(mails.first().subject, QStringLiteral("Payment Request (P1)"));
    ASSERT_EQ(mails.first().attachments.size(), 1);
    EXPECT_TRUE(
        mails.first().attachments.first().data.contains("<PaymentAmount Field_TYPE=\"STRING\">125</PaymentAmount>"));
}

// PaymentEmail is read as a list, as every setting that names recipients is: each address is a main
// recipient of the request. Blanks alone name nobody: the request is not sent and stays for the
// next run, and the line names the setting.
TEST_P(PaymentTest, PaymentEmailIsAListAndBlanksAloneSendNothing)
{
    if (!test::requireSmtp())
        GTEST_SKIP() << "no SMTP server (TAVRO_TEST_SMTP)";
    request(QStringLiteral("P1"), QStringLiteral("1"));
    generalSettings().gstrPaymentEmail = QString(30, QLatin1Char(' '));
    EXPECT_FALSE(run(QStringLiteral("P1")));
    EXPECT_EQ(status(), QVariantList{"N"});
    EXPECT_EQ(linesWith(QStringLiteral("ER:SENDCDOMESSAGE:RECIPIENT: PAYMENTEMAIL NAMES NO MAIL ADDRESS")).size(), 1)
        << loggedText().toStdString();

    generalSettings().gstrPaymentEmail = address(QStringLiteral("payments")) + QStringLiteral(" ; ")
                                         + address(QStringLiteral("accounts")) + QStringLiteral(",");
    EXPECT_TRUE(run(QStringLiteral("P1"))) << loggedText().toStdString();
    EXPECT_EQ(status(), QVariantList{"Y"});
    const auto mails = arrived(address(QStringLiteral("payments")));
    ASSERT_EQ(mails.size(), 1);
    QStringList to;
    for (const auto& r : mails.first().to)
        to << r.address;
    EXPECT_EQ(to, (QStringList{address(QStringLiteral("payments")), address(QStringLiteral("accounts"))}));
}

// A request whose submission can't be read would go out with an empty reference: it is a failure,
// nothing is written or mailed, and the request stays unprocessed.
TEST_P(PaymentTest, ARequestWhoseSubmissionCanNotBeReadIsNotMailed)
{
    ASSERT_TRUE(insert(server(QStringLiteral("PAYREQUESTLOG")),
                       {{QStringLiteral("KVN_SUBID"), QStringLiteral("S9")},
                        {QStringLiteral("PAYMENTUNIQUEID"), QStringLiteral("P9")},
                        {QStringLiteral("CLIENTNAME"), QStringLiteral("Ann")},
                        {QStringLiteral("CLIENTEMAIL"), QStringLiteral("ann@example.org")},
                        {QStringLiteral("APPTYPENAME"), QStringLiteral("Full Plans")},
                        {QStringLiteral("PAYMENTNAME"), QStringLiteral("Plan fee")},
                        {QStringLiteral("PAYMENTDESC"), QStringLiteral("Fee")},
                        {QStringLiteral("PAYMENTVALUE"), QStringLiteral("1")},
                        {QStringLiteral("REQUESTDATE"), QDateTime(QDate(2024, 3, 15), QTime(14, 27))},
                        {QStringLiteral("PROCESSSTATUS"), QStringLiteral("N")}}));
    QString subId = QStringLiteral("S9");
    QString id = QStringLiteral("P9");
    EXPECT_FALSE(errfnCreatePayRequest(subId, id, QStringLiteral("T9")));
    EXPECT_EQ(linesWith(QStringLiteral("ER:ERRFNCREATEPAYREQUEST:(4)")).size(), 1) << loggedText().toStdString();
    EXPECT_FALSE(QFile::exists(central.file(QStringLiteral("RFP/P9.XML"))));
    EXPECT_TRUE(arrived(address(QStringLiteral("payments"))).isEmpty());
    EXPECT_EQ(platform::Maildir(m_store.path()).messageIds(kOutboxName), QStringList());
    EXPECT_EQ(status(), QVariantList{"N"});
}

// A submission log that can't be read under the run is no submission that is not there: the
// PAYMENT task stays with nothing written or mailed, and the run after the log is back mails the
// request once and removes the task.
TEST_P(PaymentTest, APaymentTaskWhoseSubmissionLogCannotBeReadStaysForTheNextRun)
{
    // The case's database lacks the table SUBMISSIONLOG: the statements that need it are refused.
    const test::ExpectStatementFaults refused;
    if (!test::requireSmtp())
        GTEST_SKIP() << "no SMTP server (TAVRO_TEST_SMTP)";
    request(QStringLiteral("P1"), QStringLiteral("1.25"));
    task(QStringLiteral("T1"), QStringLiteral("PAYMENT"), QStringLiteral("S1"), QStringLiteral("P1"));
    const QString log = server(QStringLiteral("SUBMISSIONLOG"));
    ASSERT_TRUE(renameTable(log, log + QStringLiteral("AWAY")));

    EXPECT_FALSE(PerformTavroTask());
    EXPECT_EQ(taskIds(), QStringList{"T1"});
    EXPECT_EQ(linesWith(QStringLiteral("ER:ERRFNCREATEPAYREQUEST:(4)LOADSUBLOG:")).size(), 1)
        << loggedText().toStdString();
    EXPECT_FALSE(QFile::exists(central.file(QStringLiteral("RFP/P1.XML"))));
    EXPECT_TRUE(arrived(address(QStringLiteral("payments"))).isEmpty());
    EXPECT_EQ(status(), QVariantList{"N"});

    ASSERT_TRUE(renameTable(log + QStringLiteral("AWAY"), log));
    EXPECT_TRUE(PerformTavroTask()) << loggedText().toStdString();
    EXPECT_EQ(taskIds(), QStringList());
    EXPECT_EQ(arrived(address(QStringLiteral("payments"))).size(), 1);
    EXPECT_EQ(status(), QVariantList{"Y"});
}

// Runs of a PAYMENT task while the server is down, then one with it back: the request is mailed
// once (nothing failed stays queued to go beside the retry's own) and marked processed then.
TEST_P(PaymentTest, FailedRunsLeaveNothingQueuedAndTheRunThatWorksMailsOnce)
{
    if (!test::requireSmtp())
        GTEST_SKIP() << "no SMTP server (TAVRO_TEST_SMTP)";
    request(QStringLiteral("P1"), QStringLiteral("1.25"));
    QString subId = QStringLiteral("S1");
    QString id = QStringLiteral("P1");
    useTransport(test::kClosedPort);
    for (int run = 0; run < 3; ++run) {
        EXPECT_FALSE(errfnCreatePayRequest(subId, id, QStringLiteral("T1")));
        EXPECT_EQ(platform::Maildir(m_store.path()).messageIds(kOutboxName), QStringList());
    }
    EXPECT_EQ(status(), QVariantList{"N"});
    useTransport(smtpUrl());
    EXPECT_TRUE(errfnCreatePayRequest(subId, id, QStringLiteral("T1"))) << loggedText().toStdString();
    EXPECT_EQ(arrived(address(QStringLiteral("payments"))).size(), 1);
    EXPECT_EQ(status(), QVariantList{"Y"});
}

// An [INTERNETMAIL] template without a place for the address, [SMTP] on, makes the payment
// address into none: nothing is sent or queued, the request stays unprocessed for its task, and
// the line names the option; once the template is mended the request goes once.
TEST_P(PaymentTest, ATemplateThatMakesNoAddressSendsNothingAndKeepsTheRequest)
{
    if (!test::requireSmtp())
        GTEST_SKIP() << "no SMTP server (TAVRO_TEST_SMTP)";
    request(QStringLiteral("P1"), QStringLiteral("1.25"));
    QString subId = QStringLiteral("S1");
    QString id = QStringLiteral("P1");
    useTransport(smtpUrl());
    mailClientSettings().gblnSmtp = true;
    mailClientSettings().gstrInternetMail = QStringLiteral("INTERNET");

    EXPECT_FALSE(errfnCreatePayRequest(subId, id, QStringLiteral("T1")));
    EXPECT_TRUE(arrived(address(QStringLiteral("payments"))).isEmpty());
    EXPECT_EQ(platform::Maildir(m_store.path()).messageIds(kOutboxName), QStringList());
    EXPECT_EQ(status(), QVariantList{"N"});
    EXPECT_EQ(linesWith(QStringLiteral(": [INTERNETMAIL] INTERNET MAKES INTERNETSMTP:")).size(), 1)
        << loggedText().toStdString();

    mailClientSettings().gstrInternetMail = QStringLiteral("<EMAIL>");
    EXPECT_TRUE(errfnCreatePayRequest(subId, id, QStringLiteral("T1"))) << loggedText().toStdString();
    EXPECT_EQ(arrived(address(QStringLiteral("payments"))).size(), 1);
    EXPECT_EQ(status(), QVariantList{"Y"});
}

// A run of the task killed between its mail and PROCESSSTATUS leaves the task's mark and its
// mail (gone to Sent Items, or still queued when the server was down): the next run of the task
// marks the request processed and the mail reaches the server once.
TEST_P(PaymentTest, ARunAfterOneKilledBeforeItsRowMarksTheRequestWithoutASecondMail)
{
    if (!test::requireSmtp())
        GTEST_SKIP() << "no SMTP server (TAVRO_TEST_SMTP)";
    request(QStringLiteral("P1"), QStringLiteral("1.25"));
    request(QStringLiteral("P2"), QStringLiteral("2"));
    const auto killedRun = [&](const QString& paymentId, const QString& taskId, bool serverUp) {
        // What the killed run did: the request's file (a run that could not mail it writes it
        // too), then the task's mark and the request's mail, which under the task's key is its
        // subject and that file.
        QString subId = QStringLiteral("S1");
        QString id = paymentId;
        useTransport(test::kClosedPort);
        EXPECT_FALSE(errfnCreatePayRequest(subId, id));
        const QString file = QStringLiteral("RFP/") + paymentId + QStringLiteral(".XML");
        useTransport(serverUp ? smtpUrl() : test::kClosedPort);
        MailSession session;
        ASSERT_TRUE(session.Logon(QStringLiteral("Submissions"), QString()));
        CdoSendArgs args;
        args.name = args.address = generalSettings().gstrPaymentEmail;
        args.subject = QStringLiteral("Payment Request (") + paymentId + QLatin1Char(')');
        args.body = QStringLiteral("Testshire Council");
        args.attachments = {central.file(file)};
        args.onceKey = taskId + QStringLiteral("-payment");
        args.onceContent = args.subject + QLatin1Char('\n') + QString::fromUtf8(central.read(file));
        args.noSpoolerWait = true;
        EXPECT_EQ(SendCdoMessageBySession(session, args).ok(), serverUp);
        useTransport(smtpUrl());
    };
    killedRun(QStringLiteral("P1"), QStringLiteral("T1"), true);
    killedRun(QStringLiteral("P2"), QStringLiteral("T2"), false);
    EXPECT_EQ(platform::Maildir(m_store.path()).messageIds(kOutboxName).size(), 1);

    for (const char* paymentId : {"P1", "P2"}) {
        QString subId = QStringLiteral("S1");
        QString id = QLatin1String(paymentId);
        EXPECT_TRUE(errfnCreatePayRequest(subId, id, QLatin1Char('T') + id.mid(1))) << loggedText().toStdString();
    }
    EXPECT_EQ(status(), (QVariantList{"Y", "Y"}));
    const auto mails = arrived(address(QStringLiteral("payments")));
    ASSERT_EQ(mails.size(), 2);
    EXPECT_NE(mails.at(0).subject, mails.at(1).subject);
    EXPECT_EQ(platform::Maildir(m_store.path()).messageIds(kOutboxName), QStringList());
}

// A restored database issues payment task T0001 again for its request, now of 250: the same
// recipient, subject and file name, but another request, and it goes. Each run of one task again
// (the request left unprocessed, as a run ended before its row leaves it) mails nothing more.
TEST_P(PaymentTest, ARequestIssuedAgainUnderAReusedTaskIdGoesAndARerunDoesNot)
{
    if (!test::requireSmtp())
        GTEST_SKIP() << "no SMTP server (TAVRO_TEST_SMTP)";
    request(QStringLiteral("P1"), QStringLiteral("100"));
    const auto runTask = [&](const char* amount) {
        ASSERT_TRUE(db().exec(QStringLiteral("UPDATE %1 SET %2 = ?, %3 = ?")
                                  .arg(db().quoteName(server(QStringLiteral("PAYREQUESTLOG"))),
                                       db().quoteName(QStringLiteral("PAYMENTVALUE")),
                                       db().quoteName(QStringLiteral("PROCESSSTATUS"))),
                              {QLatin1String(amount), QStringLiteral("N")}));
        QString subId = QStringLiteral("S1");
        QString id = QStringLiteral("P1");
        EXPECT_TRUE(errfnCreatePayRequest(subId, id, QStringLiteral("T0001"))) << loggedText().toStdString();
        EXPECT_EQ(status(), QVariantList{"Y"});
    };
    runTask("100");
    runTask("100");
    runTask("250");
    runTask("250");
    const auto mails = arrived(address(QStringLiteral("payments")));
    ASSERT_EQ(mails.size(), 2);
    EXPECT_EQ(mails.at(0).subject, mails.at(1).subject);
    for (const auto& [mail, amount] : {std::pair{mails.at(0), "10000"}, std::pair{mails.at(1), "25000"}}) {
        ASSERT_EQ(mail.attachments.size(), 1);
        EXPECT_TRUE(mail.attachments.first().data.contains(QByteArray("STRING\">") + amount + "</PaymentAmount>"));
    }
    EXPECT_EQ(platform::Maildir(m_store.path()).messageIds(kOutboxName), QStringList());
}

TAVRO_INSTANTIATE_BACKENDS(PaymentTest);

}  // namespace
}  // namespace tavro
