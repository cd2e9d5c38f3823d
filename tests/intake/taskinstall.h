#pragma once
// The task list on the crash walk's sample installations: a payment request (PAYMENT) and two
// decision notices (RESULT APPROVED and REJECTED) to send through the tests' SMTP server, each
// run given addresses of its own, and a judge of what the installation then holds. Shared by the
// task tests that run the server's task list in child processes.
//
// With every task kind (m_allKinds) the installation also holds a web-site update (WF-UPDATE of a
// form with a workflow run), a back-office registration (BC-SYNC, answered by a peer that serves
// the installation's broker folder from this process) and two workflow documents whose prompts
// are due. The prompts of each CHECKCHASE pass go to users of that pass (the check mails every
// due prompt at each pass, by design), so each pass is judged on its own.
#include "mail/mailsession.h"
#include "mailreader/mimeparse.h"
#include "support/brokerpeer.h"
#include "support/crashwalk/crashwalk.h"

namespace {

class TaskInstallation : public NeverLose {
protected:
    void SetUp() override
    {
        if (!test::requireSmtp())
            GTEST_SKIP() << "no SMTP server (TAVRO_TEST_SMTP)";
        NeverLose::SetUp();
        if (IsSkipped() || HasFatalFailure())
            return;
        for (const Slot& s : m_slots) {
            sendThroughTestServer(s);
            if (m_allKinds)
                useBrokerFolder(s);
        }
    }

    // The broker's exchange folder of the installation, inside it so that each run starts from
    // the folder as it was: the schema of the registration and the settings that name the folder.
    static void useBrokerFolder(const Slot& s)
    {
        test::EnvVars env;
        env.set("XDG_CONFIG_HOME",
                s.installEnv.value(QStringLiteral("XDG_CONFIG_HOME"), s.live + QStringLiteral("/xdg/config")));
        ASSERT_TRUE(QDir().mkpath(brokerFolder(s) + QStringLiteral("/schemas")));
        ASSERT_TRUE(writeFile(brokerFolder(s) + QStringLiteral("/schemas/XMLSchema.fields"), "SUBID\nAPPNO\n"));
        ASSERT_TRUE(platform::SettingsFile::setValue(QStringLiteral("Software/Tavro/Broker/Folder"), brokerFolder(s)));
        // A limit on the wait for a reply; the peer answers at once.
        ASSERT_TRUE(platform::SettingsFile::setValue(QStringLiteral("Software/Tavro/Broker/TimeoutSeconds"), 10));
    }
    static QString brokerFolder(const Slot& s) { return s.live + QStringLiteral("/broker"); }

    // Every task kind, the workflow prompts and the broker's peer (set by the test's constructor).
    bool m_allKinds = false;
    static constexpr int kPrompts = 2;
    static constexpr int kPasses = 3;  // the killed run's CHECKCHASE and the two clean runs'
    // The user a prompt waits on at a pass of CHECKCHASE.
    static QString promptUser(int prompt, int pass) { return QStringLiteral("CHASE%1P%2").arg(prompt).arg(pass); }
    static QByteArray promptWho(int prompt, int pass)
    {
        return QStringLiteral("c%1p%2").arg(prompt).arg(pass).toLatin1();
    }

    // A row of `values` into the table (its name quoted as given).
    static void insertRow(platform::DbConnection& db, const QString& table,
                          const QList<std::pair<const char*, QVariant>>& values)
    {
        QStringList columns, marks;
        QVariantList bound;
        for (const auto& [column, value] : values) {
            columns << db.quoteName(QLatin1String(column));
            marks << QStringLiteral("?");
            bound << value;
        }
        ASSERT_TRUE(db.exec(QStringLiteral("INSERT INTO %1 (%2) VALUES (%3)")
                                .arg(db.quoteName(table), columns.join(QLatin1Char(',')), marks.join(QLatin1Char(','))),
                            bound))
            << table.toStdString() << ": " << db.lastError().text.toStdString();
    }

