/*
 * Exercises message boxes, program end, the clock and the settings file with test objects in place
 * of the real surroundings. Those objects are locals made before the calls they affect and are not
 * passed to them, so they act through shared state and their order matters.
 */
#include "platform/clock.h"
#include "platform/notifier.h"
#include "platform/program.h"
#include "platform/settingsfile.h"
#include "support/testsupport.h"

namespace tavro::platform {

namespace {

TEST(Notifier, HeadlessBoxLogsTextAndAnswersDefaultAtOnce)
{
    tavro::test::LogCapture log;
    const MsgAnswer answer = msgBox("Delete it?", MsgButtons::YesNo, MsgIcon::Question, "Tavro", MsgAnswer::No);
    EXPECT_EQ(answer, MsgAnswer::No);
    // Stops the test here on an empty log, since first() needs at least one line.
    ASSERT_EQ(log.lines().size(), 1);
    EXPECT_TRUE(log.lines().first().contains("Tavro: Delete it?"));
}

TEST(Notifier, RecordingNotifierAnswersAsToldThenDefault)
{
    tavro::test::RecordingNotifier rec;
    rec.answerNext(MsgAnswer::Retry);
    // The queued Retry differs from the default Cancel, so the result shows which was used; the
    // second call finds nothing queued.
    EXPECT_EQ(msgBox("one", MsgButtons::RetryCancel, MsgIcon::None, {}, MsgAnswer::Cancel), MsgAnswer::Retry);
    EXPECT_EQ(msgBox("two", MsgButtons::RetryCancel, MsgIcon::None, {}, MsgAnswer::Cancel), MsgAnswer::Cancel);
    EXPECT_EQ(rec.texts(), QStringList({"one", "two"}));
}

TEST(Program, EndGuardTurnsEndIntoException)
{
    tavro::test::EndGuard guard;
    try {
        endProgram(3);
        FAIL() << "endProgram returned";
    } catch (const ProgramEnded& e) {
        EXPECT_EQ(e.status, 3);
    }
}

TEST(ClockTest, FixedClockAdvances)
{
    const QDateTime start(QDate(2026, 12, 31), QTime(23, 59, 30));
    tavro::test::FixedClock clock(start);
    EXPECT_EQ(Clock::now(), start);
    // 23:59:30 plus 60 seconds is 00:00:30, which crosses both midnight and the year's end.
    clock.advance(60);
    EXPECT_EQ(Clock::today(), QDate(2027, 1, 1));
}

TEST(SettingsFileTest, KeyPathsWithEitherSeparatorMeanTheSameValue)
{
    tavro::test::TempDir dir;
    tavro::test::EnvVars env;
    // Must precede the first SettingsFile call, so that the write lands in the temporary folder.
    env.set("XDG_CONFIG_HOME", dir.path());
    EXPECT_TRUE(SettingsFile::setValue("Software\\Mail\\Profiles\\DefaultProfile", "Office"));
    EXPECT_EQ(SettingsFile::value("Software/Mail/Profiles/DefaultProfile").toString(), "Office");
    EXPECT_TRUE(SettingsFile::filePath().startsWith(dir.path()));
    EXPECT_EQ(SettingsFile::value("Software/Nothing", "dflt").toString(), "dflt");
}

}  // namespace
}  // namespace tavro::platform
