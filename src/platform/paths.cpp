#include "platform/paths.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QRandomGenerator>
#include <QRegularExpression>
#include <QStandardPaths>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <grp.h>
#include <mutex>
#include <optional>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace tavro::platform {

QString userConfigFolder()
{
    return joinPath(QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation), kApplicationName);
}

QString userDataFolder()
{
    return joinPath(QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation), kApplicationName);
}

QString defaultWorkFolder() { return joinPath(userDataFolder(), QStringLiteral("Temp/")); }

namespace {

QString lookupErrorText(int err) { return QString::fromLocal8Bit(std::strerror(err)); }

// The absolute path's levels, from the first below "/" to the folder itself.
QStringList levelsOf(const QString& folder)
{
    const QString clean = QDir::cleanPath(QDir(folder).absolutePath());
    QStringList levels;
    QString path;
    for (const QString& part : clean.split(QLatin1Char('/'), Qt::SkipEmptyParts)) {
        path += QLatin1Char('/') + part;
        levels << path;
    }
    return levels;
}

}  // namespace

Outcome<void> refuseLinks(const QString& folder)
{
    for (const QString& level : levelsOf(folder)) {
        struct stat st {};
        if (::lstat(QFile::encodeName(level).constData(), &st) != 0) {
            if (errno == ENOENT)
                return {};
            return Failure::of(Fault::File, QStringLiteral("can't look at ") + level + QStringLiteral(": ")
                                                + lookupErrorText(errno));
        }
        if (S_ISLNK(st.st_mode))
            return Failure::of(Fault::Refused, QStringLiteral("the folder ") + folder + QStringLiteral(" is refused: ")
                                                   + level + QStringLiteral(" is a link"));
        if (!S_ISDIR(st.st_mode))
            return Failure::of(Fault::Refused, QStringLiteral("the folder ") + folder + QStringLiteral(" is refused: ")
                                                   + level + QStringLiteral(" is not a folder"));
    }
    return {};
}

