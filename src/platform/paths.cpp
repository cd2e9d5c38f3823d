#include "platform/paths.h"

#include "platform/logger.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRandomGenerator>
#include <QStandardPaths>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstring>
#include <endian.h>
#include <grp.h>
#include <linux/posix_acl.h>
#include <linux/posix_acl_xattr.h>
#include <mutex>
#include <optional>
#include <pwd.h>
#include <sys/stat.h>
#include <sys/xattr.h>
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
            return Failure::of(Fault::File, QStringLiteral("can't look at ") + typedWord(level) + QStringLiteral(": ")
                                                + lookupErrorText(errno));
        }
        if (S_ISLNK(st.st_mode))
            return Failure::of(Fault::Refused, QStringLiteral("the folder ") + typedWord(folder)
                                                   + QStringLiteral(" is refused: ") + typedWord(level)
                                                   + QStringLiteral(" is a link"));
        if (!S_ISDIR(st.st_mode))
            return Failure::of(Fault::Refused, QStringLiteral("the folder ") + typedWord(folder)
                                                   + QStringLiteral(" is refused: ") + typedWord(level)
                                                   + QStringLiteral(" is not a folder"));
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

// The names and members of one group entry.
void takeEntry(GroupEntry& group, const struct group& entry, QList<QByteArray>& memberNames)
{
    group.names << QString::fromLocal8Bit(entry.gr_name);
    for (char** member = entry.gr_mem; member && *member; ++member)
        memberNames << QByteArray(*member);
}

// Every entry of the group files with the group's number (`groupadd -o` gives a number a second
// name, whose members are in the group as well): a walk of every group, one walk at a time in the
// process. Where the walk sees none (a directory service that lists no groups), the entry
// getgrgid_r finds.
Outcome<GroupEntry> systemGroupEntries(gid_t gid, QList<QByteArray>& memberNames)
{
    static std::mutex walking;
    const std::lock_guard<std::mutex> one(walking);
    GroupEntry group;
    std::vector<char> buffer(16384);
    ::setgrent();
    int rc = 0;
    for (;;) {
        struct group entry {};
        struct group* found = nullptr;
        rc = readEntry(buffer, [&](char* b, std::size_t n) { return ::getgrent_r(&entry, b, n, &found); });
        if (rc != 0 || !found)
            break;
        if (entry.gr_gid == gid)
            takeEntry(group, entry, memberNames);
    }
    ::endgrent();
    if (rc != 0 && rc != ENOENT)
        return Failure::of(Fault::File, QStringLiteral("the groups can't be read: ") + lookupErrorText(rc));
    if (!group.names.isEmpty())
        return group;
    struct group entry {};
    struct group* found = nullptr;
    rc = readEntry(buffer, [&](char* b, std::size_t n) { return ::getgrgid_r(gid, &entry, b, n, &found); });
    if (rc != 0 || !found)
        return Failure::of(Fault::NotFound, QStringLiteral("the group %1 can't be looked up").arg(gid));
    takeEntry(group, entry, memberNames);
    return group;
}

Outcome<GroupEntry> systemGroup(gid_t gid)
{
    QList<QByteArray> memberNames;
    Outcome<GroupEntry> group = systemGroupEntries(gid, memberNames);
    if (!group)
        return group;
    for (const QByteArray& name : memberNames) {
        const Outcome<uid_t> account = systemAccountNamed(name.constData());
        if (!account)
            return account.failure();
        group->members << *account;
    }
    Outcome<QList<uid_t>> primary = systemPrimaryMembers(gid);
    if (!primary)
        return primary.failure();
    group->primaryOf = std::move(*primary);
    return group;
}

// Why another account could replace a level, and the command that mends it (empty: none does).
struct Refusal {
    QString why;
    QStringList mend;  // the command's words
};

// What a refusal is of: a folder, or a file the server takes settings or programs from.
enum class Kind { Folder, File };

