#include "platform/logger.h"
#include "platform/settingsfile.h"
#include "support/testsupport.h"

#include <QDir>
#include <QFile>
#include <QSettings>
#include <QStringList>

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

// The settings file stands in for the registry, whose key and value names are case-blind: a key
// typed as an upper-cased ER: line shows it (SET HELONAME …, SET CABUNDLE …) is read, and a change
// made under any spelling keeps the one the file holds, so no second key differing only in case
// comes to stand beside it.
TEST(SettingsFileTest, KeysAreReadWhateverTheirCaseAndAChangeKeepsTheFilesSpelling)
{
    tavro::test::TempDir dir;
    tavro::test::EnvVars env;
    env.set("XDG_CONFIG_HOME", dir.path());
    ASSERT_TRUE(dir.write(QStringLiteral("tavro/tavro-settings.ini"),
                          "[Software]\nMail\\Profiles\\Submissions\\HELONAME=vm.example.test\n"
                          "Mail\\Profiles\\Submissions\\CaBundle=/etc/relay.pem\n[LIMITS]\nprocesswaitseconds=30\n"));
    const struct {
        const char* key;
        const char* value;  // empty: none
    } reads[] = {
        {"Software/Mail/Profiles/Submissions/HeloName", "vm.example.test"},
        {"SOFTWARE/MAIL/PROFILES/SUBMISSIONS/HELONAME", "vm.example.test"},
        {"software\\mail\\profiles\\submissions\\heloname", "vm.example.test"},
        {"Software/Mail/Profiles/Submissions/CABUNDLE", "/etc/relay.pem"},
        {"Software/Mail/Profiles/submissions/cabundle", "/etc/relay.pem"},
        {"Limits/ProcessWaitSeconds", "30"},
        {"Software/Mail/Profiles/Submissions/HeloNam", ""},
        {"Software/Mail/Profile/Submissions/HeloName", ""},
    };
    for (const auto& r : reads)
        EXPECT_EQ(SettingsFile::value(QString::fromUtf8(r.key)).toString(), QString::fromUtf8(r.value)) << r.key;
    EXPECT_EQ(SettingsFile::limitSeconds(QStringLiteral("ProcessWaitSeconds"), 600), 30);
    EXPECT_EQ(SettingsFile::childGroups(QStringLiteral("SOFTWARE/mail/PROFILES")),
              QStringList{QStringLiteral("Submissions")});

    ASSERT_TRUE(SettingsFile::setValue(QStringLiteral("software/mail/profiles/SUBMISSIONS/heloname"),
                                       QStringLiteral("relay.example.test")));
    ASSERT_TRUE(SettingsFile::setValue(QStringLiteral("Limits/ProcessWaitSeconds"), 40));
    ASSERT_TRUE(SettingsFile::remove(QStringLiteral("SOFTWARE/MAIL/PROFILES/SUBMISSIONS/CABUNDLE")));
    const QByteArray text = dir.read(QStringLiteral("tavro/tavro-settings.ini"));
    EXPECT_TRUE(text.contains("Mail\\Profiles\\Submissions\\HELONAME=relay.example.test")) << text.toStdString();
    EXPECT_TRUE(text.contains("[LIMITS]\nprocesswaitseconds=40")) << text.toStdString();
    EXPECT_FALSE(text.contains("heloname=") || text.contains("[Limits]") || text.contains("CaBundle"))
        << text.toStdString();
    EXPECT_EQ(SettingsFile::value(QStringLiteral("Software/Mail/Profiles/Submissions/HeloName")).toString(),
              QStringLiteral("relay.example.test"));
    // A key the file does not hold in any spelling is written as given.
    ASSERT_TRUE(SettingsFile::setValue(QStringLiteral("Software/Mail/Profiles/Submissions/RequireTls"), true));
    EXPECT_TRUE(
        dir.read(QStringLiteral("tavro/tavro-settings.ini")).contains("Mail\\Profiles\\Submissions\\RequireTls="));
}

