#pragma once
// The task list on the crash walk's sample installations: a payment request (PAYMENT) and two
// decision notices (RESULT APPROVED and REJECTED) to send through the tests' SMTP server, each
// run given addresses of its own, and a judge of what the installation then holds. Shared by the
// task tests that run the server's task list in child processes.
#include "mail/mailsession.h"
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
        for (const Slot& s : m_slots)
            sendThroughTestServer(s);
    }

    // The installation's mail profile, Submissions, the default one, sends through the tests'
    // SMTP server; what waits goes to its Outbox in the installation's mail store.
    static void sendThroughTestServer(const Slot& s)
    {
        test::EnvVars env;
        env.set("XDG_CONFIG_HOME",
                s.installEnv.value(QStringLiteral("XDG_CONFIG_HOME"), s.live + QStringLiteral("/xdg/config")));
        MailProfile profile;
        profile.name = QStringLiteral("Submissions");
        profile.store = s.store;
        profile.fromAddress = QStringLiteral("submissions@council.example");
        profile.transport = test::testSmtpServer()->url();
        profile.timeoutSeconds = 20;
        ASSERT_TRUE(fnSaveMailProfile(profile));
        ASSERT_TRUE(
            platform::SettingsFile::setValue(mailProfilesKey() + QStringLiteral("DefaultProfile"), profile.name));
    }

    void prepareServer(platform::DbConnection& server, const Slot& slot) override
    {
        NeverLose::prepareServer(server, slot);
        const auto table = [&](const char* name) { return server.quoteName(serverTable(QLatin1String(name))); };
        const auto insert = [&](const char* name, const QList<std::pair<const char*, QVariant>>& values) {
            QStringList columns, marks;
            QVariantList bound;
            for (const auto& [column, value] : values) {
                columns << server.quoteName(QLatin1String(column));
                marks << QStringLiteral("?");
                bound << value;
            }
            ASSERT_TRUE(server.exec(QStringLiteral("INSERT INTO %1 (%2) VALUES (%3)")
                                        .arg(table(name), columns.join(QLatin1Char(',')), marks.join(QLatin1Char(','))),
                                    bound))
                << name << ": " << server.lastError().text.toStdString();
        };
        ASSERT_TRUE(server.exec(QStringLiteral("UPDATE %1 SET %2 = ?")
                                    .arg(table("GENERALSETTINGS"), server.quoteName(QStringLiteral("SENDRESULTS"))),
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
    }

    // The round's own addresses (the tests' mail server keeps every mail of the whole suite, and
    // one process may walk both backends): the payment address and each submitter's.
    QString address(const Slot& s, int round, const char* who) const
    {
        return QStringLiteral("%1.%2.%3.%4.%5@t.example")
            .arg(QString::fromLatin1(who).toLower())
            .arg(QCoreApplication::applicationPid() % 100000)
            .arg(m_pg ? QStringLiteral("pg") : QStringLiteral("sq"))
            .arg(s.index)
            .arg(round);
    }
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
    static bool handedOver(const Slot& s, const QString& to)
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
            for (const platform::MailRecipient& r : platform::parseMimeMessage(file.readAll()).to)
                if (r.address.compare(to, Qt::CaseInsensitive) == 0)
                    return true;
        }
        return false;
    }

    // The mails the walk found handed over and not sent again (see judgeRound).
    QStringList m_handedOver;

    // What the installation holds after the round: the faults found, one line each.
    QStringList judgeRound(const Slot& s, int round)
    {
        QStringList faults;
        for (const char* who : {"pay", "R2", "R3"}) {
            const QString to = address(s, round, who);
            const qsizetype n = test::sinkMailsTo(to).size();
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
        for (const char* sub : {"R2", "R3"}) {
            const qint64 logged = count(s,
                                        QStringLiteral("SELECT COUNT(*) FROM %1 WHERE %2 = ?")
                                            .arg(table("RESULTSLOG"), server.quoteName(QStringLiteral("SUBID"))),
                                        {QLatin1String(sub)});
            if (logged != 1)
                faults << QStringLiteral("%1 has %2 RESULTSLOG rows").arg(QLatin1String(sub)).arg(logged);
        }
        // Nothing waits in the profile's Outbox, as a mail or as a claim of one.
        const QString outbox = platform::Maildir(s.store).folderPath(kOutboxName);
        if (!outbox.isEmpty()) {
            QDirIterator left(outbox, QDir::Files | QDir::Hidden, QDirIterator::Subdirectories);
            while (left.hasNext()) {
                const QString file = QDir(outbox).relativeFilePath(left.next());
                // The folder's own marker, and a mail cut off while it was written (never sent,
                // never read: a maildir's tmp is its writer's alone) are not mail that waits.
                if (file != QLatin1String("maildirfolder") && !file.startsWith(QLatin1String("tmp/")))
                    faults << QStringLiteral("the Outbox holds ") + file;
            }
        }
        return faults;
    }
};

}  // namespace
