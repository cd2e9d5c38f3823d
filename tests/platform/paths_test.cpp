#include "platform/paths.h"
#include "platform/settingsfile.h"
#include "support/testsupport.h"

#include <QDir>
#include <QFile>

#include <gtest/gtest.h>
#include <optional>
#include <pwd.h>
#include <sys/stat.h>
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
        QString name;  // empty: the account's own name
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
            return GroupEntry{group.name.isEmpty() ? myName : group.name, group.members,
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
    useGroup({QString(), {::geteuid(), ::geteuid() + 1000}, {}, true, std::nullopt});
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
        {"a folder below a link", "linked/TAVRO/2", false, false},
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
    useGroup({QString(), {::geteuid(), ::geteuid() + 1000}, {}, true, std::nullopt});  // a group shared with another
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
        {"the owner's private group", {QString(), {}, {}, true, std::nullopt}, true},
        {"the owner named as its member", {QString(), {me}, {}, true, std::nullopt}, true},
        {"another member", {QString(), {me, other}, {}, true, std::nullopt}, false},
        {"another account's primary group too", {QString(), {}, {me, other}, true, std::nullopt}, false},
        {"not the owner's primary group", {QString(), {}, {}, true, ::getegid() + 1}, false},
        {"another name than the owner's", {QStringLiteral("staff"), {}, {}, true, std::nullopt}, false},
        {"a group file that can't be read", {QString(), {}, {}, false, std::nullopt}, false},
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
        EXPECT_TRUE(own.error().contains(QStringLiteral("another account can replace ") + home
                                         + QStringLiteral("/.local (the folder holding it, ") + home
                                         + QStringLiteral(", is open to the writes of its group")))
            << own.error().toStdString();
        EXPECT_TRUE(own.error().endsWith(QLatin1Char('`') + mend + QStringLiteral("` mends it")))
            << own.error().toStdString();
    }
    // Open to every account: refused whatever its group, and mended for both.
    useGroup({QString(), {}, {}, true, std::nullopt});
    ASSERT_EQ(::chmod(QFile::encodeName(home).constData(), 0777), 0);
    EXPECT_EQ(mendingCommand(folder), QStringLiteral("chmod o-w '") + home + QLatin1Char('\''));
    useGroup({QString(), {me, other}, {}, true, std::nullopt});
    EXPECT_EQ(mendingCommand(folder), QStringLiteral("chmod go-w '") + home + QLatin1Char('\''));
    EXPECT_FALSE(refuseReplaceable(folder).ok());
}

}  // namespace
}  // namespace tavro::platform