// A key the file holds in two spellings (HELONAME=relay.example added beside the sample's empty
// HeloName=) is never resolved silently: the value that is not empty wins over an empty one, then
// the spelling asked for; one line a run names both spellings and the one whose value is used. A
// change of such a key leaves the one spelling read, with the value set.
TEST(SettingsFileTest, AKeyInTwoSpellingsIsNamedAndTheValueThatIsNotEmptyIsRead)
{
    QStringList lines;
    struct Restore {
        ~Restore() { setStatusWriter({}); }
    } restore;
    setStatusWriter([&lines](const QString& message, bool, bool toFile) {
        if (toFile)
            lines << message;
    });
    const QString profile = QStringLiteral("Software/Mail/Profiles/Submissions/");
    const struct {
        const char* name;
        QByteArray file;
        QString asked;
        QString value;
        QString used;  // the spelling the line names as used; empty: no line
        QStringList spellings;  // as the line names them
    } cases[] = {
        {"an empty value beside a full one",
         "[Software]\nMail\\Profiles\\Submissions\\HeloName=\n"
         "Mail\\Profiles\\Submissions\\HELONAME=relay.example\n",
         profile + QStringLiteral("HeloName"),
         QStringLiteral("relay.example"),
         profile + QStringLiteral("HELONAME"),
         {profile + QStringLiteral("HELONAME"), profile + QStringLiteral("HeloName (empty)")}},
        {"a full value beside an empty one",
         "[Software]\nMail\\Profiles\\Submissions\\CaBundle=/etc/relay.pem\n"
         "Mail\\Profiles\\Submissions\\CABUNDLE=\n",
         profile + QStringLiteral("cabundle"),
         QStringLiteral("/etc/relay.pem"),
         profile + QStringLiteral("CaBundle"),
         {profile + QStringLiteral("CABUNDLE (empty)"), profile + QStringLiteral("CaBundle")}},
        {"two full values: the spelling asked for",
         "[Software]\nMail\\Profiles\\Submissions\\HeloName=a.example\n"
         "Mail\\Profiles\\Submissions\\heloname=b.example\n",
         profile + QStringLiteral("heloname"),
         QStringLiteral("b.example"),
         profile + QStringLiteral("heloname"),
         {profile + QStringLiteral("HeloName"), profile + QStringLiteral("heloname")}},
        {"a group in two spellings",
         "[Limits]\nProcessWaitSeconds=\n[LIMITS]\nProcessWaitSeconds=30\n",
         QStringLiteral("limits/processwaitseconds"),
         QStringLiteral("30"),
         QStringLiteral("LIMITS/ProcessWaitSeconds"),
         {QStringLiteral("LIMITS/ProcessWaitSeconds"), QStringLiteral("Limits/ProcessWaitSeconds (empty)")}},
        {"one spelling",
         "[Limits]\nProcessWaitSeconds=30\n",
         QStringLiteral("LIMITS/PROCESSWAITSECONDS"),
         QStringLiteral("30"),
         {},
         {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        lines.clear();
        tavro::test::TempDir dir;  // a file of its own: a settings file is known by its path
        tavro::test::EnvVars env;
        env.set("XDG_CONFIG_HOME", dir.path());
        ASSERT_TRUE(dir.write(QStringLiteral("tavro/tavro-settings.ini"), c.file));
        for (int read = 0; read < 2; ++read)
            EXPECT_EQ(SettingsFile::value(c.asked).toString(), c.value);
        if (c.used.isEmpty()) {
            EXPECT_TRUE(lines.isEmpty()) << lines.join(QLatin1Char('\n')).toStdString();
            continue;
        }
        ASSERT_EQ(lines.size(), 1) << "one line a run: " << lines.join(QLatin1Char('\n')).toStdString();
        EXPECT_TRUE(lines.first().contains(SettingsFile::filePath())) << lines.first().toStdString();
        for (const QString& spelling : c.spellings)
            EXPECT_TRUE(lines.first().contains(
                typedWord(spelling.section(QStringLiteral(" (empty)"), 0, 0))
                + (spelling.endsWith(QStringLiteral(" (empty)")) ? QStringLiteral(" (empty)") : QString())))
                << lines.first().toStdString();
        EXPECT_TRUE(
            lines.first().contains(QStringLiteral("the value of ") + typedWord(c.used) + QStringLiteral(" is used")))
            << lines.first().toStdString();

        // A change leaves the one spelling read, holding the value set.
        ASSERT_TRUE(SettingsFile::setValue(c.asked, QStringLiteral("set.example")));
        QSettings after(SettingsFile::filePath(), QSettings::IniFormat);
        QStringList held;
        for (const QString& key : after.allKeys())
            if (key.compare(c.used, Qt::CaseInsensitive) == 0)
                held << key;
        EXPECT_EQ(held, QStringList{c.used});
        EXPECT_EQ(SettingsFile::value(c.asked).toString(), QStringLiteral("set.example"));
    }
}

}  // namespace
}  // namespace tavro::platform
