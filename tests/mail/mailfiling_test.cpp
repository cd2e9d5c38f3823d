// A forward decodes a mail's attachments into a folder of the account's own and is built and sent
// from files. A forward of a mail with a small attachment, then of one with a large one, each in a
// process of its own: the second's peak memory grows by no more than the first's but for a small
// part of the difference, and the attachment reaches the other end whole. The folder goes with the
// forward (never through a link another account put in its place); one a run left when it ended
// during a forward goes once a day old.
#include "mail/mailfiling.h"
#include "mailfixture.h"
#include "platform/durablefile.h"
#include "platform/maildir.h"
#include "platform/mailreaderclient.h"
#include "platform/mimemessage.h"
#include "platform/paths.h"
#include "store/generalsettings.h"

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
        const Outcome<platform::MimeMessage> read = platform::readMailInReader(sent);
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

// Folders runs left when they ended during a forward, in the account's own working folder: the
// one two days old goes at the next forward, one of now (a forward of another run under way)
// stays, and the forward leaves none. Nothing of a forward is put in the shared store.
TEST_F(Forwarding, AFolderAnEndedForwardLeftGoesOnceADayOld)
{
    platform::Maildir store(m_store.path());
    ASSERT_TRUE(store.open());
    const QString root = fnWorkFolder() + QStringLiteral("TAVRO");
    ASSERT_TRUE(platform::ownFolder(root));
    const QString older = root + QStringLiteral("/.forward.0123456789abcdef");
    const QString newer = root + QStringLiteral("/.forward.fedcba9876543210");
    for (const QString& left : {older, newer}) {
        ASSERT_TRUE(QDir().mkpath(left));
        QFile file(left + QStringLiteral("/1"));
        ASSERT_TRUE(file.open(QIODevice::WriteOnly) && file.write("attachment") == 10);
    }
    const qint64 twoDaysAgo = QDateTime::currentSecsSinceEpoch() - 2 * 86400;
    const timespec times[2] = {{time_t(twoDaysAgo), 0}, {time_t(twoDaysAgo), 0}};
    ASSERT_EQ(::utimensat(AT_FDCWD, QFile::encodeName(older).constData(), times, 0), 0);
    (void)deliverOnly(1);

    MailSession session;
    ASSERT_TRUE(session.Logon());
    EXPECT_FALSE(subForwardMail(session, session.Inbox().first(), QStringLiteral("bad@council.example"),
                                QStringLiteral("bad@council.example")));  // its server is down
    EXPECT_EQ(QDir(root).entryList({QStringLiteral(".forward.*")}, QDir::AllEntries | QDir::Hidden),
              QStringList{QFileInfo(newer).fileName()});
    EXPECT_EQ(QDir(m_store.file(QStringLiteral("tmp"))).entryList(QDir::AllEntries | QDir::NoDotAndDotDot),
              QStringList());
    ASSERT_TRUE(platform::durable::removeFolder(newer));
}

// The folder a forward decodes into is the account's own (mode 0700, in its own working folder,
// not in the shared store). Swapped all the same for a link to the data folder, or for a folder
// holding links to it, by another account (as root stages it), its removal when the forward ends
// takes nothing behind a link: every database file stays.
TEST_F(Forwarding, AForwardsFolderSwappedForALinkRemovesNothingBehindIt)
{
    test::TempDir data;
    const QStringList files{"Tavro.mdb", "HALDB.MDB", "TavroDataSet.id"};
    for (const QString& name : files)
        ASSERT_TRUE(data.write(name, "database " + name.toUtf8()));
    platform::Maildir store(m_store.path());
    ASSERT_TRUE(store.open());
    (void)deliverOnly(1);
    MailSession session;
    ASSERT_TRUE(session.Logon());
    const MailMessage original = session.Inbox().first();
    for (const bool wholeFolder : {true, false}) {
        SCOPED_TRACE(wholeFolder ? "the folder swapped for a link" : "links placed in the folder");
        QString folder;
        {
            const MailMessage forward = original.Forward();
            ASSERT_EQ(forward.Attachments().size(), 1);
            folder = QFileInfo(forward.Attachments().first().Source).absolutePath();
            ASSERT_FALSE(folder.isEmpty());
            EXPECT_FALSE(folder.startsWith(m_store.path())) << folder.toStdString();
            struct stat st {};
            ASSERT_EQ(::lstat(QFile::encodeName(folder).constData(), &st), 0);
            EXPECT_EQ(st.st_mode & 0777, 0700u);
            ASSERT_EQ(::rename(QFile::encodeName(folder).constData(), QFile::encodeName(folder + ".moved").constData()),
                      0);
            if (wholeFolder) {
                ASSERT_TRUE(QFile::link(data.path(), folder));
            } else {
                ASSERT_TRUE(QDir().mkdir(folder));
                ASSERT_TRUE(QFile::link(data.path(), folder + QStringLiteral("/1")));
                ASSERT_TRUE(QFile::link(data.file(files.first()), folder + QStringLiteral("/2")));
            }
            ASSERT_TRUE(test::giveToAnotherAccount(folder));
        }
        for (const QString& name : files)
            EXPECT_EQ(data.read(name), "database " + name.toUtf8()) << name.toStdString();
        EXPECT_EQ(QFileInfo(folder).isSymLink(), wholeFolder);
        EXPECT_EQ(QFileInfo::exists(folder), wholeFolder);
        QFile::remove(folder);
        ASSERT_TRUE(platform::durable::removeFolder(folder + ".moved"));
    }
}

}  // namespace
}  // namespace tavro