    // The register's rows of the web-site update, the registration and the prompts: on SQLite
    // its own file, on PostgreSQL the server's database.
    static void prepareRegister(platform::DbConnection& reg)
    {
        const QDateTime when(QDate(2024, 3, 1), QTime(9, 0));
        const auto document = [&](const char* dwgNo, const char* sheet, const char* sub, const QVariant& bcId) {
            insertRow(reg, QStringLiteral("NEWMAIN"),
                      {{"DWGNO", QLatin1String(dwgNo)},
                       {"SHEETNO", QLatin1String(sheet)},
                       {"EXT", QStringLiteral(".PDF")},
                       {"DBSOURCE", QStringLiteral("MAIN")},
                       {"XNUSER1", QLatin1String(sub)},
                       {"XNUSER3", bcId},
                       {"REV", 0},
                       {"ARCHIVE", 0}});
        };
        // R4's form in a workflow run with one state: the web-site update's document.
        document("R4/A", "AF", "R4", QVariant());
        insertRow(reg, QStringLiteral("WORKFLOWDOCS"),
                  {{"DocId", QStringLiteral("ISN-4")}, {"Document", QStringLiteral("R4/A,AF,MAIN")}, {"Complete", 0}});
        insertRow(reg, QStringLiteral("WORKFLOWENTRIES"),
                  {{"DocId", QStringLiteral("ISN-4")},
                   {"Position", 1},
                   {"StateName", QStringLiteral("Received")},
                   {"SignBy", QStringLiteral("Tavro Server")},
                   {"SignDate", when},
                   {"Comment", QString()},
                   {"Signed", QStringLiteral("Complete")}});
        // R5's documents: the form has a back-office id already, the plan none yet.
        document("R5/A", "AF", "R5", QStringLiteral("OLD-R5"));
        document("R5/B", "01", "R5", QVariant());
        // The prompts: due (submitted eight days ago, prompted three days before its ten) and
        // not yet overdue, each waiting on a user who takes e-mail.
        insertRow(reg, QStringLiteral("WORKFLOWPATHS"),
                  {{"NAME", QStringLiteral("P")},
                   {"StateName", QStringLiteral("Check")},
                   {"StatePos", 1},
                   {"AutoUpstate", 0},
                   {"PROMPTDAYS", 3},
                   {"TIMESPANDAYS", 10}});
        for (int k = 1; k <= kPrompts; ++k) {
            insertRow(reg, QStringLiteral("WORKFLOWDOCS"),
                      {{"DocId", QStringLiteral("WF-CH%1").arg(k)},
                       {"Workflow", QStringLiteral("W")},
                       {"WorkPath", QStringLiteral("P")},
                       {"WorkflowState", QStringLiteral("Check")},
                       {"DateSubMit", platform::Clock::now().addDays(-8)},
                       {"LastAction", platform::Clock::now().addDays(-8)},
                       {"Document", QStringLiteral("R%1/A,AF,MAIN").arg(k + 3)},
                       {"Waiting", promptUser(k, 0)},
                       {"TavroEnabled", -1},
                       {"Complete", 0}});
            for (int pass = 0; pass < kPasses; ++pass)
                insertRow(reg, QStringLiteral("NAMESTBL"),
                          {{"Name", promptUser(k, pass)},
                           {"UserType", QStringLiteral("USER")},
                           {"EmailAddress", QStringLiteral("none@t.example")},
                           {"MailType", QStringLiteral("EMAIL")}});
        }
    }

    // The installation's mail profile, Submissions, the default one, sends through the tests'
    // SMTP server; what waits goes to its Outbox in the installation's mail store.
    static void sendThroughTestServer(const Slot& s) { saveMailProfile(s, test::testSmtpServer()->url(), 20); }