Failure refusedPath(Kind kind, const QString& path, const QString& why)
{
    return Failure::of(Fault::Refused,
                       (kind == Kind::Folder ? QStringLiteral("the folder ") : QStringLiteral("the file "))
                           + typedWord(path) + QStringLiteral(" is refused: ") + why);
}

// Every level at fault, each said once: what is wrong with each, then the commands that mend them
// (last, so each runs as printed).
Failure refusedPath(Kind kind, const QString& path, const QList<Refusal>& refusals)
{
    QStringList whys;
    QStringList mends;
    for (const Refusal& refusal : refusals) {
        if (!whys.contains(refusal.why))
            whys << refusal.why;
        if (!refusal.mend.isEmpty() && !mends.contains(typedCommand(refusal.mend)))
            mends << typedCommand(refusal.mend);
    }
    QString text = whys.join(QStringLiteral("; "));
    if (mends.size() == 1)
        text += QStringLiteral("; the command that mends it: ") + mends.first();
    else if (!mends.isEmpty())
        text += QStringLiteral("; the commands that mend them: ") + mends.join(QStringLiteral(", "));
    return refusedPath(kind, path, text);
}

// What a POSIX access ACL adds to the mode bits. With one, the mode's group bits are its mask,
// which caps the owning group's entry and every named one: a named user or group may write though
// the mode shows no such write.
struct AccessAcl {
    bool groupWrites = false;  // the owning group's entry, within the mask
    QList<std::pair<bool, uint32_t>> namedWriters;  // (a group?, its number): named entries that may write
};

// The access ACL of the path (a link not followed); nothing when it has none or the file system
// keeps none. A list that can't be read is a failure.
Outcome<std::optional<AccessAcl>> accessAcl(const QString& path)
{
    std::vector<char> bytes(4096);
    const QByteArray name = QFile::encodeName(path);
    ssize_t n = -1;
    while ((n = ::lgetxattr(name.constData(), "system.posix_acl_access", bytes.data(), bytes.size())) < 0
           && errno == ERANGE && bytes.size() < (std::size_t(1) << 20))
        bytes.resize(bytes.size() * 4);
    if (n < 0 && (errno == ENODATA || errno == ENOTSUP || errno == ENOENT))
        return std::optional<AccessAcl>();
    posix_acl_xattr_header header{};
    const std::size_t entrySize = sizeof(posix_acl_xattr_entry);
    if (n < 0 || std::size_t(n) < sizeof header || (std::size_t(n) - sizeof header) % entrySize != 0
        || (std::memcpy(&header, bytes.data(), sizeof header), le32toh(header.a_version) != POSIX_ACL_XATTR_VERSION))
        return Failure::of(Fault::File, QStringLiteral("the ACL of ") + typedWord(path)
                                            + QStringLiteral(" can't be read")
                                            + (n < 0 ? QStringLiteral(": ") + lookupErrorText(errno) : QString()));
    AccessAcl acl;
    bool maskWrites = true;  // no mask: no named entries either
    for (std::size_t at = sizeof header; at < std::size_t(n); at += entrySize) {
        posix_acl_xattr_entry entry{};
        std::memcpy(&entry, bytes.data() + at, entrySize);
        const bool writes = (le16toh(entry.e_perm) & ACL_WRITE) != 0;
        switch (le16toh(entry.e_tag)) {
        case ACL_GROUP_OBJ:
            acl.groupWrites = writes;
            break;
        case ACL_MASK:
            maskWrites = writes;
            break;
        case ACL_USER:
        case ACL_GROUP:
            if (writes)
                acl.namedWriters << std::pair{le16toh(entry.e_tag) == ACL_GROUP, le32toh(entry.e_id)};
            break;
        default:
            break;
        }
    }
    acl.groupWrites = acl.groupWrites && maskWrites;
    if (!maskWrites)
        acl.namedWriters.clear();
    return std::optional<AccessAcl>(std::move(acl));
}

