// Cabinet expansion with the real cabextract on cabinets made with gcab in the test's folder.
#include "mail/cabexpand.h"
#include "store/attachmentlist.h"
#include "store/statuslog.h"
#include "support/store/statuslines.h"
#include "support/testsupport.h"

#include <QDir>
#include <QFile>
#include <QProcess>

namespace tavro {

namespace {

class CabExpandTest : public ::testing::Test {
protected:
    void SetUp() override { test::captureStatusLines(m_lines); }
    void TearDown() override { resetStatusLog(); }

    // Makes a cabinet of the files (relative names under the source folder) with gcab.
    QString makeCabinet(const QString& cabName, const QList<std::pair<QString, QByteArray>>& files)
    {
        for (const auto& [name, content] : files)
            EXPECT_TRUE(m_source.write(name, content));
        QStringList args{QStringLiteral("-c"), QStringLiteral("-z"), m_work.file(cabName)};
        for (const auto& f : files)
            args << f.first;
        QProcess gcab;
        gcab.setWorkingDirectory(m_source.path());
        gcab.start(QStringLiteral("gcab"), args);
        EXPECT_TRUE(gcab.waitForFinished(60000));
        EXPECT_EQ(gcab.exitStatus(), QProcess::NormalExit);
        EXPECT_EQ(gcab.exitCode(), 0) << gcab.readAllStandardError().toStdString();
        return m_work.file(cabName);
    }

    bool logged(const QString& fragment) const
    {
        return std::any_of(m_lines.begin(), m_lines.end(), [&](const QString& l) { return l.contains(fragment); });
    }

    test::TempDir m_source;
    test::TempDir m_work;
    test::TempDir m_expand;
    QStringList m_lines;
};

TEST_F(CabExpandTest, ExpandsTheNamedDocumentOfACabinetEntry)
{
    const QString cab = makeCabinet(QStringLiteral("plans.cab"),
                                    {{QStringLiteral("PLAN1.PDF"), QByteArray("%PDF plan one")},
                                     {QStringLiteral("sub/notes.txt"), QByteArray("notes")}});
    clsAttachment list;
    ASSERT_EQ(list.Add(QStringLiteral("ATT0001"), cab, QStringLiteral("Plans.CAB")), 1);
    ASSERT_EQ(list.Add(QStringLiteral("ATT0002"), m_work.file(QStringLiteral("pack.zip")), QStringLiteral("pack.zip")), 2);
    list.FileName(QString(), 1, QStringLiteral("PLAN1.PDF"));

    EXPECT_TRUE(Expand(list, QStringLiteral("plans.cab"), 0, m_expand.path() + QLatin1Char('/')));
    const QString expanded = list.ExpandedFile(QString(), 1);
    EXPECT_EQ(expanded, m_expand.file(QStringLiteral("ATT0001/PLAN1.PDF")));
    QFile f(expanded);
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    EXPECT_EQ(f.readAll(), QByteArray("%PDF plan one"));
    EXPECT_TRUE(QFile::exists(m_expand.file(QStringLiteral("ATT0001/Plans.CAB"))));  // the cabinet copy
    EXPECT_TRUE(QFile::exists(m_expand.file(QStringLiteral("ATT0001/sub/notes.txt"))));

    // A document the cabinet does not hold, a zip, no entry: false, ExpandedFile unchanged.
    list.FileName(QString(), 1, QStringLiteral("MISSING.PDF"));
    EXPECT_FALSE(Expand(list, QString(), 1, m_expand.path()));
    EXPECT_EQ(list.ExpandedFile(QString(), 1), expanded);
    EXPECT_FALSE(Expand(list, QStringLiteral("PACK.ZIP"), 0, m_expand.path()));
    EXPECT_FALSE(Expand(list, QString(), 3, m_expand.path()));
    clsAttachment empty;
    EXPECT_FALSE(Expand(empty, QString(), 1, m_expand.path()));
}

TEST_F(CabExpandTest, ADamagedCabinetIsReportedAndNotExpanded)
{
    ASSERT_TRUE(m_work.write(QStringLiteral("bad.cab"), "MSCF but not really a cabinet"));
    clsAttachment list;
    ASSERT_EQ(list.Add(QStringLiteral("ATT5"), m_work.file(QStringLiteral("bad.cab")), QStringLiteral("bad.cab")), 1);
    list.FileName(QString(), 1, QStringLiteral("A.PDF"));
    EXPECT_FALSE(Expand(list, QString(), 1, m_expand.path()));
    EXPECT_TRUE(list.ExpandedFile(QString(), 1).isEmpty());
    EXPECT_TRUE(logged(QStringLiteral("ER:EXPAND:THE CABINET EXPANDER FAILED ON"))) << m_lines.join('\n').toStdString();
}

TEST_F(CabExpandTest, ACabinetWhoseSavedPathIsTooShortIsNotExpanded)
{
    clsAttachment list;
    ASSERT_EQ(list.Add(QStringLiteral("A1"), QStringLiteral(".CAB"), QStringLiteral("x.cab")), 1);
    list.FileName(QString(), 1, QStringLiteral("X"));
    EXPECT_FALSE(Expand(list, QString(), 1, m_expand.path()));
    EXPECT_TRUE(QDir(m_expand.path()).isEmpty());
}

TEST_F(CabExpandTest, AnExpanderStillRunningAtTheLimitIsKilledAndReported)
{
    // A stand-in expander that never finishes, found first on the search path.
    test::TempDir bin;
    ASSERT_TRUE(bin.write(QStringLiteral("cabextract"), "#!/bin/sh\nexec sleep 600\n"));
    ASSERT_TRUE(QFile::setPermissions(bin.file(QStringLiteral("cabextract")),
                                      QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner));
    test::EnvVars env;
    env.set("PATH", bin.path() + QLatin1Char(':') + qEnvironmentVariable("PATH"));

    const QString cab = makeCabinet(QStringLiteral("slow.cab"), {{QStringLiteral("A.PDF"), QByteArray("a")}});
    clsAttachment list;
    ASSERT_EQ(list.Add(QStringLiteral("ATT9"), cab, QStringLiteral("slow.cab")), 1);
    list.FileName(QString(), 1, QStringLiteral("A.PDF"));
    EXPECT_FALSE(Expand(list, QString(), 1, m_expand.path(), 1));
    EXPECT_TRUE(list.ExpandedFile(QString(), 1).isEmpty());
    EXPECT_TRUE(logged(QStringLiteral("ER:EXPAND:THE CABINET EXPANDER WAS ENDED AFTER 1 SECONDS"))) << m_lines.join('\n').toStdString();
}

}  // namespace
}  // namespace tavro
