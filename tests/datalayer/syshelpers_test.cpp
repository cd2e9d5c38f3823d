/*
 * Exercises the error log writer, the registry-style reader and the computer name lookup against
 * files in temporary folders. The log tests steer the writer through shared state: gstrCentralPath
 * in localConfig() is set before the call, and a FixedClock is held where the time appears in the
 * expected record. The settings tests point XDG_CONFIG_HOME at a temporary folder, store values
 * through platform::SettingsFile under slash-separated keys, then read them back by root,
 * backslash path and value name. Objects that collect message boxes or log lines must exist before
 * the call they observe.
 */
#include "datalayer/syshelpers.h"
#include "platform/settingsfile.h"
#include "support/testsupport.h"

#include <QDir>
#include <QFileInfo>
#include <QSysInfo>

#include <gtest/gtest.h>
#include <sys/stat.h>

namespace tavro {

namespace {

// --- error file ------------------------------------------------------------------------------

class ErrorFile : public tavro::test::ProcessStateTest {
protected:
    test::TempDir dir;
};

TEST_F(ErrorFile, FirstCallCreatesLaterCallsAppendOneLineEach)
{
    // Day 7 and month 5 differ, so the expected 07/05/24 proves the day comes first and the year
    // has two digits.
    test::FixedClock clock(QDateTime(QDate(2024, 5, 7), QTime(9, 3, 5)));
    localConfig().gstrCentralPath = dir.path();
    const QString host = fnComputerName();

    // Without an ErrInfo the record still has all its fields: the number is written as '0' and the
    // description as 'Not an error'.
    subWriteErrorLog("SendCDOMessageNow", std::nullopt, "Resolved to a@b.org");
    EXPECT_EQ(dir.read("ErrorLog.txt"),
              ("'07/05/24 09:03:05','" + host + "','SendCDOMessageNow','Resolved to a@b.org','0','Not an error'\r\n")
                  .toUtf8());

    // Fourteen hours after 09:03:05 is 23:03:05 on the same day, which shows the 24-hour form.
    clock.advance(3600 * 14);
    // The description holds a comma to show that it is written as it stands; the quotes around
    // each field keep it apart from the separators.
    subWriteErrorLog("OpenDBTable", ErrInfo{3265, "Item cannot be found, in the collection"}, "TAVRO:EMAILSETTINGS");
    const QList<QByteArray> lines = dir.read("ErrorLog.txt").split('\n');
    ASSERT_EQ(lines.size(), 3);  // two lines and the empty rest after the last line end
    // Splitting at the line feed leaves the carriage return of the CR LF line end on the piece,
    // hence the trailing \r here.
    EXPECT_EQ(lines[1], ("'07/05/24 23:03:05','" + host
                         + "','OpenDBTable','TAVRO:EMAILSETTINGS','3265','Item cannot be found, in the collection'\r")
                            .toUtf8());
}

TEST_F(ErrorFile, MultiLineDriverTextsStayOneRecord)
{
    test::FixedClock clock(QDateTime(QDate(2024, 5, 7), QTime(9, 3, 5)));
    localConfig().gstrCentralPath = dir.path();
    // Line feeds and carriage returns inside a field are written as a backslash and a letter,
    // while the tab stays a real tab. The single line feed left in the file is then the one that
    // ends the record.
    subWriteErrorLog("OpenDBTable", ErrInfo{-1, "server closed the connection\nunexpectedly\r\n\tat start"},
                     "TAVRO:\nCOUNTERS");
    const QByteArray text = dir.read("ErrorLog.txt");
    EXPECT_EQ(text.count('\n'), 1) << text.toStdString();
    EXPECT_TRUE(text.endsWith("'OpenDBTable','TAVRO:\\nCOUNTERS','-1','server closed the connection\\nunexpectedly"
                              "\\r\\n\tat start'\r\n"))
        << text.toStdString();
}

TEST_F(ErrorFile, CentralFolderThatIsNoneOrTheBareRootWritesNothing)
{
    const QString before = QDir::currentPath();
    ASSERT_TRUE(QDir::setCurrent(dir.path()));  // where a relative "C:" would land
    // Padded forms such as "  C:  " and " / " count the same as the bare ones, so surrounding
    // blanks must not turn them into a usable folder.
    for (const char* central : {"", "   ", "C:", "c:", "  C:  ", "/", " / "}) {
        localConfig().gstrCentralPath = QString::fromLatin1(central);
        subWriteErrorLog("fnDoesFieldExist", std::nullopt, "nothing");
    }
    // The current folder belongs to the whole process, so it is put back for the tests that
    // follow.
    QDir::setCurrent(before);
    EXPECT_TRUE(QDir(dir.path()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot).isEmpty());
    EXPECT_FALSE(QFileInfo::exists("/ErrorLog.txt"));
}

TEST_F(ErrorFile, MissingFolderIsQuiet)
{
    test::RecordingNotifier boxes;
    test::LogCapture log;
    // The central folder is named but not created: the writer must neither make it nor report the
    // failure in a box or in the log.
    localConfig().gstrCentralPath = dir.file("not-there");
    subWriteErrorLog("Xn2KModule.GetNumber", ErrInfo{5, "x"}, "m");
    EXPECT_FALSE(QFileInfo::exists(dir.file("not-there")));
    EXPECT_TRUE(boxes.asked().isEmpty());
    EXPECT_TRUE(log.lines().isEmpty());
}

// A link or FIFO at the error file's name is never written through or waited on: the outside
// file keeps its bytes and the day's log names the refused file.
TEST_F(ErrorFile, ALinkOrFifoAtItsNameIsRefusedAndLogged)
{
    for (const bool fifo : {false, true}) {
        SCOPED_TRACE(fifo ? "FIFO" : "link");
        // A new central folder for each round keeps the name ErrorLog.txt free for the link first
        // and the FIFO second.
        test::TempDir central;
        test::LogCapture log;
        localConfig().gstrCentralPath = central.path();
        const QString outside = dir.file(fifo ? "outside-fifo.txt" : "outside-link.txt");
        const QString name = central.file("ErrorLog.txt");
        {
            // The inner block closes the file, so its bytes are on disk before the link is made
            // and the contents are compared.
            QFile f(outside);
            ASSERT_TRUE(f.open(QIODevice::WriteOnly) && f.write("outside") == 7);
        }
        // The link is created at the log's name and points to the outside file. The FIFO has no
        // reader, so a plain blocking open for writing would hang the test here.
        ASSERT_TRUE(fifo ? ::mkfifo(QFile::encodeName(name).constData(), 0666) == 0 : QFile::link(outside, name));

        subWriteErrorLog("OpenDBTable", ErrInfo{5, "x"}, "m");
        EXPECT_EQ(dir.read(QFileInfo(outside).fileName()), "outside");
        // The entry itself must survive too: replacing the link or FIFO with a regular file would
        // leave the outside bytes intact but fail this check.
        EXPECT_TRUE(fifo ? QFileInfo(name).exists() && !QFileInfo(name).isFile() : QFileInfo(name).isSymLink());
        const QString logged = log.lines().join(QLatin1Char('\n'));
        EXPECT_TRUE(logged.contains(name, Qt::CaseInsensitive)) << logged.toStdString();
    }
}

// --- settings in place of the registry -------------------------------------------------------

class Registry : public ::testing::Test {
protected:
    // Redirects the settings to this test's own folder. The fixture is built anew for each test,
    // so values stored by one test are not seen by the next.
    void SetUp() override
    {
        m_oldConfig = qgetenv("XDG_CONFIG_HOME");
        qputenv("XDG_CONFIG_HOME", dir.path().toUtf8());
    }
    void TearDown() override
    {
        // A null array means the variable was not set, which differs from set but empty. Restoring
        // an unset variable as an empty one would change the environment for later tests.
        if (m_oldConfig.isNull())
            qunsetenv("XDG_CONFIG_HOME");
        else
            qputenv("XDG_CONFIG_HOME", m_oldConfig);
    }
    test::TempDir dir;

private:
    QByteArray m_oldConfig;
};

struct RegCase {
    const char* name;
    QVariant stored;  // invalid: not stored
    QVariant expected;
};

// Registry already derives from ::testing::Test, so the parameter comes from WithParamInterface;
// TestWithParam would bring in a second Test base.
class RegValue : public Registry, public ::testing::WithParamInterface<RegCase> {};

TEST_P(RegValue, ReadsTextAndNumbersOnly)
{
    const RegCase& c = GetParam();
    if (c.stored.isValid()) {
        ASSERT_TRUE(platform::SettingsFile::setValue("Software/Tavro/Test/Value", c.stored));
    }
    // The value was stored without a root name, which is where HKEY_CURRENT_USER is read from. The
    // trailing backslash on the path must not add an empty key level.
    const QVariant value = ReadRegValue("HKEY_CURRENT_USER", "Software\\Tavro\\Test\\", "Value");
    // The type is compared separately because QVariant equality can hold between different numeric
    // types.
    EXPECT_EQ(value.typeId(), c.expected.typeId());
    EXPECT_EQ(value, c.expected);
}

// Dwords are hexadecimal and come back as signed 32-bit numbers: 0000002a is 42 and ffffffff is
// -1. The hex(2) kind and a missing value both give an empty QString, not an invalid variant.
INSTANTIATE_TEST_SUITE_P(Kinds, RegValue,
                         ::testing::Values(RegCase{"Text", QString("Outlook Profile"), QString("Outlook Profile")},
                                           RegCase{"Dword", QString("dword:0000002a"), QVariant(qint32(42))},
                                           RegCase{"DwordHigh", QString("dword:ffffffff"), QVariant(qint32(-1))},
                                           RegCase{"Expandable", QString("hex(2):25,00,54,00"), QString()},
                                           RegCase{"MultiLine", QStringList{"a", "b"},
                                                   QString("a, b")},  // read as the text the file holds
                                           RegCase{"Missing", QVariant(), QString()}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(Registry, OtherRootsKeepTheirOwnBranch)
{
    // Values of this root are stored under its own name as the first key level. The same path
    // under HKEY_CURRENT_USER must therefore stay empty.
    ASSERT_TRUE(platform::SettingsFile::setValue("HKEY_LOCAL_MACHINE/Software/X/V", QString("machine")));
    EXPECT_EQ(ReadRegValue("HKEY_LOCAL_MACHINE", "Software\\X", "V").toString(), "machine");
    EXPECT_EQ(ReadRegValue("HKEY_CURRENT_USER", "Software\\X", "V").toString(), "");
}

TEST_F(Registry, DefaultProfileComesFromTheProfilesKey)
{
    EXPECT_EQ(fnReturnDefaultProfile(), "");  // key missing: empty after the second read
    ASSERT_TRUE(platform::SettingsFile::setValue(
        "Software/Microsoft/Windows NT/CurrentVersion/Windows Messaging Subsystem/Profiles/DefaultProfile",
        QString("Intake Mailbox")));
    // The empty answer of the first call must not be kept: a value stored afterwards is found by
    // the next call.
    EXPECT_EQ(fnReturnDefaultProfile(), "Intake Mailbox");
}

TEST(ComputerName, IsTheMachinesName)
{
    // Checked on its own because two empty names would also pass the comparison below.
    EXPECT_FALSE(fnComputerName().isEmpty());
    EXPECT_EQ(fnComputerName(), QSysInfo::machineHostName());
}

}  // namespace
}  // namespace tavro
