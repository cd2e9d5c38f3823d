#include "platform/maildir.h"

#include "platform/claimant.h"
#include "platform/clock.h"
#include "platform/durablefile.h"
#include "platform/faultpoints.h"
#include "platform/logger.h"
#include "platform/mimemessage.h"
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

namespace tavro::platform {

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
        return Failure::of(Fault::Refused,
                           QStringLiteral("The message store %1 can't be opened or made").arg(typedWord(m_root)));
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
        return Failure::of(Fault::Mail, QStringLiteral("%1 is not a usable folder name").arg(typedWord(folder)));
    const QString dir = m_root + QStringLiteral("/.") + folder;
    // The marker is made in place (never through a link), not written whole: it is empty, and a
    // temporary file beside it would outlive a run ended at its rename.
    const Outcome<int> marker =
        makeMaildirDirs(dir) ? durable::openKept(dir + QStringLiteral("/maildirfolder"), durable::Sharing::Account)
                             : Failure::of(Fault::Mail, QStringLiteral("no subfolders"));
    if (!marker)
        return Failure::of(Fault::Mail, QStringLiteral("The folder %1 can't be made").arg(typedWord(folder)));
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
    return Failure::of(Fault::Mail,
                       QStringLiteral("The message can't be stored in %1: %2").arg(typedWord(folder), why.text));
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

// The message file, read from where it stands piece by piece as far as `size` (its size when it
// was opened: what is written to it meanwhile is not copied, and one that grew shorter is not
// taken for the message), with `prefix` (header lines) before it and without the header lines of
// the `dropped` fields.
MimeProducer fileWithHeaderLines(QFile& file, qint64 size, const QByteArray& prefix, const QList<QByteArray>& dropped)
{
    return [&file, size, prefix, dropped](const MimeDataSink& sink) -> Outcome<void> {
        const auto unreadable = [&file](const QString& why) {
            return Failure::of(Fault::Mail, QStringLiteral("The message can't be read: %1").arg(why));
        };
        QByteArray start = prefix;
        if (!dropped.isEmpty()) {
            const QByteArray head = readMimeHead(file).left(qsizetype(size));
            if (!file.seek(head.size()))
                return unreadable(file.errorString());
            start += withoutHeaderFields(head, dropped);
        }
        if (auto taken = start.isEmpty() ? Outcome<void>() : sink(start.constData(), start.size()); !taken)
            return taken;
        constexpr qint64 kPiece = qint64(1) << 18;
        for (qint64 left = size - file.pos(); left > 0;) {
            const QByteArray piece = file.read(std::min(kPiece, left));
            if (file.error() != QFileDevice::NoError)
                return unreadable(file.errorString());
            if (piece.isEmpty())
                return unreadable(QStringLiteral("it grew shorter while it was copied"));
            if (auto taken = sink(piece.constData(), piece.size()); !taken)
                return taken;
            left -= piece.size();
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
        return Failure::of(Fault::NotFound, QStringLiteral("The message is no longer in %1").arg(typedWord(folder)));
    return copyFile(path, target);
}

Outcome<void> Maildir::move(const QString& folder, const QString& id, const QString& target)
{
    const QString path = messagePath(folder, id);
    if (path.isEmpty())
        return Failure::of(Fault::NotFound, QStringLiteral("The message is no longer in %1").arg(typedWord(folder)));
    return moveClaimed(path, id, target);
}

namespace {

// Opens a message file as a regular file (never through a link); its delivery time.
Outcome<QDateTime> openStoredMessage(QFile& file)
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
    const Outcome<QDateTime> delivered = openStoredMessage(file);
    if (!delivered)
        return delivered.failure();
    return addMessageFrom(target, fileWithHeaderLines(file, file.size(), prefix, dropped), *delivered);
}

Outcome<void> Maildir::rewriteClaimed(const QString& claimedPath, const QByteArray& prefix,
                                      const QList<QByteArray>& dropped)
{
    if (const int error = passingFault(PassingFault::MailRewrite))
        return Failure::of(Fault::File, QStringLiteral("The message %1 can't be written anew: %2")
                                            .arg(typedWord(claimedPath), QString::fromLocal8Bit(std::strerror(error))));
    QFile file(claimedPath);
    const Outcome<QDateTime> delivered = openStoredMessage(file);
    if (!delivered)
        return delivered.failure();
    // Staged in the folder's tmp/ (the claim is in its cur/), then renamed over the claim.
    const QString folder = QFileInfo(QFileInfo(claimedPath).absolutePath()).absolutePath();
    const QString staged = folder + QStringLiteral("/tmp/") + uniqueName();
    const qint64 size = file.size();  // as it was opened
    if (auto written = stageProduced(folder, staged, fileWithHeaderLines(file, size, prefix, dropped)); !written)
        return written.failure();
    if (auto placed = deliverStaged(staged, claimedPath, *delivered); !placed)
        return notStored(folder, staged, placed.failure());
    return {};
}

Outcome<void> Maildir::remove(const QString& folder, const QString& id)
{
    const QString path = messagePath(folder, id);
    if (path.isEmpty())
        return Failure::of(Fault::NotFound, QStringLiteral("The message is no longer in %1").arg(typedWord(folder)));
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
        return Failure::of(Fault::NotFound, QStringLiteral("The message is no longer in %1").arg(typedWord(folder)));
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
        return Failure::of(Fault::Mail, QStringLiteral("%1 is not a claimed message").arg(typedWord(claimedPath)));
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
        return Failure::of(Fault::NotFound, QStringLiteral("The folder %1 does not exist").arg(typedWord(folder)));
    if (auto renamed = durable::rename(claimedPath, dir + QStringLiteral("/new/") + id); !renamed)
        return Failure::of(
            Fault::Mail,
            QStringLiteral("The message can't be put back in %1: %2").arg(typedWord(folder), renamed.error()));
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

}  // namespace tavro::platform
