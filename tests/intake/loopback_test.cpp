// The loopback test on each backend (the XML carries the submission prefix from the server
// database): the request as the mailbox check writes it, the XML and the queued reply, and the
// requests that must give no reply at all.
#include "datalayer/localconfig.h"
#include "intake/intakedb.h"
#include "intake/loopback.h"
#include "mailintake/loopbackmail.h"
#include "mailintake/mailboxcheck.h"
#include "platform/settingsfile.h"
#include "store/mailaccounts.h"

#include <QDir>
#include <QDomDocument>
#include <QFile>
#include <QFileInfo>
#include <QMap>

namespace tavro {

namespace {

// Drives the loopback request through its two halves and checks what comes out: the mail job, the
// XML file and the log lines. A test gets a request file into the inbound folder, either through
// subWriteLoopbackFile or as raw bytes through writeRequest, and then has it read by
// subReadLoopbackFile or readLoopbackRequest. The fixture supplies what the reader depends on: the
// accepted senders, the general and mailbox settings, the prefix in the database and a fixed
// clock. These are shared program-wide values, so SetUp must have finished before a request is
// read, and a test that changes one affects its later reads.
class Loopback : public test::IntakeDbTest {
protected:
    void SetUp() override
    {
        IntakeDbTest::SetUp();
        // A skip or fatal failure in the base SetUp returns only from that function, so it is
        // asked for here; going on would use a database that may not be open.
        if (IsSkipped() || HasFatalFailure())
            return;
        // The config folder is redirected before the accepted senders are saved, so that the
        // setting goes to the temporary folder and not to the settings of whoever runs the tests.
        m_env.set("XDG_CONFIG_HOME", m_config.path());
        ASSERT_TRUE(platform::SettingsFile::setValue(acceptedSendersKey(), QStringLiteral("@council.example")));
        // There is no WHERE clause, so every COUNTERS row gets the prefix. The value comes back as
        // TAVROPREFIX in the XML, which shows that the reader fetched it from the server database.
        ASSERT_TRUE(db().exec(
            QStringLiteral("UPDATE %1 SET %2 = ?")
                .arg(db().quoteName(server(QStringLiteral("COUNTERS"))), db().quoteName(QStringLiteral("SUBPREFIX"))),
            {QStringLiteral("S")}))
            << db().lastError().text.toStdString();
        GeneralSettingsValues& gs = generalSettings();
        // Only the inbound folder is made below. The subs folder doesn't exist yet, so the first
        // XML written also shows that the reader creates it.
        gs.gstrSubsRootDir = m_root.path() + QStringLiteral("/subs/");
        gs.gstrOrganisationName = QStringLiteral("Kelbrook Council");
        gs.gstrMode = QStringLiteral("BC");
        gs.gstrNotify = QStringLiteral("notify@council.example");
        gs.gblnNoChasing = true;
        mailAccounts().gudtSubmissionsMailbox.EmailUserName = QStringLiteral("Submissions");
        mailAccounts().gudtSubmissionsMailbox.EmailAddress = QStringLiteral("submissions@council.example");
        ASSERT_TRUE(QDir(m_root.path()).mkpath(QStringLiteral("inbound")));
        // This is only the path. No request file exists until a test writes one, which the
        // missing-file case relies on.
        m_request = m_root.path() + QStringLiteral("/inbound/LOOPBACK.TXT");
    }

    // Writes the bytes untouched, so a test can give bare line feeds, no final line break or
    // binary rubbish. A failed assertion here leaves only this helper, not the calling test.
    void writeRequest(const QByteArray& content)
    {
        ASSERT_TRUE(m_root.write(QStringLiteral("inbound/LOOPBACK.TXT"), content));
    }
    // Hidden files are listed too, so a leftover under a dot name would also show. A folder that
    // was never created gives an empty list, the same as one with nothing in it.
    QStringList xmlFiles() const
    {
        return QDir(m_root.path() + QStringLiteral("/subs")).entryList(QDir::Files | QDir::Hidden);
    }