// An ACL entry as setfacl names it ("u:ann", "g:staff"), by number where the books have no name.
QString aclEntryName(bool group, uint32_t id)
{
    const AccountBooks& books = installedBooks();
    if (group) {
        const Outcome<GroupEntry> entry = books.group ? books.group(id) : systemGroup(id);
        return QStringLiteral("g:") + (entry && !entry->names.isEmpty() ? entry->names.first() : QString::number(id));
    }
    const Outcome<AccountEntry> account = books.account ? books.account(id) : systemAccount(id);
    return QStringLiteral("u:") + (account ? account->name : QString::number(id));
}

// The refusal of a file or folder whose ACL lets another account write it: a named entry other
// than the owner's, root's or a group that is the owner's alone. `changes`: what such a write
// does ("write it", "write in it"); the mend takes the entry away (-x), or every named one (-b).
std::optional<Refusal> aclRefusal(const QString& path, const std::optional<AccessAcl>& acl, uid_t owner,
                                  const QString& opening, const QString& changes)
{
    if (!acl)
        return std::nullopt;
    QStringList entries;
    for (const auto& [group, id] : acl->namedWriters) {
        if (group ? !groupIsOwnersAlone(id, owner) : (id != owner && id != 0))
            entries << aclEntryName(group, id);
    }
    if (entries.isEmpty())
        return std::nullopt;
    return Refusal{opening + QStringLiteral(" lets ") + entries.join(QStringLiteral(", ")) + QLatin1Char(' ') + changes
                       + QStringLiteral(" by its ACL)"),
                   entries.size() == 1
                       ? QStringList({QStringLiteral("setfacl"), QStringLiteral("-x"), entries.first(), path})
                       : QStringList({QStringLiteral("setfacl"), QStringLiteral("-b"), path})};
}

// Why another account could put something else in the level's place, if it could: the folder
// that holds it belongs to another account (root aside); or every account may write in it and it
// is not sticky (as /tmp is) with the level this account's or root's; or its group may write in it
// and that group holds other accounts than its owner.
std::optional<Refusal> levelRefusal(const QString& level, const QString& holderPath, const struct stat& holder,
                                    const struct stat& st)
{
    const uid_t me = ::geteuid();
    const QString replaceable = QStringLiteral("another account can replace ") + typedWord(level);
    if (holder.st_uid != me && holder.st_uid != 0)
        return Refusal{replaceable + QStringLiteral(" (the folder holding it, ") + typedWord(holderPath)
                           + QStringLiteral(", belongs to another account)"),
                       {}};
    const bool levelTrusted = st.st_uid == me || st.st_uid == 0;
    if ((holder.st_mode & S_ISVTX) != 0 && levelTrusted)
        return std::nullopt;
    const Outcome<std::optional<AccessAcl>> acl = accessAcl(holderPath);
    if (!acl)
        return Refusal{replaceable + QStringLiteral(" (") + acl.error() + QLatin1Char(')'), {}};
    const bool othersWrite = (holder.st_mode & S_IWOTH) != 0;
    const bool groupWrite = (*acl ? (*acl)->groupWrites : (holder.st_mode & S_IWGRP) != 0)
                            && !groupIsOwnersAlone(holder.st_gid, holder.st_uid);
    if (!othersWrite && !groupWrite)
        return aclRefusal(holderPath, *acl, holder.st_uid,
                          replaceable + QStringLiteral(" (the folder holding it, ") + typedWord(holderPath),
                          QStringLiteral("write in it"));
    const QString whose = othersWrite ? QStringLiteral("every account's writes")
                                      : QStringLiteral("the writes of its group, which holds other accounts than its "
                                                       "owner");
    const QString bits =
        QString(groupWrite ? QStringLiteral("g") : QString()) + (othersWrite ? QStringLiteral("o") : QString());
    return Refusal{replaceable + QStringLiteral(" (the folder holding it, ") + typedWord(holderPath)
                       + QStringLiteral(", is open to ") + whose + QLatin1Char(')'),
                   QStringList({QStringLiteral("chmod"), bits + QStringLiteral("-w"), holderPath})};
}

