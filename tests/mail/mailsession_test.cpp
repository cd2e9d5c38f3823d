/*
 * Drives mail sessions, the Maildir store beneath them, message filing, profile settings and the
 * spooler against a throwaway mail profile. In the usual path rawMail composes a message, the
 * fixture's deliver puts it in a folder, a MailSession logs on, and the test then reads, writes
 * out, moves or deletes what the session lists. Tests about links and FIFOs plant them in the same
 * store directory and open it directly as a platform::Maildir. Logon has to succeed before a
 * session is asked for messages. Profile settings and the submission client's globals are shared
 * state, so a test that edits them and goes on to another case clears them first.
 */
#include "mail/mailfiling.h"
#include "mail/mailsession.h"
#include "mail/spooler.h"
#include "mail/submissionslogon.h"
#include "mailfixture.h"
#include "platform/durablefile.h"
#include "platform/paths.h"
#include "store/mailaccounts.h"
#include "store/mailclient.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <sys/stat.h>

namespace tavro {

namespace {

// Builds a whole message with CRLF line ends. Without attachmentHeaders it is a plain text mail
// and attachmentBase64 is ignored; with them it is a multipart mail of one text part and one
// attachment. The headers passed in must end in CRLF, because the transfer encoding header is
// appended straight after them.
QByteArray rawMail(const QString& from, const QString& subject, const QString& body,
                   const QString& attachmentHeaders = {}, const QByteArray& attachmentBase64 = {})
{
    // The two-argument form of arg fills both places in one pass, so a percent sign and digit
    // inside the sender are not taken for a place marker.
    QString text = QStringLiteral("From: %1\r\nTo: submissions@council.example\r\nSubject: %2\r\nMIME-Version: 1.0\r\n")
                       .arg(from, subject);
    if (attachmentHeaders.isEmpty()) {
        text += QStringLiteral("Content-Type: text/plain; charset=utf-8\r\n\r\n") + body + QStringLiteral("\r\n");
        return text.toUtf8();
    }
    // The boundary is the fixed XX, so a body must not hold a line starting with --XX or the text
    // part would end there. Base64 can't contain a hyphen, so the attachment data can't end its
    // own part.
    text += QStringLiteral("Content-Type: multipart/mixed; boundary=\"XX\"\r\n\r\n--XX\r\n"
                           "Content-Type: text/plain; charset=utf-8\r\n\r\n")
            + body + QStringLiteral("\r\n--XX\r\n") + attachmentHeaders
            + QStringLiteral("Content-Transfer-Encoding: base64\r\n\r\n") + QString::fromLatin1(attachmentBase64)
            + QStringLiteral("\r\n--XX--\r\n");
    return text.toUtf8();
}

// Adds nothing to the fixture; it only gives these tests their suite name. The store directory,
// the environment, deliver and logged are inherited.
class MailStoreTest : public test::MailProfileTest {};

TEST_F(MailStoreTest, InboxWalkReadsMessagesInDeliveryOrderWithTheirProperties)
{
    // The later message is delivered first, 120 seconds after t0, and the older one second, at t0.
    // A walk in order of creation would therefore return them the wrong way round.
    const QDateTime t0(QDate(2026, 3, 2), QTime(9, 0, 0));
    const QByteArray zip("PK\x03\x04\x00\x01binary", 14);
    // Delivered out of order: the walk follows delivery, not the order the files were made.
    deliver(QStringLiteral("Inbox"),
            rawMail(QStringLiteral("Agent Smith <agent@firm.example>"), QStringLiteral("{REF1} new"),
                    QStringLiteral("   three blanks"),
                    QStringLiteral("Content-Type: application/zip; name=\"short.qvx\"\r\n"
                                   "Content-Disposition: attachment; filename=\"REF1_APP.qvx\"\r\n"),
                    zip.toBase64()),
            t0.addSecs(120));
    deliver(QStringLiteral("Inbox"),
            rawMail(QStringLiteral("plain@firm.example"), QStringLiteral("oldest"), QStringLiteral("x"),
                    QStringLiteral("Content-Type: application/octet-stream; name=\"only-type.cab\"\r\n"
                                   "Content-Disposition: attachment\r\n"),
                    QByteArray("cab").toBase64()),
            t0);

    MailSession session;
    ASSERT_TRUE(session.Logon(QStringLiteral("Submissions"), QStringLiteral("secret")));
    QList<MailMessage> inbox = session.Inbox();
    ASSERT_EQ(inbox.size(), 2);

    // This refers into the list rather than copying, so inbox has to stay alive and unchanged
    // while last is in use.
    const MailMessage& last = inbox.last();
    EXPECT_EQ(last.Subject, QStringLiteral("{REF1} new"));
    // Only the start is compared: leading blanks must survive the parse, while the way the text
    // ends is left open.
    EXPECT_TRUE(last.Text.startsWith(QStringLiteral("   three blanks")));
    EXPECT_EQ(last.TimeReceived(), t0.addSecs(120));
    // The From header is split in two: the part in angle brackets is the address and the part
    // before it is the display name.
    EXPECT_EQ(last.Fields(PR_SENDER_EMAIL_ADDRESS).valueOr(QString()), QStringLiteral("agent@firm.example"));
    EXPECT_EQ(last.Fields(PR_SENDER_NAME).valueOr(QString()), QStringLiteral("Agent Smith"));
    ASSERT_EQ(last.Attachments().size(), 1);
    // Attachment numbers start at 1. The long name comes from the Content-Disposition file name
    // and the short one from the Content-Type name; the two differ here so that a mix-up would
    // show.
    EXPECT_EQ(last.attachmentField(1, PR_ATTACH_LONG_FILENAME).valueOr(QString()), QStringLiteral("REF1_APP.qvx"));
    EXPECT_EQ(last.attachmentField(1, PR_ATTACH_FILENAME).valueOr(QString()), QStringLiteral("short.qvx"));
    test::TempDir written;
    // The file takes the name the caller gives, not the one in the mail: the header says
    // REF1_APP.qvx and the file is REF1_APP.QVX.
    ASSERT_TRUE(last.WriteToFile(1, written.path(), QStringLiteral("REF1_APP.QVX")));
    EXPECT_EQ(written.read(QStringLiteral("REF1_APP.QVX")), zip);
    // The size is that of the decoded bytes, not of the longer base64 text in the message.
    EXPECT_EQ(last.Attachments().first().size, zip.size());

    // The fall-backs: no display name; no Content-Disposition file name, so the file's name is
    // the Content-Type's.
    const MailMessage& first = inbox.first();
    EXPECT_EQ(first.Subject, QStringLiteral("oldest"));
    // A missing property is a failure of kind NotFound, not an empty string, so callers can tell
    // an absent name from a blank one. The kind also has to map to the MAPI number.
    const Outcome<QString> noName = first.Fields(PR_SENDER_NAME);
    EXPECT_FALSE(noName.ok());
    EXPECT_EQ(mailErrorOf(noName.failure()).kind, MailErrorKind::NotFound);
    EXPECT_EQ(platform::mailErrorNumber(mailErrorOf(noName.failure()).kind), MAPI_E_NOT_FOUND);
    EXPECT_EQ(first.attachmentField(1, PR_ATTACH_LONG_FILENAME).valueOr(QString()), QStringLiteral("only-type.cab"));
    EXPECT_EQ(first.attachmentField(1, PR_ATTACH_FILENAME).valueOr(QString()), QStringLiteral("only-type.cab"));
    // The message has one attachment, so number 2 is just past the end and must fail rather than
    // return the last one.
    EXPECT_FALSE(first.attachmentField(2, PR_ATTACH_FILENAME).ok());
}

TEST(SafeAttachmentName, KeepsOnlyAPlainFileName)
{
    // Both slash and backslash count as separators, and what follows the last one is kept:
    // C:\temp\..\a.qvx gives a.qvx. When that remainder is empty, a dot or two dots, there is no
    // name. A control character refuses the whole name instead of being dropped from it, so a,
    // newline, b.qvx does not become ab.qvx.
    const std::pair<QString, QString> cases[] = {
        {QStringLiteral("REF1_APP.QVX"), QStringLiteral("REF1_APP.QVX")},
        {QStringLiteral("../../evil.zip"), QStringLiteral("evil.zip")},
        {QStringLiteral("/etc/passwd"), QStringLiteral("passwd")},
        {QStringLiteral("C:\\temp\\..\\a.qvx"), QStringLiteral("a.qvx")},
        {QStringLiteral(".."), QString()},
        {QStringLiteral("dir/.."), QString()},
        {QStringLiteral("."), QString()},
        {QStringLiteral("folder/"), QString()},
        {QString(), QString()},
        {QStringLiteral("a") + QChar(0) + QStringLiteral("b.qvx"), QString()},
        {QStringLiteral("a\nb.qvx"), QString()},
    };
    // A refusal is an empty optional, which value_or turns into an empty string to match the
    // table's second column.
    for (const auto& [in, out] : cases)
        EXPECT_EQ(fnSafeAttachmentName(in).value_or(QString()), out) << in.toStdString();
}

TEST_F(MailStoreTest, WriteToFileWritesOnlyInsideTheFolder)
{
    deliver(
        QStringLiteral("Inbox"),
        rawMail(QStringLiteral("a@b.example"), QStringLiteral("{R}"), QStringLiteral("x"),
                QStringLiteral(
                    "Content-Type: application/zip\r\nContent-Disposition: attachment; filename=\"../../up.qvx\"\r\n"),
                QByteArray("payload").toBase64()));
    MailSession session;
    ASSERT_TRUE(session.Logon());
    // Inbox returns a temporary list, so the message is copied out of it; a reference would dangle
    // after this line.
    const MailMessage m = session.Inbox().last();
    test::TempDir target;
    const QString raw = m.attachmentField(1, PR_ATTACH_LONG_FILENAME).valueOr(QString());
    // The property hands back the name exactly as the mail has it, path and all. Reducing it to a
    // plain file name is left to the caller.
    EXPECT_EQ(raw, QStringLiteral("../../up.qvx"));

    // WriteToFile does not quietly trim a path: a name that would climb out of the folder is an
    // error of kind Failed.
    const Outcome<QString> refused = m.WriteToFile(1, target.path(), raw);
    EXPECT_FALSE(refused.ok());
    EXPECT_EQ(mailErrorOf(refused.failure()).kind, MailErrorKind::Failed);

    // The order matters: the name is reduced first and upper-cased afterwards, so ../../up.qvx
    // becomes up.qvx and then UP.QVX. Dereferencing the result is allowed because this name is
    // known to leave a plain file name.
    const QString written = m.WriteToFile(1, target.path(), fnSafeAttachmentName(raw)->toUpper()).valueOr(QString());
    EXPECT_EQ(written, QDir(target.path()).filePath(QStringLiteral("UP.QVX")));
    EXPECT_EQ(target.read(QStringLiteral("UP.QVX")), QByteArray("payload"));
    // Hidden entries are listed too, so a temporary file left behind under a dotted name would
    // fail the check.
    EXPECT_EQ(QDir(target.path()).entryList(QDir::Files | QDir::Hidden), QStringList{QStringLiteral("UP.QVX")});
}

// An attachment is decoded from the stored message piece by piece into its file; a link or a
// FIFO at its name or its temporary name is neither written through nor waited on.
TEST_F(MailStoreTest, WriteToFileStreamsTheAttachmentAndRefusesLinksAndFifos)
{
    // The size is 307207 bytes, one more than a multiple of 3, so the base64 ends in padding and
    // the decoder has to handle a short last group after many full ones.
    QByteArray big(300 * 1024 + 7, Qt::Uninitialized);
    // The pattern repeats every 251 bytes, which does not line up with blocks sized in powers of
    // two, so a lost, repeated or swapped block changes the content. The largest product is about
    // 2.4 billion, beyond a signed 32-bit int, so the index relies on a 64-bit qsizetype.
    for (qsizetype i = 0; i < big.size(); ++i)
        big[i] = char((i * 7919) % 251);
    deliver(QStringLiteral("Inbox"),
            rawMail(QStringLiteral("a@b.example"), QStringLiteral("{R}"), QStringLiteral("x"),
                    QStringLiteral("Content-Type: application/zip\r\nContent-Disposition: attachment; "
                                   "filename=\"BIG.ZIP\"\r\n"),
                    big.toBase64(QByteArray::Base64Encoding)));
    MailSession session;
    ASSERT_TRUE(session.Logon());
    const MailMessage m = session.Inbox().last();
    test::TempDir target;
    test::TempDir outside;
    // This file is the target of the planted links. Its content is compared after each write to
    // show that nothing went through them.
    ASSERT_TRUE(outside.write(QStringLiteral("victim"), "untouched"));

    ASSERT_EQ(m.WriteToFile(1, target.path(), QStringLiteral("BIG.ZIP")).valueOr(QString()),
              target.file(QStringLiteral("BIG.ZIP")));
    EXPECT_EQ(target.read(QStringLiteral("BIG.ZIP")), big);
    // The final name has to be free again, since neither mkfifo nor link creation replaces an
    // existing file.
    ASSERT_TRUE(QFile::remove(target.file(QStringLiteral("BIG.ZIP"))));

    const QString finalName = target.file(QStringLiteral("BIG.ZIP"));
    // Puts a FIFO or a link to the outside file at the given path and tells whether that worked.
    // Opening a FIFO for writing normally blocks until a reader comes, so code that waited on one
    // would hang the test.
    const auto plant = [&](const QString& at, bool fifo) {
        return fifo ? ::mkfifo(QFile::encodeName(at).constData(), 0600) == 0
                    : QFile::link(outside.file(QStringLiteral("victim")), at);
    };
    for (const bool fifo : {false, true}) {
        SCOPED_TRACE(fifo ? "a FIFO at the name" : "a link at the name");
        ASSERT_TRUE(plant(finalName, fifo));
        const Outcome<QString> written = m.WriteToFile(1, target.path(), QStringLiteral("BIG.ZIP"));
        ASSERT_FALSE(written.ok());
        // The error has to name the full path, so that whoever reads it can find the entry in the
        // way.
        EXPECT_TRUE(written.error().contains(finalName)) << written.error().toStdString();
        EXPECT_EQ(outside.read(QStringLiteral("victim")), QByteArray("untouched"));
        // Removing a link removes the link itself and leaves its target, so the outside file is
        // still there for the next round.
        ASSERT_TRUE(QFile::remove(finalName));
    }
    // The temporary name is drawn afresh for each write: a plant at a guessed one is never met.
    for (const QString& guessed :
         {target.file(QStringLiteral(".~BIG.ZIP.part")), platform::durable::temporaryNameFor(finalName)}) {
        for (const bool fifo : {false, true}) {
            SCOPED_TRACE((guessed + (fifo ? QStringLiteral(" fifo") : QStringLiteral(" link"))).toStdString());
            ASSERT_TRUE(plant(guessed, fifo));
            // Unlike a plant at the final name, one at a guessed temporary name must not stop the
            // write: the full content arrives and the planted entry is still there to be removed.
            ASSERT_EQ(m.WriteToFile(1, target.path(), QStringLiteral("BIG.ZIP")).valueOr(QString()), finalName);
            EXPECT_EQ(target.read(QStringLiteral("BIG.ZIP")), big);
            EXPECT_EQ(outside.read(QStringLiteral("victim")), QByteArray("untouched"));
            ASSERT_TRUE(QFile::remove(guessed));
            ASSERT_TRUE(QFile::remove(finalName));
        }
    }
    // Hidden entries count here as well, so this also shows that neither the refused nor the
    // completed writes left a temporary file.
    EXPECT_TRUE(QDir(target.path()).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot).isEmpty());
}

// A mail is read from a copy of the account's own, taken once: what another account writes into
// the store after the reading (the same mail with other bytes) is never decoded, and the copy goes
// with the mail's last holder.
TEST_F(MailStoreTest, AnAttachmentIsDecodedFromTheBytesTheReaderRead)
{
    const QByteArray read = QByteArray("PK\x03\x04") + " the package that was read";
    const QByteArray later = QByteArray("PK\x03\x04") + " another package, written in later";
    // Both versions of the mail have the same headers and differ only in the package, so the
    // decoded bytes alone tell which one was read.
    const auto mail = [](const QByteArray& package) {
        return rawMail(QStringLiteral("a@b.example"), QStringLiteral("{R}"), QStringLiteral("x"),
                       QStringLiteral("Content-Type: application/zip; name=\"R_APP.QVX\"\r\n"), package.toBase64());
    };
    const QString id = deliver(QStringLiteral("Inbox"), mail(read));
    const QString copies = platform::defaultWorkFolder();
    // Counts the reading copies in the work folder. The names begin with a dot, so the listing
    // would miss them without the Hidden flag.
    const auto readingCopies = [&copies] {
        return QDir(copies).entryList({QStringLiteral(".reading.*")}, QDir::Dirs | QDir::Hidden).size();
    };
    MailSession session;
    ASSERT_TRUE(session.Logon());
    {
        // The inner block makes this result the mail's last holder: it is destroyed at the closing
        // brace, before the copies are counted again.
        const Outcome<MailMessage> m = session.readInReader(QStringLiteral("Inbox"), id);
        ASSERT_TRUE(m) << m.error().toStdString();
        EXPECT_EQ(readingCopies(), 1);
        // Another account rewrites the mail in the store once it was read.
        QFile stored(session.store()->messagePath(QStringLiteral("Inbox"), id));
        // The stored file is rewritten in place rather than replaced. A reading copy that was
        // merely a second hard link to it would change too, so the later comparison also proves
        // that the bytes were really copied.
        ASSERT_TRUE(stored.open(QIODevice::WriteOnly | QIODevice::Truncate));
        ASSERT_EQ(stored.write(mail(later)), mail(later).size());
        stored.close();

        test::TempDir target;
        const Outcome<QString> written = m->WriteToFile(1, target.path(), QStringLiteral("R_APP.QVX"));
        ASSERT_TRUE(written) << written.error().toStdString();
        EXPECT_EQ(target.read(QStringLiteral("R_APP.QVX")), read);
    }
    EXPECT_EQ(readingCopies(), 0) << "the copy went with the mail";
}

TEST_F(MailStoreTest, FilingCreatesTheFolderAndMovesOnlyOnceTheCopyIsInPlace)
{
    deliver(QStringLiteral("Inbox"),
            rawMail(QStringLiteral("a@b.example"), QStringLiteral("one"), QStringLiteral("1")));
    deliver(QStringLiteral("Inbox"),
            rawMail(QStringLiteral("a@b.example"), QStringLiteral("two"), QStringLiteral("2")));
    MailSession session;
    ASSERT_TRUE(session.Logon());
    QList<MailMessage> inbox = session.Inbox();
    ASSERT_EQ(inbox.size(), 2);

    // A successful move updates the message object passed in, so its folder is the new one without
    // listing the store again.
    EXPECT_TRUE(MoveToCDOFolder(session, inbox[0], QStringLiteral("Kelvane Success")));
    EXPECT_TRUE(session.Folders().contains(QStringLiteral("Kelvane Success")));
    EXPECT_EQ(inbox[0].folder(), QStringLiteral("Kelvane Success"));
    // A name differing only in case reaches the same folder.
    EXPECT_TRUE(MoveToCDOFolder(session, inbox[1], QStringLiteral("KELVANE SUCCESS")));
    EXPECT_TRUE(session.Inbox().isEmpty());
    const QList<MailMessage> filed = session.Messages(QStringLiteral("kelvane success"));
    // Filing keeps the order: the message moved first is listed first.
    ASSERT_EQ(filed.size(), 2);
    EXPECT_EQ(filed[0].Subject, QStringLiteral("one"));
    EXPECT_EQ(filed[1].Subject, QStringLiteral("two"));

    // A folder that can't be made: logged, and the message stays where it was.
    deliver(QStringLiteral("Inbox"),
            rawMail(QStringLiteral("a@b.example"), QStringLiteral("three"), QStringLiteral("3")));
    MailMessage third = session.Inbox().first();
    // The slash can't be part of a folder name, so creating the folder fails before anything is
    // copied or deleted.
    EXPECT_FALSE(MoveToCDOFolder(session, third, QStringLiteral("bad/name")));
    EXPECT_TRUE(logged(QStringLiteral("ER:MOVETOCDOFOLDER:THERE WAS A PROBLEM MOVING A MESSAGE TO A FOLDER")));
    EXPECT_EQ(session.Inbox().size(), 1);

    // The target can't take the copy: the original is not deleted.
    MailMessage again = session.Inbox().first();
    const QString failureDir = m_store.file(QStringLiteral(".Kelvane Failure"));
    // The folder is made properly first and damaged afterwards, so the failure comes from the copy
    // step and not from folder creation.
    ASSERT_TRUE(session.addFolder(QStringLiteral("Kelvane Failure")));
    // Its tmp/ is a plain file, so no copy can be written there.
    ASSERT_TRUE(QDir(failureDir + QStringLiteral("/tmp")).removeRecursively());
    ASSERT_TRUE(m_store.write(QStringLiteral(".Kelvane Failure/tmp"), "not a folder"));
    EXPECT_FALSE(MoveToCDOFolder(session, again, QStringLiteral("Kelvane Failure")));
    EXPECT_EQ(session.Inbox().size(), 1);
    // The failed copy must not leave a partial message in the target either; otherwise the mail
    // would appear in both folders.
    EXPECT_TRUE(session.Messages(QStringLiteral("Kelvane Failure")).isEmpty());
}

TEST_F(MailStoreTest, AFolderIsMadeWithoutWritingThroughALinkAtItsMarker)
{
    // A half-made folder whose marker name is a link to a file elsewhere: the link is not written
    // through, and the folder is refused.
    test::TempDir elsewhere;
    const QString victim = elsewhere.path() + QStringLiteral("/victim.txt");
    ASSERT_TRUE(platform::durable::writeNew(victim, "keep me"));
    const QString folder = m_store.path() + QStringLiteral("/.Linked");
    // Only the directory is made, without the marker file, so ensureFolder still has that marker
    // to create and meets the link there.
    ASSERT_TRUE(QDir().mkpath(folder));
    ASSERT_TRUE(QFile::link(victim, folder + QStringLiteral("/maildirfolder")));

    platform::Maildir store(m_store.path());
    ASSERT_TRUE(store.open());
    EXPECT_FALSE(store.ensureFolder(QStringLiteral("Linked")).ok());
    QFile kept(victim);
    ASSERT_TRUE(kept.open(QIODevice::ReadOnly));
    EXPECT_EQ(kept.readAll(), QByteArray("keep me"));

    // The counter-check: the same store does make an ordinary folder, with a regular file as its
    // marker, so the refusal above is due to the link.
    const Outcome<QString> plain = store.ensureFolder(QStringLiteral("Plain"));
    ASSERT_TRUE(plain) << plain.error().toStdString();
    EXPECT_TRUE(QFileInfo(*plain + QStringLiteral("/maildirfolder")).isFile());
}

// A mail store another account can write: a folder of the store, or its new/, that is a link is
// never made or written through, and a link or FIFO at a mail's name is no mail and never read.
TEST_F(MailStoreTest, ALinkOrFifoInTheStoreIsNeverFollowedOrRead)
{
    test::TempDir elsewhere;
    const QByteArray privateMail("From: a@b.example\r\nSubject: private\r\n\r\nPRIVATE-MAIL\r\n");
    ASSERT_TRUE(elsewhere.write(QStringLiteral("private.eml"), privateMail));
    // The link targets are real, writable directories. A store that followed the links would
    // succeed and leave a file in Sent/new, which the listing below would show.
    ASSERT_TRUE(QDir().mkpath(elsewhere.file(QStringLiteral("Sent/new"))));
    // Two places are covered: the folder .Sent Items is itself a link, while .Filed is a real
    // directory whose new/ is one. Checking the top directory alone would miss the second case.
    ASSERT_TRUE(QFile::link(elsewhere.file(QStringLiteral("Sent")), m_store.path() + QStringLiteral("/.Sent Items")));
    ASSERT_TRUE(QDir().mkpath(m_store.path() + QStringLiteral("/.Filed/cur")));
    ASSERT_TRUE(
        QFile::link(elsewhere.file(QStringLiteral("Sent/new")), m_store.path() + QStringLiteral("/.Filed/new")));
    platform::Maildir store(m_store.path());
    ASSERT_TRUE(store.open());
    EXPECT_FALSE(store.folderNames().contains(QStringLiteral("Sent Items")));
    for (const char* folder : {"Sent Items", "Filed"}) {
        const Outcome<QString> added = store.addMessage(QLatin1String(folder), "Subject: x\r\n\r\nx\r\n");
        EXPECT_FALSE(added) << folder;
    }
    EXPECT_EQ(QDir(elsewhere.file(QStringLiteral("Sent/new"))).entryList(QDir::AllEntries | QDir::NoDotAndDotDot),
              QStringList());

    // The inbox is the store's root, so its new/ lies directly under the store path with no dotted
    // folder between.
    const QString linked = m_store.path() + QStringLiteral("/new/linked");
    const QString fifo = m_store.path() + QStringLiteral("/new/fifo");
    ASSERT_TRUE(test::plant(test::Plant::Link, linked, elsewhere.file(QStringLiteral("private.eml"))));
    ASSERT_TRUE(test::plant(test::Plant::Fifo, fifo));
    EXPECT_FALSE(store.messageIds(platform::Maildir::inboxName()).contains(QStringLiteral("linked")));
    // Here the paths are handed over directly, bypassing the listing, so the reader and the copy
    // each have to refuse by themselves. A plain blocking open of the FIFO would hang.
    for (const QString& path : {linked, fifo}) {
        EXPECT_FALSE(platform::readMailInReader(path)) << path.toStdString();
        EXPECT_FALSE(store.copyFile(path, QStringLiteral("Plain"))) << path.toStdString();
    }
    EXPECT_TRUE(store.messageIds(QStringLiteral("Plain")).isEmpty());
}

TEST_F(MailStoreTest, DeleteRemovesTheMessage)
{
    deliver(QStringLiteral("Inbox"),
            rawMail(QStringLiteral("a@b.example"), QStringLiteral("gone"), QStringLiteral("1")));
    MailSession session;
    ASSERT_TRUE(session.Logon());
    MailMessage m = session.Inbox().first();
    EXPECT_TRUE(m.Delete());
    EXPECT_TRUE(session.Inbox().isEmpty());
    // The message object still remembers where its mail was, so a second Delete looks there, finds
    // nothing and reports NotFound instead of counting as done.
    const Outcome<void> again = m.Delete();
    EXPECT_FALSE(again.ok());
    EXPECT_EQ(mailErrorOf(again.failure()).kind, MailErrorKind::NotFound);
}

TEST_F(MailStoreTest, AnUnknownProfileFallsBackToTheDefaultWithALogLine)
{
    MailSession session;
    ASSERT_TRUE(session.Logon(QStringLiteral("Nonesuch"), QString()));
    EXPECT_EQ(session.Name(), QStringLiteral("Submissions"));
    EXPECT_TRUE(logged(QStringLiteral("Mail profile Nonesuch is not set up: using the default profile Submissions")));

    // With the default gone there is nothing to fall back to, so the same unknown name that just
    // worked must now fail the logon.
    ASSERT_TRUE(platform::SettingsFile::remove(mailProfilesKey() + QStringLiteral("DefaultProfile")));
    const Outcome<void> logon = session.Logon(QStringLiteral("Nonesuch"), QString());
    EXPECT_FALSE(logon.ok());
    EXPECT_EQ(mailErrorOf(logon.failure()).kind, MailErrorKind::LogonFailed);
    EXPECT_EQ(platform::mailErrorNumber(mailErrorOf(logon.failure()).kind), MAPI_E_LOGON_FAILED);
}

// The profile's Store as typed by hand: `~/Maildir` is the mailbox in the account's home, read
// there; a relative Store or one that is not there is refused, naming the profile and the key,
// and no folder is made for it (an empty stand-in would read nothing while mail waits).
TEST_F(MailStoreTest, AStoreIsTheHomesMailboxOrRefusedNeverMade)
{
    test::TempDir home;
    test::TempDir work;
    m_env.set("HOME", home.path());
    const QString wasCurrent = QDir::currentPath();
    // The current folder belongs to the whole process, and a failed ASSERT returns early, so a
    // destructor restores it. Being declared after work, it runs first and leaves that folder
    // before it is removed.
    struct Back {
        QString to;
        ~Back() { (void)QDir::setCurrent(to); }  // the test's own folder back; nothing else to do
    } back{wasCurrent};
    // A relative Store would resolve against this empty folder, so anything created by mistake
    // shows up in the listing at the end.
    ASSERT_TRUE(QDir::setCurrent(work.path()));
    platform::Maildir real(home.file(QStringLiteral("Maildir")));
    ASSERT_TRUE(QDir().mkpath(home.file(QStringLiteral("Maildir"))));
    ASSERT_TRUE(real.open());
    ASSERT_TRUE(real.addMessage(platform::Maildir::inboxName(), "Subject: waiting\r\n\r\nbody\r\n"));
    const QString key = mailProfilesKey() + QStringLiteral("Submissions/Store");

    ASSERT_TRUE(platform::SettingsFile::setValue(key, QStringLiteral("~/Maildir")));
    MailSession session;
    const Outcome<void> logon = session.Logon(QStringLiteral("Submissions"));
    ASSERT_TRUE(logon) << logon.error().toStdString();
    EXPECT_EQ(session.profile().store, home.file(QStringLiteral("Maildir")));
    EXPECT_EQ(session.store()->messageIds(platform::Maildir::inboxName()).size(), 1);
    session.Logoff();

    // The first two are relative and the last two are absent, once through the tilde and once as a
    // full path. A mailbox named Maildir does exist in the home, so the relative forms must not be
    // looked up there.
    for (const QString& store : {QStringLiteral("Maildir"), QStringLiteral("./Maildir"), QStringLiteral("~/gone"),
                                 home.file(QStringLiteral("gone"))}) {
        ASSERT_TRUE(platform::SettingsFile::setValue(key, store));
        const Outcome<void> refused = session.Logon(QStringLiteral("Submissions"));
        ASSERT_FALSE(refused) << store.toStdString();
        EXPECT_EQ(mailErrorOf(refused.failure()).kind, MailErrorKind::LogonFailed);
        EXPECT_TRUE(refused.error().contains(QStringLiteral("mail profile Submissions")))
            << refused.error().toStdString();
        EXPECT_TRUE(refused.error().contains(key)) << refused.error().toStdString();
    }
    EXPECT_EQ(QDir(work.path()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden), QStringList());
    EXPECT_FALSE(QFileInfo::exists(home.file(QStringLiteral("gone"))));
    // The waiting mail is still in the real mailbox after the refused logons.
    EXPECT_EQ(real.messageIds(platform::Maildir::inboxName()).size(), 1);
}

// A profile's yes/no settings read as typed: `no` or `off` is off, never the opposite; any other
// word is named for the start-up to refuse, and meanwhile reads as the safer side.
TEST_F(MailStoreTest, AProfilesFlagsReadTheWordsAsTyped)
{
    // Case is ignored and an empty value means off without a fault. Only words outside the known
    // set are reported.
    const struct {
        const char* word;
        int read;  // 1 on, 0 off, -1 refused
    } words[] = {{"true", 1}, {"Yes", 1}, {"ON", 1}, {"1", 1},      {"false", 0},  {"no", 0},
                 {"Off", 0},  {"0", 0},   {"", 0},   {"maybe", -1}, {"enable", -1}};
    for (const char* flag : {"RequireTls", "AllowPlainLogin"}) {
        const QString key = mailProfilesKey() + QStringLiteral("Submissions/") + QLatin1String(flag);
        for (const auto& w : words) {
            SCOPED_TRACE(std::string(flag) + "=" + w.word);
            ASSERT_TRUE(platform::SettingsFile::setValue(key, QString::fromLatin1(w.word)));
            const std::optional<MailProfile> p = fnReadMailProfile(QStringLiteral("Submissions"));
            ASSERT_TRUE(p);
            const bool read = QLatin1String(flag) == QLatin1String("RequireTls") ? p->requireTls : p->allowPlainLogin;
            const QStringList faults = fnMailProfileFlagFaults();
            if (w.read < 0) {
                // The fallback differs by flag: RequireTls=maybe reads as on,
                // AllowPlainLogin=maybe as off.
                EXPECT_EQ(read, QLatin1String(flag) == QLatin1String("RequireTls"));
                ASSERT_EQ(faults.size(), 1);
                EXPECT_TRUE(faults.first().contains(key)) << faults.first().toStdString();
                EXPECT_TRUE(faults.first().contains(QString::fromLatin1(w.word))) << faults.first().toStdString();
            } else {
                EXPECT_EQ(read, w.read == 1);
                EXPECT_TRUE(faults.isEmpty()) << faults.join(QLatin1Char('\n')).toStdString();
            }
        }
        // The last word tried is a faulty one. Left in place for RequireTls, it would add a second
        // fault while AllowPlainLogin is tested and break the count of one.
        ASSERT_TRUE(platform::SettingsFile::remove(key));
    }
}

// Every road reaches the submissions mailbox the same way: the account's own profile only for the
// SUBMISSION client (in any case or spacing, or not set) and an account that names one.
TEST(SubmissionsLogon, TheAccountsProfileOnlyForTheSubmissionClient)
{
    struct Case {
        const char* client;
        const char* userName;
        bool ownProfile;
    };
    const Case cases[] = {
        {"", "Submissions", true}, {"SUBMISSION", "Submissions", true}, {" submission ", "Submissions", true},
        {"SUBMISSION", "", false}, {"DEFAULT", "Submissions", false},   {"OTHER", "Submissions", false},
    };
    // Each case sets all the globals that it depends on, so no row relies on the one before. The
    // password stays the same throughout, which shows that it is withheld along with the profile
    // when the account's own profile does not apply.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.client);
        mailClientSettings().gstrClientName = QString::fromLatin1(c.client);
        mailAccounts().gudtSubmissionsMailbox.EmailUserName = QString::fromLatin1(c.userName);
        mailAccounts().gudtSubmissionsMailbox.EmailPassword = QStringLiteral("secret");
        const MailLogon logon = submissionsLogon();
        EXPECT_EQ(logon.profile, c.ownProfile ? QStringLiteral("Submissions") : QString());
        EXPECT_EQ(logon.password, c.ownProfile ? QStringLiteral("secret") : QString());
    }
    // These globals outlive the test. The loop uses only EXPECT, which does not return on failure,
    // so the resets are reached even when a case fails.
    resetMailClientSettings();
    resetMailAccounts();
}

TEST_F(MailStoreTest, SendReceiveByHandAlwaysEndsWithItsBox)
{
    // Has to exist before the spooler runs, so that its boxes are recorded here as text and can be
    // compared.
    test::RecordingNotifier boxes;
    // Nothing queued: delivered at once, the box closes the run.
    subRunSpooler(true);
    ASSERT_EQ(boxes.texts(), QStringList{QStringLiteral("Finished Send/Receive")});
    EXPECT_FALSE(logged(QStringLiteral("subRunSpooler:")));

    // No profile to log on to: the failure is logged, nothing is delivered, the box still comes.
    boxes.clear();
    // Removing the default profile makes the spooler's logon fail. The log line and the closing
    // box are then both expected: the failure must not cut the run short before its box.
    ASSERT_TRUE(platform::SettingsFile::remove(mailProfilesKey() + QStringLiteral("DefaultProfile")));
    subRunSpooler(true);
    EXPECT_TRUE(logged(QStringLiteral("ER:SUBRUNSPOOLER:")));
    EXPECT_EQ(boxes.texts(), QStringList{QStringLiteral("Finished Send/Receive")});
}

}  // namespace
}  // namespace tavro