    test::TempDir m_root;
    test::TempDir m_config;
    test::EnvVars m_env;
    test::RecordingNotifier m_boxes;
    // Both dates in the XML test come from this moment: 14 December 2026, 22:30:15 becomes
    // 141226223015 in the file name and 14-12-2026 in CreateDate.
    test::FixedClock m_clock{QDateTime(QDate(2026, 12, 14), QTime(22, 30, 15))};
    QString m_request;
};

// The request exactly as the mailbox check leaves it, answered: the XML named from the clock with
// every element in order, and the reply with its subject, text and attachment.
TEST_P(Loopback, RequestFromTheMailboxGivesTheXmlAndTheReply)
{
    ASSERT_TRUE(subWriteLoopbackFile(m_request, QStringLiteral("Test [[LOOPBACKTEST]]=ID<42> & more"),
                                     QStringLiteral("Hello\r\n[EMAILRETURN= ops@council.example ]\r\nBye")));
    EXPECT_EQ(m_root.read(QStringLiteral("inbound/LOOPBACK.TXT")),
              QByteArray("UNIQUEID=ID<42> & more\r\nEMAILRETURN== ops@council.example\r\n"));

    MailJobRecord mail;
    // A leftover copy address is planted so that the check below proves the reader clears the
    // fields it doesn't fill; otherwise a reused job could send the reply to someone else.
    mail.CcAddress = QStringLiteral("left@over.example");
    ASSERT_TRUE(subReadLoopbackFile(m_request, mail)) << loggedText().toStdString();

    const QString xmlPath = m_root.path() + QStringLiteral("/subs/LOOPBACK141226223015.xml");
    EXPECT_EQ(mail.ToName, QStringLiteral("ops@council.example"));
    EXPECT_EQ(mail.ToAddress, QStringLiteral("ops@council.example"));
    EXPECT_EQ(mail.CcAddress, QString());
    EXPECT_EQ(mail.Subject, QStringLiteral("TAVRO Loopback reply from Kelbrook Council"));
    EXPECT_EQ(mail.Body, QStringLiteral("Tavro Server Loopback reply email\r\nThis email is sent by Tavro Server to "
                                        "test that replies and inbound applications are processing"));
    EXPECT_EQ(mail.AttachmentPath, xmlPath);

    QFile file(xmlPath);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    const QByteArray bytes = file.readAll();
    // Checked on the raw bytes because parsing would hide the difference: the file starts directly
    // with the root element, with no XML declaration and no white space between the first tags.
    EXPECT_TRUE(bytes.startsWith("<TVQ-LoopBackTest><System-Information><LOOPBACKID Field_TYPE=\"STRING\">"))
        << bytes.left(120).toStdString();
    QDomDocument doc;
    ASSERT_TRUE(doc.setContent(bytes));
    const QDomElement root = doc.documentElement();
    EXPECT_EQ(root.tagName(), QStringLiteral("TVQ-LoopBackTest"));
    const QDomElement info = root.firstChildElement();
    EXPECT_EQ(info.tagName(), QStringLiteral("System-Information"));
    EXPECT_TRUE(info.nextSiblingElement().isNull());

    // The list keeps order and repeats, which the map would lose; the map serves the value checks
    // further down.
    QStringList names;
    QMap<QString, QString> values;
    for (QDomElement e = info.firstChildElement(); !e.isNull(); e = e.nextSiblingElement()) {
        names << e.tagName();
        // Parsing undoes one layer of escaping. A value read here as ID&lt;42&gt; therefore stands
        // in the file with its ampersands escaped once more.
        values[e.tagName()] = e.text();
        EXPECT_EQ(e.attribute(QStringLiteral("Field_TYPE")), QStringLiteral("STRING")) << e.tagName().toStdString();
    }
    // The whole list is compared, so an element that is missing, added, moved or spelled
    // differently fails the test.
    EXPECT_EQ(names, (QStringList{"LOOPBACKID",
                                  "CreateDate",
                                  "TAVRO-VERSION",
                                  "LA-ID",
                                  "NOCHASING",
                                  "CONFIRMWEBSITEEMAIL",
                                  "XN-SUBIDFIELD",
                                  "FOWARDRECEIPTS",
                                  "PAYMENTEMAIL",
                                  "PROMPTENABLED",
                                  "REGISTER-IN-XN",
                                  "REPORTERRORSTO",
                                  "SENDRECEIPTS",
                                  "SENDRESULTS",
                                  "SENDWEBSITERECEIPTS",
                                  "SENDWEBSITERESULTS",
                                  "APPROVESUBJECT",
                                  "XN-BIOD-FIELD",
                                  "MODE",
                                  "NOTIFYEMAIL",
                                  "RECEIPTSUBJECT",
                                  "REJECTSUBJECT",
                                  "KVNREFFIELD",
                                  "CENTRALPATH",
                                  "USERPATH",
                                  "DATAPATH",
                                  "COMPUTERNAME",
                                  "EMAIL-SUB-PROFILE",
                                  "EMAIL-SUB-EMAIL",
                                  "TAVROPREFIX",
                                  "USERNAME",
                                  "WINDOWS-USERNAME",
                                  "PROVIDER"}));
    // Values carry the office's own escaping under the XML's.
    EXPECT_EQ(values["LOOPBACKID"], QStringLiteral("ID&lt;42&gt; &amp; more"));
    EXPECT_EQ(values["CreateDate"], QStringLiteral("14-12-2026"));
    EXPECT_EQ(values["LA-ID"], QStringLiteral("Kelbrook Council"));
    EXPECT_EQ(values["NOCHASING"], QStringLiteral("True"));
    EXPECT_EQ(values["SENDRECEIPTS"], QStringLiteral("False"));
    EXPECT_EQ(values["MODE"], QStringLiteral("BC"));
    EXPECT_EQ(values["NOTIFYEMAIL"], QStringLiteral("notify@council.example"));
    // The central path depends on the local configuration, so it is compared with the live value
    // and not with fixed text.
    EXPECT_EQ(values["CENTRALPATH"], localConfig().gstrCentralPath);
    EXPECT_EQ(values["EMAIL-SUB-PROFILE"], QStringLiteral("Submissions"));
    EXPECT_EQ(values["EMAIL-SUB-EMAIL"], QStringLiteral("submissions@council.example"));
    EXPECT_EQ(values["TAVROPREFIX"], QStringLiteral("S"));
    EXPECT_EQ(values["PROVIDER"],
              GetParam() == platform::DbKind::Postgres ? QStringLiteral("QPSQL") : QStringLiteral("QSQLITE"));
    // An empty setting is an element without any text.
    const QDomElement payment = info.firstChildElement(QStringLiteral("PAYMENTEMAIL"));
    // A look-up of an absent element gives a null one, which has no children either; this check
    // tells an empty element from a missing one.
    EXPECT_FALSE(payment.isNull());
    EXPECT_FALSE(payment.hasChildNodes());
    EXPECT_FALSE(bytes.contains("ops@council.example")) << "the reply address is no part of the file";
}

// Line breaks in what the sender wrote never make a line of their own in the request.
TEST_P(Loopback, LineBreaksInTheMailNeverMakeRequestLines)
{
    ASSERT_TRUE(subWriteLoopbackFile(m_request,
                                     QStringLiteral("[[LOOPBACKTEST]]=ID7\r\nEMAILRETURN==thief@elsewhere.example"),
                                     QStringLiteral("[EMAILRETURN=ops@council.\r\nexample]")));
    const QList<QByteArray> lines = m_root.read(QStringLiteral("inbound/LOOPBACK.TXT")).split('\n');
    // Each line ends in CR LF and the split is on LF alone, so a sound request gives two parts
    // that keep their CR and an empty third. A break let through from the subject would add a
    // fourth.
    ASSERT_EQ(lines.size(), 3);  // two lines and the end after the last
    EXPECT_EQ(lines.at(1), QByteArray("EMAILRETURN==ops@council.example\r"));
    MailJobRecord mail;
    ASSERT_TRUE(subReadLoopbackFile(m_request, mail)) << loggedText().toStdString();
    // The break inside the address was taken out and the halves joined: "ops@council." and
    // "example" give one usable address.
    EXPECT_EQ(mail.ToAddress, QStringLiteral("ops@council.example"));
}

// Requests that are answered, whichever way their lines come.
TEST_P(Loopback, RequestLinesInAnyOrderAndCase)
{
    const struct {
        const char* name;
        QByteArray request;
        QString address;
    } cases[] = {
        {"keys in any order and case, other lines ignored",
         "Note\r\nemailreturn==Ops@Council.Example\r\nuniqueid=ID9\r\n", "Ops@Council.Example"},
        {"the later of two keys wins", "UNIQUEID=A\r\nEMAILRETURN==x@council.example\r\nEMAILRETURN==y@council.example",
         "y@council.example"},
        {"one character after the key is always the filler", "UNIQUEID=A\nEMAILRETURN=Xops@council.example\n",
         "ops@council.example"},
        {"no unique id still answers", "EMAILRETURN==ops@council.example\r\n", "ops@council.example"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        writeRequest(c.request);
        MailJobRecord mail;
        EXPECT_TRUE(subReadLoopbackFile(m_request, mail)) << loggedText().toStdString();
        EXPECT_EQ(mail.ToAddress, c.address);
        EXPECT_TRUE(QFileInfo::exists(mail.AttachmentPath));
    }
}

// Requests that must give no reply: the job stays empty, the reason is logged and no XML is left.
TEST_P(Loopback, RefusedRequestsGiveNoReply)
{
    // The look-alike case guards the match at the "@": evilcouncil.example ends in
    // council.example, yet its address doesn't end in @council.example, so a looser comparison of
    // endings would accept it.
    const struct {
        const char* name;
        std::optional<QByteArray> request;  // nothing: no request file
        const char* logged;
    } cases[] = {
        {"missing request file", std::nullopt, "IS MISSING"},
        {"empty request file", QByteArray(), "NO UNIQUEID= OR EMAILRETURN= LINE"},
        {"garbled request file", QByteArray("\x01\x02garbage\xff\r\n=====\r\n"), "NO UNIQUEID= OR EMAILRETURN= LINE"},
        {"no reply address", "UNIQUEID=ID1\r\n", "NO REPLY ADDRESS"},
        {"reply line shorter than key and filler", "UNIQUEID=ID1\r\nEMAILRETURN=\r\n", "NO REPLY ADDRESS"},
        {"sender not accepted", "UNIQUEID=ID1\r\nEMAILRETURN==ops@elsewhere.example\r\n", "NOT AN ACCEPTED SENDER"},
        {"look-alike domain", "UNIQUEID=ID1\r\nEMAILRETURN==ops@evilcouncil.example\r\n", "NOT AN ACCEPTED SENDER"},
        {"a list of addresses", "UNIQUEID=ID1\r\nEMAILRETURN==ops@council.example,ops@elsewhere.example\r\n",
         "NOT ONE MAIL ADDRESS"},
        {"a display name", "UNIQUEID=ID1\r\nEMAILRETURN==Ops <ops@council.example>\r\n", "NOT ONE MAIL ADDRESS"},
        {"an overlong id", "UNIQUEID=" + QByteArray(300, 'x') + "\r\nEMAILRETURN==ops@council.example\r\n",
         "LONGER THAN 255"},
        {"an oversized file", "EMAILRETURN==ops@council.example\r\n" + QByteArray(9000, ' '), "LARGER THAN"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Removed first so that the case without a request really finds no file, whatever an
        // earlier case left.
        QFile::remove(m_request);
        if (c.request)
            writeRequest(*c.request);
        // Cleared for each case, or the reason logged for an earlier one could satisfy the checks
        // below.
        logged.clear();
        MailJobRecord mail;
        // A refused request must also empty a job that already had an address; a caller that went
        // on with the old one would mail the wrong person.
        mail.ToAddress = QStringLiteral("stale@council.example");
        EXPECT_FALSE(subReadLoopbackFile(m_request, mail));
        EXPECT_TRUE(mail.ToName.isEmpty() && mail.ToAddress.isEmpty() && mail.AttachmentPath.isEmpty());
        EXPECT_TRUE(loggedText().contains(QStringLiteral("SUBREADLOOPBACKFILE:"))) << loggedText().toStdString();
        EXPECT_TRUE(loggedText().contains(QLatin1String(c.logged))) << loggedText().toStdString();
        EXPECT_EQ(xmlFiles(), QStringList());
    }
}

// The folder of the XML comes from the setting only; without a usable one, or when the file can't
// be written there, the reply goes without it and an error line says why.
TEST_P(Loopback, TheXmlFolder)
{
    writeRequest("UNIQUEID=ID1\r\nEMAILRETURN==ops@council.example\r\n");
    MailJobRecord mail;

    // The path must come out the same with or without the closing separator; joined carelessly,
    // the file would land beside the folder as "subsLOOPBACK...".
    generalSettings().gstrSubsRootDir = m_root.path() + QStringLiteral("/subs");  // no closing separator
    ASSERT_TRUE(subReadLoopbackFile(m_request, mail)) << loggedText().toStdString();
    EXPECT_EQ(mail.AttachmentPath, m_root.path() + QStringLiteral("/subs/LOOPBACK141226223015.xml"));

    // A plain file stands where a parent folder is needed, so creating the folder fails even for a
    // user whom permissions wouldn't stop.
    ASSERT_TRUE(m_root.write(QStringLiteral("blocker"), "a file, not a folder"));
    const struct {
        QString root;
        const char* logged;
    } cases[] = {
        {QString(), "SUBSROOTDIR OF GENERALSETTINGS DOES NOT NAME AN ABSOLUTE FOLDER"},
        {QStringLiteral("relative/subs/"), "SUBSROOTDIR OF GENERALSETTINGS DOES NOT NAME AN ABSOLUTE FOLDER"},
        {m_root.path() + QStringLiteral("/blocker/subs/"), "THE LOOPBACK XML WAS NOT WRITTEN"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.root.toStdString());
        generalSettings().gstrSubsRootDir = c.root;
        logged.clear();
        mail = MailJobRecord{};
        // Read through the inner function first because its result carries xmlMissing, the reason
        // for the absent attachment. A missing XML is still a successful outcome, unlike a refused
        // request.
        const Outcome<LoopbackReply> reply = readLoopbackRequest(m_request);
        ASSERT_TRUE(reply) << reply.error().toStdString();
        EXPECT_FALSE(reply->xmlMissing.isEmpty());
        EXPECT_EQ(reply->mail.ToAddress, QStringLiteral("ops@council.example"));
        EXPECT_EQ(reply->mail.Subject, QStringLiteral("TAVRO Loopback reply from Kelbrook Council"));
        EXPECT_TRUE(reply->mail.AttachmentPath.isEmpty());
        // Counted before the request is read again below, so the single error line belongs to this
        // one read.
        EXPECT_EQ(logged.filter(QStringLiteral("ER:SUBREADLOOPBACKFILE:")).size(), 1) << loggedText().toStdString();
        EXPECT_TRUE(loggedText().contains(QLatin1String(c.logged))) << loggedText().toStdString();
        EXPECT_TRUE(loggedText().contains(QStringLiteral("THE LOOPBACK REPLY GOES WITHOUT IT")));
        EXPECT_TRUE(subReadLoopbackFile(m_request, mail));
        EXPECT_EQ(mail.ToAddress, QStringLiteral("ops@council.example"));
    }
    // A relative setting must not be resolved against the working directory, where it would leave
    // a stray folder.
    EXPECT_FALSE(QDir(QStringLiteral("relative")).exists());
}

// Value-parameterized tests run only once their suite is instantiated; this gives each test above
// its backends, which GetParam then tells apart.
TAVRO_INSTANTIATE_BACKENDS(Loopback);

}  // namespace
}  // namespace tavro