// Where a walk of the levels ended: the last level looked at (by its real path: the links on the
// way followed), and the levels refused: every one at fault up to the first that no change of a
// mode mends (past it, what the path leads to is not known).
struct WalkEnd {
    QString real = QStringLiteral("/");
    struct stat last {};
    QList<Refusal> refused;
};

// As many links as the kernel follows in one path.
constexpr int kMostLinks = 40;

// The parts of a path as the kernel takes them one by one: a relative path's after the working
// folder's. "." and ".." are kept: ".." is the folder above the real folder reached so far.
QStringList partsOf(const QString& path)
{
    const QString absolute = path.startsWith(QLatin1Char('/')) ? path : QDir::currentPath() + QLatin1Char('/') + path;
    return absolute.split(QLatin1Char('/'), Qt::SkipEmptyParts);
}

// The link's text, empty when it can't be read.
QString linkText(const QString& level)
{
    std::vector<char> buffer(PATH_MAX + 1);
    const ssize_t n = ::readlink(QFile::encodeName(level).constData(), buffer.data(), buffer.size());
    return n > 0 && std::size_t(n) < buffer.size() ? QFile::decodeName(QByteArray(buffer.data(), int(n))) : QString();
}

// A link on the way is followed when it can't lead elsewhere than its maker meant: it is root's
// or this account's, the folder holding it lets no other account replace it, and it is not the
// last level (what is made, opened or written there is never reached through a link). Then what
// it leads to goes before the parts still to walk (from "/" for an absolute link); otherwise the
// refusal, saying what to change.
std::optional<Refusal> followLink(const QString& level, WalkEnd& end, const struct stat& st, QStringList& pending,
                                  int& links)
{
    const QString target = linkText(level);
    const QString leadsTo = QStringLiteral(" (it leads to ") + typedWord(target) + QLatin1Char(')');
    if (pending.isEmpty())
        return Refusal{typedWord(level) + QStringLiteral(" is a link") + leadsTo
                           + QStringLiteral(": give the real path, or put what it leads to in its place"),
                       {}};
    if (st.st_uid != ::geteuid() && st.st_uid != 0)
        return Refusal{typedWord(level) + QStringLiteral(" is a link of another account") + leadsTo
                           + QStringLiteral(": give the real path, or have the link made by this account or root"),
                       {}};
    if (std::optional<Refusal> replaceable = levelRefusal(level, end.real, end.last, st))
        return replaceable;
    if (target.isEmpty() || ++links > kMostLinks)
        return Refusal{typedWord(level) + QStringLiteral(" is a link that can't be followed") + leadsTo
                           + QStringLiteral(": give the real path"),
                       {}};
    pending = target.split(QLatin1Char('/'), Qt::SkipEmptyParts) + pending;
    if (target.startsWith(QLatin1Char('/'))) {
        end.real = QStringLiteral("/");
        if (::lstat("/", &end.last) != 0)
            return Refusal{QStringLiteral("/ can't be looked at"), {}};
    }
    return std::nullopt;
}

