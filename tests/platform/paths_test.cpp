#include "platform/logger.h"
#include "platform/paths.h"
#include "platform/settingsfile.h"
#include "support/testsupport.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QStringList>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <gtest/gtest.h>
#include <linux/posix_acl.h>
#include <linux/posix_acl_xattr.h>
#include <optional>
#include <pwd.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <tuple>
#include <unistd.h>
#include <vector>

namespace tavro::platform {
namespace {

TEST(Paths, JoinPutsOneSlashBetween)
{
    const struct {
        const char* folder;
        const char* name;
        const char* joined;
    } cases[] = {
        {"/data", "HALDB.MDB", "/data/HALDB.MDB"},
        {"/data/", "HALDB.MDB", "/data/HALDB.MDB"},
        {"/", "x", "/x"},
        {"", "x", "x"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(joinPath(QString::fromUtf8(c.folder), QString::fromUtf8(c.name)), QString::fromUtf8(c.joined))
            << c.folder;
}

TEST(Paths, UserFoldersFollowTheStandardLocationsAndNeverTheRealHome)
{
    EXPECT_EQ(userConfigFolder(), qEnvironmentVariable("XDG_CONFIG_HOME") + QStringLiteral("/tavro"));
    EXPECT_EQ(userDataFolder(), qEnvironmentVariable("XDG_DATA_HOME") + QStringLiteral("/tavro"));
    EXPECT_EQ(SettingsFile::filePath(), userConfigFolder() + QStringLiteral("/tavro-settings.ini"));

    // The test programs run with a home of their own.
    const passwd* user = getpwuid(getuid());
    ASSERT_NE(user, nullptr);
    const QString realHome = QDir(QString::fromLocal8Bit(user->pw_dir)).canonicalPath();
    EXPECT_NE(QDir::home().canonicalPath(), realHome);
    EXPECT_FALSE(QDir(userConfigFolder()).absolutePath().startsWith(realHome + QLatin1Char('/')));
    EXPECT_FALSE(QDir(userDataFolder()).absolutePath().startsWith(realHome + QLatin1Char('/')));
}

mode_t modeOf(const QString& path)
{
    struct stat st {};
    return ::lstat(QFile::encodeName(path).constData(), &st) == 0 ? (st.st_mode & 07777) : 0;
}

// The account books the folder checks read, as a test sets them: the running account (its name
// and primary group as the system has them) and its group, which holds `others` beside it.
class FolderChecks : public ::testing::Test {
protected:
    void SetUp() override { useGroup({}); }
    void TearDown() override { setAccountBooks({}); }

    struct Group {
        QStringList names;  // each entry's name on the group's number; empty: the account's own name alone
        QList<uid_t> members;
        QList<uid_t> primaryOf;  // empty: the account alone
        bool readable = true;
        std::optional<gid_t> accountsPrimary;  // the account's primary group; none: the folders' group
    };
    void useGroup(const Group& group)
    {
        const uid_t me = ::geteuid();
        const gid_t folders = ::getegid();
        const QString myName = QStringLiteral("server-account");
        AccountBooks books;
        books.account = [=](uid_t uid) -> Outcome<AccountEntry> {
            if (uid != me)
                return Failure::of(Fault::NotFound, QStringLiteral("no such account"));
            return AccountEntry{myName, group.accountsPrimary.value_or(folders)};
        };
        books.group = [=](gid_t gid) -> Outcome<GroupEntry> {
            if (!group.readable || gid != folders)
                return Failure::of(Fault::File, QStringLiteral("the group file can't be read"));
            return GroupEntry{group.names.isEmpty() ? QStringList{myName} : group.names, group.members,
                              group.primaryOf.isEmpty() ? QList<uid_t>{me} : group.primaryOf};
        };
        setAccountBooks(std::move(books));
    }
};

// Another local account's folder, one with a link in it, or one another account could replace at
// any level (a folder of another account, or one others may write without the sticky bit, holds
// it) never becomes a working folder. The folders' group holds a second account here.
TEST_F(FolderChecks, AWorkingFolderIsTheServersOwnAndNeverALinkAtAnyLevel)
{
    useGroup({{}, {::geteuid(), ::geteuid() + 1000}, {}, true, std::nullopt});
    test::TempDir dir;
    ASSERT_TRUE(dir.write(QStringLiteral("elsewhere/keep.txt"), "theirs"));
    ASSERT_TRUE(QFile::link(dir.file(QStringLiteral("elsewhere")), dir.file(QStringLiteral("linked"))));
    ASSERT_TRUE(QDir().mkpath(dir.file(QStringLiteral("wide"))));
    ASSERT_EQ(::chmod(QFile::encodeName(dir.file(QStringLiteral("wide"))).constData(), 01777), 0);
    ASSERT_TRUE(QDir().mkpath(dir.file(QStringLiteral("theirs"))));
    const bool asRoot = ::geteuid() == 0;
    if (asRoot) {
        ASSERT_EQ(::chown(QFile::encodeName(dir.file(QStringLiteral("theirs"))).constData(), 65534, 65534), 0);
    }

    ASSERT_TRUE(QDir().mkpath(dir.file(QStringLiteral("open"))));
    ASSERT_EQ(::chmod(QFile::encodeName(dir.file(QStringLiteral("open"))).constData(), 02775), 0);
    if (asRoot) {
        ASSERT_TRUE(QDir().mkpath(dir.file(QStringLiteral("wide/theirs"))));
        ASSERT_EQ(::chown(QFile::encodeName(dir.file(QStringLiteral("wide/theirs"))).constData(), 65534, 65534), 0);
    }

    struct Case {
        const char* name;
        const char* folder;
        bool linkFree;  // refuseLinks
        bool own;  // ownFolder
    };
    // The sticky folder's own case comes last: it is closed to others then.
    std::vector<Case> cases{
        {"a new folder", "new/work", true, true},
        {"the link itself", "linked", false, false},
        {"a folder in a folder the group may write", "open/TAVRO", true, false},
        {"a folder in a sticky folder open to all", "wide/TAVRO", true, true},
    };
    if (asRoot)
        cases.push_back({"a folder in another account's folder", "wide/theirs/TAVRO", true, false});
    cases.push_back({"a folder open to others", "wide", true, true});
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const QString folder = dir.file(QString::fromUtf8(c.folder));
        EXPECT_EQ(refuseLinks(folder).ok(), c.linkFree);
        EXPECT_EQ(refuseReplaceable(folder).ok(), c.own);
        const Outcome<void> own = ownFolder(folder);
        EXPECT_EQ(own.ok(), c.own) << (own.ok() ? std::string() : own.error().toStdString());
        if (c.own)
            EXPECT_EQ(modeOf(folder), mode_t(0700));
        else
            EXPECT_EQ(own.kind(), Fault::Refused);
    }
    if (asRoot) {
        EXPECT_EQ(ownFolder(dir.file(QStringLiteral("theirs"))).kind(), Fault::Refused);
        EXPECT_EQ(modeOf(dir.file(QStringLiteral("theirs"))), mode_t(0755)) << "another's folder is left as it was";
    }
    // Nothing was made or changed through the link.
    EXPECT_EQ(QDir(dir.file(QStringLiteral("elsewhere"))).entryList(QDir::AllEntries | QDir::NoDotAndDotDot),
              QStringList{QStringLiteral("keep.txt")});

    // The default working folder is below the server's own data folder.
    EXPECT_TRUE(defaultWorkFolder().startsWith(userDataFolder() + QLatin1Char('/')));
    EXPECT_TRUE(defaultWorkFolder().endsWith(QLatin1Char('/')));
}

// The umask the installation's shared folders need (002, 007) gives the folders the server makes
// for itself no group's writes: each level it makes is 0700, and its own checks take them.
TEST_F(FolderChecks, TheFoldersTheServerMakesAreItsOwnWhateverTheUmask)
{
    test::TempDir dir;
    useGroup({{}, {::geteuid(), ::geteuid() + 1000}, {}, true, std::nullopt});  // a group shared with another
    for (const mode_t mask : {mode_t(002), mode_t(007)}) {
        SCOPED_TRACE(mask);
        const mode_t before = ::umask(mask);
        const QString base = dir.file(QStringLiteral("umask%1").arg(mask, 3, 8, QLatin1Char('0')));
        const Outcome<void> made = makePrivatePath(base + QStringLiteral("/config/tavro"));
        const Outcome<void> own = ownFolder(base + QStringLiteral("/share/tavro/Marks/Registering"));
        const Outcome<QString> fresh =
            freshOwnFolder(base + QStringLiteral("/share/tavro/Temp/TAVRO"), QStringLiteral(".REF."));
        ::umask(before);
        ASSERT_TRUE(made.ok()) << made.error().toStdString();
        ASSERT_TRUE(own.ok()) << own.error().toStdString();
        ASSERT_TRUE(fresh.ok()) << fresh.error().toStdString();
        for (const QString& level :
             {base, base + QStringLiteral("/config"), base + QStringLiteral("/config/tavro"),
              base + QStringLiteral("/share"), base + QStringLiteral("/share/tavro"),
              base + QStringLiteral("/share/tavro/Marks"), base + QStringLiteral("/share/tavro/Marks/Registering"),
              base + QStringLiteral("/share/tavro/Temp/TAVRO"), *fresh})
            EXPECT_EQ(modeOf(level), mode_t(0700)) << level.toStdString();
        EXPECT_TRUE(refuseReplaceable(*fresh).ok());
    }
}

// A level the server did not make may be open to its group's writes when that group holds no
// account but its owner's (a user-private group: named as the account, its primary group, no
// other member, no other account's primary group); anything else, or a group the account files
// can't answer for, is refused with the folder named and the command that mends it.
TEST_F(FolderChecks, AFolderOpenToItsGroupIsTakenOnlyWhenTheGroupIsTheOwnersAlone)
{
    const uid_t me = ::geteuid();
    const uid_t other = me + 1000;
    const QString my = QStringLiteral("server-account");
    test::TempDir dir;
    const QString home = dir.file(QStringLiteral("home dir"));  // a blank: the command quotes the path
    ASSERT_TRUE(QDir().mkpath(home));
    ASSERT_EQ(::chmod(QFile::encodeName(home).constData(), 02775), 0);
    const QString folder = home + QStringLiteral("/.local/share/tavro/Marks");
    struct Case {
        const char* name;
        Group group;
        bool taken;
    };
    const Case cases[] = {
        {"the owner's private group", {{}, {}, {}, true, std::nullopt}, true},
        {"the owner named as its member", {{}, {me}, {}, true, std::nullopt}, true},
        {"two entries on the number, both the owner's", {{my, my}, {me}, {}, true, std::nullopt}, true},
        {"another member", {{}, {me, other}, {}, true, std::nullopt}, false},
        {"another account's primary group too", {{}, {}, {me, other}, true, std::nullopt}, false},
        {"not the owner's primary group", {{}, {}, {}, true, ::getegid() + 1}, false},
        {"another name than the owner's", {{QStringLiteral("staff")}, {}, {}, true, std::nullopt}, false},
        {"a second entry on the number (groupadd -o)",
         {{my, QStringLiteral("alias")}, {}, {}, true, std::nullopt},
         false},
        {"a second entry naming another member",
         {{my, QStringLiteral("alias")}, {other}, {}, true, std::nullopt},
         false},
        {"a group file that can't be read", {{}, {}, {}, false, std::nullopt}, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        useGroup(c.group);
        EXPECT_EQ(groupIsOwnersAlone(::getegid(), me), c.taken);
        const Outcome<void> checked = refuseReplaceable(folder);
        const Outcome<void> own = ownFolder(folder);
        EXPECT_EQ(checked.ok(), c.taken) << (checked.ok() ? std::string() : checked.error().toStdString());
        EXPECT_EQ(own.ok(), c.taken);
        if (c.taken) {
            EXPECT_TRUE(mendingCommand(folder).isEmpty());
            continue;
        }
        EXPECT_EQ(own.kind(), Fault::Refused);
        const QString mend = QStringLiteral("chmod g-w '") + home + QLatin1Char('\'');
        EXPECT_EQ(mendingCommand(folder), mend);
        EXPECT_TRUE(own.error().contains(QStringLiteral("another account can replace ")
                                         + typedWord(home + QStringLiteral("/.local"))
                                         + QStringLiteral(" (the folder holding it, ") + typedWord(home)
                                         + QStringLiteral(", is open to the writes of its group")))
            << own.error().toStdString();
        EXPECT_TRUE(own.error().endsWith(QStringLiteral("; the command that mends it: `") + mend + QLatin1Char('`')))
            << own.error().toStdString();
    }
    // Open to every account: refused whatever its group, and mended for both.
    useGroup({{}, {}, {}, true, std::nullopt});
    ASSERT_EQ(::chmod(QFile::encodeName(home).constData(), 0777), 0);
    EXPECT_EQ(mendingCommand(folder), QStringLiteral("chmod o-w '") + home + QLatin1Char('\''));
    useGroup({{}, {me, other}, {}, true, std::nullopt});
    EXPECT_EQ(mendingCommand(folder), QStringLiteral("chmod go-w '") + home + QLatin1Char('\''));
    EXPECT_FALSE(refuseReplaceable(folder).ok());
}

// A link on a folder's way is followed, as the kernel follows it, when no other account could have
// made it or can change it: it is root's or this account's (the tests run as root: both) in a
// folder no other account can write, as OpenSSH's path check trusts what root owns (/home a link
// to /srv/home). Any other link, and a link as the folder itself, is refused with a line saying
// what to change. The folders' group holds a second account here.
TEST_F(FolderChecks, ALinkOnTheWayIsFollowedOnlyWhenNoOtherAccountCouldHaveMadeOrChangeIt)
{
    useGroup({{}, {::geteuid(), ::geteuid() + 1000}, {}, true, std::nullopt});
    test::TempDir dir;
    const auto mkdirs = [&](const char* folder, mode_t mode) {
        const QString path = dir.file(QString::fromUtf8(folder));
        return QDir().mkpath(path) && ::chmod(QFile::encodeName(path).constData(), mode) == 0;
    };
    const auto link = [&](const char* target, const char* at) {
        return ::symlink(target, QFile::encodeName(dir.file(QString::fromUtf8(at))).constData()) == 0;
    };
    ASSERT_TRUE(mkdirs("srv/home/ann", 0755) && mkdirs("open", 02775));
    ASSERT_TRUE(link("srv/home", "home") && link("home", "chain") && link("../srv/home", "open/home")
                && link(qPrintable(dir.file(QStringLiteral("srv/home"))), "absolute") && link("loop", "loop"));
    const bool asRoot = ::geteuid() == 0;
    if (asRoot) {
        ASSERT_TRUE(link("srv/home", "theirs"));
        ASSERT_EQ(::lchown(QFile::encodeName(dir.file(QStringLiteral("theirs"))).constData(), 65534, 65534), 0);
    }
    struct Case {
        const char* name;
        const char* folder;
        const char* madeAt;  // where the folder is made when taken
        const char* refusal;  // what the refusal says, when refused
    };
    std::vector<Case> cases{
        {"a relative link of this account's", "home/ann/.local/share/tavro", "srv/home/ann/.local/share/tavro", ""},
        {"an absolute link", "absolute/ann/Marks", "srv/home/ann/Marks", ""},
        {"a link to a link", "chain/ann/Temp", "srv/home/ann/Temp", ""},
        {"a folder above a link's target", "home/ann/../bob/.local", "srv/home/bob/.local", ""},
        {"the folder itself a link", "home", "", "is a link (it leads to 'srv/home'): give the real path"},
        {"a link in a folder the group may write", "open/home/ann/x", "", "/open/home' (the folder holding it, '"},
        {"a link that leads round", "loop/x", "", "is a link that can't be followed"},
    };
    if (asRoot)
        cases.push_back({"a link of another account", "theirs/ann/x", "", "is a link of another account"});
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const QString folder = dir.file(QString::fromUtf8(c.folder));
        const Outcome<void> checked = refuseReplaceable(folder);
        const Outcome<void> own = ownFolder(folder);
        const bool taken = *c.madeAt != '\0';
        EXPECT_EQ(checked.ok(), taken) << (checked.ok() ? std::string() : checked.error().toStdString());
        ASSERT_EQ(own.ok(), taken) << (own.ok() ? std::string() : own.error().toStdString());
        EXPECT_FALSE(refuseLinks(folder).ok());
        if (taken) {
            EXPECT_EQ(modeOf(dir.file(QString::fromUtf8(c.madeAt))), mode_t(0700));
            continue;
        }
        EXPECT_EQ(own.kind(), Fault::Refused);
        EXPECT_TRUE(own.error().contains(QString::fromUtf8(c.refusal))) << own.error().toStdString();
    }
    EXPECT_EQ(mendingCommand(dir.file(QStringLiteral("open/home/ann/x"))),
              QStringLiteral("chmod g-w ") + dir.file(QStringLiteral("open")));
}

// A layout where several levels let other accounts in (folders and the file open to a group that
// holds a second account, as an earlier tool left them) is refused in one text naming every level
// and ending with every command that mends it. Read from the error line, in folders named with
// capitals and spaces, the commands run by /bin/sh as printed, and the file is taken after.
TEST_F(FolderChecks, EveryLevelAtFaultIsNamedOnceWithTheCommandsThatMendThemLast)
{
    useGroup({{}, {::geteuid(), ::geteuid() + 1000}, {}, true, std::nullopt});
    test::TempDir dir;
    const QString top = dir.file(QStringLiteral("Old Tool"));
    const QString conf = top + QStringLiteral("/Conf Dir");
    const QString file = conf + QStringLiteral("/Settings.INI");
    ASSERT_TRUE(QDir().mkpath(conf) && dir.write(QStringLiteral("Old Tool/Conf Dir/Settings.INI"), "[Software]\n"));
    const std::pair<QString, mode_t> modes[] = {{top, 02775}, {conf, 02775}, {file, 0664}};
    for (const auto& [path, mode] : modes)
        ASSERT_EQ(::chmod(QFile::encodeName(path).constData(), mode), 0);

    const Outcome<void> checked = refuseForeignFile(file);
    ASSERT_FALSE(checked.ok());
    const QString line = errorLineText(checked.error());
    for (const QString& level : {conf, file})
        EXPECT_TRUE(line.contains(typedWord(level))) << line.toStdString();
    QStringList commands;
    for (const QString& path : {top, conf, file})
        commands << QStringLiteral("`chmod g-w ") + typedWord(path) + QLatin1Char('`');
    EXPECT_TRUE(line.endsWith(QStringLiteral("; THE COMMANDS THAT MEND THEM: ") + commands.join(QStringLiteral(", "))))
        << line.toStdString();

    // Each command as the line shows it, run by the shell.
    const QString shown = line.section(QStringLiteral("THE COMMANDS THAT MEND THEM: "), 1);
    for (QString command : shown.split(QStringLiteral(", "))) {
        command = command.mid(1, command.size() - 2);
        QProcess shell;
        shell.start(QStringLiteral("/bin/sh"), {QStringLiteral("-c"), command});
        ASSERT_TRUE(shell.waitForFinished(-1));
        EXPECT_EQ(shell.exitCode(), 0) << command.toStdString() << shell.readAllStandardError().toStdString();
    }
    EXPECT_TRUE(refuseForeignFile(file).ok()) << refuseForeignFile(file).error().toStdString();
}

// A file the server takes settings or programs from (the settings file, the configuration file,
// the local folder's files, the environment file) is taken only as a regular file of this account
// or root that no other account can change or replace at any level of its path; a file not there
// only where no other account can put one. Each refusal names the file, the level at fault and,
// where a mode mends it, the command. The folders' group holds a second account here.
TEST_F(FolderChecks, AFileOfSettingsIsTakenOnlyWhenNoOtherAccountCanChangeOrReplaceIt)
{
    useGroup({{}, {::geteuid(), ::geteuid() + 1000}, {}, true, std::nullopt});
    test::TempDir dir;
    const auto file = [&](const char* name, mode_t mode) {
        return dir.write(QString::fromUtf8(name), "[Software]\n")
               && ::chmod(QFile::encodeName(dir.file(QString::fromUtf8(name))).constData(), mode) == 0;
    };
    const auto folder = [&](const char* name, mode_t mode) {
        return QDir().mkpath(dir.file(QString::fromUtf8(name)))
               && ::chmod(QFile::encodeName(dir.file(QString::fromUtf8(name))).constData(), mode) == 0;
    };
    ASSERT_TRUE(folder("own", 0700) && folder("open", 02775) && folder("wide", 01777) && folder("real", 0755));
    ASSERT_TRUE(file("own/tavro-settings.ini", 0600) && file("own/shared.ini", 0664) && file("own/every.ini", 0606)
                && file("open/tavro-settings.ini", 0600) && file("wide/tavro-settings.ini", 0600)
                && file("real/tavro-settings.ini", 0644));
    ASSERT_EQ(::symlink("tavro-settings.ini", QFile::encodeName(dir.file(QStringLiteral("own/linked.ini")))), 0);
    ASSERT_EQ(::symlink("real", QFile::encodeName(dir.file(QStringLiteral("linked")))), 0);
    ASSERT_EQ(::mkfifo(QFile::encodeName(dir.file(QStringLiteral("own/fifo.ini"))).constData(), 0600), 0);
    const QString ownFolder = dir.file(QStringLiteral("own"));
    struct Case {
        const char* name;
        const char* file;
        const char* refusal;  // empty: taken
        QString mend;
    };
    std::vector<Case> cases{
        {"the account's own", "own/tavro-settings.ini", "", {}},
        {"not there, in the account's own folder", "own/missing.ini", "", {}},
        {"the account's own in a sticky folder", "wide/tavro-settings.ini", "", {}},
        {"through a link of the account's", "linked/tavro-settings.ini", "", {}},
        {"open to its group's writes", "own/shared.ini", "another account can change ",
         QStringLiteral("chmod g-w ") + ownFolder + QStringLiteral("/shared.ini")},
        {"open to every account's writes", "own/every.ini", "another account can change ",
         QStringLiteral("chmod o-w ") + ownFolder + QStringLiteral("/every.ini")},
        {"in a folder open to its group's writes", "open/tavro-settings.ini", "another account can replace ",
         QStringLiteral("chmod g-w ") + dir.file(QStringLiteral("open"))},
        {"not there, in a folder open to its group's writes", "open/missing.ini", "another account can replace ",
         QStringLiteral("chmod g-w ") + dir.file(QStringLiteral("open"))},
        {"a link", "own/linked.ini", "is a link", {}},
        {"a FIFO", "own/fifo.ini", "is not a regular file", {}},
    };
    if (::geteuid() == 0) {
        ASSERT_TRUE(file("own/theirs.ini", 0600) && folder("theirs", 0700) && file("theirs/tavro-settings.ini", 0600));
        ASSERT_TRUE(test::giveToAnotherAccount(dir.file(QStringLiteral("own/theirs.ini"))));
        ASSERT_TRUE(test::giveToAnotherAccount(dir.file(QStringLiteral("theirs"))));
        cases.push_back({"another account's", "own/theirs.ini", "belongs to another account", {}});
        cases.push_back({"in another account's folder", "theirs/tavro-settings.ini", "belongs to another account", {}});
    }
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const QString path = dir.file(QString::fromUtf8(c.file));
        const Outcome<void> checked = refuseForeignFile(path);
        ASSERT_EQ(checked.ok(), *c.refusal == '\0') << (checked.ok() ? std::string() : checked.error().toStdString());
        if (checked.ok())
            continue;
        EXPECT_EQ(checked.kind(), Fault::Refused);
        EXPECT_TRUE(
            checked.error().startsWith(QStringLiteral("the file ") + typedWord(path) + QStringLiteral(" is refused: ")))
            << checked.error().toStdString();
        EXPECT_TRUE(checked.error().contains(QString::fromUtf8(c.refusal))) << checked.error().toStdString();
        if (!c.mend.isEmpty()) {
            EXPECT_TRUE(
                checked.error().endsWith(QStringLiteral("; the command that mends it: `") + c.mend + QLatin1Char('`')))
                << checked.error().toStdString();
        }
    }
}

// Gives the file or folder an access ACL as setfacl does (the kernel checks it and sets the mode's
// group bits to the mask): the owner rw(x), `named` entries (tag ACL_USER or ACL_GROUP, a number,
// a permission), the owning group r, the mask, others none. Answers the error number (0: set).
int setAccessAcl(const QString& path, const std::vector<std::tuple<int, uint32_t, int>>& named, int mask)
{
    // The kernel takes the entries by tag, each tag's by number.
    std::vector<std::tuple<int, uint32_t, int>> entries = named;
    entries.emplace_back(ACL_USER_OBJ, ACL_UNDEFINED_ID, 7);
    entries.emplace_back(ACL_GROUP_OBJ, ACL_UNDEFINED_ID, ACL_READ);
    entries.emplace_back(ACL_MASK, ACL_UNDEFINED_ID, mask);
    entries.emplace_back(ACL_OTHER, ACL_UNDEFINED_ID, 0);
    std::sort(entries.begin(), entries.end());
    QByteArray bytes;
    const posix_acl_xattr_header header{htole32(POSIX_ACL_XATTR_VERSION)};
    bytes.append(reinterpret_cast<const char*>(&header), sizeof header);
    for (const auto& [tag, id, perm] : entries) {
        const posix_acl_xattr_entry entry{htole16(uint16_t(tag)), htole16(uint16_t(perm)), htole32(id)};
        bytes.append(reinterpret_cast<const char*>(&entry), sizeof entry);
    }
    return ::setxattr(QFile::encodeName(path).constData(), "system.posix_acl_access", bytes.constData(),
                      std::size_t(bytes.size()), 0)
                   == 0
               ? 0
               : errno;
}

// A POSIX ACL's named entries write as the mode's group bits do: a file of settings, or a folder
// that holds one, that an entry lets another account or group write is refused, the entry named
// and `setfacl -x` (one) or `setfacl -b` (several) as the mend; the mask caps every entry, and the
// owner's own entry or root's lets no other account in. As any account: the entries name numbers.
TEST_F(FolderChecks, AnAclEntryForAnotherAccountIsRefusedAsTheModeBitsAre)
{
    const uint32_t other = ::geteuid() == 65534 ? 65533 : 65534;
    const uint32_t otherGroup = ::getegid() == 65534 ? 65533 : 65534;
    test::TempDir dir;
    ASSERT_TRUE(dir.write(QStringLiteral("probe"), "x"));
    if (const int err = setAccessAcl(dir.file(QStringLiteral("probe")), {{ACL_USER, other, ACL_WRITE}}, 6);
        err == ENOTSUP)
        GTEST_SKIP() << "the file system of " << dir.path().toStdString() << " keeps no ACLs";
    const QString u = QStringLiteral("u:%1").arg(other);
    const QString g = QStringLiteral("g:%1").arg(otherGroup);
    std::vector<std::tuple<int, uint32_t, int>> owners{{ACL_USER, 0, 6}};
    if (::geteuid() != 0)
        owners.emplace_back(ACL_USER, ::geteuid(), 6);
    const struct Case {
        const char* name;
        std::vector<std::tuple<int, uint32_t, int>> onFile;
        int fileMask;
        std::vector<std::tuple<int, uint32_t, int>> onFolder;
        int folderMask;
        QString refusal;  // empty: taken
        QString mendTarget;  // "file" or "folder"
    } cases[] = {
        {"a user entry that writes",
         {{ACL_USER, other, 6}},
         6,
         {},
         0,
         u + QStringLiteral(" write it"),
         QStringLiteral("setfacl -x ") + u},
        {"a group entry that writes",
         {{ACL_GROUP, otherGroup, 6}},
         6,
         {},
         0,
         g + QStringLiteral(" write it"),
         QStringLiteral("setfacl -x ") + g},
        {"two entries that write",
         {{ACL_USER, other, 6}, {ACL_GROUP, otherGroup, 6}},
         6,
         {},
         0,
         u + QStringLiteral(", ") + g,
         QStringLiteral("setfacl -b")},
        {"a folder's entry that writes",
         {},
         4,
         {{ACL_GROUP, otherGroup, 7}},
         7,
         g + QStringLiteral(" write in it"),
         QStringLiteral("setfacl -x ") + g},
        {"an entry that only reads", {{ACL_USER, other, 4}}, 6, {}, 0, {}, {}},
        {"an entry the mask holds to reading",
         {{ACL_USER, other, 6}, {ACL_GROUP, otherGroup, 6}},
         4,
         {{ACL_USER, other, 7}},
         5,
         {},
         {}},
        {"the owner's and root's own entries", owners, 6, {}, 0, {}, {}},
    };
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const QString folder = dir.file(QStringLiteral("case%1").arg(++n));
        const QString path = folder + QStringLiteral("/MAILCLIENT.INI");
        ASSERT_TRUE(dir.write(QStringLiteral("case%1/MAILCLIENT.INI").arg(n), "[SUBINIT]\n"));
        ASSERT_EQ(::chmod(QFile::encodeName(folder).constData(), 0700), 0);
        ASSERT_EQ(::chmod(QFile::encodeName(path).constData(), 0600), 0);
        ASSERT_EQ(setAccessAcl(path, c.onFile, c.fileMask), 0);
        if (!c.onFolder.empty()) {
            ASSERT_EQ(setAccessAcl(folder, c.onFolder, c.folderMask), 0);
        }
        const Outcome<void> checked = refuseForeignFile(path);
        ASSERT_EQ(checked.ok(), c.refusal.isEmpty()) << (checked.ok() ? std::string() : checked.error().toStdString());
        if (checked.ok())
            continue;
        EXPECT_EQ(checked.kind(), Fault::Refused);
        EXPECT_TRUE(checked.error().contains(c.refusal)) << checked.error().toStdString();
        const QString target = c.onFolder.empty() ? path : folder;
        EXPECT_TRUE(checked.error().endsWith(QStringLiteral("; the command that mends it: `") + c.mendTarget
                                             + QLatin1Char(' ') + target + QLatin1Char('`')))
            << checked.error().toStdString();
    }
}

}  // namespace
}  // namespace tavro::platform
