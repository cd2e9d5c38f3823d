#include "platform/settingsfile.h"
#include "support/testsupport.h"

#include <QDir>
#include <QFile>

#include <gtest/gtest.h>
#include <sys/stat.h>

namespace tavro::platform {
namespace {

// The settings name programs the server runs (the workbook helper) and hold the package password:
// whatever the umask (002 in a shared installation), the file is written for this account alone,
// also over one an earlier version left 0664. Every change is read back at once, however quickly
// the next one follows, and what else the file holds stays.
TEST(SettingsFileTest, TheFileIsWrittenForThisAccountAloneWhateverTheUmask)
{
    tavro::test::TempDir dir;
    tavro::test::EnvVars env;
    env.set("XDG_CONFIG_HOME", dir.path());
    const QString file = SettingsFile::filePath();
    ASSERT_TRUE(QDir().mkpath(dir.file(QStringLiteral("tavro"))));
    ASSERT_TRUE(dir.write(QStringLiteral("tavro/tavro-settings.ini"), "[Limits]\nProcessWaitSeconds=30\n"));
    ASSERT_EQ(::chmod(QFile::encodeName(file).constData(), 0664), 0);
    const auto modeOf = [&file] {
        struct stat st {};
        return ::lstat(QFile::encodeName(file).constData(), &st) == 0 ? st.st_mode & 07777 : 0;
    };
    const mode_t umaskWas = ::umask(002);

    EXPECT_TRUE(SettingsFile::setValue(QStringLiteral("Software/Tavro/Workbook/Helper"), QStringLiteral("/opt/h.py")));
    EXPECT_EQ(modeOf(), 0600u);
    EXPECT_EQ(SettingsFile::value(QStringLiteral("Software/Tavro/Workbook/Helper")).toString(), "/opt/h.py");
    EXPECT_EQ(SettingsFile::limitSeconds(QStringLiteral("ProcessWaitSeconds"), 600), 30);
    for (int i = 0; i < 20; ++i) {
        ASSERT_TRUE(SettingsFile::setValue(QStringLiteral("Limits/DbLockSeconds"), i % 10 + 1));
        EXPECT_EQ(SettingsFile::limitSeconds(QStringLiteral("DbLockSeconds"), 99), i % 10 + 1);
    }
    EXPECT_TRUE(SettingsFile::remove(QStringLiteral("Software/Tavro/Workbook/Helper")));
    EXPECT_FALSE(SettingsFile::value(QStringLiteral("Software/Tavro/Workbook/Helper")).isValid());
    EXPECT_EQ(modeOf(), 0600u);
    ::umask(umaskWas);
    // Nothing but the file stays beside it.
    EXPECT_EQ(QDir(dir.file(QStringLiteral("tavro"))).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden),
              QStringList{QStringLiteral("tavro-settings.ini")});
}

// A change that can't be made says why, and the key keeps what it had: a link standing at the
// file's name is not followed.
TEST(SettingsFileTest, AChangeThatCanNotBeMadeSaysWhy)
{
    tavro::test::TempDir dir;
    tavro::test::EnvVars env;
    env.set("XDG_CONFIG_HOME", dir.path());
    ASSERT_TRUE(QDir().mkpath(dir.file(QStringLiteral("tavro"))));
    ASSERT_TRUE(dir.write(QStringLiteral("elsewhere.ini"), "[Limits]\nProcessWaitSeconds=30\n"));
    ASSERT_TRUE(QFile::link(dir.file(QStringLiteral("elsewhere.ini")), SettingsFile::filePath()));
    for (const Outcome<void>& changed : {SettingsFile::setValue(QStringLiteral("Limits/ProcessWaitSeconds"), 5),
                                         SettingsFile::remove(QStringLiteral("Limits/ProcessWaitSeconds"))}) {
        ASSERT_FALSE(changed);
        EXPECT_EQ(changed.kind(), tavro::Fault::Refused);
        EXPECT_TRUE(changed.error().contains(SettingsFile::filePath())) << changed.error().toStdString();
    }
    EXPECT_EQ(dir.read(QStringLiteral("elsewhere.ini")), "[Limits]\nProcessWaitSeconds=30\n");
}

}  // namespace
}  // namespace tavro::platform
