/*
 * Runs real programs through the runner and checks that its result tells apart a normal end, a
 * timeout, a non-zero exit, a crash and a failed start. The terminated flag is checked beside the
 * result and is expected to be true only after a timeout. Some tests reuse one runner for several
 * runs, so state left over from an earlier run would show. Captured log lines confirm what was
 * reported for the runs that went wrong.
 */
#include "datalayer/xntavro.h"
#include "support/testsupport.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QProcess>
#include <QStandardPaths>

#include <gtest/gtest.h>

namespace tavro {

namespace {

TEST(XnTavroRun, ProgramEndingInTimeIsLeftAlone)
{
    XnTavro runner;
    QElapsedTimer timer;
    timer.start();
    EXPECT_EQ(runner.RunapCompletelySilentTimeOut("sleep 0.2", "sleep 0.2", 10), XnRunResult::Finished);
    EXPECT_FALSE(runner.terminated());
    // The limit is passed in seconds and read back in milliseconds, so 10 gives 10000.
    EXPECT_EQ(runner.timeoutMilliseconds(), 10000);
    // Shows that the call waited for the program to end, since sleep 0.2 takes at least 200 ms.
    EXPECT_GE(timer.elapsed(), 200);
}

TEST(XnTavroRun, ProgramOverTheLimitIsKilledAndReported)
{
    test::LogCapture log;
    XnTavro runner;
    QElapsedTimer timer;
    timer.start();
    EXPECT_EQ(runner.RunapCompletelySilentTimeOut("sleep", QStringList{"30"}, 1), XnRunResult::TimedOut);
    EXPECT_TRUE(runner.terminated());
    EXPECT_GE(timer.elapsed(), 1000);
    EXPECT_TRUE(log.contains("XnTavro.RunapCompletelySilentTimeOut: sleep was ended after 1 seconds"));

    // A limit of 0 ends a program still running at once.
    EXPECT_EQ(runner.RunapCompletelySilentTimeOut("sleep", QStringList{"30"}, 0), XnRunResult::TimedOut);
    EXPECT_TRUE(runner.terminated());
}

TEST(XnTavroRun, ANonZeroExitOrACrashIsAFailure)
{
    test::LogCapture log;
    XnTavro runner;
    EXPECT_EQ(runner.RunapCompletelySilentTimeOut("false", QStringList{}, 10), XnRunResult::Failed);
    EXPECT_FALSE(runner.terminated());
    EXPECT_TRUE(log.contains("XnTavro.RunapCompletelySilentTimeOut: false ended with status 1"));
    // $$ is the shell's own process id, so sh itself dies from the signal instead of exiting
    // normally with a non-zero status.
    EXPECT_EQ(runner.RunapCompletelySilentTimeOut("sh", QStringList{"-c", "kill -SEGV $$"}, 10), XnRunResult::Crashed);
    EXPECT_TRUE(log.contains("XnTavro.RunapCompletelySilentTimeOut: sh crashed"));
}

TEST(XnTavroRun, FailedStartIsReportedAndNeverCarriesTheLastFlag)
{
    test::LogCapture log;
    XnTavro runner;
    // Sets the flag first; otherwise the false expected after the failed start could simply be its
    // initial value.
    ASSERT_EQ(runner.RunapCompletelySilentTimeOut("sleep", QStringList{"30"}, 0), XnRunResult::TimedOut);
    ASSERT_TRUE(runner.terminated());

    EXPECT_EQ(runner.RunapCompletelySilentTimeOut("/no/such/expander -q", "", 40), XnRunResult::FailedToStart);
    EXPECT_FALSE(runner.terminated());
    EXPECT_TRUE(log.contains("/no/such/expander could not be started"));
}

TEST(XnTavroRun, ArgumentsReachTheProgramWithoutAShell)
{
    test::TempDir dir;
    XnTavro runner;
    // A shell would split this name at the blank and the semicolon and run id. The file existing
    // under exactly this name shows that it arrived as one untouched argument.
    const QString odd = dir.file("a b;$(id) 'q'");
    EXPECT_EQ(runner.RunapCompletelySilentTimeOut("touch", QStringList{odd}, 5), XnRunResult::Finished);
    EXPECT_TRUE(QFileInfo::exists(odd));
    // The command-line form splits with quoting, still without a shell.
    const QString spaced = dir.file("c d;$(id)");
    EXPECT_EQ(runner.RunapCompletelySilentTimeOut("touch \"" + spaced + "\"", "", 5), XnRunResult::Finished);
    EXPECT_TRUE(QFileInfo::exists(spaced));
}

TEST(XnTavroRun, ExpandsACabinet)
{
    if (QStandardPaths::findExecutable("cabextract").isEmpty() || QStandardPaths::findExecutable("gcab").isEmpty())
        GTEST_SKIP() << "cabextract or gcab missing";
    test::TempDir dir;
    ASSERT_TRUE(dir.write("src/PLANNING.XML", "<proposal/>"));
    QProcess gcab;
    // Running inside src lets the cabinet be given the bare name PLANNING.XML, so the file is
    // later expected directly in "out dir", whose blank also tests argument passing.
    gcab.setWorkingDirectory(dir.file("src"));
    gcab.start("gcab", {"-c", "-z", dir.file("FULLPLANNINGPROPOSAL.CAB"), "PLANNING.XML"});
    ASSERT_TRUE(gcab.waitForFinished());
    ASSERT_EQ(gcab.exitCode(), 0);
    ASSERT_TRUE(QDir().mkpath(dir.file("out dir")));

    XnTavro runner;
    EXPECT_EQ(runner.RunapCompletelySilentTimeOut(
                  "cabextract", {"-q", "-d", dir.file("out dir"), dir.file("FULLPLANNINGPROPOSAL.CAB")}, 40),
              XnRunResult::Finished);
    EXPECT_FALSE(runner.terminated());
    EXPECT_EQ(dir.read("out dir/PLANNING.XML"), "<proposal/>");

    // A file that is no cabinet is a failure, not an expanded package.
    ASSERT_TRUE(dir.write("NOTACAB.CAB", "plain text"));
    EXPECT_EQ(runner.RunapCompletelySilentTimeOut("cabextract",
                                                  {"-q", "-d", dir.file("out dir"), dir.file("NOTACAB.CAB")}, 40),
              XnRunResult::Failed);
}

}  // namespace
}  // namespace tavro