    void prepareServer(platform::DbConnection& server, const Slot& slot) override
    {
        NeverLose::prepareServer(server, slot);
        const auto table = [&](const char* name) { return server.quoteName(serverTable(QLatin1String(name))); };
        const auto insert = [&](const char* name, const QList<std::pair<const char*, QVariant>>& values) {
            insertRow(server, serverTable(QLatin1String(name)), values);
        };
        // Decisions are mailed, and the web site is told of them (a status mail, a web receipt).
        for (const char* column : {"SENDRESULTS", "SENDWEBSITERESULTS"})
            ASSERT_TRUE(server.exec(QStringLiteral("UPDATE %1 SET %2 = ?")
                                        .arg(table("GENERALSETTINGS"), server.quoteName(QLatin1String(column))),
                                    {platform::DbConnection::toDbBool(true)}))
                << server.lastError().text.toStdString();
        const QDateTime when(QDate(2024, 3, 1), QTime(9, 0));
        for (const char* sub : {"R1", "R2", "R3"})
            insert("SUBMISSIONLOG", {{"SUBID", QLatin1String(sub)},
                                     {"MAILFROM", QStringLiteral("Ann Applicant")},
                                     {"KVNREF", QStringLiteral("{%1}").arg(QLatin1String(sub))},
                                     {"BCREF", QStringLiteral("BC-") + QLatin1String(sub)},
                                     {"MAILDATE", when},
                                     {"NUMDOCS", 1},
                                     {"SUBAPPROVED", platform::DbConnection::toDbBool(false)},
                                     {"SUBCOMPLETE", platform::DbConnection::toDbBool(false)}});
        insert("PAYREQUESTLOG", {{"KVN_SUBID", QStringLiteral("R1")},
                                 {"PAYMENTUNIQUEID", QStringLiteral("PAY1")},
                                 {"CLIENTNAME", QStringLiteral("Ann")},
                                 {"CLIENTEMAIL", QStringLiteral("ann@example.org")},
                                 {"APPTYPENAME", QStringLiteral("Full Plans")},
                                 {"PAYMENTNAME", QStringLiteral("Plan fee")},
                                 {"PAYMENTDESC", QStringLiteral("Fee")},
                                 {"PAYMENTVALUE", QStringLiteral("1.25")},
                                 {"REQUESTDATE", when}});
        for (const auto& [id, type, sub, subType] :
             {std::tuple{"T1", "PAYMENT", "R1", "PAY1"}, std::tuple{"T2", "RESULT", "R2", "APPROVED"},
              std::tuple{"T3", "RESULT", "R3", "REJECTED"}})
            insert("TASKLIST", {{"TASKID", QLatin1String(id)},
                                {"SUBID", QLatin1String(sub)},
                                {"TaskDateTime", when},
                                {"TaskType", QLatin1String(type)},
                                {"TaskSubType", QLatin1String(subType)}});
        if (!m_allKinds)
            return;
        // Web-site updates are mailed; the registration's back-office id goes to XNUSER3; the
        // prompts have a text.
        for (const auto& [column, value] :
             {std::pair<const char*, QVariant>{"SENDWEBSITERECEIPTS", platform::DbConnection::toDbBool(true)},
              std::pair<const char*, QVariant>{"XnBcIDField", QStringLiteral("XNUSER3")},
              std::pair<const char*, QVariant>{"PROMPTTEXT", QStringLiteral("Due [OVERDUEDATE] for [SUBID]")}})
            ASSERT_TRUE(server.exec(QStringLiteral("UPDATE %1 SET %2 = ?")
                                        .arg(table("GENERALSETTINGS"), server.quoteName(QLatin1String(column))),
                                    {value}))
                << server.lastError().text.toStdString();
        for (const auto& [sub, bcRef] : {std::pair{"R4", "BC-R4"}, std::pair{"R5", "OLD-R5"}})
            insert("SUBMISSIONLOG", {{"SUBID", QLatin1String(sub)},
                                     {"MAILFROM", QStringLiteral("Ann Applicant")},
                                     {"KVNREF", QStringLiteral("{%1}").arg(QLatin1String(sub))},
                                     {"BCREF", QLatin1String(bcRef)},
                                     {"MAILDATE", when},
                                     {"NUMDOCS", 1},
                                     {"SUBAPPROVED", platform::DbConnection::toDbBool(false)},
                                     {"SUBCOMPLETE", platform::DbConnection::toDbBool(false)}});
        // The registration's request takes its SUBID from the submission table.
        insert("SUBDETAILS", {{"SUBID", QStringLiteral("R5")}});
        for (const auto& [id, type, sub, subType] :
             {std::tuple{"T4", "WF-UPDATE", "R4", ""}, std::tuple{"T5", "BC-SYNC", "R5", "ANN"}})
            insert("TASKLIST", {{"TASKID", QLatin1String(id)},
                                {"SUBID", QLatin1String(sub)},
                                {"TaskDateTime", when},
                                {"TaskType", QLatin1String(type)},
                                {"TaskSubType", QLatin1String(subType)}});
        if (m_pg) {
            prepareRegister(server);
        } else {
            platform::DbConnection reg =
                platform::DbConnection::sqlite(QStringLiteral("taskinstall-register-%1").arg(slot.index),
                                               slot.inst + QStringLiteral("/data/HALDB.MDB"), false);
            ASSERT_TRUE(reg.open()) << reg.lastError().text.toStdString();
            prepareRegister(reg);
            reg.remove();
        }
    }

