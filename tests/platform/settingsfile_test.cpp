#include "platform/logger.h"
#include "platform/mailreaderclient.h"
#include "platform/mimebounds.h"
#include "platform/settingsfile.h"
#include "platform/zipreader.h"
#include "support/testsupport.h"

#include <QDir>
#include <QFile>
#include <QSettings>
#include <QStringList>

#include <functional>
#include <gtest/gtest.h>
#include <optional>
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

// A value typed by hand is the text after '=' as typed: a comma makes no list, a semicolon no
// comment, quotes inside it stay. Only a value whole in quotes loses them (and its escapes).
TEST(SettingsFileTest, AValueIsReadAsTyped)
{
    tavro::test::TempDir dir;
    tavro::test::EnvVars env;
    env.set("XDG_CONFIG_HOME", dir.path());
    const struct {
        const char* line;  // as typed after "Value="
        const char* read;
    } cases[] = {
        {"@council.example, @partner.example", "@council.example, @partner.example"},
        {"@other.example,", "@other.example,"},
        {"@council.example; @partner.example", "@council.example; @partner.example"},
        {"Sample Council, Building Control", "Sample Council, Building Control"},
        {"Building Control; Sample Council", "Building Control; Sample Council"},
        {"The \"Best\" Council", "The \"Best\" Council"},
        {"\"Sample Council\" <council@sample.example>", "\"Sample Council\" <council@sample.example>"},
        {"\"council@sample.example\"", "council@sample.example"},
        {"\"a, b; c \\\"d\\\" \\\\e\"", "a, b; c \"d\" \\e"},
        {"secret#1;2", "secret#1;2"},
        {"  Rådhus  Ærø  ", "Rådhus  Ærø"},
        {"a=b", "a=b"},
        {"@sample.invalid", "@sample.invalid"},
        {"", ""},
    };
    for (const auto& c : cases) {
        ASSERT_TRUE(dir.write(QStringLiteral("tavro/tavro-settings.ini"),
                              QByteArray("[Intake]\nValue=") + c.line + "\nAfter=kept\n"));
        EXPECT_EQ(SettingsFile::value(QStringLiteral("Intake/Value")).toString(), QString::fromUtf8(c.read)) << c.line;
        EXPECT_EQ(SettingsFile::value(QStringLiteral("intake/after")).toString(), QStringLiteral("kept")) << c.line;
    }
    // A key below a section, its parts joined by '\', is found as the file's reader finds it.
    ASSERT_TRUE(dir.write(QStringLiteral("tavro/tavro-settings.ini"),
                          "[Software]\nTavro\\Intake\\PackagePassword=a,b;c\n[General]\nTop=x, y\n"));
    EXPECT_EQ(SettingsFile::value(QStringLiteral("Software/Tavro/Intake/PackagePassword")).toString(), "a,b;c");
    EXPECT_EQ(SettingsFile::value(QStringLiteral("Top")).toString(), "x, y");
}

// What the server writes itself (the settings pages) reads back as it was set, whatever it holds.
TEST(SettingsFileTest, AValueTheServerWroteReadsBackAsSet)
{
    tavro::test::TempDir dir;
    tavro::test::EnvVars env;
    env.set("XDG_CONFIG_HOME", dir.path());
    const QString values[] = {QStringLiteral("plain"),
                              QStringLiteral("a, b"),
                              QStringLiteral("a;b"),
                              QStringLiteral("@sample.invalid"),
                              QStringLiteral("The \"Best\" Council"),
                              QStringLiteral(" lead"),
                              QStringLiteral("tail "),
                              QStringLiteral("C:\\Tavro\\"),
                              QStringLiteral("Rådhus ß"),
                              QStringLiteral("tab\there"),
                              QStringLiteral("line\nbreak"),
                              QStringLiteral("x=y"),
                              QStringLiteral("#hash"),
                              QStringLiteral("\"q\""),
                              QStringLiteral("\x01"
                                             "1f"),
                              QStringLiteral("@@"),
                              QString()};
    for (const QString& v : values) {
        ASSERT_TRUE(SettingsFile::setValue(QStringLiteral("Software/Tavro/Mail/AutoMailFooter"), v));
        EXPECT_EQ(SettingsFile::value(QStringLiteral("Software/Tavro/Mail/AutoMailFooter")).toString(), v)
            << v.toStdString() << " written as " << dir.read(QStringLiteral("tavro/tavro-settings.ini")).toStdString();
    }
    ASSERT_TRUE(SettingsFile::setValue(QStringLiteral("Limits/DbLockSeconds"), 45));
    EXPECT_EQ(SettingsFile::limitSeconds(QStringLiteral("DbLockSeconds"), 30), 45);
    ASSERT_TRUE(SettingsFile::setValue(QStringLiteral("Profiles/P/RequireTls"), true));
    EXPECT_TRUE(SettingsFile::flag(QStringLiteral("Profiles/P/RequireTls"), false).valueOr(false));
}

