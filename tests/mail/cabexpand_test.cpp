// Cabinet expansion with the real cabextract on cabinets made with gcab in the test's folder.
#include "mail/cabexpand.h"
#include "platform/settingsfile.h"
#include "store/attachmentlist.h"
#include "store/statuslog.h"
#include "support/store/statuslines.h"
#include "support/testsupport.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QProcess>

namespace tavro {

namespace {

// Keeps three folders apart: the files to be packed, the finished cabinets, and the place they are
// expanded to. A test can therefore look at the expansion folder alone to see what an expansion
// wrote. Status lines are collected in m_lines, where logged() searches them.
class CabExpandTest : public tavro::test::ProcessStateTest {
protected:
    void SetUp() override { test::captureStatusLines(m_lines); }

    // Makes a cabinet of the files (relative names under the source folder) with gcab.
    QString makeCabinet(const QString& cabName, const QList<std::pair<QString, QByteArray>>& files)
    {
        // The checks in this helper are EXPECTs, since an ASSERT can't be used in a function that
        // returns a value.
        for (const auto& [name, content] : files)
            EXPECT_TRUE(m_source.write(name, content));
        // Creates a compressed cabinet. The test of the cap needs the compression, as its large
        // file has to pack into a small one.
        QStringList args{QStringLiteral("-c"), QStringLiteral("-z"), m_work.file(cabName)};
        for (const auto& f : files)
            args << f.first;
        QProcess gcab;
        // The names in args are relative to the source folder, and they are also the names the
        // cabinet holds.
        gcab.setWorkingDirectory(m_source.path());
        gcab.start(QStringLiteral("gcab"), args);
        // Also false when gcab couldn't be started, for instance because it isn't installed.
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
    const QString cab =
        makeCabinet(QStringLiteral("plans.cab"), {{QStringLiteral("PLAN1.PDF"), QByteArray("%PDF plan one")},
                                                  {QStringLiteral("sub/notes.txt"), QByteArray("notes")}});
    clsAttachment list;
    // Add answers the number of the new entry, counted from 1. The saved file and the attachment's
    // own name differ in letter case here, and the copy made later carries the attachment's name.
    ASSERT_EQ(list.Add(QStringLiteral("ATT0001"), cab, QStringLiteral("Plans.CAB")), 1);
    // No such file is made: the entry is only there to be refused for being a zip.
    ASSERT_EQ(list.Add(QStringLiteral("ATT0002"), m_work.file(QStringLiteral("pack.zip")), QStringLiteral("pack.zip")),
              2);
    // Names the document wanted from the cabinet; Expand fails when it isn't among the expanded
    // files.
    list.FileName(QString(), 1, QStringLiteral("PLAN1.PDF"));

    // Finds the entry by name, in any letter case, with 0 as the number; the calls with an empty
    // name go by number. The folder is given with a closing slash here and without one below, and
    // both work.
    EXPECT_TRUE(Expand(list, QStringLiteral("plans.cab"), 0, m_expand.path() + QLatin1Char('/')));
    const QString expanded = list.ExpandedFile(QString(), 1);
    // Each entry is expanded into a folder of its own, named after its first argument to Add.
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
    // The list has two entries, so 3 is just past the end.
    EXPECT_FALSE(Expand(list, QString(), 3, m_expand.path()));
    clsAttachment empty;
    EXPECT_FALSE(Expand(empty, QString(), 1, m_expand.path()));
}

TEST_F(CabExpandTest, ADamagedCabinetIsReportedAndNotExpanded)
{
    // Starts with the four letters that open a real cabinet, so a look at the signature alone
    // would not find the damage.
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
    // The saved path is four characters long, nothing but the extension.
    ASSERT_EQ(list.Add(QStringLiteral("A1"), QStringLiteral(".CAB"), QStringLiteral("x.cab")), 1);
    list.FileName(QString(), 1, QStringLiteral("X"));
    EXPECT_FALSE(Expand(list, QString(), 1, m_expand.path()));
    // Refused before anything is written: not even the folder A1 is there.
    EXPECT_TRUE(QDir(m_expand.path()).isEmpty());
}

TEST_F(CabExpandTest, AnExpanderStillRunningAtTheLimitIsKilledAndReported)
{
    // A stand-in expander that never finishes, found first on the search path.
    test::TempDir bin;
    // With exec the shell becomes the sleep, so killing the started process ends the sleep itself
    // and leaves no child behind.
    ASSERT_TRUE(bin.write(QStringLiteral("cabextract"), "#!/bin/sh\nexec sleep 600\n"));
    // Without the execute right the search would pass over this file and go on to the real
    // cabextract.
    ASSERT_TRUE(QFile::setPermissions(bin.file(QStringLiteral("cabextract")),
                                      QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner));
    test::EnvVars env;
    // Put in front and not in place of the old path, because makeCabinet still has to find gcab.
    env.set("PATH", bin.path() + QLatin1Char(':') + qEnvironmentVariable("PATH"));

    const QString cab = makeCabinet(QStringLiteral("slow.cab"), {{QStringLiteral("A.PDF"), QByteArray("a")}});
    clsAttachment list;
    ASSERT_EQ(list.Add(QStringLiteral("ATT9"), cab, QStringLiteral("slow.cab")), 1);
    list.FileName(QString(), 1, QStringLiteral("A.PDF"));
    // The last argument is the limit in seconds; the log line repeats it.
    EXPECT_FALSE(Expand(list, QString(), 1, m_expand.path(), 1));
    EXPECT_TRUE(list.ExpandedFile(QString(), 1).isEmpty());
    EXPECT_TRUE(logged(QStringLiteral("ER:EXPAND:THE CABINET EXPANDER WAS ENDED AFTER 1 SECONDS")))
        << m_lines.join('\n').toStdString();
}

// Everything below the folder but the names given, links and folders included.
QStringList namesBelow(const QString& folder)
{
    QStringList names;
    // Hidden and System bring in dot files and broken links, which would otherwise be left behind
    // without being noticed.
    QDirIterator it(folder, QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot,
                    QDirIterator::Subdirectories);
    while (it.hasNext())
        names << QDir(folder).relativeFilePath(it.next());
    // The iterator gives no fixed order, so the names are sorted for comparing.
    names.sort();
    return names;
}

// The listing is checked against the zips' cap before anything is expanded.
TEST_F(CabExpandTest, ACabinetOverTheCapIsRefusedBeforeItIsExpanded)
{
    // 3 MB of zeros packs into a few kilobytes.
    const QString cab = makeCabinet(QStringLiteral("bomb.cab"), {{QStringLiteral("a.bin"), QByteArray(3000000, '\0')},
                                                                 {QStringLiteral("b.txt"), QByteArray("b")},
                                                                 {QStringLiteral("c.txt"), QByteArray("c")}});
    // The cabinet itself is small, so its size on disk says nothing about what comes out of it.
    ASSERT_LT(QFileInfo(cab).size(), 100000);
    const Outcome<CabinetListing> listing = fnListCabinet(cab, 60, 10000);
    ASSERT_TRUE(listing.ok()) << listing.error().toStdString();
    EXPECT_EQ(listing->files, 3);
    // 3000000 + 1 + 1 bytes for the three files.
    EXPECT_EQ(listing->bytes, 3000002);
    EXPECT_EQ(listing->largest, 3000000);

    // Tries the edges of both caps. A cap of 3000002 equals the unpacked total and still passes,
    // while 3000001 is one too few. Three files against a cap of two are refused in the same way.
    const struct {
        const char* name;
        const char* key;
        qint64 value;
        bool expands;
    } cases[] = {
        {"under both caps", "Software/Tavro/Unzip/MaxUnpackedBytes", 3000002, true},
        {"one byte over the bytes", "Software/Tavro/Unzip/MaxUnpackedBytes", 3000001, false},
        {"one file over the files", "Software/Tavro/Unzip/MaxEntries", 2, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const QString key = QString::fromUtf8(c.key);
        ASSERT_TRUE(platform::SettingsFile::setValue(key, c.value));
        const QString folder = m_expand.file(QString::fromUtf8(c.name));
        ASSERT_TRUE(QDir().mkpath(folder));
        const Outcome<void> expanded = fnExpandCabinetInto(cab, folder, 60);
        // Removed before the results are checked, so the next case meets only the cap it sets
        // itself.
        ASSERT_TRUE(platform::SettingsFile::remove(key));
        EXPECT_EQ(expanded.ok(), c.expands) << (expanded.ok() ? std::string() : expanded.error().toStdString());
        if (c.expands) {
            EXPECT_EQ(namesBelow(folder), (QStringList{"a.bin", "b.txt", "c.txt"}));
        } else {
            // A cap gives its own kind of fault, apart from an expander that fails or runs out of
            // time.
            EXPECT_EQ(expanded.kind(), Fault::Refused);
            EXPECT_TRUE(expanded.error().contains(QStringLiteral("over the cap"))) << expanded.error().toStdString();
            EXPECT_TRUE(namesBelow(folder).isEmpty()) << namesBelow(folder).join(' ').toStdString();
        }
    }
}

// An expander that writes more than the cabinet lists is stopped by the file-size limit, one
// that is killed at the time limit is stopped too, and what either wrote goes; the cabinet stays.
TEST_F(CabExpandTest, AStoppedExpansionLeavesNothingItWrote)
{
    const QString cab = makeCabinet(QStringLiteral("small.cab"), {{QStringLiteral("a.pdf"), QByteArray("tiny")}});
    // Answers a call with -l by listing one file of 4 bytes, then leaves. Any other call falls
    // through to the expand part of the case.
    const QByteArray listing = "if [ \"$1\" = -l ]; then echo '         4 | 15.12.2026 20:00:00 | a.pdf'; exit 0; fi\n";
    const struct {
        const char* name;
        QByteArray expand;  // what the stand-in does when asked to expand into $3
        Fault fault;
    } cases[] = {
        {"writes past the largest listed file",
         "mkdir -p \"$3/sub\"; echo x > \"$3/sub/first.txt\"; exec head -c 1000000 /dev/zero > \"$3/a.pdf\"\n",
         Fault::Failed},
        {"killed at the time limit", "mkdir -p \"$3/sub\"; echo x > \"$3/sub/first.txt\"; exec sleep 600\n",
         Fault::TimedOut},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        test::TempDir bin;
        ASSERT_TRUE(bin.write(QStringLiteral("cabextract"), "#!/bin/sh\n" + listing + c.expand));
        ASSERT_TRUE(QFile::setPermissions(bin.file(QStringLiteral("cabextract")),
                                          QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner));
        test::EnvVars env;
        env.set("PATH", bin.path() + QLatin1Char(':') + qEnvironmentVariable("PATH"));
        const QString folder = m_expand.file(QString::fromUtf8(c.name));
        ASSERT_TRUE(QDir().mkpath(folder));
        // The cabinet lies in the very folder it is expanded into, so clearing up must tell it
        // from what the expander wrote.
        ASSERT_TRUE(QFile::copy(cab, folder + QStringLiteral("/small.cab")));
        const Outcome<void> expanded = fnExpandCabinetInto(folder + QStringLiteral("/small.cab"), folder, 2);
        ASSERT_FALSE(expanded.ok());
        EXPECT_EQ(expanded.kind(), c.fault) << expanded.error().toStdString();
        // The subfolder has to go too, not just the files in it.
        EXPECT_EQ(namesBelow(folder), QStringList{QStringLiteral("small.cab")});
    }
}

}  // namespace
}  // namespace tavro
