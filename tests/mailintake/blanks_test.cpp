/*
 * Copies the tracking and result templates into a submission's folder below TEMPDIR and checks the
 * name, the bytes and the status lines of each copy. The functions tested take their folders and
 * templates from global settings, so the fixture resets these around each test and fills them
 * before any call. CreateTrackBlank and CreateResultBlank return whether they succeeded and hand
 * back the path through their last argument; the tests then read the file at that path and the
 * captured lines. A fixed clock makes the time in a track blank's name predictable.
 */
#include "datalayer/winhelpers.h"
#include "mailintake/blanks.h"
#include "mailintake/trackingtags.h"
#include "platform/paths.h"
#include "store/generalsettings.h"
#include "store/statuslog.h"
#include "store/templates.h"
#include "support/store/statuslines.h"
#include "support/testsupport.h"

#include <QDir>
#include <QFileInfo>

#include <sys/stat.h>
#include <unistd.h>

namespace tavro {
namespace {

// The settings, templates and status log are global to the process, so they are reset both before
// a test and after it, and nothing leaks into other fixtures.
class BlanksTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // Comes first, since it would undo the settings and templates filled in below.
        reset();
        test::captureStatusLines(logged);
        generalSettings().gstrTempDir = dir.path() + QStringLiteral("/temp/");
        const QString borders = dir.path() + QStringLiteral("/BORDERS/");
        const auto set = [&borders](TemplateRecord& t, const char* file) {
            t.PATH = borders;
            t.FILENAME = QString::fromLatin1(file);
            t.TEMPLATEFORMAT = QStringLiteral(".HTM");
        };
        set(templates().gudtTrackTemplate, "track.htm");
        set(templates().gudtApproveTemplate, "approve.htm");
        set(templates().gudtRejectTemplate, "reject.htm");
        // Each template contains just its own file name, so the content of a blank tells which
        // template it was copied from.
        for (const char* file : {"track.htm", "approve.htm", "reject.htm"})
            ASSERT_TRUE(dir.write(QStringLiteral("BORDERS/") + QString::fromLatin1(file), QByteArray(file)));
    }
    void TearDown() override { reset(); }
    static void reset()
    {
        resetStatusLog();
        resetWinHelpersState();
        resetGeneralSettings();
        resetTemplates();
        platform::setAccountBooks({});
    }
    // Only SubID is set; the other fields keep their defaults.
    static SubLogRecord submission(const char* subId)
    {
        SubLogRecord r;
        r.SubID = QString::fromUtf8(subId);
        return r;
    }

    test::TempDir dir;
    // Gives the track blank's name: S12, then day, month and two-digit year as 041226, then 0905
    // for the time. The seconds are not part of it.
    test::FixedClock clock{QDateTime(QDate(2026, 12, 4), QTime(9, 5, 30))};
    QStringList logged;
};

TEST_F(BlanksTest, CopiesUnderTheNamesOfTheWorkingFolder)
{
    const QString folder = dir.path() + QStringLiteral("/temp/TAVRO/S12/");
    QString path;
    ASSERT_TRUE(CreateTrackBlank(QStringLiteral("S12"), path));
    EXPECT_EQ(path, folder + QStringLiteral("S12041226_0905.HTM"));
    EXPECT_EQ(dir.read(QStringLiteral("temp/TAVRO/S12/S12041226_0905.HTM")), QByteArray("track.htm"));

    struct Case {
        const char* result;
        const char* name;
        const char* content;
        const char* line;
    };
    // The result is given once in small and once in capital letters, as its case must not matter.
    const Case cases[] = {
        {"approved", "S12_ACCEPTANCE.HTM", "approve.htm", "Acceptance blank created S12"},
        {"REJECTED", "S12_REJECTION.HTM", "reject.htm", "Rejection blank created S12"},
    };
    for (const Case& c : cases) {
        // Cleared so that the exact list compared below holds the lines of this call only.
        logged.clear();
        ASSERT_TRUE(CreateResultBlank(submission("S12"), QString::fromUtf8(c.result), path));
        EXPECT_EQ(path, folder + QString::fromUtf8(c.name));
        EXPECT_EQ(dir.read(QStringLiteral("temp/TAVRO/S12/") + QString::fromUtf8(c.name)), QByteArray(c.content));
        EXPECT_EQ(logged, (QStringList{QStringLiteral("Initialising Result Document S12"), QString::fromUtf8(c.line)}));
    }

    // A value from before the call shows that a refused result empties the path and does not leave
    // it as it was.
    path = QStringLiteral("old");
    logged.clear();
    EXPECT_FALSE(CreateResultBlank(submission("S12"), QStringLiteral("DELETED"), path));
    EXPECT_TRUE(path.isEmpty());
    EXPECT_EQ(logged.last(), QStringLiteral("Attempt made to create an invalid result blank S12"));
}

