// A send its caller stops from another thread (the spooler wait's Dismiss) ends at once, whatever
// it waits for, long before its own limits: it says it was stopped, and counts as Unanswered once
// the whole mail went to a server (it may have it); a sendmail program stopped before it ended
// took nothing.
#include "platform/mailtransport.h"
#include "support/smtpscript.h"
#include "support/testsupport.h"

#include <QDeadlineTimer>
#include <QFile>

#include <atomic>
#include <optional>
#include <thread>

namespace tavro {

namespace {

using test::ScriptedSmtpServer;

const QByteArray kMail = "From: office@council.example\r\nTo: ann@applicant.example\r\nSubject: Receipt 7\r\n"
                         "MIME-Version: 1.0\r\nContent-Type: text/plain\r\n\r\nYour application.\r\n";

TEST(StoppedSend, EndsAtOnceWhateverItWaitsFor)
{
    test::TempDir dir;
    ASSERT_TRUE(dir.write(QStringLiteral("never-ends"), "#!/bin/sh\nexec sleep 600\n"));
    QFile::setPermissions(dir.file(QStringLiteral("never-ends")),
                          QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    ScriptedSmtpServer neverGreets({ScriptedSmtpServer::Options{}.extensions, true, {}, false});
    ScriptedSmtpServer neverTakesTheEnd({ScriptedSmtpServer::Options{}.extensions, false, {}});
    ASSERT_TRUE(neverGreets.listening() && neverTakesTheEnd.listening());
    std::atomic<bool> handed{false};
    const struct {
        const char* name;
        QString url;
        std::function<bool()> waiting;  // true once the send waits for its peer
        Fault kind;
    } cases[] = {
        {"a server that never greets", neverGreets.url(), [&] { return neverGreets.connections() == 1; }, Fault::Mail},
        {"a server that never answers the end", neverTakesTheEnd.url(),
         [&] { return neverTakesTheEnd.mails().size() == 1; }, Fault::Unanswered},
        {"a sendmail that never ends", QStringLiteral("sendmail"), [&] { return handed.load(); }, Fault::Mail},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        handed = false;
        platform::MailTransportSettings s;
        s.url = c.url;
        s.sendmailProgram = dir.file(QStringLiteral("never-ends"));
        s.timeoutSeconds = 600;
        const auto stop = std::make_shared<std::atomic<bool>>(false);
        s.stop = stop;
        std::optional<Outcome<platform::MailHandedOver>> sent;
        std::thread send([&] {
            sent.emplace(platform::transmitMimeMessage(s, kMail, [&] {
                handed = true;
                return Outcome<void>();
            }));
        });
        // Only a limit on a broken send, so that it can't hold the suite.
        const QDeadlineTimer limit(std::chrono::minutes(2));
        while (!c.waiting() && !limit.hasExpired())
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        stop->store(true);
        send.join();
        ASSERT_TRUE(sent.has_value());
        ASSERT_FALSE(sent->ok());
        EXPECT_EQ(sent->kind(), c.kind) << sent->error().toStdString();
        EXPECT_TRUE(sent->error().contains(QStringLiteral("stopped before"))) << sent->error().toStdString();
    }
}

}  // namespace
}  // namespace tavro