    // The round's own addresses (the tests' mail server keeps every mail of the whole suite, and
    // one process may run several of these tests, on both backends): the payment address, each
    // submitter's, the web site's and the prompts' users'.
    QString address(const Slot& s, int round, const char* who) const
    {
        return QStringLiteral("%1.%2.%3%4.%5.%6@t.example")
            .arg(QString::fromLatin1(who).toLower())
            .arg(QCoreApplication::applicationPid() % 100000)
            .arg(m_pg ? QStringLiteral("pg") : QStringLiteral("sq"))
            .arg(m_testInProcess)
            .arg(s.index)
            .arg(round);
    }
    // This test's number among those of the process.
    const int m_testInProcess = [] {
        static int tests = 0;
        return ++tests;
    }();
    void addressRound(const Slot& s, int round)
    {
        platform::DbConnection& server = serverLook(s);
        ASSERT_TRUE(server.open()) << server.lastError().text.toStdString();
        const auto table = [&](const char* name) { return server.quoteName(serverTable(QLatin1String(name))); };
        ASSERT_TRUE(server.exec(QStringLiteral("UPDATE %1 SET %2 = ?")
                                    .arg(table("GENERALSETTINGS"), server.quoteName(QStringLiteral("PAYMENTEMAIL"))),
                                {address(s, round, "pay")}))
            << server.lastError().text.toStdString();
        for (const char* sub : {"R2", "R3"})
            ASSERT_TRUE(server.exec(QStringLiteral("UPDATE %1 SET %2 = ? WHERE %3 = ?")
                                        .arg(table("SUBMISSIONLOG"), server.quoteName(QStringLiteral("MAILADDRESS")),
                                             server.quoteName(QStringLiteral("SUBID"))),
                                    {QStringLiteral("SMTP:") + address(s, round, sub), QLatin1String(sub)}))
                << server.lastError().text.toStdString();
        ASSERT_TRUE(
            server.exec(QStringLiteral("UPDATE %1 SET %2 = ?")
                            .arg(table("GENERALSETTINGS"), server.quoteName(QStringLiteral("CONFIRMWEBSITEEMAIL"))),
                        {address(s, round, "web")}))
            << server.lastError().text.toStdString();
        if (!m_allKinds)
            return;
        platform::DbConnection& reg = registerLook(s);
        ASSERT_TRUE(reg.open()) << reg.lastError().text.toStdString();
        for (int k = 1; k <= kPrompts; ++k)
            for (int pass = 0; pass < kPasses; ++pass)
                ASSERT_TRUE(reg.exec(QStringLiteral("UPDATE %1 SET %2 = ? WHERE %3 = ?")
                                         .arg(reg.quoteName(QStringLiteral("NAMESTBL")),
                                              reg.quoteName(QStringLiteral("EmailAddress")),
                                              reg.quoteName(QStringLiteral("Name"))),
                                     {address(s, round, promptWho(k, pass).constData()), promptUser(k, pass)}))
                    << reg.lastError().text.toStdString();
    }

    // The prompts wait on the users of the pass of CHECKCHASE that comes next.
    void promptPass(const Slot& s, int pass)
    {
        platform::DbConnection& reg = registerLook(s);
        ASSERT_TRUE(reg.open()) << reg.lastError().text.toStdString();
        for (int k = 1; k <= kPrompts; ++k)
            ASSERT_TRUE(
                reg.exec(QStringLiteral("UPDATE %1 SET %2 = ? WHERE %3 = ?")
                             .arg(reg.quoteName(QStringLiteral("WORKFLOWDOCS")),
                                  reg.quoteName(QStringLiteral("Waiting")), reg.quoteName(QStringLiteral("DocId"))),
                         {promptUser(k, pass), QStringLiteral("WF-CH%1").arg(k)}))
                << reg.lastError().text.toStdString();
    }