namespace {

// The account books the folder checks read; empty members: the system's.
AccountBooks& installedBooks()
{
    static AccountBooks books;
    return books;
}

// Reads one entry of the account files through a getxxx_r call, growing the buffer while the
// entry does not fit. Answers the call's own error number (0: read, or no such entry).
template <typename Read> int readEntry(std::vector<char>& buffer, Read read)
{
    for (;;) {
        const int rc = read(buffer.data(), buffer.size());
        if (rc != ERANGE || buffer.size() >= (std::size_t(1) << 24))
            return rc;
        buffer.resize(buffer.size() * 2);
    }
}

Outcome<AccountEntry> systemAccount(uid_t uid)
{
    std::vector<char> buffer(16384);
    struct passwd entry {};
    struct passwd* found = nullptr;
    const int rc = readEntry(buffer, [&](char* b, std::size_t n) { return ::getpwuid_r(uid, &entry, b, n, &found); });
    if (rc != 0 || !found)
        return Failure::of(Fault::NotFound, QStringLiteral("the account %1 can't be looked up: %2")
                                                .arg(uid)
                                                .arg(rc != 0 ? lookupErrorText(rc) : QStringLiteral("no entry")));
    return AccountEntry{QString::fromLocal8Bit(entry.pw_name), entry.pw_gid};
}

Outcome<uid_t> systemAccountNamed(const char* name)
{
    std::vector<char> buffer(16384);
    struct passwd entry {};
    struct passwd* found = nullptr;
    const int rc = readEntry(buffer, [&](char* b, std::size_t n) { return ::getpwnam_r(name, &entry, b, n, &found); });
    if (rc != 0 || !found)
        return Failure::of(Fault::NotFound,
                           QStringLiteral("the account %1 can't be looked up").arg(QString::fromLocal8Bit(name)));
    return entry.pw_uid;
}

// The accounts whose primary group is `group`: a walk of every account, one walk at a time in the
// process (the walk's position is the C library's own).
Outcome<QList<uid_t>> systemPrimaryMembers(gid_t group)
{
    static std::mutex walking;
    const std::lock_guard<std::mutex> one(walking);
    QList<uid_t> accounts;
    std::vector<char> buffer(16384);
    ::setpwent();
    int rc = 0;
    for (;;) {
        struct passwd entry {};
        struct passwd* found = nullptr;
        rc = readEntry(buffer, [&](char* b, std::size_t n) { return ::getpwent_r(&entry, b, n, &found); });
        if (rc != 0 || !found)
            break;
        if (entry.pw_gid == group)
            accounts << entry.pw_uid;
    }
    ::endpwent();
    if (rc != 0 && rc != ENOENT)
        return Failure::of(Fault::File, QStringLiteral("the accounts can't be read: ") + lookupErrorText(rc));
    return accounts;
}

Outcome<GroupEntry> systemGroup(gid_t gid)
{
    std::vector<char> buffer(16384);
    struct group entry {};
    struct group* found = nullptr;
    const int rc = readEntry(buffer, [&](char* b, std::size_t n) { return ::getgrgid_r(gid, &entry, b, n, &found); });
    if (rc != 0 || !found)
        return Failure::of(Fault::NotFound, QStringLiteral("the group %1 can't be looked up").arg(gid));
    GroupEntry group;
    group.name = QString::fromLocal8Bit(entry.gr_name);
    for (char** member = entry.gr_mem; member && *member; ++member) {
        const Outcome<uid_t> account = systemAccountNamed(*member);
        if (!account)
            return account.failure();
        group.members << *account;
    }
    Outcome<QList<uid_t>> primary = systemPrimaryMembers(gid);
    if (!primary)
        return primary.failure();
    group.primaryOf = std::move(*primary);
    return group;
}

// A path as one word of a shell command line: quoted when it holds anything but plain characters.
QString shellWord(const QString& path)
{
    static const QRegularExpression plain(QStringLiteral("^[A-Za-z0-9_./+:@%,=-]+$"));
    if (plain.match(path).hasMatch())
        return path;
    QString quoted = path;
    quoted.replace(QLatin1Char('\''), QStringLiteral("'\\''"));
    return QLatin1Char('\'') + quoted + QLatin1Char('\'');
}

// Why another account could replace a level, and the command that mends it (empty: none does).
struct Refusal {
    QString why;
    QString mend;
};

Failure refusedFolder(const QString& folder, const QString& why)
{
    return Failure::of(Fault::Refused, QStringLiteral("the folder ") + folder + QStringLiteral(" is refused: ") + why);
}

Failure refusedFolder(const QString& folder, const Refusal& refusal)
{
    return refusedFolder(folder, refusal.mend.isEmpty() ? refusal.why
                                                        : refusal.why + QStringLiteral("; `") + refusal.mend
                                                              + QStringLiteral("` mends it"));
}

// Why another account could put something else in the level's place, if it could: the folder
// that holds it belongs to another account (root aside); or every account may write in it and it
// is not sticky (as /tmp is) with the level this account's or root's; or its group may write in it
// and that group holds other accounts than its owner.
std::optional<Refusal> levelRefusal(const QString& level, const QString& holderPath, const struct stat& holder,
                                    const struct stat& st)
{
    const uid_t me = ::geteuid();
    const QString replaceable = QStringLiteral("another account can replace ") + level;
    if (holder.st_uid != me && holder.st_uid != 0)
        return Refusal{replaceable + QStringLiteral(" (the folder holding it, ") + holderPath
                           + QStringLiteral(", belongs to another account)"),
                       QString()};
    const bool levelTrusted = st.st_uid == me || st.st_uid == 0;
    if ((holder.st_mode & S_ISVTX) != 0 && levelTrusted)
        return std::nullopt;
    const bool othersWrite = (holder.st_mode & S_IWOTH) != 0;
    const bool groupWrite = (holder.st_mode & S_IWGRP) != 0 && !groupIsOwnersAlone(holder.st_gid, holder.st_uid);
    if (!othersWrite && !groupWrite)
        return std::nullopt;
    const QString whose = othersWrite ? QStringLiteral("every account's writes")
                                      : QStringLiteral("the writes of its group, which holds other accounts than its "
                                                       "owner");
    const QString bits =
        QString(groupWrite ? QStringLiteral("g") : QString()) + (othersWrite ? QStringLiteral("o") : QString());
    return Refusal{replaceable + QStringLiteral(" (the folder holding it, ") + holderPath
                       + QStringLiteral(", is open to ") + whose + QLatin1Char(')'),
                   QStringLiteral("chmod ") + bits + QStringLiteral("-w ") + shellWord(holderPath)};
}

// Where a walk of the levels ended: the last level looked at, or the first refused.
struct WalkEnd {
    struct stat last {};
    std::optional<Refusal> refused;
};

// Walks the folder's levels from the first below "/": each must be a folder, never a link, that no
// other account can replace (levelRefusal). `make`: a missing level is made, mode 0700; otherwise
// the walk ends at the first missing one, well when its name can't be taken by another account
// first.
Outcome<WalkEnd> walkLevels(const QString& folder, bool make)
{
    WalkEnd end;
    if (::lstat("/", &end.last) != 0)
        return Failure::of(Fault::File, QStringLiteral("can't look at /: ") + lookupErrorText(errno));
    QString holderPath = QStringLiteral("/");
    for (const QString& level : levelsOf(folder)) {
        const QByteArray name = QFile::encodeName(level);
        if (make && ::mkdir(name.constData(), 0700) != 0 && errno != EEXIST)
            return Failure::of(Fault::File,
                               QStringLiteral("can't make ") + level + QStringLiteral(": ") + lookupErrorText(errno));
        struct stat st {};
        if (::lstat(name.constData(), &st) != 0) {
            if (errno == ENOENT && !make) {
                // A level still to be made: it would be this account's, if no other can take its name first.
                st.st_uid = ::geteuid();
                end.refused = levelRefusal(level, holderPath, end.last, st);
                return end;
            }
            return Failure::of(Fault::File, QStringLiteral("can't look at ") + level + QStringLiteral(": ")
                                                + lookupErrorText(errno));
        }
        if (S_ISLNK(st.st_mode) || !S_ISDIR(st.st_mode))
            return refusedFolder(
                folder,
                level + (S_ISLNK(st.st_mode) ? QStringLiteral(" is a link") : QStringLiteral(" is not a folder")));
        end.refused = levelRefusal(level, holderPath, end.last, st);
        if (end.refused)
            return end;
        end.last = st;
        holderPath = level;
    }
    return end;
}

}  // namespace

