#include "platform/paths.h"
#include "platform/settingsfile.h"
#include "support/testsupport.h"

#include <QDir>
#include <QFile>

#include <gtest/gtest.h>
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

// Another local account's folder, one with a link in it, or one another account could replace at
// any level (a folder of another account, or one others may write without the sticky bit, holds
// it) never becomes a working folder.
TEST(Paths, AWorkingFolderIsTheServersOwnAndNeverALinkAtAnyLevel)
{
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

}  // namespace
}  // namespace tavro::platform
