#include "platform/paths.h"
#include "platform/settingsfile.h"

#include <QDir>

#include <gtest/gtest.h>
#include <pwd.h>
#include <unistd.h>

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

}  // namespace
}  // namespace tavro::platform