TEST_F(BlanksTest, ASecondBlankInTheSameMinuteReplacesTheFirst)
{
    QString first;
    QString second;
    ASSERT_TRUE(CreateTrackBlank(QStringLiteral("S12"), first));
    // Changes the first blank, so finding the template's text again proves that the second call
    // wrote the file anew.
    ASSERT_TRUE(dir.write(QStringLiteral("temp/TAVRO/S12/S12041226_0905.HTM"), "filled"));
    // From 09:05:30 to 09:05:50, still within the same minute and so the same name.
    clock.advance(20);
    ASSERT_TRUE(CreateTrackBlank(QStringLiteral("S12"), second));
    EXPECT_EQ(first, second);
    EXPECT_EQ(dir.read(QStringLiteral("temp/TAVRO/S12/S12041226_0905.HTM")), QByteArray("track.htm"));
}

TEST_F(BlanksTest, ANameThatWouldLeaveTheWorkingFolderIsRefused)
{
    // Both kinds of slash are tried, as well as a bare step to the parent folder.
    for (const char* subId : {"../S12", "S1/2", "S1\\2", "..", ""}) {
        QString path = QStringLiteral("old");
        logged.clear();
        EXPECT_FALSE(CreateTrackBlank(QString::fromUtf8(subId), path)) << subId;
        EXPECT_TRUE(path.isEmpty()) << subId;
        EXPECT_TRUE(logged.last().startsWith(QStringLiteral("ER:CREATETRACKBLANK:"))) << logged.last().toStdString();
        EXPECT_FALSE(CreateResultBlank(submission(subId), QStringLiteral("APPROVED"), path)) << subId;
        EXPECT_TRUE(path.isEmpty()) << subId;
    }
    // An ID of ../S12 put into both the folder and the file name would lead from
    // temp/TAVRO/../S12/ to this place.
    EXPECT_FALSE(QFileInfo::exists(dir.path() + QStringLiteral("/temp/S12_ACCEPTANCE.HTM")));
    // The ID is turned down before anything is created, so not even the working root exists.
    EXPECT_FALSE(QFileInfo::exists(dir.path() + QStringLiteral("/temp/TAVRO")));
}

