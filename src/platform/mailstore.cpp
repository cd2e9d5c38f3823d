#include "platform/mailstore.h"

#include "platform/claimant.h"
#include "platform/clock.h"
#include "platform/durablefile.h"
#include "platform/faultpoints.h"
#include "platform/mailsandbox.h"
#include "platform/mimeshape.h"
#include "platform/notifier.h"
#include "platform/settingsfile.h"

#include <QBuffer>
#include <QCoreApplication>
#include <QDataStream>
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
#include <functional>
#include <optional>
#include <poll.h>
#include <spawn.h>
#include <sstream>
#include <sys/mman.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <type_traits>
#include <unistd.h>
#include <utility>
#include <vector>
#include <vmime/contentDispositionField.hpp>
#include <vmime/contentTypeField.hpp>
#include <vmime/utility/encoder/b64Encoder.hpp>
#include <vmime/utility/encoder/qpEncoder.hpp>
#include <vmime/utility/seekableInputStreamRegionAdapter.hpp>
#include <vmime/utility/streamUtils.hpp>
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

// Puts a message staged at tmp/<id> into new/<id> (or over its claim, rewriteClaimed), the
// delivery time (when given) on the file itself, never through a link at its name.
Outcome<void> deliverStaged(const QString& tmpPath, const QString& finalPath, const QDateTime& delivered)
{
    if (delivered.isValid()) {
        const qint64 ms = delivered.toMSecsSinceEpoch();
        const timespec times[2] = {{0, UTIME_OMIT}, {time_t(ms / 1000), long(ms % 1000) * 1000000L}};
        if (::utimensat(AT_FDCWD, QFile::encodeName(tmpPath).constData(), times, AT_SYMLINK_NOFOLLOW) == 0)
            if (auto synced = durable::syncFile(tmpPath); !synced)
                return synced;
    }
    // Names are unique, so moving it from tmp/ to new/ replaces nothing; a claim is replaced whole.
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

namespace {

// What `produce` hands over, written into `staged` (made exclusively) and fsynced there, for the
// folder. Nothing is written before its first piece; the producer's own failure is answered as it
// is (nothing was stored), one of the writing as the folder's (notStored).
Outcome<void> stageProduced(const QString& folder, const QString& staged, const MimeProducer& produce)
{
    durable::Writer out(staged);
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
        return produced;
    Outcome<void> stored = produced;
    if (stored && !opened)
        stored = out.open();  // an empty message
    if (stored)
        stored = out.placeNew();
    if (!stored)
        return notStored(folder, staged, stored.failure());
    return {};
}

// The message file, read from where it stands piece by piece, with `prefix` (header lines) before
// it and without the header lines of the `dropped` fields.
MimeProducer fileWithHeaderLines(QFile& file, const QByteArray& prefix, const QList<QByteArray>& dropped)
{
    return [&file, prefix, dropped](const MimeDataSink& sink) -> Outcome<void> {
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
    };
}

}  // namespace

Outcome<QString> Maildir::addMessageFrom(const QString& folder, const MimeProducer& produce, const QDateTime& delivered)
{
    const Outcome<NewMessage> message = newMessageIn(*this, folder);
    if (!message)
        return message.failure();
    if (auto staged = stageProduced(folder, message->staged, produce); !staged)
        return staged.failure();
    if (auto placed = deliverStaged(message->staged, message->delivered, delivered); !placed)
        return notStored(folder, message->staged, placed.failure());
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

namespace {

// Opens a message file as a regular file (never through a link); its delivery time.
Outcome<QDateTime> openMessageFile(QFile& file)
{
    if (auto opened = durable::openRegular(file); !opened)
        return Failure::of(opened.kind() == Fault::NotFound ? Fault::NotFound : Fault::Mail,
                           QStringLiteral("The message can't be read: %1").arg(opened.error()));
    return file.fileTime(QFileDevice::FileModificationTime);
}

}  // namespace

Outcome<QString> Maildir::copyFile(const QString& path, const QString& target, const QByteArray& prefix,
                                   const QList<QByteArray>& dropped)
{
    QFile file(path);
    const Outcome<QDateTime> delivered = openMessageFile(file);
    if (!delivered)
        return delivered.failure();
    return addMessageFrom(target, fileWithHeaderLines(file, prefix, dropped), *delivered);
}

Outcome<void> Maildir::rewriteClaimed(const QString& claimedPath, const QByteArray& prefix,
                                      const QList<QByteArray>& dropped)
{
    QFile file(claimedPath);
    const Outcome<QDateTime> delivered = openMessageFile(file);
    if (!delivered)
        return delivered.failure();
    // Staged in the folder's tmp/ (the claim is in its cur/), then renamed over the claim.
    const QString folder = QFileInfo(QFileInfo(claimedPath).absolutePath()).absolutePath();
    const QString staged = folder + QStringLiteral("/tmp/") + uniqueName();
    if (auto written = stageProduced(folder, staged, fileWithHeaderLines(file, prefix, dropped)); !written)
        return written.failure();
    if (auto placed = deliverStaged(staged, claimedPath, *delivered); !placed)
        return notStored(folder, staged, placed.failure());
    return {};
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
// and a link or FIFO at a mail's name is never read), or the reader's descriptor of its mail, read
// through a window of its own. The parser seeks back and peeks a few bytes at every place its
// boundary's text stands (a boundary of one letter stands in most lines of a long part): a seek
// within the window costs no system call. A read that fails is kept: the caller tells it from the
// file's end.
class RegularFileInput : public vmime::utility::seekableInputStream {
public:
    RegularFileInput(QString name, std::unique_ptr<QIODevice> file)
        : m_name(std::move(name)), m_file(std::move(file)), m_size(m_file->size())
    {
    }
    [[nodiscard]] bool eof() const override { return m_pos >= m_size || m_failed; }
    void reset() override { m_pos = 0; }
    size_t read(vmime::byte_t* const data, const size_t count) override
    {
        size_t done = 0;
        while (done < count && m_pos < m_size && !m_failed) {
            if (m_pos < m_windowAt || m_pos >= m_windowAt + m_window.size())
                fill();
            const qint64 from = m_pos - m_windowAt;
            const qint64 n = std::min<qint64>(qint64(count - done), m_window.size() - from);
            if (n <= 0)
                break;
            std::memcpy(data + done, m_window.constData() + from, size_t(n));
            done += size_t(n);
            m_pos += n;
        }
        return done;
    }
    size_t skip(const size_t count) override
    {
        const qint64 from = m_pos;
        m_pos = std::min(m_pos + qint64(count), m_size);
        return size_t(m_pos - from);
    }
    size_t getPosition() const override { return size_t(m_pos); }
    void seek(const size_t pos) override { m_pos = std::min(qint64(pos), m_size); }
    // Why the file could not be read; nothing when every read went well.
    std::optional<Failure> failure() const
    {
        if (!m_failed)
            return std::nullopt;
        return Failure::of(Fault::File,
                           QStringLiteral("The message %1 can't be read: %2").arg(m_name, m_file->errorString()));
    }

private:
    static constexpr qint64 kWindow = qint64(1) << 16;

    void fill()
    {
        m_windowAt = m_pos;
        m_window.resize(qsizetype(std::min(kWindow, m_size - m_pos)));
        const qint64 got = m_file->seek(m_pos) ? m_file->read(m_window.data(), m_window.size()) : -1;
        if (got <= 0) {
            m_failed = true;  // the file is shorter than it was, or can't be read
            m_window.clear();
            return;
        }
        m_window.resize(qsizetype(got));
    }

    QString m_name;
    std::unique_ptr<QIODevice> m_file;
    qint64 m_size = 0;
    qint64 m_pos = 0;
    QByteArray m_window;
    qint64 m_windowAt = 0;
    bool m_failed = false;
};

// A file stream whose reads give at most a mebibyte at once. The parser reads a part's header by
// asking for the whole part in one read; given a piece it parses the header from that piece and
// never holds the part (a header over a mebibyte is cut there). Every other reader reads on until
// the end it wants.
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

// How many times this process gave a mail to the parser, itself or through a reader apart.
std::atomic<qint64>& parseCount()
{
    static std::atomic<qint64> count{0};
    return count;
}

// The message file opened as a regular file: NotFound when it is not there, Refused when what is
// there is not a regular file (a link, a FIFO), File when it can't be opened now (no access, no
// descriptor left, an input error): a fault of the machine, not of the mail.
Outcome<std::unique_ptr<QFile>> openMessageFile(const QString& path)
{
    auto file = std::make_unique<QFile>(path);
    if (const int error = passingFault(PassingFault::MailOpen))
        return Failure::of(Fault::File, QStringLiteral("The message %1 can't be opened: %2")
                                            .arg(path, QString::fromLocal8Bit(std::strerror(error))));
    if (auto opened = durable::openRegular(*file); !opened) {
        if (opened.kind() == Fault::NotFound)
            return Failure::of(Fault::NotFound, QStringLiteral("The message %1 can't be read").arg(path));
        if (opened.kind() == Fault::Refused)
            return Failure::of(Fault::Refused, QStringLiteral("The message %1 is not a regular file").arg(path));
        return Failure::of(Fault::File, QStringLiteral("The message %1 can't be opened: %2").arg(path, opened.error()));
    }
    return file;
}

// How deep the parsed message's multiparts nest and how many parts it holds, counted without
// recursion.
MimeBounds parsedCounts(const std::shared_ptr<const vmime::bodyPart>& root)
{
    MimeBounds counted;
    std::vector<std::pair<std::shared_ptr<const vmime::bodyPart>, qint64>> left{{root, 0}};
    while (!left.empty()) {
        const auto [part, depth] = left.back();
        left.pop_back();
        const auto body = part->getBody();
        const qint64 inside = body->getPartCount() > 0 ? depth + 1 : depth;
        counted.depth = std::max(counted.depth, inside);
        counted.parts += qint64(body->getPartCount());
        for (size_t i = 0; i < body->getPartCount(); ++i)
            left.emplace_back(body->getPartAt(i), inside);
    }
    return counted;
}

// The transfer encodings RFC 2045 defines: the only ones a mail's content is ever decoded from.
[[nodiscard]] bool standardEncoding(const QByteArray& name)
{
    static const char* const kStandard[] = {"7bit", "8bit", "binary", "quoted-printable", "base64"};
    return std::any_of(std::begin(kStandard), std::end(kStandard),
                       [&](const char* known) { return name.trimmed().compare(known, Qt::CaseInsensitive) == 0; });
}

QByteArray encodingName(const vmime::encoding& encoding)
{
    const std::string& name = encoding.getName();
    return QByteArray(name.data(), qsizetype(name.size()));
}

// What makes a part's content its raw bytes: `length` bytes from `offset` of the parsed message.
using RawContent = std::function<std::shared_ptr<vmime::contentHandler>(size_t offset, size_t length)>;

// A part whose content is in a transfer encoding RFC 2045 does not define (x-uuencode, or a name
// no one knows) is opaque data (RFC 2045, 6.4): its content becomes its bytes as they stand, with
// no encoding, before anything reads it, so nothing (the text's reader, the attachments', the
// parser's own look into an HTML part) hands them to a decoder.
void keepOpaqueParts(const std::shared_ptr<vmime::bodyPart>& root, const RawContent& raw)
{
    std::vector<std::shared_ptr<vmime::bodyPart>> left{root};
    while (!left.empty()) {
        const std::shared_ptr<vmime::body> body = left.back()->getBody();
        left.pop_back();
        const auto contents = body->getContents();
        if (!standardEncoding(encodingName(contents->getEncoding())))
            body->setContents(raw(body->getParsedOffset(), contents->getLength()));
        for (size_t i = 0; i < body->getPartCount(); ++i)
            left.push_back(body->getPartAt(i));
    }
}

// The message of a file, parsed from the file: each part's content stays a region of the file
// (the stream is seekable and its length known), read only when it is decoded. The shape walk
// comes first (mimeshape.h): a mail it finds over the bounds is never parsed; one it can't follow
// is, and what the parser built is counted against the bounds.
Outcome<std::shared_ptr<vmime::message>> parseMail(const QString& name, std::unique_ptr<QIODevice> file,
                                                   const MimeBounds& bounds)
{
    if (auto shaped = checkMimeShape(*file, bounds); !shaped && shaped.kind() != Fault::Damaged)
        return shaped.failure();
    const qint64 size = file->size();
    if (!file->seek(0))
        return Failure::of(Fault::File, QStringLiteral("The message %1 can't be read").arg(name));
    auto input = std::make_shared<RegularFileInput>(name, std::move(file));
    auto msg = std::make_shared<vmime::message>();
    if (size > 0)
        msg->parse(std::make_shared<PieceReads>(input), static_cast<size_t>(size));
    if (const std::optional<Failure> failed = input->failure())
        return *failed;
    if (auto counted = checkMimeCounts(parsedCounts(msg), bounds); !counted)
        return counted.failure();
    keepOpaqueParts(msg, [&input](size_t offset, size_t length) {
        return std::make_shared<vmime::streamContentHandler>(
            std::make_shared<vmime::utility::seekableInputStreamRegionAdapter>(input, offset, length), length);
    });
    return msg;
}

// An address as a mail server is told it: as text, so a local part that is not ASCII reads as
// itself, not as an encoded word.
QString envelopeAddressOf(const vmime::mailbox& box) { return textOf(box.getEmail().toText()); }

QStringList envelopeAddressesOf(const std::shared_ptr<const vmime::addressList>& list)
{
    QStringList out;
    const auto mailboxes = list->toMailboxList();
    for (size_t i = 0; i < mailboxes->getMailboxCount(); ++i)
        out << envelopeAddressOf(*mailboxes->getMailboxAt(i));
    return out;
}

void readHeader(const vmime::message& msg, MimeMessage& out)
{
    const auto header = msg.getHeader();
    if (auto f = header->findField(vmime::fields::SUBJECT))
        out.subject = textOf(*f->getValue<vmime::text>());
    if (auto f = header->findField(vmime::fields::FROM)) {
        out.from = recipientOf(*f->getValue<vmime::mailbox>());
        out.envelope.from = envelopeAddressOf(*f->getValue<vmime::mailbox>());
    }
    if (auto f = header->findField(vmime::fields::TO)) {
        out.to = recipientsOf(f->getValue<vmime::addressList>());
        out.envelope.to = envelopeAddressesOf(f->getValue<vmime::addressList>());
    }
    if (auto f = header->findField(vmime::fields::CC)) {
        out.cc = recipientsOf(f->getValue<vmime::addressList>());
        out.envelope.cc = envelopeAddressesOf(f->getValue<vmime::addressList>());
    }
    if (auto f = header->findField(vmime::fields::BCC))
        out.envelope.bcc = envelopeAddressesOf(f->getValue<vmime::addressList>());
    if (auto f = header->findField(kMailKeyHeader))
        out.key = fromUtf8(f->getValue()->generate()).trimmed();
}

// The Date header's fields as the mail gives them, its zone in minutes east of UTC. They become a
// date outside the reader: a date with no zone of its own would be read in the machine's zone,
// which the reader can't look up in its sandbox.
struct DateFields {
    qint32 year = 0, month = 0, day = 0, hour = 0, minute = 0, second = 0, zone = 0;
};

std::optional<DateFields> dateFieldsOf(const vmime::message& msg)
{
    const auto f = msg.getHeader()->findField(vmime::fields::DATE);
    if (!f)
        return std::nullopt;
    const auto d = f->getValue<vmime::datetime>();
    return DateFields{d->getYear(),   d->getMonth(),  d->getDay(), d->getHour(),
                      d->getMinute(), d->getSecond(), d->getZone()};
}

// The date of the fields; invalid when there are none, or they are no date.
QDateTime dateOf(const std::optional<DateFields>& d)
{
    if (!d)
        return {};
    const QDateTime date(QDate(d->year, d->month, d->day), QTime(d->hour, d->minute, d->second),
                         QTimeZone(d->zone * 60));
    return date.isValid() ? date : QDateTime();
}

// The text part's first kMimeTextBytes, decoded and converted: a longer text is never held whole.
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
    if (!textPart)
        return;
    std::string bytes;
    const MimeDataSink keep = [&bytes](const char* data, qint64 size) -> Outcome<void> {
        bytes.append(data, size_t(std::min<qint64>(size, kMimeTextBytes - qint64(bytes.size()))));
        if (qint64(bytes.size()) >= kMimeTextBytes)
            return Failure::of(Fault::OverLimit, QStringLiteral("the rest of the text is not read"));
        return {};
    };
    SinkStream text(&keep);
    textPart->getText()->extract(text);
    text.finish();
    std::string converted;
    try {
        vmime::charset::convert(bytes, converted, textPart->getCharset(), vmime::charsets::UTF_8);
    } catch (const vmime::exception&) {
        converted = bytes;  // a charset the converter does not know, or a text cut inside a character
    }
    out.text = fromUtf8(converted);
}

// The name a part's sender gave its file: Content-Disposition's filename, else the Content-Type's
// name (RFC 2183, 2.3 with RFC 2045), with RFC 2231 continuations and encoded words decoded.
void readAttachmentNames(const vmime::header& partHeader, MimeAttachment& a)
{
    if (auto ct = partHeader.findField<vmime::contentTypeField>(vmime::fields::CONTENT_TYPE))
        if (auto p = ct->findParameter("name"))
            a.shortName = wordOf(p->getValue());
    if (auto cd = partHeader.findField<vmime::contentDispositionField>(vmime::fields::CONTENT_DISPOSITION);
        cd && cd->hasFilename())
        a.longName = wordOf(cd->getFilename());
    if (a.longName.isEmpty())
        a.longName = a.shortName;
}

// The attachments' names, where each one's content lies in the message, and each one's data
// decoded whole (withData) or only counted.
void readAttachments(const std::shared_ptr<vmime::message>& msg, MimeMessage& out, bool withData)
{
    for (const auto& att : vmime::attachmentHelper::findAttachmentsInMessage(msg)) {
        MimeAttachment a;
        if (const auto partHeader = att->getHeader())
            readAttachmentNames(*partHeader, a);
        if (const auto part = vmime::dynamicCast<const vmime::bodyPart>(att->getPart())) {
            const auto body = part->getBody();
            const std::string encoding = body->getContents()->getEncoding().getName();
            a.place = {qint64(body->getParsedOffset()), qint64(body->getContents()->getLength()),
                       QByteArray(encoding.data(), qsizetype(encoding.size()))};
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

// What a reader found: the message (with what the parser could not read whole), or why it read
// nothing.
struct ReaderFound {
    std::optional<Failure> failure;
    MimeMessage message;  // its date aside
    std::optional<DateFields> date;
    QString damage;
};

// The message file read: its header, its text, and its attachments' names, places and sizes. What
// the parser could not read whole goes to `damage` (what it read is kept); a message it can't be
// given, or one it can't read at all, is the failure. Writes nothing and reads no setting: it runs
// in the reader apart. Running out of memory is left to the reader.
ReaderFound readFileQuietly(const QString& name, std::unique_ptr<QIODevice> file, const MimeBounds& bounds)
{
    ReaderFound found;
    try {
        const Outcome<std::shared_ptr<vmime::message>> msg = parseMail(name, std::move(file), bounds);
        if (!msg) {
            found.failure = msg.failure();
            return found;
        }
        found.date = dateFieldsOf(**msg);
        readHeader(**msg, found.message);
        readAttachments(*msg, found.message, false);
        readText(*msg, found.message);
    } catch (const vmime::exception& e) {
        found.damage = QString::fromUtf8(e.what());
    } catch (const std::bad_alloc&) {
        throw;
    } catch (const std::exception& e) {
        found.failure =
            Failure::of(Fault::Damaged, QStringLiteral("The mail can't be read: %1").arg(QString::fromUtf8(e.what())));
    }
    return found;
}

}  // namespace

MimeMessage parseMimeMessage(const QByteArray& raw)
{
    MimeMessage out;
    QBuffer source;
    source.setData(raw);
    if (!source.open(QBuffer::ReadOnly))  // a buffer in memory, no file
        return out;
    // Given to the parser here, in this process, only when the walk could follow it whole.
    if (auto shaped = checkMimeShape(source, mimeBounds()); !shaped) {
        logLine(QStringLiteral("A mail message could not be read: %1").arg(shaped.error()), true);
        return out;
    }
    try {
        auto msg = std::make_shared<vmime::message>();
        ++parseCount();
        const std::string text(raw.constData(), static_cast<size_t>(raw.size()));
        msg->parse(text);
        keepOpaqueParts(msg, [&text](size_t offset, size_t length) {
            return std::make_shared<vmime::stringContentHandler>(text, offset, offset + length);
        });
        out.date = dateOf(dateFieldsOf(*msg));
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

qint64 mimeParses() { return parseCount(); }

namespace {

// The reader apart's exit status when it ran out of its memory.
constexpr int kReaderOutOfMemory = 3;

// What the reader's reply holds: the message, or the failure it found instead.
QByteArray packedReply(const ReaderFound& found)
{
    QByteArray reply;
    QDataStream out(&reply, QIODevice::WriteOnly);
    out.setVersion(QDataStream::Qt_6_0);
    out << bool(found.failure);
    if (found.failure) {
        out << qint32(found.failure->kind) << found.failure->text;
        return reply;
    }
    const MimeMessage& m = found.message;
    const auto recipients = [&out](const QList<MailRecipient>& list) {
        out << qint32(list.size());
        for (const MailRecipient& r : list)
            out << r.name << r.address;
    };
    out << found.damage << m.subject << m.text << m.from.name << m.from.address;
    recipients(m.to);
    recipients(m.cc);
    const DateFields date = found.date.value_or(DateFields());
    out << bool(found.date) << date.year << date.month << date.day << date.hour << date.minute << date.second
        << date.zone;
    out << m.key << m.envelope.from;
    for (const QStringList* field : {&m.envelope.to, &m.envelope.cc, &m.envelope.bcc}) {
        out << qint32(field->size());
        for (const QString& address : *field)
            out << address;
    }
    out << qint32(m.attachments.size());
    for (const MimeAttachment& a : m.attachments)
        out << a.longName << a.shortName << a.size << a.place.offset << a.place.length << a.place.encoding;
    return reply;
}

// An answer of the reader that does not fit the mail it was given: the mail's fault, as a reader
// that crashed is (only a reader the mail took over writes one).
Failure unfitAnswer(const QString& why)
{
    return Failure::of(Fault::Damaged, QStringLiteral("its reader's answer does not fit the mail: %1").arg(why));
}

// The failures a reader answers: what it found of the mail (over the bounds, damaged) or of the
// machine (its mail could not be read, its sandbox could not be set up).
[[nodiscard]] bool readerFailureKind(qint32 kind)
{
    return kind == qint32(Fault::OverLimit) || kind == qint32(Fault::Damaged) || kind == qint32(Fault::File)
           || kind == qint32(Fault::Failed);
}

// Reads a list of an answer: its count, from 0 to `most` (never taken as a size to make room for),
// then each of its items.
template <typename T> [[nodiscard]] bool readList(QDataStream& in, QList<T>& list, qint64 most)
{
    qint32 n = 0;
    in >> n;
    if (n < 0 || n > most)
        return false;
    for (qint32 i = 0; i < n && in.status() == QDataStream::Ok; ++i) {
        T item;
        if constexpr (std::is_same_v<T, MailRecipient>)
            in >> item.name >> item.address;
        else
            in >> item;
        list << item;
    }
    return true;
}

// Reads the attachments of an answer, each checked against the mail of `mailSize` bytes: a place
// inside it (or none), a decoded size no larger than its place's bytes (no transfer encoding makes
// its content longer), at most `most` of them. Its failure says which does not fit.
Outcome<void> readAttachmentAnswers(QDataStream& in, QList<MimeAttachment>& list, qint64 mailSize, qint64 most)
{
    qint32 n = 0;
    in >> n;
    if (n < 0 || n > most)
        return unfitAnswer(QStringLiteral("%1 attachments, more than the %2 parts a mail may hold").arg(n).arg(most));
    for (qint32 i = 0; i < n && in.status() == QDataStream::Ok; ++i) {
        MimeAttachment a;
        in >> a.longName >> a.shortName >> a.size >> a.place.offset >> a.place.length >> a.place.encoding;
        const MimeContentPlace& p = a.place;
        const bool placed = p.offset >= 0;
        if ((placed && (p.length < 0 || p.offset > mailSize || p.length > mailSize - p.offset))
            || (!placed && (p.offset != -1 || p.length != 0)))
            return unfitAnswer(QStringLiteral("attachment %1 lies at %2 bytes from %3, outside the mail's %4 bytes")
                                   .arg(i + 1)
                                   .arg(p.length)
                                   .arg(p.offset)
                                   .arg(mailSize));
        if (a.size < 0 || (placed && a.size > p.length))
            return unfitAnswer(QStringLiteral("attachment %1 is said to be %2 bytes from %3 bytes")
                                   .arg(i + 1)
                                   .arg(a.size)
                                   .arg(p.length));
        list << a;
    }
    return {};
}

// The reply read back and checked against the mail the reader was given (`mailSize` bytes, read
// within `limits`): an answer cut short, with more than it holds, or that does not fit the mail is
// the mail's fault (a reader that ended by itself always writes its whole answer).
Outcome<ReaderFound> unpackedReply(const QByteArray& reply, qint64 mailSize, const MailReadLimits& limits)
{
    ReaderFound found;
    QDataStream in(reply);
    in.setVersion(QDataStream::Qt_6_0);
    bool failed = false;
    in >> failed;
    if (failed) {
        qint32 kind = 0;
        QString text;
        in >> kind >> text;
        if (!readerFailureKind(kind))
            return unfitAnswer(QStringLiteral("a failure of a kind no reader answers (%1): %2").arg(kind).arg(text));
        found.failure = Failure::of(Fault(kind), text);
    } else {
        MimeMessage& m = found.message;
        in >> found.damage >> m.subject >> m.text >> m.from.name >> m.from.address;
        // Each address takes a byte of the mail at least.
        const auto tooMany = [mailSize] {
            return unfitAnswer(QStringLiteral("more addresses than the mail's %1 bytes hold").arg(mailSize));
        };
        if (!readList(in, m.to, mailSize) || !readList(in, m.cc, mailSize))
            return tooMany();
        bool dated = false;
        DateFields date;
        in >> dated >> date.year >> date.month >> date.day >> date.hour >> date.minute >> date.second >> date.zone;
        if (dated)
            found.date = date;
        m.date = dateOf(found.date);
        in >> m.key >> m.envelope.from;
        for (QStringList* field : {&m.envelope.to, &m.envelope.cc, &m.envelope.bcc})
            if (!readList(in, *field, mailSize))
                return tooMany();
        if (auto attachments = readAttachmentAnswers(in, m.attachments, mailSize, limits.bounds.parts); !attachments)
            return attachments.failure();
        if (m.text.size() > kMimeTextBytes)
            return unfitAnswer(QStringLiteral("a text longer than the %1 bytes read of it").arg(kMimeTextBytes));
    }
    if (in.status() != QDataStream::Ok || !in.atEnd())
        return unfitAnswer(QStringLiteral("it came back cut, or with more than it holds"));
    return found;
}

[[nodiscard]] bool writeReply(int fd, const QByteArray& data)
{
    for (qsizetype done = 0; done < data.size();) {
        const ssize_t n = ::write(fd, data.constData() + done, size_t(data.size() - done));
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        done += n;
    }
    return true;
}

// The address space this process holds now, in bytes; 0 when it can't be told.
qint64 addressSpaceNow()
{
    const Outcome<QByteArray> statm = durable::readRegular(QStringLiteral("/proc/%1/statm").arg(::getpid()));
    if (!statm)
        return 0;
    return statm->split(' ').value(0).toLongLong() * qint64(::sysconf(_SC_PAGESIZE));
}

// The reader's own limits: what it may map beyond what it holds once started, its stack, and no
// core file (which would hold the mail).
void limitReader(qint64 addressSpace, const MailReadLimits& limits)
{
    const auto lower = [](int resource, qint64 bytes) {
        rlimit limit{};
        if (bytes < 0 || ::getrlimit(resource, &limit) != 0)
            return;
        if (limit.rlim_cur == RLIM_INFINITY || limit.rlim_cur > rlim_t(bytes))
            limit.rlim_cur = rlim_t(bytes);
        (void)::setrlimit(resource, &limit);  // a limit that can't be set leaves the others
    };
    if (addressSpace > 0)
        lower(RLIMIT_AS, addressSpace + limits.memoryBytes);
    lower(RLIMIT_STACK, limits.stackBytes);
    lower(RLIMIT_CORE, 0);
}

// The reader's mail: its descriptor, read at the places asked for and nothing else (its size was
// told before the sandbox closed every other call).
class MailDescriptor : public QIODevice {
public:
    MailDescriptor(int fd, qint64 size) : m_fd(fd), m_size(size)
    {
        (void)QIODevice::open(QIODevice::ReadOnly | QIODevice::Unbuffered);  // a device in memory: it opens
    }
    [[nodiscard]] bool isSequential() const override { return false; }
    qint64 size() const override { return m_size; }
    [[nodiscard]] bool seek(qint64 pos) override
    {
        if (pos < 0 || pos > m_size || !QIODevice::seek(pos))
            return false;
        m_at = pos;
        return true;
    }

protected:
    qint64 readData(char* data, qint64 most) override
    {
        for (;;) {
            const ssize_t n = ::pread(m_fd, data, size_t(std::min(most, m_size - m_at)), off_t(m_at));
            if (n < 0 && errno == EINTR)
                continue;
            if (n < 0) {
                setErrorString(QString::fromLocal8Bit(std::strerror(errno)));
                return -1;
            }
            m_at += n;
            return n;
        }
    }
    qint64 writeData(const char*, qint64) override { return -1; }

private:
    int m_fd;
    qint64 m_size;
    qint64 m_at = 0;
};

// How a reader ends other than by its answer.
constexpr int kReaderOrphaned = 1;  // the run that started it has ended
constexpr int kReaderAnswerLost = 2;  // its answer could not be written
constexpr int kReaderBadArguments = 4;  // started otherwise than by readMimeMessageFile

// What the run tells its reader: who started it, its limits and its mail's name.
struct ReaderArguments {
    pid_t parent = 0;
    MailReadLimits limits;
    QString name;
};

std::optional<ReaderArguments> readerArguments(int argc, char** argv)
{
    if (argc != 7)
        return std::nullopt;
    bool ok[5] = {};
    ReaderArguments args;
    args.parent = pid_t(QByteArray(argv[1]).toLongLong(&ok[0]));
    args.limits.memoryBytes = QByteArray(argv[2]).toLongLong(&ok[1]);
    args.limits.stackBytes = QByteArray(argv[3]).toLongLong(&ok[2]);
    args.limits.bounds = {QByteArray(argv[4]).toLongLong(&ok[3]), QByteArray(argv[5]).toLongLong(&ok[4])};
    args.name = QString::fromLocal8Bit(argv[6]);
    if (!std::all_of(std::begin(ok), std::end(ok), [](bool b) { return b; }))
        return std::nullopt;
    return args;
}

// What the reader says back when it read nothing (its answer lost is its status).
[[noreturn]] void answerFailure(const Failure& failure)
{
    ReaderFound found;
    found.failure = failure;
    ::_exit(writeReply(kMailReaderAnswerFd, packedReply(found)) ? 0 : kReaderAnswerLost);
}

// What the libraries read at their first use, before the sandbox closes the files: the time zone
// (the parser gives a mail without a Date the time it is read; a zone named in the environment is
// looked at once, the machine's at every use) and whatever a mail of the usual shape first needs
// (factories, converters), read from one in memory.
void prepareReading(const MimeBounds& bounds)
{
    ::setenv("TZ", "UTC0", 1);
    ::tzset();
    auto sample = std::make_unique<QBuffer>();
    sample->setData("Subject: =?utf-8?Q?=C3=A9?=\r\nFrom: A <a@b.example>\r\nTo: c@d.example\r\n"
                    "Date: Mon, 1 Jan 2024 00:00:00 +0000\r\nContent-Type: multipart/mixed; boundary=b\r\n\r\n"
                    "--b\r\nContent-Type: text/html; charset=windows-1252\r\n"
                    "Content-Transfer-Encoding: quoted-printable\r\n\r\n=E9\r\n--b\r\n"
                    "Content-Type: application/octet-stream; name=a\r\nContent-Transfer-Encoding: base64\r\n\r\n"
                    "YQ==\r\n--b--\r\n");
    if (sample->open(QBuffer::ReadOnly))  // a buffer in memory: it opens
        (void)readFileQuietly(QStringLiteral("sample"), std::move(sample), bounds);  // only its first use counts
}

// A reader apart at work: its process and the end of the pipe its reply comes from.
struct StartedReader {
    pid_t pid = -1;
    int replyFd = -1;
};

// The set command of the reader apart (tests); empty: the installed program.
QStringList& readerCommandSet()
{
    static QStringList command;
    return command;
}

// The reader's program and the words before its own arguments: tavro-mail-reader beside this
// program (installed beside it, or built beside it), unless a test set another.
QStringList mailReaderCommand()
{
    if (!readerCommandSet().isEmpty())
        return readerCommandSet();
    return {QDir(QCoreApplication::applicationDirPath()).filePath(QLatin1String(kMailReaderProgram))};
}

// A copy of the descriptor above the standard ones, so that placing the reader's two descriptors
// at 0 and 1 never overwrites the other; -1 when there is none.
int aboveStandard(int fd) { return ::fcntl(fd, F_DUPFD_CLOEXEC, 3); }

// Starts the program by exec (posix_spawn: nothing of this process runs in the child before the
// program does) with no environment, the mail at descriptor 0, the pipe's writing end at 1 and no
// other descriptor; every signal at its default and none blocked. Answers the spawn's error number.
int spawnReader(const QStringList& words, int mailFd, int answerFd, pid_t& pid)
{
    std::vector<QByteArray> encoded;
    for (const QString& word : words)
        encoded.push_back(QFile::encodeName(word));
    std::vector<char*> argv;
    for (QByteArray& word : encoded)
        argv.push_back(word.data());
    argv.push_back(nullptr);
    char* noEnvironment[] = {nullptr};
    posix_spawn_file_actions_t actions;
    posix_spawnattr_t attributes;
    if (posix_spawn_file_actions_init(&actions) != 0)
        return ENOMEM;
    if (posix_spawnattr_init(&attributes) != 0) {
        posix_spawn_file_actions_destroy(&actions);
        return ENOMEM;
    }
    sigset_t none;
    sigset_t all;
    sigemptyset(&none);
    sigfillset(&all);
    int error = 0;
    for (const int step :
         {posix_spawn_file_actions_adddup2(&actions, mailFd, kMailReaderMailFd),
          posix_spawn_file_actions_adddup2(&actions, answerFd, kMailReaderAnswerFd),
          posix_spawn_file_actions_addclosefrom_np(&actions, kMailReaderAnswerFd + 1),
          posix_spawnattr_setsigmask(&attributes, &none), posix_spawnattr_setsigdefault(&attributes, &all),
          posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF)})
        error = error ? error : step;
    if (!error)
        error = posix_spawn(&pid, argv.front(), &actions, &attributes, argv.data(), noEnvironment);
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attributes);
    return error;
}

Outcome<StartedReader> startReader(int mailFd, const QString& name, const MailReadLimits& limits)
{
    const QStringList command = mailReaderCommand();
    const auto cantStart = [&command](int error) {
        return Failure::of(Fault::Failed, QStringLiteral("its reader can't be started: %1 (%2)")
                                              .arg(QString::fromLocal8Bit(std::strerror(error)), command.value(0)));
    };
    if (const int error = passingFault(PassingFault::ProcessStart))
        return cantStart(error);
    int pipeFds[2] = {-1, -1};
    if (::pipe2(pipeFds, O_CLOEXEC) != 0)
        return cantStart(errno);
    const int mail = aboveStandard(mailFd);
    const int answer = aboveStandard(pipeFds[1]);
    ::close(pipeFds[1]);
    // Only the run's end of the pipe waits for nothing: the reader's writes wait for the run.
    int error = mail < 0 || answer < 0 || ::fcntl(pipeFds[0], F_SETFL, O_NONBLOCK) != 0 ? errno : 0;
    const QStringList words =
        command + QStringList{QString::number(::getpid()),          QString::number(limits.memoryBytes),
                              QString::number(limits.stackBytes),   QString::number(limits.bounds.depth),
                              QString::number(limits.bounds.parts), name};
    pid_t reader = -1;
    if (!error)
        error = spawnReader(words, mail, answer, reader);
    for (const int fd : {mail, answer})
        if (fd >= 0)
            ::close(fd);
    if (error) {
        ::close(pipeFds[0]);
        return cantStart(error);
    }
    ++parseCount();
    return StartedReader{reader, pipeFds[0]};
}

}  // namespace

[[noreturn]] void runMailReader(int argc, char** argv)
{
    // Nothing may be said: there is no error output, and the sandbox kills a write to it.
    qInstallMessageHandler([](QtMsgType, const QMessageLogContext&, const QString&) {});
    const std::optional<ReaderArguments> args = readerArguments(argc, argv);
    if (!args)
        ::_exit(kReaderBadArguments);
    ::prctl(PR_SET_PDEATHSIG, SIGKILL);
    if (::getppid() != args->parent)
        ::_exit(kReaderOrphaned);
    (void)::prctl(PR_SET_DUMPABLE, 0);  // no other process of the account reads its memory
    struct stat mail {};
    if (::fstat(kMailReaderMailFd, &mail) != 0 || !S_ISREG(mail.st_mode))
        answerFailure(Failure::of(Fault::Failed, QStringLiteral("its reader was given no mail")));
    prepareReading(args->limits.bounds);
    limitReader(addressSpaceNow(), args->limits);
    if (auto sandboxed = enterMailReaderSandbox(); !sandboxed)
        answerFailure(sandboxed.failure());
    try {
        const ReaderFound found = readFileQuietly(
            args->name, std::make_unique<MailDescriptor>(kMailReaderMailFd, qint64(mail.st_size)), args->limits.bounds);
        if (!writeReply(kMailReaderAnswerFd, packedReply(found)))
            ::_exit(kReaderAnswerLost);
    } catch (const std::bad_alloc&) {
        ::_exit(kReaderOutOfMemory);
    }
    ::_exit(0);
}

void setMailReaderCommand(const QStringList& command) { readerCommandSet() = command; }

namespace {

// Takes what the reader has written so far; false once the pipe has ended (or failed).
[[nodiscard]] bool drainReply(int fd, QByteArray& reply, qint64 most)
{
    char piece[1 << 16];
    for (;;) {
        const ssize_t n = ::read(fd, piece, sizeof piece);
        if (n > 0) {
            reply.append(piece, n);
            if (reply.size() > most)
                return false;
            continue;
        }
        if (n < 0 && errno == EINTR)
            continue;
        return n < 0 && errno == EAGAIN;
    }
}

// How the reader ended, told apart: a crash in the parser is the mail's; running out of its memory
// is the mail's being over the bounds; any other end is the machine's.
Outcome<void> readerEnd(int status, const MailReadLimits& limits)
{
    if (WIFEXITED(status) && WEXITSTATUS(status) == 0)
        return {};
    if (WIFEXITED(status) && WEXITSTATUS(status) == kReaderOutOfMemory)
        return Failure::of(Fault::OverLimit, QStringLiteral("reading it needs more than %1 MB of memory (Limits/%2)")
                                                 .arg(limits.memoryBytes >> 20)
                                                 .arg(QLatin1String(kMailReadMemoryLimit)));
    if (WIFSIGNALED(status) && WTERMSIG(status) == SIGSYS)
        return Failure::of(Fault::Damaged, QStringLiteral("reading it made its reader try a call its sandbox forbids, "
                                                          "which ended it (signal %1)")
                                               .arg(SIGSYS));
    if (WIFSIGNALED(status)) {
        const int signal = WTERMSIG(status);
        const bool crash = signal == SIGSEGV || signal == SIGBUS || signal == SIGABRT || signal == SIGILL
                           || signal == SIGFPE || signal == SIGTRAP;
        return Failure::of(crash ? Fault::Damaged : Fault::Failed,
                           QStringLiteral("reading it ended its reader with signal %1 (%2)")
                               .arg(signal)
                               .arg(QString::fromLocal8Bit(::strsignal(signal))));
    }
    return Failure::of(Fault::Failed, QStringLiteral("its reader ended with status %1").arg(status));
}

// Waits for the reader's reply and its end. One that has not ended by the deadline, or whose
// reply grows past its bound, is killed.
Outcome<QByteArray> awaitReader(const StartedReader& reader, const MailReadLimits& limits)
{
    const QDeadlineTimer deadline(std::chrono::seconds{limits.seconds});
    QByteArray reply;
    std::optional<Failure> stopped;
    int status = 0;
    for (bool open = true;;) {
        pollfd wait{reader.replyFd, POLLIN, 0};
        if (open && ::poll(&wait, 1, 10) > 0)
            open = drainReply(reader.replyFd, reply, kMimeReplyBytes);
        if (reply.size() > kMimeReplyBytes)
            stopped = Failure::of(Fault::OverLimit,
                                  QStringLiteral("what it holds is over %1 MB when read").arg(kMimeReplyBytes >> 20));
        else if (deadline.hasExpired())
            stopped =
                Failure::of(Fault::TimedOut, QStringLiteral("reading it did not end within %1 seconds (Limits/%2)")
                                                 .arg(limits.seconds)
                                                 .arg(QLatin1String(kMailReadLimit)));
        const pid_t ended = stopped ? -1 : ::waitpid(reader.pid, &status, WNOHANG);
        if (ended == reader.pid)
            break;
        if (ended < 0 && !stopped && errno != EINTR)
            stopped = Failure::of(
                Fault::Failed,
                QStringLiteral("its reader was lost: %1").arg(QString::fromLocal8Bit(std::strerror(errno))));
        if (stopped) {
            ::kill(reader.pid, SIGKILL);
            while (::waitpid(reader.pid, &status, 0) < 0 && errno == EINTR) {
            }
            ::close(reader.replyFd);
            return *stopped;
        }
        if (!open)
            ::usleep(10000);
    }
    (void)drainReply(reader.replyFd, reply, kMimeReplyBytes);  // what it wrote before it ended
    ::close(reader.replyFd);
    if (auto end = readerEnd(status, limits); !end)
        return end.failure();
    return reply;
}

}  // namespace

MailReadLimits mailReadLimits()
{
    const QString limits = QStringLiteral("Limits/");
    MailReadLimits read;
    read.bounds = mimeBounds();
    read.seconds = SettingsFile::limitSeconds(QLatin1String(kMailReadLimit), kDefaultMailReadSeconds);
    read.memoryBytes =
        SettingsFile::positiveNumber(limits + QLatin1String(kMailReadMemoryLimit), kDefaultMailReadMegabytes) << 20;
    read.mailBytes = SettingsFile::positiveNumber(limits + QLatin1String(kMailSizeLimit), kDefaultMailSizeMegabytes)
                     << 20;
    return read;
}

bool mailItselfAtFault(const Failure& failure)
{
    switch (failure.kind) {
    case Fault::Refused:
    case Fault::OverLimit:
    case Fault::Damaged:
    case Fault::TimedOut:
        return true;
    default:
        return false;
    }
}

namespace {

// The mail of `mailSize` bytes as the reader started on it read it, its answer checked against it.
Outcome<MimeMessage> readerAnswer(const Outcome<StartedReader>& reader, qint64 mailSize, const MailReadLimits& limits)
{
    if (!reader)
        return reader.failure();
    const Outcome<QByteArray> reply = awaitReader(*reader, limits);
    if (!reply)
        return reply.failure();
    Outcome<ReaderFound> found = unpackedReply(*reply, mailSize, limits);
    if (!found)
        return found.failure();
    if (found->failure)
        return *found->failure;
    if (!found->damage.isEmpty())
        logLine(QStringLiteral("A mail message could not be read whole: %1").arg(found->damage), true);
    return std::move(found->message);
}

// A mail of `size` bytes, over the `most` a mail may be.
Failure overSize(qint64 size, qint64 most)
{
    return Failure::of(Fault::OverLimit, QStringLiteral("the mail is %1 bytes, more than the %2 MB a mail may be "
                                                        "(Limits/%3)")
                                             .arg(size)
                                             .arg(most >> 20)
                                             .arg(QLatin1String(kMailSizeLimit)));
}

}  // namespace

Outcome<MimeMessage> readMimeMessageFile(const QString& path, const MailReadLimits& limits)
{
    Outcome<std::unique_ptr<QFile>> file = openMessageFile(path);
    if (!file)
        return file.failure();
    const qint64 size = (*file)->size();
    if (size > limits.mailBytes)
        return overSize(size, limits.mailBytes);
    const Outcome<StartedReader> reader = startReader((*file)->handle(), path, limits);
    file->reset();  // the reader holds its own descriptor of it
    return readerAnswer(reader, size, limits);
}

Outcome<MimeMessage> readMimeHeaderApart(const QByteArray& head, const MailReadLimits& limits)
{
    const QByteArray lines = head.left(kMimeHeadBytes);
    const auto cantGive = [](int error) {
        return Failure::of(Fault::Failed, QStringLiteral("a mail's header can't be given to its reader: %1")
                                              .arg(QString::fromLocal8Bit(std::strerror(error))));
    };
    // A file in memory that no other process can reach, handed to the reader as a mail's file is.
    const int fd = ::memfd_create("tavro-mail-header", MFD_CLOEXEC);
    if (fd < 0)
        return cantGive(errno);
    for (qsizetype done = 0; done < lines.size();) {
        const ssize_t n = ::write(fd, lines.constData() + done, size_t(lines.size() - done));
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0) {
            const int error = n < 0 ? errno : ENOSPC;
            ::close(fd);
            return cantGive(error);
        }
        done += n;
    }
    const Outcome<StartedReader> reader = startReader(fd, QStringLiteral("a queued mail's header"), limits);
    ::close(fd);  // the reader holds its own descriptor of it
    return readerAnswer(reader, lines.size(), limits);
}

Outcome<void> copyMessageFile(const QString& path, const QString& target, qint64 most)
{
    Outcome<std::unique_ptr<QFile>> file = openMessageFile(path);
    if (!file)
        return file.failure();
    const auto notCopied = [&](const QString& why) {
        return Failure::of(Fault::File,
                           QStringLiteral("The message %1 can't be copied to %2: %3").arg(path, target, why));
    };
    // Its size as it was opened: what is written to it meanwhile is not copied.
    const qint64 size = (*file)->size();
    durable::Writer out(target);
    if (auto opened = out.open(); !opened)
        return notCopied(opened.error());
    QByteArray piece(qsizetype(1) << 18, Qt::Uninitialized);
    for (qint64 left = size > most ? std::min(most, kMimeHeadBytes) : size; left > 0;) {
        const qint64 got = (*file)->read(piece.data(), std::min<qint64>(piece.size(), left));
        if (got < 0)
            return Failure::of(Fault::File,
                               QStringLiteral("The message %1 can't be read: %2").arg(path, (*file)->errorString()));
        if (got == 0)
            break;  // shorter than it was: what there is
        if (auto written = out.write(piece.constData(), got); !written)
            return notCopied(written.error());
        left -= got;
    }
    if (auto placed = out.placeScratch(); !placed)
        return notCopied(placed.error());
    if (size > most)
        return overSize(size, most);
    return {};
}

Outcome<qint64> decodeMimeAttachment(const QString& path, const MimeAttachment& attachment, const MimeDataSink& sink)
{
    if (attachment.place.offset < 0 || attachment.place.length <= 0)
        return attachment.size == 0 ? Outcome<qint64>(qint64(0))
                                    : Outcome<qint64>(Failure::of(
                                        Fault::Mail, QStringLiteral("The attachment's content was not found")));
    Outcome<std::unique_ptr<QFile>> file = openMessageFile(path);
    if (!file)
        return file.failure();
    // A place past the file's end would have the decoder wait for bytes that never come.
    if (const qint64 size = (*file)->size();
        attachment.place.offset > size || attachment.place.length > size - attachment.place.offset)
        return Failure::of(Fault::Mail, QStringLiteral("The attachment's place (%1 bytes from %2) is outside the "
                                                       "message's %3 bytes")
                                            .arg(attachment.place.length)
                                            .arg(attachment.place.offset)
                                            .arg(size));
    auto input = std::make_shared<RegularFileInput>(path, std::move(*file));
    SinkStream out(&sink);
    try {
        vmime::utility::seekableInputStreamRegionAdapter region(input, size_t(attachment.place.offset),
                                                                size_t(attachment.place.length));
        // Only base64 and quoted-printable are decoded; any other content (7bit, 8bit, binary, and
        // what is opaque: an encoding RFC 2045 does not define) goes as its bytes stand.
        const QByteArray encoding = attachment.place.encoding.trimmed().toLower();
        if (encoding == "base64")
            vmime::utility::encoder::b64Encoder().decode(region, out);
        else if (encoding == "quoted-printable")
            vmime::utility::encoder::qpEncoder().decode(region, out);
        else
            vmime::utility::bufferedStreamCopy(region, out);
    } catch (const vmime::exception& e) {
        return Failure::of(Fault::Mail, QStringLiteral("The attachment can't be decoded: %1").arg(e.what()));
    }
    out.finish();
    if (out.failure())
        return *out.failure();
    if (const std::optional<Failure> failed = input->failure())
        return *failed;
    return out.written();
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
    return std::shared_ptr<vmime::contentHandler>(std::make_shared<vmime::streamContentHandler>(
        std::make_shared<RegularFileInput>(a.path, std::move(file)), size));
}

// A recipient's mailbox: "Name <address>", or the bare address when it has no display name (none,
// or its own address again, as a copy address a caller knows only by its address has).
Outcome<std::shared_ptr<vmime::mailbox>> mailboxOf(const MailRecipient& r)
{
    const QString bare = wireAddress(r.address);
    if (bare.isEmpty())
        return Failure::of(Fault::Mail, QStringLiteral("\"%1\" is not a mail address").arg(headerSafe(r.address)));
    const vmime::emailAddress address(toUtf8(bare));
    if (r.name.trimmed().isEmpty() || wireAddress(r.name).compare(bare, Qt::CaseInsensitive) == 0)
        return std::make_shared<vmime::mailbox>(address);
    return std::make_shared<vmime::mailbox>(utf8Text(r.name), address);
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

QList<QByteArray> ownHeaderFields()
{
    return {kMailRefusedHeader, kMailPutOffHeader, kMailPutOffSinceHeader, kMailReferenceHeader};
}

QStringList putOffAddresses(const QByteArray& head)
{
    QStringList addresses;
    for (const QByteArray& line : headerFieldValues(head, kMailPutOffHeader)) {
        const qsizetype close = line.indexOf('>');
        const QString address =
            line.startsWith('<') && close > 0 ? wireAddress(QString::fromUtf8(line.mid(1, close - 1))) : QString();
        if (!address.isEmpty() && !addresses.contains(address, Qt::CaseInsensitive))
            addresses << address;
    }
    return addresses;
}

}  // namespace tavro::platform
