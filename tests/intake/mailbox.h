#pragma once
// The submissions mailbox of the intake's mail tests: a maildir store in a temporary folder,
// reached through the mail profile "Submissions" (sending through the given transport, the test
// SMTP server), the program's settings in a temporary folder, and mails put into the Inbox as a
// sender's would arrive. A test fixture takes it beside its database fixture.

#include "mail/mailsession.h"
#include "platform/mailsender.h"
#include "platform/mailstore.h"
#include "support/testsupport.h"

#include <QByteArray>
#include <QList>
#include <QPair>
#include <QString>

#include <gtest/gtest.h>

namespace tavro::test {

class Mailbox {
protected:
    // Points the settings at the temporary folder and saves the profile "Submissions".
    void openMailbox(const QString& transport, int timeoutSeconds = 10)
    {
        m_env.set("XDG_CONFIG_HOME", m_config.path());
        MailProfile p;
        p.name = QStringLiteral("Submissions");
        p.store = m_store.path();
        p.transport = transport;
        p.fromAddress = QStringLiteral("submissions@council.example");
        p.timeoutSeconds = timeoutSeconds;
        ASSERT_TRUE(fnSaveMailProfile(p));
    }

    // A mail in the Inbox, as the sender wrote it.
    void deliver(const QString& subject, const QList<QPair<QString, QByteArray>>& attachments = {},
                 const QString& text = QStringLiteral("body"), const QString& from = QStringLiteral("agent@plans.example"),
                 const platform::MailRecipient& to = {QString(), QStringLiteral("submissions@council.example")})
    {
        platform::MimeDraft d;
        d.from = {QStringLiteral("Agent"), from};
        d.to << to;
        d.subject = subject;
        d.text = text;
        for (const auto& [name, data] : attachments)
            d.attachments << platform::MimeAttachmentSource{name, QString(), data};
        platform::MailError error;
        const auto raw = platform::buildMimeMessage(d, error);
        ASSERT_TRUE(raw) << error.description.toStdString();
        platform::Maildir dir(m_store.path());
        ASSERT_TRUE(dir.open(error));
        ASSERT_FALSE(dir.add(platform::Maildir::inboxName(), *raw, error).isEmpty()) << error.description.toStdString();
    }

    TempDir m_config;
    TempDir m_store;
    EnvVars m_env;
};

}  // namespace tavro::test