// TEMPDIR and the folders above it are relied on to keep the working folders where they are: one
// that another account could replace (in a folder others may write without the sticky bit, one
// its group may write when that group holds another account, or a folder of another account) is
// refused and nothing is made in it; a sticky folder open to all, as /tmp, serves.
TEST_F(BlanksTest, ATempFolderAnotherAccountCouldReplaceIsRefused)
{
    // The mode is set with chmod after the folder is made, because the mode given at creation is
    // cut by the umask.
    const auto folderWith = [&](const char* name, mode_t mode, uid_t owner) {
        const QString folder = dir.file(QString::fromUtf8(name));
        EXPECT_TRUE(QDir().mkpath(folder));
        EXPECT_EQ(::chmod(QFile::encodeName(folder).constData(), mode), 0);
        if (owner != ::geteuid()) {
            EXPECT_EQ(::chown(QFile::encodeName(folder).constData(), owner, owner), 0);
        }
        return folder;
    };
    struct Case {
        const char* what;
        QString temp;
        // Whether a blank is made there; the same value decides whether TAVRO may exist
        // afterwards.
        bool served;
    };
    // Called before the folders are made, so that the group-writable one is created with it in
    // force.
    test::useSharedGroup();
    QList<Case> cases{
        {"in a folder the group may write", folderWith("open", 02775, ::geteuid()) + QStringLiteral("/temp/"), false},
        {"in a sticky folder open to all", folderWith("sticky", 01777, ::geteuid()) + QStringLiteral("/temp/"), true},
        {"a sticky folder open to all itself", folderWith("shared", 01777, ::geteuid()) + QLatin1Char('/'), true},
    };
    // Only root may give a folder to another account, so this case is left out in an ordinary run.
    if (::geteuid() == 0)
        cases.append({"another account's", folderWith("theirs", 0755, 65534) + QStringLiteral("/temp/"), false});
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        generalSettings().gstrTempDir = c.temp;
        QString path;
        logged.clear();
        EXPECT_EQ(CreateTrackBlank(QStringLiteral("S12"), path), c.served) << logged.join('\n').toStdString();
        // A refusal must come before the working root is made, so the folder exists exactly where
        // the blank was served.
        EXPECT_EQ(QFileInfo::exists(c.temp + QStringLiteral("TAVRO")), c.served);
        if (!c.served) {
            EXPECT_TRUE(logged.last().contains(QStringLiteral("ANOTHER ACCOUNT CAN REPLACE")))
                << logged.last().toStdString();
        }
    }
}

TEST_F(BlanksTest, AMissingTemplateIsReportedNotCreated)
{
    ASSERT_TRUE(QFile::remove(dir.file(QStringLiteral("BORDERS/approve.htm"))));
    QString path;
    EXPECT_FALSE(CreateResultBlank(submission("S12"), QStringLiteral("APPROVED"), path));
    EXPECT_EQ(path, dir.path() + QStringLiteral("/temp/TAVRO/S12/S12_ACCEPTANCE.HTM"));  // set all the same
    EXPECT_TRUE(logged.last().startsWith(QStringLiteral("ER:CREATERESULTBLANK:THE TEMPLATE FILE")));
    // All lines are joined, so a success line anywhere in the log would be found, not just at its
    // end.
    EXPECT_FALSE(logged.join(QLatin1Char('|')).contains(QStringLiteral("blank created")));
}

TEST_F(BlanksTest, AWindows1252TemplateKeepsItsBytesWhenFilled)
{
    // The literal is split after \xA3 because a hex escape takes in all the hex digits that
    // follow, and the 50 would become part of it. The two escapes are a pound sign and a dash in
    // Windows-1252, and neither is valid UTF-8 here.
    const QByteArray tmpl = "<p>Fee \xA3"
                            "50 \x96 [D^:SUBID] [D^:RECTO]</p>\r\n";
    ASSERT_TRUE(dir.write(QStringLiteral("BORDERS/track.htm"), tmpl));
    QString path;
    ASSERT_TRUE(CreateTrackBlank(QStringLiteral("S12"), path));
    EXPECT_EQ(dir.read(QStringLiteral("temp/TAVRO/S12/S12041226_0905.HTM")), tmpl);
    SubLogRecord r = submission("S12");
    // The ë must come out as the single byte EB to match the template's encoding, and the angle
    // brackets as entities, or the browser would take the address for a tag.
    r.MailFrom = QStringLiteral("Zoë <z@example.org>");
    // Fills the file in place: SUBID becomes S12 and RECTO the sender from MailFrom.
    ASSERT_TRUE(updateTrackHtmlFile(path, r, {}).ok());
    EXPECT_EQ(dir.read(QStringLiteral("temp/TAVRO/S12/S12041226_0905.HTM")),
              QByteArray("<p>Fee \xA3"
                         "50 \x96 S12 Zo\xEB &lt;z@example.org&gt;</p>\r\n"));
}

}  // namespace
}  // namespace tavro