void setAccountBooks(AccountBooks books) { installedBooks() = std::move(books); }

bool groupIsOwnersAlone(gid_t group, uid_t owner)
{
    const AccountBooks& books = installedBooks();
    const Outcome<AccountEntry> account = books.account ? books.account(owner) : systemAccount(owner);
    if (!account || account->primaryGroup != group)
        return false;
    const Outcome<GroupEntry> entry = books.group ? books.group(group) : systemGroup(group);
    if (!entry || entry->name != account->name || entry->primaryOf.isEmpty())
        return false;
    const auto onlyOwner = [owner](const QList<uid_t>& accounts) {
        return std::all_of(accounts.cbegin(), accounts.cend(), [owner](uid_t uid) { return uid == owner; });
    };
    return onlyOwner(entry->members) && onlyOwner(entry->primaryOf);
}

Outcome<void> refuseReplaceable(const QString& folder)
{
    const Outcome<WalkEnd> walked = walkLevels(folder, false);
    if (!walked)
        return walked.failure();
    if (walked->refused)
        return refusedFolder(folder, *walked->refused);
    return {};
}

QString mendingCommand(const QString& folder)
{
    const Outcome<WalkEnd> walked = walkLevels(folder, false);
    return walked && walked->refused ? walked->refused->mend : QString();
}

Outcome<void> ownFolder(const QString& folder)
{
    const QStringList levels = levelsOf(folder);
    if (levels.isEmpty())
        return Failure::of(Fault::Refused, QStringLiteral("the root folder can't be a working folder"));
    const Outcome<WalkEnd> walked = walkLevels(folder, true);
    if (!walked)
        return walked.failure();
    if (walked->refused)
        return refusedFolder(folder, *walked->refused);
    const struct stat& last = walked->last;
    if (last.st_uid != ::geteuid())
        return refusedFolder(folder, QStringLiteral("it belongs to another account"));
    if ((last.st_mode & 0077) != 0 && ::chmod(QFile::encodeName(levels.last()).constData(), 0700) != 0)
        return Failure::of(Fault::File, QStringLiteral("can't close ") + levels.last()
                                            + QStringLiteral(" to other accounts: ") + lookupErrorText(errno));
    return {};
}

Outcome<void> makePrivatePath(const QString& folder)
{
    for (const QString& level : levelsOf(folder)) {
        const QByteArray name = QFile::encodeName(level);
        if (::mkdir(name.constData(), 0700) == 0)
            continue;
        const int made = errno;
        struct stat st {};
        if (::stat(name.constData(), &st) == 0 && S_ISDIR(st.st_mode))
            continue;  // there already (a level this account can't write in answers EACCES)
        return Failure::of(Fault::File, QStringLiteral("The folder ") + level + QStringLiteral(" can't be made: ")
                                            + (made == EEXIST ? QStringLiteral("something else stands at its name")
                                                              : lookupErrorText(made)));
    }
    return {};
}

QString privateMarksPath(const QString& kind, const QString& about)
{
    const QByteArray digest = QCryptographicHash::hash(about.toUtf8(), QCryptographicHash::Sha256).toHex().left(32);
    return joinPath(userDataFolder(), QStringLiteral("Marks/") + kind + QLatin1Char('/') + QString::fromLatin1(digest));
}

Outcome<QString> privateMarksFolder(const QString& kind, const QString& about)
{
    const QString folder = privateMarksPath(kind, about);
    if (auto own = ownFolder(folder); !own)
        return own.failure();
    return folder;
}

Outcome<QString> freshOwnFolder(const QString& root, const QString& prefix)
{
    if (auto own = ownFolder(root); !own)
        return own.failure();
    for (int attempt = 0; attempt < 8; ++attempt) {
        const QString random = QStringLiteral("%1").arg(QRandomGenerator::system()->generate64(), kFreshFolderDigits,
                                                        16, QLatin1Char('0'));
        const QString folder = joinPath(root, prefix + random);
        if (::mkdir(QFile::encodeName(folder).constData(), 0700) == 0)
            return folder + QLatin1Char('/');
        if (errno != EEXIST)
            return Failure::of(Fault::File,
                               QStringLiteral("The folder %1 can't be made: %2").arg(folder, lookupErrorText(errno)));
    }
    return Failure::of(Fault::File, QStringLiteral("No fresh folder could be made in ") + root);
}

QString joinPath(const QString& folder, const QString& name)
{
    if (folder.isEmpty() || folder.endsWith(QLatin1Char('/')))
        return folder + name;
    return folder + QLatin1Char('/') + name;
}

}  // namespace tavro::platform
