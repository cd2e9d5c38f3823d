#include "platform/mailstore.h"

#include "platform/claimant.h"
#include "platform/clock.h"
#include "platform/durablefile.h"
#include "platform/faultpoints.h"
#include "platform/mimeshape.h"
#include "platform/notifier.h"

#include <QBuffer>
#include <QCoreApplication>
#include <QDateTime>
#include <QDeadlineTimer>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QRandomGenerator>
#include <QRegularExpression>
#include <QSysInfo>
#include <QTimeZone>
#include <QUrl>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <optional>
#include <sstream>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <utility>
#include <vector>
#include <vmime/contentDispositionField.hpp>
#include <vmime/contentTypeField.hpp>
#include <vmime/vmime.hpp>

namespace tavro::platform {

quint32 mailErrorNumber(MailErrorKind kind)
{
    switch (kind) {
    case MailErrorKind::None:
        return 0;
    case MailErrorKind::NotFound:
        return 0x8004010F;
    case MailErrorKind::LogonFailed:
        return 0x80040111;
    case MailErrorKind::UserCancel:
        return 0x80040113;
    case MailErrorKind::Busy:
    case MailErrorKind::Failed:
        return 0x80004005;
    }
    return 0x80004005;
}

namespace {

const char* const kSubDirs[] = {"tmp", "new", "cur"};

// Makes the folder where it is missing and answers whether a real folder stands there: never a
// link, which would carry the mails written into it elsewhere.
[[nodiscard]] bool makeRealFolder(const QString& path)
{
    const QByteArray name = QFile::encodeName(path);
    if (::mkdir(name.constData(), 0777) != 0 && errno != EEXIST)
        return false;
    struct stat st {};
    return ::lstat(name.constData(), &st) == 0 && S_ISDIR(st.st_mode);
}

// Makes the maildir folder `dir` and its tmp/, new/ and cur/ where missing. The store's root is
// taken as configured (its levels may be links the operator set up); below it every folder must
// be a real folder, never a link.
[[nodiscard]] bool makeMaildirDirs(const QString& dir, bool isRoot = false)
{
    if (isRoot ? !QDir().mkpath(dir) : !makeRealFolder(dir))
        return false;
    for (const char* sub : kSubDirs)
        if (!makeRealFolder(dir + QLatin1Char('/') + QLatin1String(sub)))
            return false;
    return true;
}

QString uniqueName()
{
    static std::atomic<quint64> counter{0};
    // The program's clock: while a test fixes it, the counter (padded, so names sort in the order
    // they were made) keeps the names apart.
    const auto now = std::chrono::milliseconds(Clock::now().toMSecsSinceEpoch());
    const auto secs = std::chrono::duration_cast<std::chrono::seconds>(now).count();
    const auto usecs = std::chrono::duration_cast<std::chrono::microseconds>(now).count() % 1000000;
    QString host = QSysInfo::machineHostName();
    host.replace(QLatin1Char('/'), QStringLiteral("\\057")).replace(QLatin1Char(':'), QStringLiteral("\\072"));
    return QStringLiteral("%1.M%2P%3Q%4.%5")
        .arg(secs)
        .arg(usecs, 6, 10, QLatin1Char('0'))
        .arg(QCoreApplication::applicationPid())
        .arg(counter.fetch_add(1), 10, 10, QLatin1Char('0'))
        .arg(host.isEmpty() ? QStringLiteral("localhost") : host);
}

QString idOf(const QString& fileName)
{
    const qsizetype colon = fileName.indexOf(QLatin1Char(':'));
    return colon < 0 ? fileName : fileName.left(colon);
}

// What follows a message's id in the name of a claimed file: the claim's time (milliseconds since
// the epoch), then the claimant's name. A claim whose sender is about to tell the server the mail
// is complete (the end-of-data line) is marked as being handed over.
const QString kClaimTag = QStringLiteral(":sending,");
const QString kHandingTag = QStringLiteral(":handing,");

// The claimant's name of this process (platform/claimant.h). Without /proc the start time is
// unknown: the maildir unique name then stands, which only the claim's limit ends.
QString thisClaimant()
{
    const QString name = claimantName();
    return name.isEmpty() ? uniqueName() : name;
}

// A claimed file's name taken apart: its tag (kClaimTag or kHandingTag; empty for a mail not
// claimed), when it was claimed and by whom.
struct ClaimOf {
    QString tag;
    qint64 claimedAt = 0;
    QString claimant;
};

ClaimOf readClaim(const QString& fileName)
{
    for (const QString& tag : {kClaimTag, kHandingTag}) {
        if (const qsizetype at = fileName.indexOf(tag); at >= 0) {
            const QString rest = fileName.mid(at + tag.size());
            return {tag, rest.section(QLatin1Char(','), 0, 0).toLongLong(), rest.section(QLatin1Char(','), 1)};
        }
    }
    return {};
}

[[nodiscard]] bool usableFolderName(const QString& name)
{
    if (name.trimmed().isEmpty() || name.startsWith(QLatin1Char('.')) || name.contains(QLatin1Char('/')))
        return false;
    for (const QChar c : name)
        if (c.unicode() < 0x20 || c.unicode() == 0x7f)
            return false;
    return true;
}

}  // namespace

Outcome<void> Maildir::open()
{
    if (m_root.isEmpty())
        return Failure::of(Fault::Refused, QStringLiteral("The mail profile names no message store"));
    if (!makeMaildirDirs(m_root, true))
        return Failure::of(Fault::Refused, QStringLiteral("The message store %1 can't be opened or made").arg(m_root));
    return {};
}

QStringList Maildir::folderNames() const
{
    QStringList names;
    const QDir root(m_root);
    // A link is no folder of the store, whatever it is named.
    for (const QString& entry :
         root.entryList(QDir::Dirs | QDir::NoSymLinks | QDir::Hidden | QDir::NoDotAndDotDot, QDir::Name)) {
        if (entry.size() > 1 && entry.startsWith(QLatin1Char('.'))
            && QDir(root.filePath(entry)).exists(QStringLiteral("cur")))
            names << entry.mid(1);
    }
    return names;
}

QString Maildir::folderPath(const QString& folder) const
{
    if (folder.compare(inboxName(), Qt::CaseInsensitive) == 0)
        return m_root;
    for (const QString& name : folderNames())
        if (name.compare(folder, Qt::CaseInsensitive) == 0)
            return m_root + QStringLiteral("/.") + name;
    return {};
}

Outcome<QString> Maildir::ensureFolder(const QString& folder)
{
    const QString existing = folderPath(folder);
    if (!existing.isEmpty())
        return existing;
    if (!usableFolderName(folder))
        return Failure::of(Fault::Mail, QStringLiteral("\"%1\" is not a usable folder name").arg(folder));
    const QString dir = m_root + QStringLiteral("/.") + folder;
    // The marker is made in place (never through a link), not written whole: it is empty, and a
    // temporary file beside it would outlive a run ended at its rename.
    const Outcome<int> marker =
        makeMaildirDirs(dir) ? durable::openKept(dir + QStringLiteral("/maildirfolder"), durable::Sharing::Account)
                             : Failure::of(Fault::Mail, QStringLiteral("no subfolders"));
    if (!marker)
        return Failure::of(Fault::Mail, QStringLiteral("The folder %1 can't be made").arg(folder));
    ::close(*marker);
    ignoreOutcome(durable::syncFolder(m_root));  // made again by the next call when lost
    return dir;
}

QStringList Maildir::messageIds(const QString& folder) const
{
    const QString dir = folderPath(folder);
    if (dir.isEmpty())
        return {};
    // Each file's time is read once (a store may hold thousands of mails), in the order they came.
    struct Entry {
        qint64 modifiedNs;
        QString name;
    };
    std::vector<Entry> files;
    for (const char* sub : {"new", "cur"}) {
        const QString path = dir + QLatin1Char('/') + QLatin1String(sub);
        const QByteArray native = QFile::encodeName(path);
        for (const QString& name : QDir(path).entryList(QDir::Files | QDir::NoSymLinks | QDir::NoDotAndDotDot)) {
            struct stat st {};
            if (::fstatat(AT_FDCWD, (native + '/' + QFile::encodeName(name)).constData(), &st, AT_SYMLINK_NOFOLLOW) != 0
                || !S_ISREG(st.st_mode))
                continue;  // gone meanwhile, or a link: no mail
            files.push_back({qint64(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec, name});
        }
    }
    std::sort(files.begin(), files.end(), [](const Entry& a, const Entry& b) {
        return a.modifiedNs != b.modifiedNs ? a.modifiedNs < b.modifiedNs : a.name < b.name;
    });
    QStringList ids;
    ids.reserve(qsizetype(files.size()));
    for (const Entry& f : files)
        ids << idOf(f.name);
    return ids;
}

QString Maildir::messagePath(const QString& folder, const QString& id) const
{
    const QString dir = folderPath(folder);
    if (dir.isEmpty() || id.isEmpty() || id.contains(QLatin1Char('/')))
        return {};
    const QString inNew = dir + QStringLiteral("/new/") + id;
    if (QFileInfo::exists(inNew))
        return inNew;
    const QDir cur(dir + QStringLiteral("/cur"));
    for (const QString& name : cur.entryList(QDir::Files | QDir::NoSymLinks))
        if (idOf(name) == id)
            return cur.filePath(name);
    return {};
}

namespace {

// Puts a message staged at tmp/<id> into new/<id>, the delivery time (when given) on the file
// itself, never through a link at its name.
Outcome<void> deliverStaged(const QString& tmpPath, const QString& finalPath, const QDateTime& delivered)
{
    if (delivered.isValid()) {
        const qint64 ms = delivered.toMSecsSinceEpoch();
        const timespec times[2] = {{0, UTIME_OMIT}, {time_t(ms / 1000), long(ms % 1000) * 1000000L}};
        if (::utimensat(AT_FDCWD, QFile::encodeName(tmpPath).constData(), times, AT_SYMLINK_NOFOLLOW) == 0)
            if (auto synced = durable::syncFile(tmpPath); !synced)
                return synced;
    }
    // Names are unique, so moving it from tmp/ to new/ replaces nothing.
    return durable::replace(tmpPath, finalPath);
}

// A new message's id, where it is staged (tmp/<id>) and where it is delivered (new/<id>).
struct NewMessage {
    QString id;
    QString staged;
    QString delivered;
};

Outcome<NewMessage> newMessageIn(Maildir& store, const QString& folder)
{
    const Outcome<QString> made = store.ensureFolder(folder);
    if (!made)
        return made.failure();
    const QString id = uniqueName();
    return NewMessage{id, *made + QStringLiteral("/tmp/") + id, *made + QStringLiteral("/new/") + id};
}

Failure notStored(const QString& folder, const QString& tmpPath, const Failure& why)
{
    ignoreOutcome(durable::remove(tmpPath));  // a leftover in tmp/ is never taken for a message
    return Failure::of(Fault::Mail, QStringLiteral("The message can't be stored in %1: %2").arg(folder, why.text));
}

}  // namespace

Outcome<QString> Maildir::addMessage(const QString& folder, const QByteArray& raw, const QDateTime& delivered)
{
    const Outcome<NewMessage> message = newMessageIn(*this, folder);
    if (!message)
        return message.failure();
    Outcome<void> stored = durable::stageData(raw, message->staged);
    if (stored)
        stored = deliverStaged(message->staged, message->delivered, delivered);
    if (!stored)
        return notStored(folder, message->staged, stored.failure());
    return message->id;
}

Outcome<QString> Maildir::addMessageFrom(const QString& folder, const MimeProducer& produce, const QDateTime& delivered)
{
    const Outcome<NewMessage> message = newMessageIn(*this, folder);
    if (!message)
        return message.failure();
    durable::Writer out(message->staged);
    bool opened = false;
    std::optional<Failure> storing;
    const Outcome<void> produced = produce([&](const char* data, qint64 size) -> Outcome<void> {
        Outcome<void> written = opened ? Outcome<void>() : out.open();
        opened = true;
        if (written)
            written = out.write(data, size);
        if (!written)
            storing = written.failure();
        return written;
    });
    if (!produced && !storing)
        return produced.failure();  // the producer's own: nothing was stored
    Outcome<void> stored = produced;
    if (stored && !opened)
        stored = out.open();  // an empty message
    if (stored)
        stored = out.placeNew();
    if (stored)
        stored = deliverStaged(message->staged, message->delivered, delivered);
    if (!stored)
        return notStored(folder, message->staged, stored.failure());
    return message->id;
}

Outcome<QString> Maildir::copy(const QString& folder, const QString& id, const QString& target)
{
    const QString path = messagePath(folder, id);
    if (path.isEmpty())
        return Failure::of(Fault::NotFound, QStringLiteral("The message is no longer in %1").arg(folder));
    return copyFile(path, target);
}

Outcome<void> Maildir::move(const QString& folder, const QString& id, const QString& target)
{
    const QString path = messagePath(folder, id);
    if (path.isEmpty())
        return Failure::of(Fault::NotFound, QStringLiteral("The message is no longer in %1").arg(folder));
    return moveClaimed(path, id, target);
}

Outcome<QString> Maildir::copyFile(const QString& path, const QString& target, const QByteArray& prefix,
                                   const QList<QByteArray>& dropped)
{
    QFile file(path);
    if (auto opened = durable::openRegular(file); !opened)
        return Failure::of(opened.kind() == Fault::NotFound ? Fault::NotFound : Fault::Mail,
                           QStringLiteral("The message can't be read: %1").arg(opened.error()));
    const QDateTime delivered = file.fileTime(QFileDevice::FileModificationTime);
    return addMessageFrom(
        target,
        [&](const MimeDataSink& sink) -> Outcome<void> {
            // The header lines of the dropped fields are left out; the rest goes as it was.
            QByteArray start = prefix;
            if (!dropped.isEmpty()) {
                const QByteArray head = readMimeHead(file);
                if (!file.seek(head.size()))
                    return Failure::of(Fault::Mail,
                                       QStringLiteral("The message can't be read: %1").arg(file.errorString()));
                start += withoutHeaderFields(head, dropped);
            }
            if (auto taken = start.isEmpty() ? Outcome<void>() : sink(start.constData(), start.size()); !taken)
                return taken;
            constexpr qint64 kPiece = qint64(1) << 18;
            while (!file.atEnd()) {
                const QByteArray piece = file.read(kPiece);
                if (file.error() != QFileDevice::NoError)
                    return Failure::of(Fault::Mail,
                                       QStringLiteral("The message can't be read: %1").arg(file.errorString()));
                if (auto taken = sink(piece.constData(), piece.size()); !taken)
                    return taken;
            }
            return {};
        },
        delivered);
}

Outcome<void> Maildir::remove(const QString& folder, const QString& id)
{
    const QString path = messagePath(folder, id);
    if (path.isEmpty())
        return Failure::of(Fault::NotFound, QStringLiteral("The message is no longer in %1").arg(folder));
    return removeFile(path);
}

Outcome<void> Maildir::removeFile(const QString& path)
{
    if (auto removed = durable::remove(path); !removed)
        return Failure::of(Fault::Mail, QStringLiteral("The message can't be deleted: %1").arg(removed.error()));
    return {};
}

Outcome<QString> Maildir::claim(const QString& folder, const QString& id, qint64 limitSecs)
{
    const QString dir = folderPath(folder);
    const QString path = messagePath(folder, id);
    if (dir.isEmpty() || path.isEmpty())
        return Failure::of(Fault::NotFound, QStringLiteral("The message is no longer in %1").arg(folder));
    const qint64 now = Clock::now().toMSecsSinceEpoch();
    const ClaimOf held = readClaim(QFileInfo(path).fileName());
    if (!held.tag.isEmpty()) {
        // A live claimant of this computer keeps its claim whatever the clock says; another
        // computer's holds until the file has stood the limit by its own time (the claim's
        // rename) as this sender's clock sees it, never by a time the claimer's clock wrote.
        const ClaimantState state = claimantState(held.claimant);
        const qint64 stoodMs = QFileInfo(path).metadataChangeTime().msecsTo(Clock::now());
        if (state == ClaimantState::AliveHere || (state == ClaimantState::Elsewhere && stoodMs < limitSecs * 1000))
            return Failure::of(Fault::Busy, QStringLiteral("The message is being sent by another sender"));
        logLine(QStringLiteral("A mail claimed at %1 by a sender that did not finish (%2) is taken over")
                    .arg(QDateTime::fromMSecsSinceEpoch(held.claimedAt).toString(Qt::ISODate),
                         state == ClaimantState::EndedHere ? QStringLiteral("it has ended")
                                                           : QStringLiteral("its claim ran out")));
    }
    // A claim taken over keeps its state: a mail an earlier sender was handing over stays so.
    const QString tag = held.tag == kHandingTag ? kHandingTag : kClaimTag;
    const QString claimed =
        dir + QStringLiteral("/cur/") + id + tag + QString::number(now) + QLatin1Char(',') + thisClaimant();
    if (auto renamed = durable::rename(path, claimed); !renamed) {
        // Gone between the look and the rename: another sender claimed it first (or sent it).
        if (renamed.kind() == Fault::NotFound)
            return Failure::of(Fault::Busy, QStringLiteral("The message was taken by another sender"));
        return Failure::of(Fault::Mail, QStringLiteral("The message can't be claimed: %1").arg(renamed.error()));
    }
    return claimed;
}

Outcome<QString> Maildir::markHanding(const QString& claimedPath)
{
    const QFileInfo file(claimedPath);
    if (readClaim(file.fileName()).tag != kClaimTag)
        return Failure::of(Fault::Mail, QStringLiteral("%1 is not a claimed message").arg(claimedPath));
    const QString handing = file.dir().filePath(file.fileName().replace(kClaimTag, kHandingTag));
    // One rename and no folder sync yet: the end of the mail goes at once after it, and the
    // mark is made durable while the server answers (syncHanding). A kill can't come between
    // the rename and the kernel, so only a power loss finds the mark missing: the mail then
    // goes again rather than being lost.
    faultPoint(FaultKind::FileRename);
    if (::renameat2(AT_FDCWD, QFile::encodeName(claimedPath).constData(), AT_FDCWD,
                    QFile::encodeName(handing).constData(), RENAME_NOREPLACE)
        != 0)
        return Failure::of(Fault::Mail, QStringLiteral("The message can't be marked as handed to the server: %1")
                                            .arg(QString::fromLocal8Bit(std::strerror(errno))));
    return handing;
}

Outcome<void> Maildir::syncHanding(const QString& handingPath)
{
    if (auto synced = durable::syncFolder(QFileInfo(handingPath).absolutePath()); !synced)
        return Failure::of(
            Fault::Mail,
            QStringLiteral("The mark of a mail handed to the server can't be made durable: %1").arg(synced.error()));
    return {};
}

bool Maildir::beingHanded(const QString& claimedPath)
{
    return readClaim(QFileInfo(claimedPath).fileName()).tag == kHandingTag;
}

Outcome<void> Maildir::release(const QString& folder, const QString& id, const QString& claimedPath)
{
    const QString dir = folderPath(folder);
    if (dir.isEmpty() || id.isEmpty() || id.contains(QLatin1Char('/')))
        return Failure::of(Fault::NotFound, QStringLiteral("The folder %1 does not exist").arg(folder));
    if (auto renamed = durable::rename(claimedPath, dir + QStringLiteral("/new/") + id); !renamed)
        return Failure::of(Fault::Mail,
                           QStringLiteral("The message can't be put back in %1: %2").arg(folder, renamed.error()));
    return {};
}

Outcome<void> Maildir::moveClaimed(const QString& claimedPath, const QString& id, const QString& target)
{
    const Outcome<QString> dir = ensureFolder(target);
    if (!dir)
        return dir.failure();
    if (auto renamed = durable::rename(claimedPath, *dir + QStringLiteral("/new/") + id); !renamed)
        return Failure::of(Fault::Mail,
                           QStringLiteral("The message can't be moved to %1: %2").arg(target, renamed.error()));
    return {};
}

QStringList Maildir::claimedIds(const QString& folder) const
{
    const QString dir = folderPath(folder);
    if (dir.isEmpty())
        return {};
    QStringList ids;
    for (const QString& name : QDir(dir + QStringLiteral("/cur")).entryList(QDir::Files))
        if (!readClaim(name).tag.isEmpty())
            ids << idOf(name);
    return ids;
}

// ---- messages -------------------------------------------------------------------------------

namespace {

QString fromUtf8(const std::string& s) { return QString::fromUtf8(s.data(), static_cast<qsizetype>(s.size())); }
std::string toUtf8(const QString& s)
{
    const QByteArray b = s.toUtf8();
    return std::string(b.constData(), static_cast<size_t>(b.size()));
}

QString textOf(const vmime::text& t) { return fromUtf8(t.getConvertedText(vmime::charsets::UTF_8)); }
QString wordOf(const vmime::word& w) { return fromUtf8(w.getConvertedText(vmime::charsets::UTF_8)); }

MailRecipient recipientOf(const vmime::mailbox& mb)
{
    return {textOf(mb.getName()), fromUtf8(mb.getEmail().toString())};
}

QList<MailRecipient> recipientsOf(const std::shared_ptr<const vmime::addressList>& list)
{
    QList<MailRecipient> out;
    if (!list)
        return out;
    const auto mailboxes = list->toMailboxList();
    for (size_t i = 0; i < mailboxes->getMailboxCount(); ++i)
        out << recipientOf(*mailboxes->getMailboxAt(i));
    return out;
}

QByteArray extract(const std::shared_ptr<const vmime::contentHandler>& data)
{
    std::ostringstream out;
    vmime::utility::outputStreamAdapter os(out);
    data->extract(os);
    const std::string s = out.str();
    return QByteArray(s.data(), static_cast<qsizetype>(s.size()));
}

// One line's worth of header text: CR and LF (and other controls but TAB) become blanks.
QString headerSafe(const QString& text)
{
    QString out = text;
    for (QChar& c : out)
        if (c.unicode() < 0x20 || c.unicode() == 0x7f)
            c = QLatin1Char(' ');
    return out;
}

vmime::text utf8Text(const QString& s)
{
    return vmime::text(vmime::word(toUtf8(headerSafe(s)), vmime::charsets::UTF_8));
}

}  // namespace

namespace {

// Hands the decoded data to a sink in pieces of up to a quarter mebibyte (the decoder writes a
// few bytes at a time) and counts it; after the sink's first failure the rest is dropped and the
// failure kept. finish() hands over what is left.
class SinkStream : public vmime::utility::outputStream {
public:
    explicit SinkStream(const MimeDataSink* sink) : m_sink(sink) {}
    void flush() override {}
    qint64 written() const { return m_written; }
    const std::optional<Failure>& failure() const { return m_failure; }

    void finish() { pass(); }

protected:
    void writeImpl(const vmime::byte_t* const data, const size_t count) override
    {
        if (m_failure || count == 0)
            return;
        m_written += qint64(count);
        if (!m_sink)
            return;
        m_pending.append(reinterpret_cast<const char*>(data), qsizetype(count));
        if (m_pending.size() >= kPiece)
            pass();
    }

private:
    static constexpr qsizetype kPiece = qsizetype(1) << 18;

    void pass()
    {
        if (m_failure || !m_sink || m_pending.isEmpty())
            return;
        if (auto taken = (*m_sink)(m_pending.constData(), m_pending.size()); !taken)
            m_failure = taken.failure();
        m_pending.clear();
    }

    const MimeDataSink* m_sink;
    QByteArray m_pending;
    qint64 m_written = 0;
    std::optional<Failure> m_failure;
};

// A mail's file as the parser's stream: opened by durable::openRegular (a mail store may be shared,
// and a link or FIFO at a mail's name is never read), read and sought through it.
class RegularFileInput : public vmime::utility::seekableInputStream {
public:
    explicit RegularFileInput(std::unique_ptr<QFile> file) : m_file(std::move(file)) {}
    [[nodiscard]] bool eof() const override { return m_file->atEnd(); }
    void reset() override { m_file->seek(0); }
    size_t read(vmime::byte_t* const data, const size_t count) override
    {
        const qint64 n = m_file->read(reinterpret_cast<char*>(data), qint64(count));
        return n > 0 ? size_t(n) : 0;
    }
    size_t skip(const size_t count) override
    {
        const qint64 from = m_file->pos();
        const qint64 to = std::min(from + qint64(count), m_file->size());
        m_file->seek(to);
        return size_t(to - from);
    }
    size_t getPosition() const override { return size_t(m_file->pos()); }
    void seek(const size_t pos) override { m_file->seek(qint64(pos)); }

private:
    std::unique_ptr<QFile> m_file;
};

// A file stream whose reads give at most a mebibyte at once. The parser reads a part's header by
// asking for the whole part in one read; given a piece it parses the header from that piece and
// never holds the part (a header over a mebibyte is cut there, and the mail reads as damaged).
// Every other reader reads on until the end it wants.
class PieceReads : public vmime::utility::seekableInputStream {
public:
    explicit PieceReads(std::shared_ptr<vmime::utility::seekableInputStream> inner) : m_inner(std::move(inner)) {}
    [[nodiscard]] bool eof() const override { return m_inner->eof(); }
    void reset() override { m_inner->reset(); }
    size_t read(vmime::byte_t* const data, const size_t count) override
    {
        return m_inner->read(data, std::min(count, kPiece));
    }
    size_t skip(const size_t count) override { return m_inner->skip(count); }
    size_t getPosition() const override { return m_inner->getPosition(); }
    void seek(const size_t pos) override { m_inner->seek(pos); }

private:
    static constexpr size_t kPiece = size_t(1) << 20;
    std::shared_ptr<vmime::utility::seekableInputStream> m_inner;
};

// The message of a file, parsed from the file: each part's content stays a region of the file
// (the stream is seekable and its length known), read only when it is decoded. The parser is
// given only a message whose shape is within the bounds (platform/mimeshape.h).
Outcome<std::shared_ptr<vmime::message>> parseFile(const QString& path, const MimeBounds& bounds)
{
    auto file = std::make_unique<QFile>(path);
    if (!durable::openRegular(*file)) {
        const QFileInfo seen(path);
        if (seen.exists() || seen.isSymLink())
            return Failure::of(Fault::Refused, QStringLiteral("The message %1 is not a regular file").arg(path));
        return Failure::of(Fault::NotFound, QStringLiteral("The message %1 can't be read").arg(path));
    }
    if (auto shaped = checkMimeShape(*file, bounds); !shaped)
        return shaped.failure();
    const qint64 size = file->size();
    if (!file->seek(0))
        return Failure::of(Fault::File, QStringLiteral("The message %1 can't be read").arg(path));
    auto stream = std::make_shared<PieceReads>(std::make_shared<RegularFileInput>(std::move(file)));
    auto msg = std::make_shared<vmime::message>();
    if (size > 0)
        msg->parse(stream, static_cast<size_t>(size));
    return msg;
}

void readHeader(const vmime::message& msg, MimeMessage& out)
{
    const auto header = msg.getHeader();
    if (auto f = header->findField(vmime::fields::SUBJECT))
        out.subject = textOf(*f->getValue<vmime::text>());
    if (auto f = header->findField(vmime::fields::FROM))
        out.from = recipientOf(*f->getValue<vmime::mailbox>());
    if (auto f = header->findField(vmime::fields::TO))
        out.to = recipientsOf(f->getValue<vmime::addressList>());
    if (auto f = header->findField(vmime::fields::CC))
        out.cc = recipientsOf(f->getValue<vmime::addressList>());
    if (auto f = header->findField(kMailKeyHeader))
        out.key = fromUtf8(f->getValue()->generate()).trimmed();
    if (auto f = header->findField(vmime::fields::DATE)) {
        const auto d = f->getValue<vmime::datetime>();
        const QDateTime dt(QDate(d->getYear(), d->getMonth(), d->getDay()),
                           QTime(d->getHour(), d->getMinute(), d->getSecond()), QTimeZone(d->getZone() * 60));
        if (dt.isValid())
            out.date = dt;
    }
}

void readText(const std::shared_ptr<vmime::message>& msg, MimeMessage& out)
{
    const vmime::messageParser parser(msg);
    std::shared_ptr<const vmime::textPart> textPart;
    for (const auto& part : parser.getTextPartList()) {
        if (part->getType().getSubType() == vmime::mediaTypes::TEXT_PLAIN) {
            textPart = part;
            break;
        }
        if (!textPart)
            textPart = part;
    }
    if (textPart) {
        const QByteArray bytes = extract(textPart->getText());
        std::string converted;
        vmime::charset::convert(std::string(bytes.constData(), static_cast<size_t>(bytes.size())), converted,
                                textPart->getCharset(), vmime::charsets::UTF_8);
        out.text = fromUtf8(converted);
    }
}

// The attachments' names, and each one's data decoded whole (withData) or only counted.
void readAttachments(const std::shared_ptr<vmime::message>& msg, MimeMessage& out, bool withData)
{
    for (const auto& att : vmime::attachmentHelper::findAttachmentsInMessage(msg)) {
        MimeAttachment a;
        const auto partHeader = att->getHeader();
        if (partHeader) {
            if (auto cd = partHeader->findField<vmime::contentDispositionField>(vmime::fields::CONTENT_DISPOSITION);
                cd && cd->hasFilename())
                a.longName = wordOf(cd->getFilename());
            if (auto ct = partHeader->findField<vmime::contentTypeField>(vmime::fields::CONTENT_TYPE)) {
                if (auto p = ct->findParameter("name"))
                    a.shortName = wordOf(p->getValue());
            }
        }
        if (withData) {
            a.data = extract(att->getData());
            a.size = a.data.size();
        } else {
            SinkStream counter(nullptr);
            att->getData()->extract(counter);
            a.size = counter.written();
        }
        out.attachments << a;
    }
}

// The message file read: its header, its text, and its attachments' names and sizes. What the
// parser could not read whole goes to `damage` (what it read is kept); a message it can't be
// given, or one it can't read at all, is the failure. Writes nothing and reads no setting, so a
// reader apart can run it.
Outcome<MimeMessage> readFileQuietly(const QString& path, const MimeBounds& bounds, QString& damage)
{
    MimeMessage out;
    try {
        const Outcome<std::shared_ptr<vmime::message>> msg = parseFile(path, bounds);
        if (!msg)
            return msg.failure();
        readHeader(**msg, out);
        readText(*msg, out);
        readAttachments(*msg, out, false);
    } catch (const vmime::exception& e) {
        damage = QString::fromUtf8(e.what());
    } catch (const std::exception& e) {
        return Failure::of(Fault::Damaged,
                           QStringLiteral("The mail can't be read: %1").arg(QString::fromUtf8(e.what())));
    }
    return out;
}

// A reader apart that has not ended by the deadline is killed.
Outcome<void> awaitReader(pid_t reader, int seconds)
{
    const QDeadlineTimer deadline(std::chrono::seconds{seconds});
    for (;;) {
        int status = 0;
        const pid_t ended = ::waitpid(reader, &status, WNOHANG);
        if (ended == reader) {
            if (WIFEXITED(status) && WEXITSTATUS(status) == 0)
                return {};
            if (WIFSIGNALED(status))
                return Failure::of(Fault::Damaged, QStringLiteral("reading it ended its reader with signal %1 (%2)")
                                                       .arg(WTERMSIG(status))
                                                       .arg(QString::fromLocal8Bit(::strsignal(WTERMSIG(status)))));
            return Failure::of(Fault::Failed, QStringLiteral("its reader ended with status %1").arg(status));
        }
        if (ended < 0 && errno != EINTR)
            return Failure::of(
                Fault::Failed,
                QStringLiteral("its reader was lost: %1").arg(QString::fromLocal8Bit(std::strerror(errno))));
        if (deadline.hasExpired()) {
            ::kill(reader, SIGKILL);
            while (::waitpid(reader, &status, 0) < 0 && errno == EINTR) {
            }
            return Failure::of(Fault::TimedOut, QStringLiteral("reading it did not end within %1 seconds (Limits/%2)")
                                                    .arg(seconds)
                                                    .arg(QLatin1String(kMailReadLimit)));
        }
        ::usleep(10000);
    }
}

}  // namespace

MimeMessage parseMimeMessage(const QByteArray& raw)
{
    MimeMessage out;
    QBuffer source;
    source.setData(raw);
    if (!source.open(QBuffer::ReadOnly))  // a buffer in memory, no file
        return out;
    if (auto shaped = checkMimeShape(source, mimeBounds()); !shaped) {
        logLine(QStringLiteral("A mail message could not be read: %1").arg(shaped.error()), true);
        return out;
    }
    try {
        auto msg = std::make_shared<vmime::message>();
        msg->parse(std::string(raw.constData(), static_cast<size_t>(raw.size())));
        readHeader(*msg, out);
        readText(msg, out);
        readAttachments(msg, out, true);
    } catch (const vmime::exception& e) {
        logLine(QStringLiteral("A mail message could not be read whole: %1").arg(QString::fromUtf8(e.what())), true);
    } catch (const std::exception& e) {
        logLine(QStringLiteral("A mail message could not be read: %1").arg(QString::fromUtf8(e.what())), true);
    }
    return out;
}

Outcome<MimeMessage> readMimeMessageFile(const QString& path)
{
    QString damage;
    Outcome<MimeMessage> read = readFileQuietly(path, mimeBounds(), damage);
    if (!damage.isEmpty())
        logLine(QStringLiteral("A mail message could not be read whole: %1").arg(damage), true);
    return read;
}

Outcome<void> readMimeMessageFileApart(const QString& path, int seconds)
{
    const MimeBounds bounds = mimeBounds();  // read here: the reader takes no lock another thread may hold
    const pid_t parent = ::getpid();
    const pid_t reader = ::fork();
    if (reader < 0)
        return Failure::of(
            Fault::Failed,
            QStringLiteral("its reader can't be started: %1").arg(QString::fromLocal8Bit(std::strerror(errno))));
    if (reader == 0) {
        // The reader ends with the run that started it, reads as the run does, writes nothing,
        // and ends without running anything of the run's own (no exit handlers, no buffers).
        ::prctl(PR_SET_PDEATHSIG, SIGKILL);
        if (::getppid() != parent)
            ::_exit(1);
        QString damage;
        try {
            ignoreOutcome(readFileQuietly(path, bounds, damage));  // whatever it found, the reading ended
        } catch (...) {
        }
        ::_exit(0);
    }
    return awaitReader(reader, seconds);
}

Outcome<qint64> decodeMimeAttachment(const QString& path, qsizetype index, const MimeDataSink& sink)
{
    try {
        const Outcome<std::shared_ptr<vmime::message>> msg = parseFile(path, mimeBounds());
        if (!msg)
            return msg.failure();
        const auto attachments = vmime::attachmentHelper::findAttachmentsInMessage(*msg);
        if (index < 0 || size_t(index) >= attachments.size())
            return Failure::of(Fault::NotFound, QStringLiteral("The message has no attachment %1").arg(index + 1));
        SinkStream out(&sink);
        attachments.at(size_t(index))->getData()->extract(out);
        out.finish();
        if (out.failure())
            return *out.failure();
        return out.written();
    } catch (const vmime::exception& e) {
        return Failure::of(Fault::Mail,
                           QStringLiteral("Attachment %1 can't be decoded: %2").arg(index + 1).arg(e.what()));
    }
}

QString wireAddress(const QString& address)
{
    QString a = address;
    a.remove(QRegularExpression(QStringLiteral("SMTP:"), QRegularExpression::CaseInsensitiveOption));
    const qsizetype lt = a.indexOf(QLatin1Char('<'));
    const qsizetype gt = a.indexOf(QLatin1Char('>'), lt + 1);
    if (lt >= 0 && gt > lt)
        a = a.mid(lt + 1, gt - lt - 1);
    a = a.trimmed();
    while (!a.isEmpty() && (a.front() == QLatin1Char('\'') || a.front() == QLatin1Char('"')))
        a.remove(0, 1);
    while (!a.isEmpty() && (a.back() == QLatin1Char('\'') || a.back() == QLatin1Char('"')))
        a.chop(1);
    a = a.trimmed();
    static const QRegularExpression plain(
        QStringLiteral("^[^\\s@<>\"',;:()\\[\\]\\\\]+@[^\\s@<>\"',;:()\\[\\]\\\\]+$"));
    if (!plain.match(a).hasMatch())
        return {};
    return a;
}

namespace {

// The media type an attachment goes out as, by its name's extension; anything else is bytes. A
// text type is still sent in base64, so its bytes (its line ends) arrive as they were.
std::string attachmentMediaType(const QString& name)
{
    static const std::pair<const char*, const char*> kTypes[] = {
        {"htm", "text/html"},   {"html", "text/html"}, {"pdf", "application/pdf"}, {"xml", "application/xml"},
        {"txt", "text/plain"},  {"csv", "text/csv"},   {"zip", "application/zip"}, {"jpg", "image/jpeg"},
        {"jpeg", "image/jpeg"}, {"png", "image/png"},  {"tif", "image/tiff"},      {"tiff", "image/tiff"},
    };
    const QString extension = QFileInfo(name).suffix().toLower();
    for (const auto& [known, type] : kTypes)
        if (extension == QLatin1String(known))
            return type;
    return "application/octet-stream";
}

// A Message-ID of its own for every mail (RFC 5322, 3.6.4): 128 random bits under the sender's
// domain (in its ASCII form), so the copy in Sent Items can be matched to what arrived.
vmime::messageId newMessageId(const vmime::mailbox& from)
{
    const QString domain = fromUtf8(from.getEmail().getDomainName().getBuffer());
    QByteArray ascii = QUrl::toAce(domain);
    if (ascii.isEmpty())
        ascii = "localhost";
    quint32 bits[4];
    QRandomGenerator::system()->fillRange(bits);
    const QByteArray left = QByteArray(reinterpret_cast<const char*>(bits), sizeof bits).toHex();
    return vmime::messageId(left.toStdString(), ascii.toStdString());
}

// True when every address of the draft is ASCII.
[[nodiscard]] bool wholeAscii(const MimeDraft& draft)
{
    QStringList addresses{draft.from.address};
    for (const MailRecipient& r : draft.to + draft.cc)
        addresses << r.address;
    return std::all_of(addresses.cbegin(), addresses.cend(), [](const QString& address) {
        return std::all_of(address.cbegin(), address.cend(), [](QChar c) { return c.unicode() < 0x80; });
    });
}

}  // namespace

namespace {

// An attachment's content as the builder reads it: from its file as it goes out (a regular file,
// never through a link or from a FIFO: attachments may lie in shared folders, a package's lines in
// FAILED), or from the draft's bytes.
Outcome<std::shared_ptr<vmime::contentHandler>> attachmentContent(const MimeAttachmentSource& a)
{
    if (a.path.isEmpty())
        return std::shared_ptr<vmime::contentHandler>(std::make_shared<vmime::stringContentHandler>(
            std::string(a.data.constData(), static_cast<size_t>(a.data.size()))));
    auto file = std::make_unique<QFile>(a.path);
    if (auto opened = durable::openRegular(*file); !opened)
        return Failure::of(Fault::NotFound,
                           QStringLiteral("The attachment %1 can't be read: %2").arg(a.path, opened.error()));
    const auto size = static_cast<size_t>(file->size());
    return std::shared_ptr<vmime::contentHandler>(
        std::make_shared<vmime::streamContentHandler>(std::make_shared<RegularFileInput>(std::move(file)), size));
}

Outcome<std::shared_ptr<vmime::mailbox>> mailboxOf(const MailRecipient& r)
{
    const QString bare = wireAddress(r.address);
    if (bare.isEmpty())
        return Failure::of(Fault::Mail, QStringLiteral("\"%1\" is not a mail address").arg(headerSafe(r.address)));
    return std::make_shared<vmime::mailbox>(utf8Text(r.name), vmime::emailAddress(toUtf8(bare)));
}

// The draft's addresses, subject and text; answers the sender.
Outcome<std::shared_ptr<vmime::mailbox>> addAddressesAndText(vmime::messageBuilder& mb, const MimeDraft& draft)
{
    const auto from = mailboxOf(draft.from);
    if (!from)
        return from.failure();
    mb.setExpeditor(**from);
    for (const MailRecipient& r : draft.to) {
        const auto box = mailboxOf(r);
        if (!box)
            return box.failure();
        mb.getRecipients().appendAddress(*box);
    }
    for (const MailRecipient& r : draft.cc) {
        const auto box = mailboxOf(r);
        if (!box)
            return box.failure();
        mb.getCopyRecipients().appendAddress(*box);
    }
    if (draft.to.isEmpty() && draft.cc.isEmpty())
        return Failure::of(Fault::Mail, QStringLiteral("The message has no recipient"));
    mb.setSubject(utf8Text(draft.subject));
    mb.getTextPart()->setCharset(vmime::charsets::UTF_8);
    mb.getTextPart()->setText(std::make_shared<vmime::stringContentHandler>(toUtf8(draft.text)));
    return *from;
}

// The charset of each attachment that names one, in its part's Content-Type: the builder puts the
// attachments' parts after the text's, in their order.
void nameCharsets(vmime::message& msg, const QList<MimeAttachmentSource>& attachments)
{
    const auto body = msg.getBody();
    const size_t first = body->getPartCount() - size_t(attachments.size());
    for (qsizetype i = 0; i < attachments.size(); ++i) {
        if (attachments.at(i).charset.isEmpty())
            continue;
        const auto type = body->getPartAt(first + size_t(i))
                              ->getHeader()
                              ->findField<vmime::contentTypeField>(vmime::fields::CONTENT_TYPE);
        if (type)
            type->setCharset(vmime::charset(toUtf8(attachments.at(i).charset)));
    }
}

// The draft as a message, ready to be generated; its attachments' files are open, not yet read.
Outcome<std::shared_ptr<vmime::message>> constructMessage(const MimeDraft& draft)
{
    vmime::messageBuilder mb;
    const auto from = addAddressesAndText(mb, draft);
    if (!from)
        return from.failure();
    for (const MimeAttachmentSource& a : draft.attachments) {
        const auto content = attachmentContent(a);
        if (!content)
            return content.failure();
        mb.appendAttachment(std::make_shared<vmime::fileAttachment>(
            *content, vmime::word(toUtf8(headerSafe(a.name)), vmime::charsets::UTF_8),
            vmime::mediaType(attachmentMediaType(a.name)), vmime::text(),
            vmime::encoding(vmime::encodingTypes::BASE64)));
    }
    auto msg = mb.construct();
    msg->getHeader()->MessageId()->setValue(newMessageId(**from));
    for (const auto& [name, value] : {std::pair{kMailKeyHeader, draft.key}, {kMailReferenceHeader, draft.reference}})
        if (!value.isEmpty())
            msg->getHeader()->appendField(
                vmime::headerFieldFactory::getInstance()->create(name, toUtf8(headerSafe(value))));
    nameCharsets(*msg, draft.attachments);
    if (draft.date.isValid()) {
        const QDateTime d = draft.date;
        msg->getHeader()->Date()->setValue(vmime::datetime(d.date().year(), d.date().month(), d.date().day(),
                                                           d.time().hour(), d.time().minute(), d.time().second(),
                                                           d.offsetFromUtc() / 60));
    }
    return msg;
}

}  // namespace

Outcome<void> writeMimeMessage(const MimeDraft& draft, const MimeDataSink& sink)
{
    try {
        const Outcome<std::shared_ptr<vmime::message>> msg = constructMessage(draft);
        if (!msg)
            return msg.failure();
        // An address that is not ASCII goes as itself (RFC 6532), for a server that takes SMTPUTF8;
        // every other mail's header stays ASCII.
        vmime::generationContext context(vmime::generationContext::getDefaultContext());
        context.setInternationalizedEmailSupport(!wholeAscii(draft));
        SinkStream out(&sink);
        (*msg)->generate(context, out);
        out.finish();
        if (out.failure())
            return *out.failure();
        return {};
    } catch (const vmime::exception& e) {
        return Failure::of(Fault::Mail,
                           QStringLiteral("The message can't be built: %1").arg(QString::fromUtf8(e.what())));
    }
}

Outcome<QByteArray> buildMimeMessage(const MimeDraft& draft)
{
    QByteArray raw;
    const Outcome<void> written = writeMimeMessage(draft, [&raw](const char* data, qint64 size) -> Outcome<void> {
        raw.append(data, size);
        return {};
    });
    if (!written)
        return written.failure();
    return raw;
}

QByteArray readMimeHead(QFile& file)
{
    QByteArray head;
    while (!file.atEnd() && head.size() < kMimeHeadBytes) {
        const QByteArray line = file.readLine(kMimeHeadBytes - head.size());
        if (line.isEmpty() || line == "\r\n" || line == "\n")
            break;
        head += line;
    }
    return head;
}

QByteArray readMimeHead(const QString& path)
{
    QFile file(path);
    if (!durable::openRegular(file))
        return {};
    return readMimeHead(file);
}

namespace {

// A header's lines, each field with its folded lines (those that start with a blank) as one.
QList<QByteArray> headerFields(const QByteArray& head)
{
    QList<QByteArray> fields;
    qsizetype from = 0;
    while (from < head.size()) {
        qsizetype end = head.indexOf('\n', from);
        end = end < 0 ? head.size() : end + 1;
        const QByteArray line = head.mid(from, end - from);
        if (!fields.isEmpty() && (line.startsWith(' ') || line.startsWith('\t')))
            fields.last() += line;
        else
            fields << line;
        from = end;
    }
    return fields;
}

[[nodiscard]] bool isField(const QByteArray& field, const QByteArray& name)
{
    return field.size() > name.size() && field.at(name.size()) == ':'
           && qstrnicmp(field.constData(), name.constData(), size_t(name.size())) == 0;
}

}  // namespace

QByteArray withoutHeaderFields(const QByteArray& head, const QList<QByteArray>& names)
{
    QByteArray kept;
    for (const QByteArray& field : headerFields(head))
        if (std::none_of(names.cbegin(), names.cend(), [&](const QByteArray& name) { return isField(field, name); }))
            kept += field;
    return kept;
}

QList<QByteArray> headerFieldValues(const QByteArray& head, const QByteArray& name)
{
    QList<QByteArray> values;
    for (const QByteArray& field : headerFields(head))
        if (isField(field, name))
            values << field.mid(name.size() + 1).replace("\r\n", "").replace('\n', "").trimmed();
    return values;
}

QList<QByteArray> ownHeaderFields() { return {kMailRefusedHeader, kMailPutOffHeader, kMailReferenceHeader}; }

}  // namespace tavro::platform