// Whether the file, the last level of a file's walk, is one no other account can change: a
// regular file of this account or root, closed to others' writes and to its group's unless that
// group is its owner's alone.
std::optional<Refusal> fileRefusal(const QString& file, const struct stat& st)
{
    if (!S_ISREG(st.st_mode))
        return Refusal{typedWord(file) + QStringLiteral(" is not a regular file"), {}};
    if (st.st_uid != ::geteuid() && st.st_uid != 0)
        return Refusal{typedWord(file)
                           + QStringLiteral(" belongs to another account: put a file of this account's in its place"),
                       {}};
    const Outcome<std::optional<AccessAcl>> acl = accessAcl(file);
    if (!acl)
        return Refusal{acl.error(), {}};
    const bool othersWrite = (st.st_mode & S_IWOTH) != 0;
    const bool groupWrite =
        (*acl ? (*acl)->groupWrites : (st.st_mode & S_IWGRP) != 0) && !groupIsOwnersAlone(st.st_gid, st.st_uid);
    if (!othersWrite && !groupWrite)
        return aclRefusal(file, *acl, st.st_uid,
                          QStringLiteral("another account can change ") + typedWord(file) + QStringLiteral(" (it"),
                          QStringLiteral("write it"));
    const QString bits =
        QString(groupWrite ? QStringLiteral("g") : QString()) + (othersWrite ? QStringLiteral("o") : QString());
    return Refusal{QStringLiteral("another account can change ") + typedWord(file) + QStringLiteral(" (it is open to ")
                       + (othersWrite ? QStringLiteral("every account's writes)")
                                      : QStringLiteral("the writes of its group, which holds other accounts than its "
                                                       "owner)")),
                   QStringList({QStringLiteral("chmod"), bits + QStringLiteral("-w"), file})};
}

// One level of a walk, there and looked at: a followed link, or the next real level.
struct Step {
    bool followed = false;
    std::optional<Refusal> refused;
    std::optional<Refusal> alsoRefused;  // the level's own refusal, where the file is refused too
};

Outcome<Step> stepInto(const QString& path, Kind kind, WalkEnd& end, const QString& level, const struct stat& st,
                       QStringList& pending, int& links)
{
    Step step;
    if (S_ISLNK(st.st_mode)) {
        step.refused = followLink(level, end, st, pending, links);
        step.followed = !step.refused;
        return step;
    }
    if (kind == Kind::File && pending.isEmpty()) {
        step.refused = levelRefusal(level, end.real, end.last, st);
        if (!step.refused || !step.refused->mend.isEmpty()) {
            if (std::optional<Refusal> file = fileRefusal(level, st)) {
                step.alsoRefused = step.refused;
                step.refused = file;
            }
        }
        return step;
    }
    if (!S_ISDIR(st.st_mode))
        return refusedPath(kind, path, typedWord(level) + QStringLiteral(" is not a folder"));
    step.refused = levelRefusal(level, end.real, end.last, st);
    return step;
}

