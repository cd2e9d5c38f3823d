#pragma once
// A mail profile for the mail tests: its own settings file, a maildir store in a temporary folder
// and the transport the test gives; the profile is also the default profile.

#include "mail/mailsession.h"
#include "platform/settingsfile.h"
#include "store/mailclient.h"
#include "store/statuslog.h"
#include "support/store/statuslines.h"
#include "support/testsupport.h"

#include <gtest/gtest.h>

namespace tavro::test {

// Saves a profile whose server is down (port 1 of loopback), so what it queues stays queued.
inline void saveDownProfile(const QString& name, const QString& store, const QString& from,
                            const QString& fromName = {})
{
    MailProfile p;
    p.name = name;
    p.store = store;
    p.transport = QStringLiteral("smtp://127.0.0.1:1");
    p.fromAddress = from;
    p.fromName = fromName;
    ASSERT_TRUE(fnSaveMailProfile(p));
}

class MailProfileTest : public tavro::test::ProcessStateTest {
protected:
    void SetUp() override
    {
        ProcessStateTest::SetUp();
        m_env.set("XDG_CONFIG_HOME", m_config.path());
        captureStatusLines(m_lines);
        saveProfile(QStringLiteral("smtp://127.0.0.1:1"));
        ASSERT_TRUE(platform::SettingsFile::setValue(mailProfilesKey() + QStringLiteral("DefaultProfile"),
                                                     QStringLiteral("Submissions")));
    }

    void saveProfile(const QString& transport)
    {
        MailProfile p;
        p.name = QStringLiteral("Submissions");
        p.store = m_store.path();
        p.transport = transport;
        p.fromAddress = QStringLiteral("submissions@council.example");
        p.fromName = QStringLiteral("Building Control");
        p.timeoutSeconds = m_profileTimeout;
        ASSERT_TRUE(fnSaveMailProfile(p));
    }

    // Puts a raw message into a folder of the store, delivered at the given time.
    QString deliver(const QString& folder, const QByteArray& raw, const QDateTime& at = {})
    {
        platform::Maildir dir(m_store.path());
        EXPECT_TRUE(dir.open());
        const Outcome<QString> id = dir.addMessage(folder, raw, at);
        EXPECT_TRUE(id) << id.error().toStdString();
        return id.valueOr(QString());
    }

    bool logged(const QString& fragment) const
    {
        for (const QString& line : m_lines)
            if (line.contains(fragment))
                return true;
        return false;
    }

    int m_profileTimeout = 10;  // the profile's Timeout as saveProfile writes it
    TempDir m_config;
    TempDir m_store;
    EnvVars m_env;
    QStringList m_lines;
};

// The profile sending through the run's SMTP server (skipped without one).
class SmtpProfileTest : public MailProfileTest {
protected:
    void SetUp() override
    {
        MailProfileTest::SetUp();
        if (HasFatalFailure())
            return;
        if (!requireSmtp())
            GTEST_SKIP() << "no SMTP server for this run (set TAVRO_TEST_SMTP and TAVRO_TEST_SMTP_SINK)";
        m_server = *testSmtpServer();
        saveProfile(m_server.url());
    }

    // The mails with the subject that reached the server.
    QList<platform::MimeMessage> arrived(const QString& subject) const
    {
        return sinkMailsWithSubject(subject, m_server.sink);
    }

    SmtpServer m_server;
};

}  // namespace tavro::test
