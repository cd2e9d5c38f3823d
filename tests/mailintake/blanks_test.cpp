#include "datalayer/winhelpers.h"
#include "mailintake/blanks.h"
#include "mailintake/trackingtags.h"
#include "store/generalsettings.h"
#include "store/statuslog.h"
#include "store/templates.h"
#include "support/store/statuslines.h"
#include "support/testsupport.h"

#include <QDir>
#include <QFileInfo>

namespace tavro {
namespace {

class BlanksTest : public ::testing::Test {
protected:
    void SetUp() override
    {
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
    }
    static SubLogRecord submission(const char* subId)
    {
        SubLogRecord r;
        r.SubID = QString::fromUtf8(subId);
        return r;
    }

    test::TempDir dir;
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
    const Case cases[] = {
        {"approved", "S12_ACCEPTANCE.HTM", "approve.htm", "Acceptance blank created S12"},
        {"REJECTED", "S12_REJECTION.HTM", "reject.htm", "Rejection blank created S12"},
    };
    for (const Case& c : cases) {
        logged.clear();
        ASSERT_TRUE(CreateResultBlank(submission("S12"), QString::fromUtf8(c.result), path));
        EXPECT_EQ(path, folder + QString::fromUtf8(c.name));
        EXPECT_EQ(dir.read(QStringLiteral("temp/TAVRO/S12/") + QString::fromUtf8(c.name)), QByteArray(c.content));
        EXPECT_EQ(logged, (QStringList{QStringLiteral("Initialising Result Document S12"), QString::fromUtf8(c.line)}));
    }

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
    ASSERT_TRUE(dir.write(QStringLiteral("temp/TAVRO/S12/S12041226_0905.HTM"), "filled"));
    clock.advance(20);
    ASSERT_TRUE(CreateTrackBlank(QStringLiteral("S12"), second));
    EXPECT_EQ(first, second);
    EXPECT_EQ(dir.read(QStringLiteral("temp/TAVRO/S12/S12041226_0905.HTM")), QByteArray("track.htm"));
}

TEST_F(BlanksTest, ANameThatWouldLeaveTheWorkingFolderIsRefused)
{
    for (const char* subId : {"../S12", "S1/2", "S1\\2", "..", ""}) {
        QString path = QStringLiteral("old");
        logged.clear();
        EXPECT_FALSE(CreateTrackBlank(QString::fromUtf8(subId), path)) << subId;
        EXPECT_TRUE(path.isEmpty()) << subId;
        EXPECT_TRUE(logged.last().startsWith(QStringLiteral("ER:CREATETRACKBLANK:"))) << logged.last().toStdString();
        EXPECT_FALSE(CreateResultBlank(submission(subId), QStringLiteral("APPROVED"), path)) << subId;
        EXPECT_TRUE(path.isEmpty()) << subId;
    }
    EXPECT_FALSE(QFileInfo::exists(dir.path() + QStringLiteral("/temp/S12_ACCEPTANCE.HTM")));
    EXPECT_FALSE(QFileInfo::exists(dir.path() + QStringLiteral("/temp/TAVRO")));
}

TEST_F(BlanksTest, AMissingTemplateIsReportedNotCreated)
{
    ASSERT_TRUE(QFile::remove(dir.file(QStringLiteral("BORDERS/approve.htm"))));
    QString path;
    EXPECT_FALSE(CreateResultBlank(submission("S12"), QStringLiteral("APPROVED"), path));
    EXPECT_EQ(path, dir.path() + QStringLiteral("/temp/TAVRO/S12/S12_ACCEPTANCE.HTM"));  // set all the same
    EXPECT_TRUE(logged.last().startsWith(QStringLiteral("ER:CREATERESULTBLANK:THE TEMPLATE FILE")));
    EXPECT_FALSE(logged.join(QLatin1Char('|')).contains(QStringLiteral("blank created")));
}

TEST_F(BlanksTest, AWindows1252TemplateKeepsItsBytesWhenFilled)
{
    const QByteArray tmpl = "<p>Fee \xA3"
                            "50 \x96 [D^:SUBID] [D^:RECTO]</p>\r\n";
    ASSERT_TRUE(dir.write(QStringLiteral("BORDERS/track.htm"), tmpl));
    QString path;
    ASSERT_TRUE(CreateTrackBlank(QStringLiteral("S12"), path));
    EXPECT_EQ(dir.read(QStringLiteral("temp/TAVRO/S12/S12041226_0905.HTM")), tmpl);
    SubLogRecord r = submission("S12");
    r.MailFrom = QStringLiteral("Zoë <z@example.org>");
    ASSERT_TRUE(updateTrackHtmlFile(path, r, {}));
    EXPECT_EQ(dir.read(QStringLiteral("temp/TAVRO/S12/S12041226_0905.HTM")),
              QByteArray("<p>Fee \xA3"
                         "50 \x96 S12 Zo\xEB &lt;z@example.org&gt;</p>\r\n"));
}

}  // namespace
}  // namespace tavro
