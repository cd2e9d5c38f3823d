#pragma once
// The server database and main register of one backend (intake/intakedb.h) with what the task
// list's work needs besides: the register's counters and users, mail profiles whose transport is
// the loopback SMTP server (or a closed port), and the mails that reached that server.

#include "datalayer/installschema.h"
#include "datalayer/localconfig.h"
#include "intake/intakedb.h"
#include "mail/mailsend.h"
#include "mail/mailsession.h"
#include "mail/recipients.h"
#include "platform/mimemessage.h"
#include "platform/program.h"
#include "platform/settingsfile.h"
#include "store/mailaccounts.h"
#include "store/mailclient.h"
#include "store/sublog.h"
#include "tasks/tasklist.h"

#include <QFile>
#include <QUuid>

namespace tavro::test {

inline const QString kClosedPort = QStringLiteral("smtp://127.0.0.1:1");

class TasksDbTest : public IntakeDbTest {
protected:
    void SetUp() override
    {
        IntakeDbTest::SetUp();
        if (IsSkipped() || HasFatalFailure())
            return;
        m_env.set("XDG_CONFIG_HOME", m_config.path());
        ASSERT_TRUE(seedRegisterDefaults(db(), main));
        installRegisterRecipients();
        unique = QUuid::createUuid().toString(QUuid::WithoutBraces).left(8);
        platform::setStartWordRun(true);
        generalSettings().gstrOrganisationName = QStringLiteral("Testshire Council");
        useTransport(smtpUrl());
        mailAccounts().gudtInformationMailbox.EmailUserName = QStringLiteral("Information");
        mailAccounts().gudtSubmissionsMailbox.EmailUserName = QStringLiteral("Submissions");
    }
    void TearDown() override
    {
        setRecipientServices({});
        platform::setStartWordRun(false);
        IntakeDbTest::TearDown();
    }

    static QString smtpUrl() { return testSmtpServer() ? testSmtpServer()->url() : kClosedPort; }

    // The profiles Information, Submissions and Office (the default) send through the transport.
    void useTransport(const QString& transport)
    {
        for (const char* name : {"Information", "Submissions", "Office"}) {
            MailProfile p;
            p.name = QString::fromLatin1(name);
            p.store = m_store.path();
            p.transport = transport;
            p.fromAddress = QStringLiteral("%1@council.example").arg(p.name.toLower());
            p.timeoutSeconds = 10;
            ASSERT_TRUE(fnSaveMailProfile(p));
        }
        ASSERT_TRUE(platform::SettingsFile::setValue(mailProfilesKey() + QStringLiteral("DefaultProfile"),
                                                     QStringLiteral("Office")));
    }

    // A test's own address, so that mails of other tests in the shared sink never count.
    QString address(const QString& who) const { return QStringLiteral("%1.%2@example.org").arg(who, unique); }

    // The mails that reached the SMTP server for the address; with raw, each one's bytes too.
    QList<platform::MimeMessage> arrived(const QString& to, QList<QByteArray>* raw = nullptr) const
    {
        QList<platform::MimeMessage> found;
        for (const SinkMail& mail : sinkMails()) {
            for (const auto& r : mail.message.to) {
                if (r.address.compare(to, Qt::CaseInsensitive) == 0) {
                    found << mail.message;
                    if (raw)
                        *raw << mail.raw;
                }
            }
        }
        return found;
    }

    // A register user: an e-mail user when the address is given, else one who takes internal
    // messages.
    void user(const QString& name, const QString& mailAddress = {})
    {
        ASSERT_TRUE(insert(main(QStringLiteral("NAMESTBL")),
                           {{QStringLiteral("Name"), name},
                            {QStringLiteral("UserType"), QStringLiteral("USER")},
                            {QStringLiteral("EmailAddress"), mailAddress},
                            {QStringLiteral("MailType"),
                             mailAddress.isEmpty() ? QStringLiteral("NIMBRA") : QStringLiteral("EMAIL")}}));
    }
    void group(const QString& name, const QStringList& members)
    {
        ASSERT_TRUE(insert(main(QStringLiteral("NAMESTBL")),
                           {{QStringLiteral("Name"), name}, {QStringLiteral("UserType"), QStringLiteral("GROUP")}}));
        for (const QString& m : members)
            ASSERT_TRUE(insert(main(QStringLiteral("GROUPTABLE")),
                               {{QStringLiteral("GroupName"), name}, {QStringLiteral("GroupMember"), m}}));
    }

    void submission(const QString& subId, const QString& mailAddress, const QString& kvnRef = QStringLiteral("{K1}"))
    {
        SubLogRecord s;
        s.SubID = subId;
        s.MailFrom = QStringLiteral("Ann Applicant");
        s.MailAddress = mailAddress.isEmpty() ? QString() : QStringLiteral("SMTP:") + mailAddress;
        s.KVNRef = kvnRef;
        s.BCREF = QStringLiteral("BC1");
        s.MailDate = QDateTime(QDate(2024, 3, 1), QTime(9, 0));
        ASSERT_TRUE(subSaveSubLog(s));
    }

    void task(const QString& id, const QString& type, const QString& subId = {}, const QVariant& subType = {})
    {
        ASSERT_TRUE(insert(server(QStringLiteral("TASKLIST")),
                           {{QStringLiteral("TASKID"), id},
                            {QStringLiteral("SUBID"), subId},
                            {QStringLiteral("TaskDateTime"), QDateTime(QDate(2024, 3, 15), QTime(8, 0))},
                            {QStringLiteral("TaskType"), type},
                            {QStringLiteral("TaskSubType"), subType}}));
    }
    QStringList taskIds()
    {
        QStringList ids;
        for (const QVariant& v : columnValues(server(QStringLiteral("TASKLIST")), QStringLiteral("TASKID")))
            ids << v.toString();
        ids.sort();
        return ids;
    }

    // The logged lines that contain the fragment, in order.
    QStringList linesWith(const QString& fragment) const
    {
        QStringList out;
        for (const QString& l : logged)
            if (l.contains(fragment))
                out << l;
        return out;
    }

    TempDir m_config;
    TempDir m_store;
    EnvVars m_env;
    QString unique;
};

}  // namespace tavro::test