    // The peer of each installation's broker for one round: it answers every registration with
    // a back-office id of its own (BO-<installation>-<round>-<n>) and counts what it registered.
    std::vector<std::unique_ptr<test::TestResponder>> brokerPeers(int round)
    {
        std::vector<std::unique_ptr<test::TestResponder>> peers;
        for (const Slot& s : m_slots) {
            // Scripted before the peer starts: a request an earlier round's crash left in the
            // outbox gets its id too.
            std::deque<test::ScriptedReply> script;
            for (int n = 1; n <= 3; ++n)
                script.push_back(test::ScriptedReply{
                    -1,
                    {{QStringLiteral("APPNO"), QStringLiteral("BO-%1-%2-%3").arg(s.index).arg(round).arg(n)}},
                    {},
                    0});
            peers.push_back(std::make_unique<test::TestResponder>(brokerFolder(s), std::move(script)));
        }
        return peers;
    }

    // The environment a run of the installation starts with.
    QProcessEnvironment envOf(const Slot& s) const
    {
        QProcessEnvironment env = baseEnv(s);
        for (auto it = s.installEnv.cbegin(); it != s.installEnv.cend(); ++it)
            env.insert(it.key(), it.value());
        return env;
    }

    qint64 count(const Slot& s, const QString& sql, const QVariantList& values = {})
    {
        const QList<QVariantList> found = rows(serverLook(s), sql, values);
        return found.isEmpty() ? -1 : found.first().first().toLongLong();
    }

    // The mail to the address is in Sent Items and the day's log says it was being handed to the
    // mail server when a run ended and is not sent again.
    static bool handedOver(const Slot& s, const QString& to, const QString& subject = {})
    {
        const QString line = QStringLiteral("was being handed to the mail server when an earlier run ended");
        bool logged = false;
        for (const QString& text : dayLog(s).split(QLatin1Char('\n')))
            logged = logged || (text.contains(line, Qt::CaseInsensitive) && text.contains(to, Qt::CaseInsensitive));
        if (!logged)
            return false;
        platform::Maildir store(s.store);
        for (const QString& id : store.messageIds(kSentItemsName)) {
            QFile file(store.messagePath(kSentItemsName, id));
            if (!file.open(QIODevice::ReadOnly))
                continue;
            const platform::MimeMessage mail = mailreader::parseMimeMessage(file.readAll());
            if (!subject.isEmpty() && mail.subject != subject)
                continue;
            for (const platform::MailRecipient& r : mail.to)
                if (r.address.compare(to, Qt::CaseInsensitive) == 0)
                    return true;
        }
        return false;
    }

    // The mails that reached the tests' SMTP server for the address (its first recipient), as
    // test::sinkMailsTo answers, when the sink was last read (readSink).
    QList<platform::MimeMessage> mailsTo(const QString& to) const { return m_sinkByAddress.value(to); }
    // Reads the mails the sink gained since it was last read: each mail of the sink is read once,
    // as the walk's rounds add them.
    void readSink()
    {
        const platform::Maildir sink(test::testSmtpServer() ? test::testSmtpServer()->sink : QString());
        for (const QString& id : sink.messageIds(QStringLiteral("Inbox"))) {
            if (m_sinkRead.contains(id))
                continue;
            QFile file(sink.messagePath(QStringLiteral("Inbox"), id));
            if (!file.open(QIODevice::ReadOnly))
                continue;
            const platform::MimeMessage mail = mailreader::parseMimeMessage(file.readAll());
            m_sinkRead.insert(id);
            if (!mail.to.isEmpty())
                m_sinkByAddress[mail.to.first().address].append(mail);
        }
    }
    QSet<QString> m_sinkRead;
    QHash<QString, QList<platform::MimeMessage>> m_sinkByAddress;

    // The mails the walk found handed over and not sent again (see judgeRound).
    QStringList m_handedOver;

