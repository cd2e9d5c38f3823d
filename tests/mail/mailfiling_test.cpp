// A forward decodes a mail's attachments into a private folder of the store and is built and sent
// from files. A forward of a mail with a small attachment, then of one with a large one, each in a
// process of its own: the second's peak memory grows by no more than the first's but for a small
// part of the difference, and the attachment reaches the other end whole. The folder goes with the
// forward; one a run left when it ended during a forward goes once a day old.
#include "mail/mailfiling.h"
#include "mailfixture.h"
#include "platform/mailstore.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QRandomGenerator>

#include <fcntl.h>
#include <iostream>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace tavro {
namespace {

// A kibibyte count from a "VmHWM:"/"VmRSS:" line of /proc/self/status.
qint64 statusKiB(const char* field)
{
    QFile status(QStringLiteral("/proc/self/status"));
    if (!status.open(QIODevice::ReadOnly))
        return -1;
    for (const QByteArray& line : status.readAll().split('\n'))
        if (line.startsWith(field))
            return line.mid(qsizetype(qstrlen(field))).trimmed().split(' ').value(0).toLongLong();
    return -1;
}

class Forwarding : public test::MailProfileTest {
protected:
    // The Inbox mail (the only one): a text and one attachment of `pieces` pieces of 228 KiB of
    // random bytes, in base64 lines as a mail client sends it, written piece by piece. Answers the
    // attachment's SHA-256.
    QByteArray deliverOnly(int pieces)
    {
        platform::Maildir store(m_store.path());
        for (const QString& id : store.messageIds(QStringLiteral("Inbox")))
            EXPECT_TRUE(store.remove(QStringLiteral("Inbox"), id));
        QFile mail(m_store.file(QStringLiteral("new/1700000000.%1.test").arg(pieces)));
        EXPECT_TRUE(mail.open(QIODevice::WriteOnly));
        mail.write("From: x@y.example\r\nTo: submissions@council.example\r\nSubject: Large\r\nMIME-Version: 1.0\r\n"
                   "Content-Type: multipart/mixed; boundary=\"b\"\r\n\r\n--b\r\nContent-Type: text/plain\r\n\r\n"
                   "odd mail\r\n--b\r\nContent-Type: application/octet-stream\r\nContent-Disposition: attachment; "
                   "filename=\"PLAN.PDF\"\r\nContent-Transfer-Encoding: base64\r\n\r\n");
        QCryptographicHash hash(QCryptographicHash::Sha256);
        QRandomGenerator random(57);
        QByteArray piece(57 * 4096, Qt::Uninitialized);  // whole base64 lines of 76
        for (int p = 0; p < pieces; ++p) {
            random.fillRange(reinterpret_cast<quint32*>(piece.data()), piece.size() / 4);
            hash.addData(piece);
            QByteArray lines;
            for (qsizetype at = 0; at < piece.size(); at += 57)
                lines += piece.mid(at, 57).toBase64() + "\r\n";
            mail.write(lines);
        }
        mail.write("--b--\r\n");
        return hash.result();
    }

    // The forward in a child process; answers its peak memory's growth in KiB (-1: it failed).
    qint64 forwardApart()
    {
        int fds[2];
        if (::pipe(fds) != 0)
            return -1;
        const pid_t child = ::fork();
        if (child == 0) {
            ::close(fds[0]);
            const qint64 before = statusKiB("VmRSS:");
            MailSession session;
            qint64 grown = -1;
            if (session.Logon()
                && subForwardMail(session, session.Inbox().first(), QStringLiteral("bad@council.example"),
                                  QStringLiteral("bad@council.example")))
                grown = statusKiB("VmHWM:") - before;
            (void)!::write(fds[1], &grown, sizeof grown);
            ::_exit(0);
        }
        ::close(fds[1]);
        qint64 grown = -1;
        if (::read(fds[0], &grown, sizeof grown) != sizeof grown)
            grown = -1;
        ::close(fds[0]);
        int status = 0;
        while (::waitpid(child, &status, 0) < 0 && errno == EINTR) {
        }
        return grown;
    }

