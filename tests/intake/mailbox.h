#pragma once
// The submissions mailbox of the intake's mail tests: a maildir store in a temporary folder,
// reached through the mail profile "Submissions" (sending through the given transport, the test
// SMTP server), the program's settings in a temporary folder, and mails put into the Inbox as a
// sender's would arrive. A database fixture takes it in beside its database (openSubmissionsMailbox).

#include "mail/mailsession.h"
#include "mailintake/mailboxcheck.h"
#include "platform/maildir.h"
#include "platform/mailsender.h"
#include "platform/mimebuild.h"
#include "platform/settingsfile.h"
#include "store/mailaccounts.h"
#include "store/mailclient.h"
#include "support/testsupport.h"

#include <QByteArray>
#include <QList>
#include <QPair>
#include <QString>

#include <gtest/gtest.h>

namespace tavro::test {

// A mail's attachments: (file name, bytes).
using Attachments = QList<QPair<QString, QByteArray>>;

class Mailbox {
protected:
    // The profile's wait for its mail server, and whether it is the default profile too.
    struct MailboxProfile {
        int timeoutSeconds = 10;
        bool isDefault = false;
    };
    Mailbox() = default;
    explicit Mailbox(MailboxProfile profile) : m_profile(profile) {}

    // Points the settings at the temporary folder and saves the profile "Submissions", sending
    // through the transport.
    void openMailbox(const QString& transport)
    {
        m_env.set("XDG_CONFIG_HOME", m_config.path());
        MailProfile p;
        p.name = QStringLiteral("Submissions");
        p.store = m_store.path();
        p.transport = transport;
        p.fromAddress = QStringLiteral("submissions@council.example");
        p.timeoutSeconds = m_profile.timeoutSeconds;
        ASSERT_TRUE(fnSaveMailProfile(p));
        if (m_profile.isDefault) {
            ASSERT_TRUE(platform::SettingsFile::setValue(mailProfilesKey() + QStringLiteral("DefaultProfile"), p.name));
        }
    }

    // For a database fixture's SetUp, after the database's own: the submissions mailbox open on
    // the run's SMTP server (the test skipped without one), fresh mail client settings and
    // "Submissions" as the submissions mailbox's profile; what a test sets of the mail settings is
    // put back at the end. The caller returns when the test was skipped or failed.
    void openSubmissionsMailbox()
    {
        if (!requireSmtp())
            GTEST_SKIP() << "no SMTP server (TAVRO_TEST_SMTP)";
        openMailbox(testSmtpServer()->url());
        if (::testing::Test::HasFatalFailure())
            return;
        resetMailClientSettings();
        mailAccounts().gudtSubmissionsMailbox.EmailUserName = QStringLiteral("Submissions");
    }

    // A mail in the Inbox, as the sender wrote it.
    void deliver(const QString& subject, const Attachments& attachments = {},
                 const QString& text = QStringLiteral("body"),
                 const QString& from = QStringLiteral("agent@plans.example"),
                 const platform::MailRecipient& to = {QString(), QStringLiteral("submissions@council.example")})
    {
        platform::MimeDraft d;
        d.from = {QStringLiteral("Agent"), from};
        d.to << to;
        d.subject = subject;
        d.text = text;
        for (const auto& [name, data] : attachments)
            d.attachments << platform::MimeAttachmentSource{name, QString(), data};
        const Outcome<QByteArray> raw = platform::buildMimeMessage(d);
        ASSERT_TRUE(raw) << raw.error().toStdString();
        platform::Maildir dir(m_store.path());
        ASSERT_TRUE(dir.open());
        const Outcome<QString> added = dir.addMessage(platform::Maildir::inboxName(), *raw);
        ASSERT_TRUE(added) << added.error().toStdString();
    }

    // The subjects in a folder of the store, in stored order, as the mailbox's profile reads them.
    static QStringList subjectsIn(const QString& folder)
    {
        MailSession s;
        EXPECT_TRUE(s.Logon(QStringLiteral("Submissions")));
        QStringList subjects;
        for (const MailMessage& m : s.Messages(folder))
            subjects << m.Subject;
        return subjects;
    }
    // The subjects left in the Inbox, sorted.
    static QStringList inboxSubjects()
    {
        QStringList subjects = subjectsIn(platform::Maildir::inboxName());
        subjects.sort();
        return subjects;
    }

    TempDir m_config;
    TempDir m_store;
    EnvVars m_env;

private:
    MailboxProfile m_profile;
};

}  // namespace tavro::test