    // Each decision's rows: one RESULTSLOG row, and when the web site is told of decisions one
    // web receipt and the submission completed; none of them twice. Its status mail to the web
    // site (subject its reference) went once, or was handed over.
    QStringList judgeDecisions(const Slot& s, int round)
    {
        QStringList faults;
        platform::DbConnection& server = serverLook(s);
        const auto table = [&](const char* name) { return server.quoteName(serverTable(QLatin1String(name))); };
        const auto flag = [](const QVariant& v) { return v.toString() == QLatin1String("true") || v.toInt() != 0; };
        const bool toldWebSite = flag(
            rows(server, QStringLiteral("SELECT %1 FROM %2")
                             .arg(server.quoteName(QStringLiteral("SENDWEBSITERESULTS")), table("GENERALSETTINGS")))
                .value(0)
                .value(0));
        for (const char* sub : {"R2", "R3"}) {
            const qint64 logged = count(s,
                                        QStringLiteral("SELECT COUNT(*) FROM %1 WHERE %2 = ?")
                                            .arg(table("RESULTSLOG"), server.quoteName(QStringLiteral("SUBID"))),
                                        {QLatin1String(sub)});
            if (logged != 1)
                faults << QStringLiteral("%1 has %2 RESULTSLOG rows").arg(QLatin1String(sub)).arg(logged);
            const qint64 receipts = count(s,
                                          QStringLiteral("SELECT COUNT(*) FROM %1 WHERE %2 = ?")
                                              .arg(table("WEBRECEIPT"), server.quoteName(QStringLiteral("SUBID"))),
                                          {QLatin1String(sub)});
            if (receipts != (toldWebSite ? 1 : 0))
                faults << QStringLiteral("%1 has %2 WEBRECEIPT rows").arg(QLatin1String(sub)).arg(receipts);
            const QVariant complete = rows(server,
                                           QStringLiteral("SELECT %1 FROM %2 WHERE %3 = ?")
                                               .arg(server.quoteName(QStringLiteral("SUBCOMPLETE")),
                                                    table("SUBMISSIONLOG"), server.quoteName(QStringLiteral("SUBID"))),
                                           {QLatin1String(sub)})
                                          .value(0)
                                          .value(0);
            const QString web = address(s, round, "web");
            const QString reference = QStringLiteral("{%1}").arg(QLatin1String(sub));
            const QList<platform::MimeMessage> webMails = mailsTo(web);
            const qsizetype told =
                std::count_if(webMails.cbegin(), webMails.cend(),
                              [&](const platform::MimeMessage& m) { return m.subject == reference; });
            if (told != (toldWebSite ? 1 : 0) && !(told == 0 && handedOver(s, web, reference)))
                faults << QStringLiteral("%1's status mail reached the mail server %2 times")
                              .arg(QLatin1String(sub))
                              .arg(told);
            if (flag(complete) != toldWebSite)
                faults << QStringLiteral("%1's submission is %2completed")
                              .arg(QLatin1String(sub), toldWebSite ? "not " : "");
        }
        return faults;
    }

