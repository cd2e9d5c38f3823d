/*
 * Runs unzipInto against real archives on disk and checks which it accepts, which it refuses and
 * what is left in the target folder. The archives come from libzip directly, from the zip tool or
 * from the project's own writeZip, and mostly sit at one fixed path that later steps of a case
 * overwrite. An outcome is judged both by its fault kind and by listing the files under the case's
 * temporary folder, so a refusal that still left something behind shows up. Further cases cover
 * the budget one mail's archives share and the error writeZip gives when it cannot write.
 */
#include "platform/durablefile.h"
#include "platform/logger.h"
#include "platform/settingsfile.h"
#include "platform/zipreader.h"
#include "platform/zipwriter.h"
#include "support/testsupport.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QProcess>

#include <sys/stat.h>
#include <zip.h>

namespace tavro::platform {

namespace {

struct TestEntry {
    QByteArray name;
    QByteArray data;
    bool folder = false;
    quint32 unixMode = 0;  // 0: leave libzip's default
};

// Writes an archive with libzip, names as given (hostile ones included), AES-encrypted when a
// password is given.
bool writeTestZip(const QString& path, const QList<TestEntry>& entries, const QByteArray& password = {})
{
    int err = 0;
    // ZIP_TRUNCATE drops whatever archive is already at the path. Cases write several archives to
    // the same name, and without it the new entries would be added to the old ones.
    zip_t* z = zip_open(QFile::encodeName(path).constData(), ZIP_CREATE | ZIP_TRUNCATE, &err);
    if (!z)
        return false;
    for (const TestEntry& e : entries) {
        zip_int64_t index = -1;
        if (e.folder) {
            // ZIP_FL_ENC_RAW stores the name's bytes as given, so a hostile name reaches the
            // reader unaltered.
            index = zip_dir_add(z, e.name.constData(), ZIP_FL_ENC_RAW);
        } else {
            // The final 0 leaves the buffer with the caller, and libzip reads it only in
            // zip_close. The entries must therefore stay alive and unchanged until this function
            // returns.
            zip_source_t* s = zip_source_buffer(z, e.data.constData(), zip_uint64_t(e.data.size()), 0);
            index = zip_file_add(z, e.name.constData(), s, ZIP_FL_ENC_RAW);
            // The archive takes ownership of the source only when the add succeeds; after a failed
            // add it has to be freed here.
            if (index < 0)
                zip_source_free(s);
            else if (!password.isEmpty())
                zip_file_set_encryption(z, zip_uint64_t(index), ZIP_EM_AES_256, password.constData());
        }
        if (index < 0) {
            zip_discard(z);
            return false;
        }
        // A zip entry's Unix mode sits in the upper 16 bits of its external attributes, file type
        // included. S_IFLNK | 0777 is 0xA1FF and becomes 0xA1FF0000, which marks the entry as a
        // symbolic link whose data is the link's target.
        if (e.unixMode)
            zip_file_set_external_attributes(z, zip_uint64_t(index), 0, ZIP_OPSYS_UNIX, e.unixMode << 16);
    }
    // Compression, encryption and writing happen in zip_close, so a failure of any of these is
    // first seen here.
    return zip_close(z) == 0;
}

class Unzip : public ::testing::Test {
protected:
    QString archive() const { return m_dir.file("pkg.zip"); }
    QString folder() const { return m_dir.file("in/{REF}"); }
    // Every file under the temporary folder other than the archive itself.
    QStringList filesWritten() const
    {
        QStringList files;
        // Hidden and System make dot files, FIFOs and dangling links count too. Folders are not
        // listed, so an empty target folder still gives an empty list.
        QDirIterator it(m_dir.path(), QDir::Files | QDir::Hidden | QDir::System, QDirIterator::Subdirectories);
        while (it.hasNext()) {
            const QString f = QDir(m_dir.path()).relativeFilePath(it.next());
            if (f != QLatin1String("pkg.zip"))
                files << f;
        }
        // The iterator promises no order, so the expected lists in the tests are written sorted.
        files.sort();
        return files;
    }
    tavro::test::TempDir m_dir;
};

TEST_F(Unzip, PlainEntriesLandInTheFolderUnderTheirOwnNames)
{
    ASSERT_TRUE(writeTestZip(archive(), {{"QVX.XML", "<x/>"}, {"AF{1}.pdf", QByteArray(200000, 'p')}}, "pw"));
    // A leftover in the target folder: the listing below must not show it, since unpacking starts
    // from an emptied folder.
    ASSERT_TRUE(m_dir.write("in/{REF}/stale.pdf", "from an earlier attempt"));

    const Outcome<QStringList> r = unzipInto(archive(), folder(), "pw");

    ASSERT_TRUE(r.ok()) << qPrintable(r.error());
    // The returned names follow the archive's order, while filesWritten() sorts, which is why the
    // two expected lists differ in order.
    EXPECT_EQ(*r, QStringList({"QVX.XML", "AF{1}.pdf"}));
    EXPECT_EQ(filesWritten(), QStringList({"in/{REF}/AF{1}.pdf", "in/{REF}/QVX.XML"}));
    EXPECT_EQ(m_dir.read("in/{REF}/AF{1}.pdf"), QByteArray(200000, 'p'));
}

// Unpacked as scratch (no fsync, no folder sync an entry): the same files, and the same checks.
TEST_F(Unzip, ScratchUnpackingSyncsOnlyTheEmptiedFolderAndKeepsTheChecks)
{
    ASSERT_TRUE(writeTestZip(archive(), {{"QVX.XML", "<x/>"}, {"A.pdf", "a"}, {"B.pdf", "b"}}));
    QStringList synced;
    durable::watchFolderSyncs([&](const QString& f) { synced << f; });
    // The watcher holds a reference to synced. This guard is declared after synced and so is
    // destroyed before it, which removes the watcher in time even when an ASSERT leaves the test
    // early.
    struct Stop {
        ~Stop() { durable::watchFolderSyncs({}); }
    } stop;
    const QString target = QDir(folder()).absolutePath();

    for (const UnpackedFiles files : {UnpackedFiles::Durable, UnpackedFiles::Scratch}) {
        synced.clear();
        const Outcome<QStringList> r = unzipInto(archive(), folder(), {}, ZipLimits{}, files);
        ASSERT_TRUE(r.ok()) << qPrintable(r.error());
        EXPECT_EQ(filesWritten(), QStringList({"in/{REF}/A.pdf", "in/{REF}/B.pdf", "in/{REF}/QVX.XML"}));
        EXPECT_EQ(m_dir.read("in/{REF}/B.pdf"), "b");
        // Durable syncs the folder once for the emptying and once for each of the three entries, 1
        // + 3 = 4; Scratch keeps just the first.
        EXPECT_EQ(synced.count(target), files == UnpackedFiles::Scratch ? 1 : 4);
    }

    ASSERT_TRUE(writeTestZip(archive(), {{"ok.pdf", "x"}, {"../escape.pdf", "x"}}));
    const Outcome<QStringList> refused = unzipInto(archive(), folder(), {}, ZipLimits{}, UnpackedFiles::Scratch);
    EXPECT_EQ(refused.kind(), Fault::Refused);
    // The three files of the last successful pass are gone as well: a refused archive still leaves
    // the folder emptied, and the harmless ok.pdf is not kept.
    EXPECT_EQ(filesWritten(), QStringList());
}

struct HostileCase {
    const char* label;
    QList<TestEntry> entries;
    Fault expected;
};

TEST_F(Unzip, HostileArchivesAreRefusedWithNothingWritten)
{
    // Several cases put a good entry before the bad one, to show that one bad entry refuses the
    // whole archive rather than being skipped. The last case has names that differ only in letter
    // case and still count as the same.
    const QList<HostileCase> cases = {
        {"parent", {{"QVX.XML", "x"}, {"../evil.txt", "x"}}, Fault::Refused},
        {"deep parent", {{"a/../../up2.txt", "x"}}, Fault::Refused},
        {"absolute", {{"/tmp/abs.txt", "x"}}, Fault::Refused},
        {"backslash parent", {{"..\\win.txt", "x"}}, Fault::Refused},
        {"backslash folder", {{"sub\\f.txt", "x"}}, Fault::Refused},
        {"drive letter", {{"C:drive.txt", "x"}}, Fault::Refused},
        {"dot dot alone", {{"..", "x"}}, Fault::Refused},
        {"a hidden name, e.g. a forged mark", {{"QVX.XML", "x"}, {".REGISTERING", "x"}}, Fault::Refused},
        {"nested file", {{"QVX.XML", "x"}, {"sub/f.txt", "x"}}, Fault::Refused},
        {"folder entry", {{"sub/", {}, true}}, Fault::Refused},
        {"link", {{"QVX.XML", "x"}, {"link", "/etc/passwd", false, S_IFLNK | 0777}}, Fault::Refused},
        {"same name twice", {{"a.pdf", "x"}, {"A.PDF", "y"}}, Fault::Refused},
    };
    for (const HostileCase& c : cases) {
        SCOPED_TRACE(c.label);
        ASSERT_TRUE(writeTestZip(archive(), c.entries, "pw"));
        const Outcome<QStringList> r = unzipInto(archive(), folder(), "pw");
        EXPECT_EQ(r.kind(), c.expected) << qPrintable(r.error());
        EXPECT_FALSE(r.error().isEmpty());
        EXPECT_EQ(filesWritten(), QStringList());
    }
}

TEST_F(Unzip, CapsOnEntriesAndBytesHold)
{
    QList<TestEntry> many;
    for (int i = 0; i < 30; ++i)
        many.append({QByteArray("f") + QByteArray::number(i), "x"});
    ASSERT_TRUE(writeTestZip(archive(), many, "pw"));
    // 30 entries are over a cap of 20, while a cap of exactly 30 lets them through: the limit
    // itself is allowed.
    EXPECT_EQ(unzipInto(archive(), folder(), "pw", {20, 1 << 20}).kind(), Fault::OverLimit);
    EXPECT_TRUE(unzipInto(archive(), folder(), "pw", {30, 1 << 20}).ok());

    // Highly compressible: small archive, large content.
    ASSERT_TRUE(
        writeTestZip(archive(), {{"a.bin", QByteArray(600000, '\0')}, {"b.bin", QByteArray(600000, '\0')}}, "pw"));
    // Each file fits under the cap alone, but together they make 1,200,000 bytes against
    // 1,000,000, so the cap is on the sum of the unpacked sizes.
    const Outcome<QStringList> r = unzipInto(archive(), folder(), "pw", {100, 1000000});
    EXPECT_EQ(r.kind(), Fault::OverLimit);
    EXPECT_EQ(filesWritten(), QStringList());
}

// One mail's total: the archive cap unless set to a positive number; each archive may unpack
// no more than what is left of it.
TEST_F(Unzip, AMailsTotalDefaultsToTheArchiveCapAndBoundsEachArchive)
{
    tavro::test::TempDir config;
    tavro::test::EnvVars env;
    env.set("XDG_CONFIG_HOME", config.path());
    const QString key = QStringLiteral("Software/Tavro/Unzip/MaxMailUnpackedBytes");
    ASSERT_TRUE(SettingsFile::setValue(QStringLiteral("Software/Tavro/Unzip/MaxUnpackedBytes"), 5000));
    // The order matters: the unset case must run before any value is stored, and the 2500 of the
    // last case stays in force for the budget below.
    const std::pair<QVariant, qint64> cases[] = {
        {QVariant(), 5000}, {-3, 5000}, {QStringLiteral("x"), 5000}, {0, 5000}, {2500, 2500}};
    for (const auto& [setting, total] : cases) {
        if (setting.isValid()) {
            ASSERT_TRUE(SettingsFile::setValue(key, setting));
        }
        EXPECT_EQ(UnpackBudget::forMail().total(), total) << setting.toString().toStdString();
    }
    UnpackBudget budget = UnpackBudget::forMail();
    const ZipLimits cap{10, 5000};
    // The smaller value wins: 2500 left for the mail against the archive's own cap of 5000. After
    // 2000 are spent, 500 remain; the entry cap is passed on unchanged.
    EXPECT_EQ(budget.limitsFor(cap).maxUnpackedBytes, 2500);
    budget.spend(2000);
    EXPECT_EQ(budget.limitsFor(cap).maxUnpackedBytes, 500);
    EXPECT_EQ(budget.limitsFor(cap).maxEntries, 10);
    // Spending 600 with 500 left stops at 0 and does not go negative.
    budget.spend(600);
    EXPECT_EQ(budget.left(), 0);

    // An archive over what is left is refused before anything of it is written.
    ASSERT_TRUE(writeTestZip(archive(), {{"a.bin", QByteArray(600, '\0')}}, "pw"));
    EXPECT_EQ(unzipInto(archive(), folder(), "pw", UnpackBudget(2500 - 2000).limitsFor(cap)).kind(), Fault::OverLimit);
    EXPECT_EQ(filesWritten(), QStringList());
}

TEST_F(Unzip, WrongPasswordAndDamageAreFailuresWithNothingLeft)
{
    ASSERT_TRUE(writeTestZip(archive(), {{"QVX.XML", "<x/>"}, {"doc.pdf", QByteArray(5000, 'd')}}, "right"));
    ASSERT_TRUE(m_dir.write("in/{REF}/old.pdf", "old"));
    EXPECT_EQ(unzipInto(archive(), folder(), "wrong").kind(), Fault::WrongPassword);
    // A missing password for an encrypted archive is reported as a wrong one, not as damage.
    EXPECT_EQ(unzipInto(archive(), folder(), {}).kind(), Fault::WrongPassword);
    EXPECT_EQ(filesWritten(), QStringList());

    // A cut-off archive and a file that is no zip at all.
    QFile f(archive());
    ASSERT_TRUE(f.open(QIODevice::ReadWrite));
    // A zip's directory of entries stands at its end, so cutting the file in half loses it.
    f.resize(f.size() / 2);
    f.close();
    EXPECT_EQ(unzipInto(archive(), folder(), "right").kind(), Fault::Damaged);
    ASSERT_TRUE(m_dir.write("pkg.zip", "not a zip"));
    EXPECT_EQ(unzipInto(archive(), folder(), "right").kind(), Fault::Damaged);
    EXPECT_EQ(unzipInto(m_dir.file("missing.zip"), folder(), "right").kind(), Fault::NotFound);
    EXPECT_EQ(filesWritten(), QStringList());
}

TEST_F(Unzip, TraditionalEncryptionFromTheZipTool)
{
    ASSERT_TRUE(m_dir.write("src/QVX.XML", "<qvx/>"));
    QProcess zipTool;
    // Running the tool inside src stores the bare name; a path with a folder in it would be
    // refused as nested.
    zipTool.setWorkingDirectory(m_dir.file("src"));
    zipTool.start("zip", {"-q", "-P", "mBQWZk5HJX73", archive(), "QVX.XML"});
    ASSERT_TRUE(zipTool.waitForFinished(30000));
    ASSERT_EQ(zipTool.exitCode(), 0);
    // The source file would otherwise be counted by filesWritten() at the end.
    QDir(m_dir.file("src")).removeRecursively();

    const Outcome<QStringList> r = unzipInto(archive(), folder(), "mBQWZk5HJX73");
    ASSERT_TRUE(r.ok()) << qPrintable(r.error());
    EXPECT_EQ(m_dir.read("in/{REF}/QVX.XML"), "<qvx/>");

    // The one-byte check may let a wrong password through; it then fails on the data.
    const Outcome<QStringList> wrong = unzipInto(archive(), folder(), "not-it");
    // About one wrong password in 256 passes a one-byte check, and the encryption header is
    // random, so either fault may come up from run to run.
    EXPECT_TRUE(!wrong && (wrong.kind() == Fault::WrongPassword || wrong.kind() == Fault::Damaged));
    EXPECT_EQ(filesWritten(), QStringList());
}

TEST_F(Unzip, TheFolderMayNotBeALink)
{
    ASSERT_TRUE(writeTestZip(archive(), {{"QVX.XML", "x"}}, "pw"));
    ASSERT_TRUE(QDir().mkpath(m_dir.file("elsewhere")));
    ASSERT_TRUE(QDir().mkpath(m_dir.file("in")));
    ASSERT_TRUE(QFile::link(m_dir.file("elsewhere"), folder()));
    EXPECT_EQ(unzipInto(archive(), folder(), "pw").kind(), Fault::File);
    // The link points at an existing, writable folder, so following it would have left a file
    // here.
    EXPECT_TRUE(QDir(m_dir.file("elsewhere")).isEmpty());
}

// An archive swapped for a FIFO or a link after it was listed is not there to unpack: it is never
// waited on or followed, and nothing is written.
TEST_F(Unzip, AFifoOrLinkAtTheArchivesNameIsNotAnArchive)
{
    // A sound archive with the right password: if the link were followed, unpacking would succeed
    // and the case would fail.
    ASSERT_TRUE(writeTestZip(m_dir.file("real.zip"), {{"QVX.XML", "<x/>"}}, "pw"));
    for (const auto kind : {tavro::test::Plant::Link, tavro::test::Plant::Fifo}) {
        ASSERT_TRUE(tavro::test::plant(kind, archive(), m_dir.file("real.zip")));
        const Outcome<QStringList> r = unzipInto(archive(), folder(), "pw");
        EXPECT_EQ(r.kind(), Fault::NotFound) << r.error().toStdString();
        // real.zip is listed because filesWritten() leaves out just pkg.zip.
        EXPECT_EQ(filesWritten(), QStringList({"real.zip"}));
        ASSERT_TRUE(QFile::remove(archive()));
    }
}

TEST_F(Unzip, AnArchiveFromTheWriterUnpacksWithItsPassword)
{
    const QByteArray plan(300000, 'x');
    ASSERT_TRUE(tavro::platform::writeZip(archive(), {{"QVX.XML", "<x/>"}, {"PLAN1.PDF", plan}}, "pw"));
    // The wrong password goes first, so the success after it also shows that a failed attempt
    // leaves the archive usable.
    const Outcome<QStringList> wrong = unzipInto(archive(), folder(), "nope", ZipLimits{});
    EXPECT_EQ(wrong.kind(), Fault::WrongPassword);
    const Outcome<QStringList> r = unzipInto(archive(), folder(), "pw", ZipLimits{});
    ASSERT_TRUE(r.ok()) << r.error().toStdString();
    QFile f(folder() + "/PLAN1.PDF");
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    EXPECT_EQ(f.readAll(), plan);
}

TEST_F(Unzip, AnArchiveTheWriterCanNotMakeSaysWhy)
{
    const QString nowhere = folder() + "/no such folder/a.zip";
    const Outcome<void> made = tavro::platform::writeZip(nowhere, {{"QVX.XML", "<x/>"}});
    ASSERT_FALSE(made);
    EXPECT_EQ(made.kind(), Fault::File);
    // Only the fixed start of the message is compared, as the reason after the colon comes from
    // the failure itself.
    EXPECT_TRUE(made.error().startsWith("The archive " + typedWord(nowhere) + " was not written: "))
        << made.error().toStdString();
    EXPECT_FALSE(QFileInfo::exists(nowhere));
}

}  // namespace
}  // namespace tavro::platform