// A yes/no setting takes the usual words in any case; any other word is refused, naming the key
// and the word, never read as either.
TEST(SettingsFileTest, AFlagTakesYesNoWordsAndRefusesAnyOther)
{
    tavro::test::TempDir dir;
    tavro::test::EnvVars env;
    env.set("XDG_CONFIG_HOME", dir.path());
    const struct {
        const char* word;
        std::optional<bool> read;  // nothing: refused
    } cases[] = {{"true", true},
                 {"TRUE", true},
                 {"Yes", true},
                 {"on", true},
                 {"1", true},
                 {"false", false},
                 {"False", false},
                 {"no", false},
                 {"NO", false},
                 {"off", false},
                 {"0", false},
                 {"  no  ", false},
                 {"", std::nullopt},
                 {"maybe", std::nullopt},
                 {"2", std::nullopt},
                 {"nein", std::nullopt},
                 {"no # plain login", std::nullopt}};
    for (const bool fallback : {false, true}) {
        for (const auto& c : cases) {
            ASSERT_TRUE(dir.write(QStringLiteral("tavro/tavro-settings.ini"),
                                  QByteArray("[Profiles]\nP\\RequireTls=") + c.word + "\n"));
            const Outcome<bool> read = SettingsFile::flag(QStringLiteral("Profiles/P/RequireTls"), fallback);
            const bool empty = QByteArray(c.word).isEmpty();
            if (c.read || empty) {
                ASSERT_TRUE(read) << c.word << ": " << read.error().toStdString();
                EXPECT_EQ(*read, empty ? fallback : *c.read) << c.word;
                continue;
            }
            ASSERT_FALSE(read) << c.word;
            EXPECT_TRUE(read.error().contains(QStringLiteral("Profiles/P/RequireTls"))) << read.error().toStdString();
            EXPECT_TRUE(
                read.error().contains(QLatin1Char('\'') + QString::fromUtf8(c.word).trimmed() + QLatin1Char('\'')))
                << read.error().toStdString();
        }
    }
    ASSERT_TRUE(dir.write(QStringLiteral("tavro/tavro-settings.ini"), "[Profiles]\n"));
    EXPECT_TRUE(SettingsFile::flag(QStringLiteral("Profiles/P/RequireTls"), true).valueOr(false));
}

// Every number a setting gives is bounded where it is read: one past its bound (however many
// digits) is the bound, never a value that wrapped round; one below it, or no whole number, is
// the default. Each is named in a line.
TEST(SettingsFileTest, ANumberIsBoundedWhereItIsRead)
{
    QStringList lines;
    struct Restore {
        ~Restore() { setStatusWriter({}); }
    } restore;
    setStatusWriter([&lines](const QString& message, bool, bool) { lines << message; });
    tavro::test::TempDir dir;
    tavro::test::EnvVars env;
    env.set("XDG_CONFIG_HOME", dir.path());
    const struct {
        const char* typed;
        qint64 read;  // with the default 30 and the bounds 1 to 1000
        bool line;
    } cases[] = {{"45", 45, false},
                 {"+45", 45, false},
                 {"1000", 1000, false},
                 {"1001", 1000, true},
                 {"17592186044416", 1000, true},
                 {"9223372036854775807", 1000, true},
                 {"99999999999999999999999999", 1000, true},
                 {"0", 30, true},
                 {"-5", 30, true},
                 {"-99999999999999999999999999", 30, true},
                 {"30 ; seconds", 30, true},
                 {"1e9", 30, true},
                 {"", 30, false}};
    for (const auto& c : cases) {
        lines.clear();
        ASSERT_TRUE(dir.write(QStringLiteral("tavro/tavro-settings.ini"), QByteArray("[Limits]\nN=") + c.typed + "\n"));
        EXPECT_EQ(SettingsFile::boundedNumber(QStringLiteral("Limits/N"), 30, 1, 1000), c.read) << c.typed;
        EXPECT_EQ(lines.size(), c.line ? 1 : 0) << c.typed << ": " << lines.join(QLatin1Char('\n')).toStdString();
        if (c.line && !lines.isEmpty())
            EXPECT_TRUE(lines.first().contains(QStringLiteral("Limits/N"))) << lines.first().toStdString();
    }
    // The time limits: at most a day, so their milliseconds fit the waits' counts.
    ASSERT_TRUE(dir.write(QStringLiteral("tavro/tavro-settings.ini"),
                          "[Limits]\nDbLockSeconds=2147484\nDbStatementSeconds=99999999999999999999\n"));
    EXPECT_EQ(SettingsFile::limitSeconds(QLatin1String(kDbLockLimit), 30), kMaxLimitSeconds);
    EXPECT_EQ(SettingsFile::limitSeconds(QLatin1String(kDbStatementLimit), 300), kMaxLimitSeconds);
    EXPECT_GT(SettingsFile::limitSeconds(QLatin1String(kDbLockLimit), 30) * 1000, 0);
}