    // What the installation holds after the round: the faults found, one line each.
    QStringList judgeRound(const Slot& s, int round, const test::TestResponder* peer = nullptr)
    {
        QStringList faults;
        readSink();
        for (const char* who : {"pay", "R2", "R3"}) {
            const QString to = address(s, round, who);
            const qsizetype n = mailsTo(to).size();
            // None is right only for a mail whose run ended while it handed the mail to the
            // server: it is in Sent Items, not sent again, and the log asks to check it arrived.
            if (n == 0 && handedOver(s, to))
                m_handedOver << QStringLiteral("%1 of round %2").arg(QLatin1String(who)).arg(round);
            else if (n != 1)
                faults << QStringLiteral("%1 got %2 mails").arg(QLatin1String(who)).arg(n);
        }
        platform::DbConnection& server = serverLook(s);
        const auto table = [&](const char* name) { return server.quoteName(serverTable(QLatin1String(name))); };
        if (const qint64 left = count(s, QStringLiteral("SELECT COUNT(*) FROM ") + table("TASKLIST")); left != 0)
            faults << QStringLiteral("%1 tasks left").arg(left);
        if (const qint64 processed =
                count(s, QStringLiteral("SELECT COUNT(*) FROM %1 WHERE %2 = 'Y'")
                             .arg(table("PAYREQUESTLOG"), server.quoteName(QStringLiteral("PROCESSSTATUS"))));
            processed != 1)
            faults << QStringLiteral("%1 payment requests marked processed").arg(processed);
        faults << judgeDecisions(s, round);
        // Nothing waits in the profile's Outbox, as a mail or as a claim of one; but a prompt
        // the killed run queued may (chasing.cpp: a queued prompt goes with the next Send/Receive
        // and is logged as sent), and then it counts as that prompt's one mail.
        QMap<QString, int> queuedPrompts;
        QSet<QString> killedPassPrompts;
        if (m_allKinds)
            for (int k = 1; k <= kPrompts; ++k)
                killedPassPrompts.insert(address(s, round, promptWho(k, 0).constData()).toLower());
        const QString outbox = platform::Maildir(s.store).folderPath(kOutboxName);
        if (!outbox.isEmpty()) {
            QDirIterator left(outbox, QDir::Files | QDir::Hidden, QDirIterator::Subdirectories);
            while (left.hasNext()) {
                const QString path = left.next();
                const QString file = QDir(outbox).relativeFilePath(path);
                // The folder's own marker, and a mail cut off while it was written (never sent,
                // never read: a maildir's tmp is its writer's alone) are not mail that waits.
                if (file == QLatin1String("maildirfolder") || file.startsWith(QLatin1String("tmp/")))
                    continue;
                const QList<platform::MailRecipient> to = mailreader::parseMimeMessage(readFile(path)).to;
                if (to.size() == 1 && killedPassPrompts.contains(to.first().address.toLower()))
                    ++queuedPrompts[to.first().address.toLower()];
                else
                    faults << QStringLiteral("the Outbox holds ") + file;
            }
        }
        if (m_allKinds)
            faults << judgeAllKinds(s, round, peer, queuedPrompts);
        return faults;
    }