    // The attachment of the forward the sendmail program took, hashed as it is decoded.
    QByteArray sentAttachmentHash(const QString& sent) const
    {
        QCryptographicHash hash(QCryptographicHash::Sha256);
        const Outcome<platform::MimeMessage> read = platform::readMimeMessageFile(sent);
        EXPECT_TRUE(read && read->attachments.size() == 1);
        const Outcome<qint64> decoded =
            platform::decodeMimeAttachment(sent, read ? read->attachments.value(0) : platform::MimeAttachment(),
                                           [&hash](const char* data, qint64 size) {
                                               hash.addData(QByteArrayView(data, size));
                                               return Outcome<void>();
                                           });
        EXPECT_TRUE(decoded) << decoded.error().toStdString();
        return hash.result();
    }
};

TEST_F(Forwarding, AForwardNeverHoldsItsAttachmentWhole)
{
    test::TempDir program;
    const QString sent = program.file(QStringLiteral("sent.eml"));
    ASSERT_TRUE(program.write(QStringLiteral("sendmail"), "#!/bin/sh\ncat > \"$(dirname \"$0\")/sent.eml\"\n"));
    ASSERT_TRUE(QFile::setPermissions(program.file(QStringLiteral("sendmail")),
                                      QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner));
    MailProfile p;
    p.name = QStringLiteral("Submissions");
    p.store = m_store.path();
    p.transport = QStringLiteral("sendmail");
    p.sendmailProgram = program.file(QStringLiteral("sendmail"));
    p.fromAddress = QStringLiteral("submissions@council.example");
    ASSERT_TRUE(fnSaveMailProfile(p));
    platform::Maildir store(m_store.path());
    ASSERT_TRUE(store.open());

    constexpr int kSmall = 10;  // 2.3 MB
    constexpr int kLarge = 180;  // 41 MB
    (void)deliverOnly(kSmall);
    const qint64 smallKiB = forwardApart();
    ASSERT_GE(smallKiB, 0) << "the forward failed";
    const QByteArray original = deliverOnly(kLarge);
    const qint64 largeKiB = forwardApart();
    ASSERT_GE(largeKiB, 0) << "the forward failed";
    std::cout << "a forward's peak grew by " << smallKiB << " KiB for " << 228 * kSmall << " KiB attached, by "
              << largeKiB << " KiB for " << 228 * kLarge << " KiB\n";
    EXPECT_LT(largeKiB - smallKiB, 228 * (kLarge - kSmall) / 4);

    EXPECT_EQ(sentAttachmentHash(sent), original);
    EXPECT_EQ(store.messageIds(QStringLiteral("Inbox")).size(), 1);
    EXPECT_EQ(store.messageIds(kSentItemsName).size(), 2);
    EXPECT_EQ(store.messageIds(kOutboxName), QStringList());
    EXPECT_EQ(
        QDir(m_store.file(QStringLiteral("tmp"))).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden),
        QStringList());  // nothing of the forward left behind
}

// Folders runs left when they ended during a forward: the one two days old goes at the next
// forward, one of now (a forward of another run under way) stays, and the forward leaves none.
TEST_F(Forwarding, AFolderAnEndedForwardLeftGoesOnceADayOld)
{
    platform::Maildir store(m_store.path());
    ASSERT_TRUE(store.open());
    for (const char* left : {"tmp/forward-old123/1", "tmp/forward-new123/1"})
        ASSERT_TRUE(m_store.write(QLatin1String(left), "attachment"));
    const qint64 twoDaysAgo = QDateTime::currentSecsSinceEpoch() - 2 * 86400;
    const timespec times[2] = {{time_t(twoDaysAgo), 0}, {time_t(twoDaysAgo), 0}};
    ASSERT_EQ(::utimensat(AT_FDCWD, QFile::encodeName(m_store.file(QStringLiteral("tmp/forward-old123"))).constData(),
                          times, 0),
              0);
    (void)deliverOnly(1);

    MailSession session;
    ASSERT_TRUE(session.Logon());
    EXPECT_FALSE(subForwardMail(session, session.Inbox().first(), QStringLiteral("bad@council.example"),
                                QStringLiteral("bad@council.example")));  // its server is down
    EXPECT_EQ(QDir(m_store.file(QStringLiteral("tmp"))).entryList(QDir::AllEntries | QDir::NoDotAndDotDot),
              QStringList{"forward-new123"});
}

}  // namespace
}  // namespace tavro