// Each limit at values an operator types when meaning "no limit": the bound of its own, never a
// value that wrapped round (a mail size read as 0 or negative set every mail aside; a reader's
// memory bound read negative lifted it).
TEST(SettingsFileTest, EveryLimitAtAHugeValueIsItsBound)
{
    tavro::test::TempDir dir;
    tavro::test::EnvVars env;
    env.set("XDG_CONFIG_HOME", dir.path());
    const struct {
        const char* line;
        std::function<qint64()> read;
        qint64 bound;
    } limits[] = {
        {"[Limits]\nMailSizeMegabytes=", [] { return mailReadLimits().mailBytes; }, kMostMegabytes << 20},
        {"[Limits]\nMailReadMegabytes=", [] { return mailReadLimits().memoryBytes; }, kMostMegabytes << 20},
        {"[Limits]\nMailReadSeconds=", [] { return qint64(mailReadLimits().seconds); }, kMaxLimitSeconds},
        {"[Limits]\nDbLockSeconds=", [] { return qint64(SettingsFile::limitSeconds(QLatin1String(kDbLockLimit), 30)); },
         kMaxLimitSeconds},
        {"[Limits]\nMailNestingDepth=", [] { return mimeBounds().depth; }, kMostMailNestingDepth},
        {"[Limits]\nMailParts=", [] { return mimeBounds().parts; }, kMostMailParts},
        {"[Software]\nTavro\\Unzip\\MaxEntries=", [] { return ZipLimits::fromSettings().maxEntries; },
         ZipLimits::kMostEntries},
        {"[Software]\nTavro\\Unzip\\MaxUnpackedBytes=", [] { return ZipLimits::fromSettings().maxUnpackedBytes; },
         ZipLimits::kMostBytes},
        {"[Software]\nTavro\\Unzip\\MaxMailUnpackedBytes=", [] { return UnpackBudget::forMail().total(); },
         ZipLimits::kMostBytes},
    };
    for (const auto& limit : limits) {
        for (const char* huge : {"17592186044416", "9223372036854775807", "18446744073709551617"}) {
            tavro::test::TempDir own;  // a file of its own: the reader knows a file by its path, size and time
            env.set("XDG_CONFIG_HOME", own.path());
            ASSERT_TRUE(own.write(QStringLiteral("tavro/tavro-settings.ini"), QByteArray(limit.line) + huge + "\n"));
            const qint64 read = limit.read();
            EXPECT_EQ(read, limit.bound) << limit.line << huge;
            EXPECT_GT(read, 0) << limit.line << huge;
        }
    }
}

// A folder a setting names: `~/` is the account's home; a path that is not absolute then is
// refused, naming the key, and never taken below the run's working folder.
TEST(SettingsFileTest, AFolderIsFullOrBelowTheHome)
{
    tavro::test::TempDir dir;
    tavro::test::EnvVars env;
    env.set("XDG_CONFIG_HOME", dir.path());
    env.set("HOME", dir.file(QStringLiteral("home")));
    const struct {
        const char* typed;
        QString read;  // empty: refused, unless `typed` is empty too
    } cases[] = {{"/srv/mail/Submissions", QStringLiteral("/srv/mail/Submissions")},
                 {"~/Maildir", dir.file(QStringLiteral("home/Maildir"))},
                 {"~/Maildir/", dir.file(QStringLiteral("home/Maildir"))},
                 {"~", dir.file(QStringLiteral("home"))},
                 {"Maildir", {}},
                 {"./Maildir", {}},
                 {"~other/Maildir", {}},
                 {"", {}}};
    for (const auto& c : cases) {
        ASSERT_TRUE(
            dir.write(QStringLiteral("tavro/tavro-settings.ini"), QByteArray("[Mail]\nStore=") + c.typed + "\n"));
        const Outcome<QString> folder = SettingsFile::folder(QStringLiteral("Mail/Store"));
        if (!c.read.isEmpty() || !*c.typed) {
            ASSERT_TRUE(folder) << c.typed << ": " << folder.error().toStdString();
            EXPECT_EQ(*folder, c.read) << c.typed;
            continue;
        }
        ASSERT_FALSE(folder) << c.typed;
        EXPECT_TRUE(folder.error().contains(QStringLiteral("Mail/Store"))) << folder.error().toStdString();
    }
}

}  // namespace
}  // namespace tavro::platform