    // The web-site update, the registration and the prompts of the round.
    QStringList judgeAllKinds(const Slot& s, int round, const test::TestResponder* peer,
                              const QMap<QString, int>& queuedPrompts)
    {
        QStringList faults;
        platform::DbConnection& server = serverLook(s);
        platform::DbConnection& reg = registerLook(s);
        const auto table = [&](const char* name) { return server.quoteName(serverTable(QLatin1String(name))); };
        const auto c = [&server](const char* column) { return server.quoteName(QLatin1String(column)); };

        // The web-site update: its mail once (the web site's address has the decisions' status
        // mails too: the update is the one whose subject is R4's reference), one WEBRECEIPT row.
        const QString web = address(s, round, "web");
        const QString webSubject = QStringLiteral("{R4}");
        const QList<platform::MimeMessage> webMails = mailsTo(web);
        const qsizetype updates =
            std::count_if(webMails.cbegin(), webMails.cend(),
                          [&](const platform::MimeMessage& m) { return m.subject == webSubject; });
        if (updates == 0 && handedOver(s, web, webSubject))
            m_handedOver << QStringLiteral("the web-site update of round %1").arg(round);
        else if (updates != 1)
            faults << QStringLiteral("the web-site update reached the mail server %1 times").arg(updates);
        if (const qint64 receipts = count(
                s, QStringLiteral("SELECT COUNT(*) FROM %1 WHERE %2 = 'R4'").arg(table("WEBRECEIPT"), c("SUBID")));
            receipts != 1)
            faults << QStringLiteral("the web-site update has %1 WEBRECEIPT rows").arg(receipts);

        // The registration: never twice, and once when its task is gone; a stored id is never
        // blanked (every submission and R5's form had one from the start).
        const bool synced =
            count(s, QStringLiteral("SELECT COUNT(*) FROM %1 WHERE %2 = 'T5'").arg(table("TASKLIST"), c("TASKID")))
            == 0;
        const int registered = peer ? peer->requestsWith(QStringLiteral("SUBID"), QStringLiteral("R5")) : -1;
        if (registered > 1 || (synced && registered != 1))
            faults << QStringLiteral("the back office registered R5 %1 times").arg(registered);
        for (const QVariantList& r :
             rows(server, QStringLiteral("SELECT %1, %2 FROM %3").arg(c("SUBID"), c("BCREF"), table("SUBMISSIONLOG"))))
            if (r.at(1).toString().trimmed().isEmpty())
                faults << QStringLiteral("the BCREF of %1 was blanked").arg(r.at(0).toString());
        const auto rc = [&reg](const char* column) { return reg.quoteName(QLatin1String(column)); };
        QMap<QString, QString> ids;
        for (const QVariantList& r : rows(reg, QStringLiteral("SELECT %1, %2 FROM %3 WHERE %4 = 'R5'")
                                                   .arg(rc("DWGNO"), rc("XNUSER3"), rc("NEWMAIN"), rc("XNUSER1"))))
            ids.insert(r.at(0).toString().trimmed(), r.at(1).toString().trimmed());
        if (ids.value(QStringLiteral("R5/A")).isEmpty())
            faults << QStringLiteral("the back-office id of R5's form was blanked");
        // A registration marks its kept request done before it tells the requester (an internal
        // message) and the web site (R5's form is in a workflow run): a run ended in between
        // loses them rather than repeating them, so each is judged at most once.
        qsizetype told = 0;
        for (const QVariantList& r : rows(reg, QStringLiteral("SELECT %1 FROM %2").arg(rc("Message"), rc("MAILTBL"))))
            told += r.at(0).toString().contains(QLatin1String("has been processed")) ? 1 : 0;
        if (told > 1)
            faults << QStringLiteral("the requester was told of R5's registration %1 times").arg(told);
        const qsizetype syncUpdates =
            std::count_if(webMails.cbegin(), webMails.cend(),
                          [](const platform::MimeMessage& m) { return m.subject == QLatin1String("{R5}"); });
        if (syncUpdates > 1)
            faults << QStringLiteral("the web site was told of R5's registration %1 times").arg(syncUpdates);
        if (synced) {
            const QString bcRef = rows(server, QStringLiteral("SELECT %1 FROM %2 WHERE %3 = 'R5'")
                                                   .arg(c("BCREF"), table("SUBMISSIONLOG"), c("SUBID")))
                                      .value(0)
                                      .value(0)
                                      .toString()
                                      .trimmed();
            const QString given = QStringLiteral("BO-%1-%2-1").arg(s.index).arg(round);
            if (bcRef != given)
                faults << QStringLiteral("R5 is registered but its BCREF is \"%1\"").arg(bcRef);
            for (auto it = ids.cbegin(); it != ids.cend(); ++it)
                if (it.value() != given)
                    faults << QStringLiteral("R5 is registered but %1 holds the back-office id \"%2\"")
                                  .arg(it.key(), it.value());
        }

        // The prompts: the killed run's pass mails each at most once (sent, handed over or
        // still queued) and logs it at most once, and never logs one that did not go; each clean
        // pass mails and logs each prompt exactly once.
        for (int k = 1; k <= kPrompts; ++k) {
            for (int pass = 0; pass < kPasses; ++pass) {
                const QString to = address(s, round, promptWho(k, pass).constData());
                const qsizetype sent = mailsTo(to).size();
                const int queued = queuedPrompts.value(to.toLower());
                const bool handed = sent == 0 && handedOver(s, to);
                const qsizetype mailed = sent + queued + (handed ? 1 : 0);
                const qint64 logged =
                    count(s, QStringLiteral("SELECT COUNT(*) FROM %1 WHERE %2 = ?").arg(table("CHASELOG"), c("MailTo")),
                          {promptUser(k, pass)});
                const QString what = QStringLiteral("prompt %1 of pass %2").arg(k).arg(pass);
                if (pass == 0 ? mailed > 1 || logged > 1 || logged > mailed : mailed != 1 || sent != 1 || logged != 1)
                    faults << QStringLiteral(
                                  "%1: %2 mails reached the server, %3 queued, %4 handed over, %5 CHASELOG rows")
                                  .arg(what)
                                  .arg(sent)
                                  .arg(queued)
                                  .arg(handed ? 1 : 0)
                                  .arg(logged);
                else if (handed)
                    m_handedOver << what + QStringLiteral(" of round %1").arg(round);
            }
        }
        return faults;
    }
};

}  // namespace