// Walks the path's levels from the first below "/" as the kernel does: each must be a folder (the
// last a regular file, for a file) that no other account can replace (levelRefusal), a link
// above the last level followed when no other account could have made or can change it
// (followLink). `make`: a missing level is made, mode 0700; otherwise the walk ends at the first
// missing one, well when its name can't be taken by another account first.
Outcome<WalkEnd> walkLevels(const QString& path, Kind kind, bool make)
{
    WalkEnd end;
    if (::lstat("/", &end.last) != 0)
        return Failure::of(Fault::File, QStringLiteral("can't look at /: ") + lookupErrorText(errno));
    QStringList pending = partsOf(path);
    int links = 0;
    while (!pending.isEmpty()) {
        const QString part = pending.takeFirst();
        if (part == QLatin1String("."))
            continue;
        const QString level = part == QLatin1String("..") ? QFileInfo(end.real).path() : joinPath(end.real, part);
        const QByteArray name = QFile::encodeName(level);
        if (make && part != QLatin1String("..") && ::mkdir(name.constData(), 0700) != 0 && errno != EEXIST)
            return Failure::of(Fault::File, QStringLiteral("can't make ") + typedWord(level) + QStringLiteral(": ")
                                                + lookupErrorText(errno));
        struct stat st {};
        if (::lstat(name.constData(), &st) != 0) {
            if (errno == ENOENT && !make) {
                // A level still to be made: it would be this account's, if no other can take its name first.
                st.st_uid = ::geteuid();
                if (std::optional<Refusal> refused = levelRefusal(level, end.real, end.last, st))
                    end.refused << *refused;
                return end;
            }
            return Failure::of(Fault::File, QStringLiteral("can't look at ") + typedWord(level) + QStringLiteral(": ")
                                                + lookupErrorText(errno));
        }
        if (part == QLatin1String("..")) {
            end.real = level;  // a folder the walk has taken already
            end.last = st;
            continue;
        }
        const Outcome<Step> step = stepInto(path, kind, end, level, st, pending, links);
        if (!step)
            return step.failure();
        if (step->alsoRefused)
            end.refused << *step->alsoRefused;
        if (step->refused) {
            end.refused << *step->refused;
            // A level a change of mode mends is walked on, so one message names every such level.
            if (step->refused->mend.isEmpty() || S_ISLNK(st.st_mode) || pending.isEmpty())
                return end;
        }
        if (step->followed)
            continue;
        end.real = level;
        end.last = st;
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
    if (!entry || entry->names.isEmpty() || entry->primaryOf.isEmpty())
        return false;
    // Every entry of the number bears the owner's name: a second name (`groupadd -o`) is another group.
    if (std::any_of(entry->names.cbegin(), entry->names.cend(),
                    [&](const QString& name) { return name != account->name; }))
        return false;
    const auto onlyOwner = [owner](const QList<uid_t>& accounts) {
        return std::all_of(accounts.cbegin(), accounts.cend(), [owner](uid_t uid) { return uid == owner; });
    };
    return onlyOwner(entry->members) && onlyOwner(entry->primaryOf);
}

Outcome<void> refuseReplaceable(const QString& folder)
{
    const Outcome<WalkEnd> walked = walkLevels(folder, Kind::Folder, false);
    if (!walked)
        return walked.failure();
    if (!walked->refused.isEmpty())
        return refusedPath(Kind::Folder, folder, walked->refused);
    return {};
}

QString mendingCommand(const QString& folder)
{
    const Outcome<WalkEnd> walked = walkLevels(folder, Kind::Folder, false);
    if (!walked || walked->refused.isEmpty() || walked->refused.first().mend.isEmpty())
        return QString();
    const QString typed = typedCommand(walked->refused.first().mend);
    return typed.mid(1, typed.size() - 2);  // the command without its backquotes
}

Outcome<void> refuseForeignFile(const QString& file)
{
    const Outcome<WalkEnd> walked = walkLevels(file, Kind::File, false);
    if (!walked)
        return walked.failure();
    if (!walked->refused.isEmpty())
        return refusedPath(Kind::File, file, walked->refused);
    return {};
}

Outcome<void> ownFolder(const QString& folder)
{
    const QStringList levels = levelsOf(folder);
    if (levels.isEmpty())
        return Failure::of(Fault::Refused, QStringLiteral("the root folder can't be a working folder"));
    const Outcome<WalkEnd> walked = walkLevels(folder, Kind::Folder, true);
    if (!walked)
        return walked.failure();
    if (!walked->refused.isEmpty())
        return refusedPath(Kind::Folder, folder, walked->refused);
    const struct stat& last = walked->last;
    if (walked->real == QLatin1String("/") || last.st_uid != ::geteuid())
        return refusedPath(Kind::Folder, folder, QStringLiteral("it belongs to another account"));
    if ((last.st_mode & 0077) != 0 && ::chmod(QFile::encodeName(walked->real).constData(), 0700) != 0)
        return Failure::of(Fault::File, QStringLiteral("can't close ") + typedWord(walked->real)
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
        return Failure::of(
            Fault::File,
            QStringLiteral("The folder ") + typedWord(level) + QStringLiteral(" can't be made: ")
                + (made == EEXIST ? QStringLiteral("something else stands at its name") : lookupErrorText(made)));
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
            return Failure::of(
                Fault::File,
                QStringLiteral("The folder %1 can't be made: %2").arg(typedWord(folder), lookupErrorText(errno)));
    }
    return Failure::of(Fault::File, QStringLiteral("No fresh folder could be made in ") + typedWord(root));
}

QString joinPath(const QString& folder, const QString& name)
{
    if (folder.isEmpty() || folder.endsWith(QLatin1Char('/')))
        return folder + name;
    return folder + QLatin1Char('/') + name;
}

}  // namespace tavro::platform
