// Attachments brought into the working folder: plain files, zips made with libzip and cabinets
// made with gcab, expanded by the real cabextract (or a stand-in that hangs or yields nothing).
#include "intake/intakedb.h"
#include "mailintake/attachexpand.h"
#include "mailintake/blanks.h"
#include "platform/paths.h"
#include "platform/settingsfile.h"
#include "platform/zipreader.h"
#include "platform/zipwriter.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QProcess>

namespace tavro {
namespace {

// The tables below hold plain C strings; reading them as UTF-8 keeps any name outside ASCII
// intact.
QString utf8Name(const char* s) { return QString::fromUtf8(s); }

// Each test has its own TEMPDIR inside the central folder. The helpers make records that point
// into it, the tests pass them to subExpandAttachment, and then the changed record, the files on
// disk and the ERRORLOG rows are compared.
class AttachExpandTest : public test::IntakeDbTest {
protected:
    void SetUp() override
    {
        IntakeDbTest::SetUp();
        // A skip or a fatal failure in the base SetUp only returns from that function, so it has
        // to be looked for here before the folder and settings are used.
        if (IsSkipped() || HasFatalFailure())
            return;
        temp = central.path() + QStringLiteral("/temp/");
        // The setting ends in a slash, and so does every path built from it here: names are
        // appended to temp without a separator.
        generalSettings().gstrTempDir = temp;
        ASSERT_TRUE(QDir().mkpath(temp));
    }

    // The attachment as the mail intake saved it, directly in TEMPDIR.
    AttachLogRecord saved(const QString& name, const QByteArray& bytes)
    {
        EXPECT_TRUE(central.write(QStringLiteral("temp/") + name, bytes));
        return record(name);
    }
    // AttachName is the upper-case form of the file name while AttachPath keeps its case. That
    // shows whether the expansion set the name itself: NOTES.TXT comes back as notes.txt, but a
    // zip's record still says PACK.ZIP.
    AttachLogRecord record(const QString& name)
    {
        AttachLogRecord r;
        r.AttachID = QStringLiteral("ATT7");
        r.AttachPath = temp + name;
        r.AttachName = name.toUpper();
        return r;
    }

    // A cabinet of the files made with gcab, saved in TEMPDIR.
    AttachLogRecord cabinet(const QString& name, const QList<std::pair<QString, QByteArray>>& files)
    {
        test::TempDir source;
        // The cabinet's own path is absolute, because gcab runs in the source folder and not in
        // TEMPDIR.
        QStringList args{QStringLiteral("-c"), QStringLiteral("-z"), temp + name};
        for (const auto& [file, content] : files) {
            EXPECT_TRUE(source.write(file, content));
            args << file;
        }
        QProcess gcab;
        // Running in the source folder lets the files be given by relative name, so m/a.pdf is
        // stored with its subfolder and without the path of the temporary folder.
        gcab.setWorkingDirectory(source.path());
        gcab.start(QStringLiteral("gcab"), args);
        // This function returns a record, so it can't use the ASSERT macros, which return without
        // a value. A failed gcab is noted and the test runs on with a record whose file may be
        // missing.
        EXPECT_TRUE(gcab.waitForFinished(60000));
        EXPECT_EQ(gcab.exitCode(), 0) << gcab.readAllStandardError().toStdString();
        return record(name);
    }

    // A stand-in expander found first on the search path.
    void fakeExpander(test::EnvVars& env, const QByteArray& script)
    {
        // A failed ASSERT here ends only this helper; the calling test goes on.
        ASSERT_TRUE(bin.write(QStringLiteral("cabextract"), script));
        ASSERT_TRUE(QFile::setPermissions(bin.file(QStringLiteral("cabextract")),
                                          QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner));
        env.set("PATH", bin.path() + QLatin1Char(':') + qEnvironmentVariable("PATH"));
    }

    // Without a name this gives the submission's working folder itself, with its closing slash.
    // S101 is the submission number used throughout.
    QString work(const QString& name = {}) const { return temp + QStringLiteral("TAVRO/S101/") + name; }
    // A file that can't be opened gives a marker text, so that it is not mistaken for an empty
    // one.
    QByteArray bytes(const QString& path) const
    {
        QFile f(path);
        return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray("<missing>");
    }
    // Every file under the test's folder that is not in TEMPDIR.
    QStringList outsideTemp() const
    {
        // Hidden files are counted too. The prefix compared ends in a slash, so a neighbour such
        // as temp2 would be reported as outside.
        QStringList found;
        QDirIterator it(central.path(), QDir::Files | QDir::Hidden, QDirIterator::Subdirectories);
        while (it.hasNext()) {
            const QString path = it.next();
            if (!path.startsWith(temp))
                found << path;
        }
        return found;
    }
    // Gives the descriptions of the ERRORLOG rows of one type; rows of other types are left out
    // and have to be checked separately.
    QStringList errorRows(const QString& type)
    {
        QStringList rows;
        for (const QVariant& v : columnValues(server(QStringLiteral("ERRORLOG")), QStringLiteral("ErrorDescription"),
                                              db().textEquals(QStringLiteral("ErrorType")), {type}))
            rows << v.toString();
        return rows;
    }

    QString temp;
    // A member and not a local of fakeExpander, so that the script is still there when the
    // expansion starts it.
    test::TempDir bin;
};

TEST_P(AttachExpandTest, FilesArchivesAndCabinetsEndAsOneFileToRegister)
{
    // A plain file is copied into the working folder.
    AttachLogRecord plain = saved(QStringLiteral("notes.txt"), "notes");
    ASSERT_TRUE(subExpandAttachment(plain, QStringLiteral("S101")).ok());
    EXPECT_EQ(plain.AttachPath, work(QStringLiteral("notes.txt")));
    EXPECT_EQ(plain.AttachName, QStringLiteral("notes.txt"));
    EXPECT_EQ(bytes(plain.AttachPath), "notes");

    // A zip: the first file by name, whatever the archive's order.
    ASSERT_TRUE(platform::writeZip(
        temp + QStringLiteral("pack.zip"),
        {{QStringLiteral("c.pdf"), "c"}, {QStringLiteral("a.pdf"), "a"}, {QStringLiteral("b.pdf"), "b"}}));
    // The zip's files land in a subfolder named after AttachID, here ATT7, and not directly in the
    // working folder as the plain file does.
    AttachLogRecord zip = record(QStringLiteral("pack.zip"));
    ASSERT_TRUE(subExpandAttachment(zip, QStringLiteral("S101")).ok());
    EXPECT_EQ(zip.AttachPath, work(QStringLiteral("ATT7/a.pdf")));
    EXPECT_EQ(zip.AttachName, QStringLiteral("PACK.ZIP"));  // as it was

    // The first row expects the comma to become a space in the path and both names. In the second,
    // the file called like the cabinet is passed over although a.cab sorts before b.pdf. In the
    // third, names are ordered with their folder, so m/a.pdf comes before z.pdf.
    const struct {
        const char* name;
        const char* cab;  // lower case: a cabinet all the same
        QList<std::pair<QString, QByteArray>> files;
        const char* path;  // below the working folder
        // The bare file name, without the subfolder: m/a.pdf gives a.pdf.
        const char* attachName;
        // In these rows a cabinet with a single file gives that file's name, and one with two
        // files gives the cabinet's own name.
        const char* originalName;
    } cabinets[] = {
        {"a comma in the name",
         "plans.cab",
         {{QStringLiteral("plan,A.pdf"), "p"}},
         "ATT7/plan A.pdf",
         "plan A.pdf",
         "plan A.pdf"},
        {"the cabinet's own name inside",
         "a.cab",
         {{QStringLiteral("a.cab"), "x"}, {QStringLiteral("b.pdf"), "b"}},
         "ATT7/b.pdf",
         "b.pdf",
         "a.cab"},
        {"a subfolder first by name",
         "s.cab",
         {{QStringLiteral("z.pdf"), "z"}, {QStringLiteral("m/a.pdf"), "a"}},
         "ATT7/m/a.pdf",
         "a.pdf",
         "s.cab"},
    };
    // All records share the ID ATT7, so each cabinet uses the subfolder the zip and the cabinets
    // before it used. The zip left a.pdf there, which sorts before plan A.pdf and b.pdf: the
    // expected paths come out only if such leftovers are not chosen.
    for (const auto& c : cabinets) {
        SCOPED_TRACE(c.name);
        AttachLogRecord r = cabinet(utf8Name(c.cab), c.files);
        const Outcome<void> done = subExpandAttachment(r, QStringLiteral("S101"));
        ASSERT_TRUE(done.ok()) << done.error().toStdString() << loggedText().toStdString();
        EXPECT_EQ(r.AttachPath, work(utf8Name(c.path)));
        EXPECT_EQ(r.AttachName, utf8Name(c.attachName));
        EXPECT_EQ(r.OriginalName, utf8Name(c.originalName));
        // The cabinet is copied into the working folder under its AttachID, beside the subfolder
        // that takes its files.
        EXPECT_TRUE(QFile::exists(work(QStringLiteral("ATT7.CAB"))));
    }
    EXPECT_FALSE(QFile::exists(work(QStringLiteral("ATT7/plan,A.pdf"))));
    EXPECT_TRUE(errorRows(QStringLiteral("ATTACHMENT")).isEmpty());
    EXPECT_TRUE(errorRows(QStringLiteral("EMAIL ATTACHMENTS")).isEmpty());
    EXPECT_TRUE(outsideTemp().isEmpty()) << outsideTemp().join(QLatin1Char(' ')).toStdString();
}

// Every attachment that can't be brought in makes the submission bad, with its row, and
// writes nothing outside TEMPDIR.
TEST_P(AttachExpandTest, AnAttachmentThatCannotBeBroughtInMakesTheSubmissionBad)
{
    // The end record of an archive without entries.
    const QByteArray emptyZip = QByteArray("PK\x05\x06", 4) + QByteArray(18, '\0');
    // Two kinds of row are expected. A failed unzip or a timeout is logged as ATTACHMENT; an
    // expansion that ends without a usable file, for whatever reason, is logged as EMAIL
    // ATTACHMENTS.
    const struct {
        const char* name;
        const char* file;
        QByteArray content;
        const char* expander;  // a stand-in script, or none for the real one
        const char* type;
        // Only the start of the logged description, as what follows it is not compared.
        const char* description;
    } cases[] = {
        {"zip-slip", "evil.zip", {}, nullptr, "ATTACHMENT", "A unzipping failed "},
        {"zip holding no file", "empty.zip", emptyZip, nullptr, "EMAIL ATTACHMENTS",
         "There was a problem with the attachments ."},
        {"damaged cabinet", "bad.cab", "MSCF but no cabinet", nullptr, "EMAIL ATTACHMENTS",
         "There was a problem with the attachments ."},
        {"expander that hangs", "slow.cab", "MSCF", "#!/bin/sh\nexec sleep 600\n", "ATTACHMENT",
         "A decompress timed out "},
        {"expander that gives nothing", "none.cab", "MSCF", "#!/bin/sh\nexit 0\n", "EMAIL ATTACHMENTS",
         "There was a problem with the attachments ."},
        {"expander that crashes", "kill.cab", "MSCF", "#!/bin/sh\nkill -SEGV $$\n", "EMAIL ATTACHMENTS",
         "There was a problem with the attachments ."},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Emptied for each case, since the checks below count the rows and read the whole table.
        ASSERT_TRUE(db().exec(QStringLiteral("DELETE FROM ") + db().quoteName(server(QStringLiteral("ERRORLOG")))));
        test::EnvVars env;
        if (c.expander)
            fakeExpander(env, c.expander);
        AttachLogRecord r;
        // This archive needs a real entry with a climbing name, so writeZip makes it and the
        // content column is not used. From TAVRO/S101/ATT7 three steps up lead to TEMPDIR, so the
        // entry would land at temp/evil.txt. The harmless a.pdf before it must not make the
        // attachment count as good.
        if (QByteArray(c.name) == "zip-slip") {
            ASSERT_TRUE(platform::writeZip(temp + utf8Name(c.file), {{QStringLiteral("a.pdf"), "a"},
                                                                     {QStringLiteral("../../../evil.txt"), "evil"}}));
            r = record(utf8Name(c.file));
        } else {
            r = saved(utf8Name(c.file), c.content);
        }
        // The last argument is the time limit in seconds. One second keeps the test short against
        // a script that sleeps for 600; its exec makes the sleep replace the shell, so stopping
        // that one process leaves no child running.
        const Outcome<void> done = subExpandAttachment(r, QStringLiteral("S101"), 0, 1);
        EXPECT_FALSE(done.ok());
        const QStringList rows = errorRows(utf8Name(c.type));
        // Has to be fatal, because rows.first() below needs a row.
        ASSERT_EQ(rows.size(), 1) << loggedText().toStdString();
        EXPECT_TRUE(rows.first().startsWith(utf8Name(c.description))) << rows.first().toStdString();
        const QString action = utf8Name(c.type) == QLatin1String("ATTACHMENT") ? QStringLiteral("Submission Terminated")
                                                                               : QStringLiteral("Submission Aborted");
        // Read without a condition on the type, so a second row of any other type would fail here
        // as well.
        EXPECT_EQ(columnValues(server(QStringLiteral("ERRORLOG")), QStringLiteral("ErrorAction")),
                  QVariantList{action});
        EXPECT_TRUE(outsideTemp().isEmpty()) << outsideTemp().join(QLatin1Char(' ')).toStdString();
        // outsideTemp() does not report files below TEMPDIR, which is just where the climbing
        // entry would end up, so that place and the working folder are looked at by name.
        EXPECT_FALSE(QFile::exists(temp + QStringLiteral("evil.txt")));
        EXPECT_FALSE(QFile::exists(work(QStringLiteral("evil.txt"))));
    }
}

// What one mail unpacks has one total: an archive or cabinet that does not fit in what is left
// of it is refused before anything of it is written, zips and cabinets alike.
TEST_P(AttachExpandTest, ArchivesPastTheMailTotalAreNotUnpacked)
{
    // This is 1024000 bytes, the figure in the message expected below. Each part is 409600 bytes:
    // two take 819200 and leave 204800, so the third does not fit.
    constexpr qint64 total = 1000 * 1024;
    // Must be set before forMail(), whose total is then checked against it.
    ASSERT_TRUE(platform::SettingsFile::setValue(QStringLiteral("Software/Tavro/Unzip/MaxMailUnpackedBytes"), total));
    const QByteArray part(400 * 1024, 'x');  // each over a third of the total
    // The first two attachments are a zip and a cabinet in both passes and only the third changes
    // kind, so each kind is refused because of what both kinds used up.
    for (const char* third : {"c.zip", "c.cab"}) {
        SCOPED_TRACE(third);
        // Clears what the pass before unpacked, so that the files checked below come from this
        // pass.
        ASSERT_TRUE(fnRemoveSubmissionWorkFolder(QStringLiteral("S101")).ok());
        // One budget serves the three calls of a pass and is handed over by pointer, so what one
        // call uses is missing for the next. A new pass starts with the full total.
        platform::UnpackBudget budget = platform::UnpackBudget::forMail();
        ASSERT_EQ(budget.total(), total);
        ASSERT_TRUE(platform::writeZip(temp + QStringLiteral("a.zip"), {{QStringLiteral("a.pdf"), part}}));
        QList<AttachLogRecord> records{record(QStringLiteral("a.zip")),
                                       cabinet(QStringLiteral("b.cab"), {{QStringLiteral("b.pdf"), part}})};
        if (QByteArray(third) == "c.zip") {
            ASSERT_TRUE(platform::writeZip(temp + QStringLiteral("c.zip"), {{QStringLiteral("c.pdf"), part}}));
            records << record(QStringLiteral("c.zip"));
        } else {
            records << cabinet(QStringLiteral("c.cab"), {{QStringLiteral("c.pdf"), part}});
        }
        for (qsizetype i = 0; i < records.size(); ++i) {
            // record() gives every attachment the ID ATT7. With separate IDs each gets its own
            // subfolder, and ATT2 can still be checked after the third call.
            records[i].AttachID = QStringLiteral("ATT%1").arg(i + 1);
            const Outcome<void> done =
                subExpandAttachment(records[i], QStringLiteral("S101"), 0, kCabinetExpandSeconds, nullptr, &budget);
            EXPECT_EQ(done.ok(), i < 2) << i << done.error().toStdString() << loggedText().toStdString();
        }
        EXPECT_EQ(bytes(work(QStringLiteral("ATT2/b.pdf"))), part);
        // A folder that was never made also lists as empty, so the refusal may come before or
        // after ATT3 is created.
        EXPECT_TRUE(QDir(work(QStringLiteral("ATT3"))).entryList(QDir::Files | QDir::Hidden).isEmpty());
        // The archive as it is expanded: the saved zip, or the cabinet's copy.
        const QString named = QByteArray(third) == "c.zip" ? temp + QStringLiteral("c.zip") : work("ATT3.CAB");
        EXPECT_TRUE(loggedText().contains(
            QStringLiteral("the mail's archives unpack to more than the 1024000 bytes allowed for one mail: ") + named
                + QStringLiteral(" is not unpacked"),
            Qt::CaseInsensitive))
            << loggedText().toStdString();
    }
}

// Another local account that makes the working root or a submission's folder a link, or owns
// the root, never has the server write into or empty the folder the link leads to.
TEST_P(AttachExpandTest, AWorkingFolderReachedThroughALinkIsRefusedAndNothingIsWrittenThere)
{
    // Stands for the other account's folder. It has a file at its top and one in its own S101, so
    // there is something to lose whether the link replaces the submission's folder or the root
    // above it.
    test::TempDir theirs;
    ASSERT_TRUE(theirs.write(QStringLiteral("S101/keep.txt"), "theirs"));
    ASSERT_TRUE(theirs.write(QStringLiteral("keep.txt"), "theirs"));
    const struct {
        const char* name;
        const char* link;  // below TEMPDIR
        const char* target;  // below their folder
    } cases[] = {
        {"the submission's folder a link", "TAVRO/S101", ""},
        {"the working root a link", "TAVRO", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The first case leaves a real TAVRO folder with a link in it, which removeRecursively
        // takes away without following the link. Where TAVRO is itself a link or a file, the
        // QFile::remove below deals with it.
        ASSERT_TRUE(QDir(temp + QStringLiteral("TAVRO")).removeRecursively()
                    || !QFileInfo::exists(temp + QStringLiteral("TAVRO")));
        QFile::remove(temp + QStringLiteral("TAVRO"));
        // Makes only the parent of the link: a real TAVRO for the first case, and TEMPDIR, which
        // is there already, for the second.
        ASSERT_TRUE(QDir().mkpath(QFileInfo(temp + utf8Name(c.link)).absolutePath()));
        ASSERT_TRUE(QFile::link(theirs.file(utf8Name(c.target)), temp + utf8Name(c.link)));
        // Copying a plain file and unpacking an archive both write into the folder, so each is
        // tried.
        for (const char* file : {"notes.txt", "pack.zip"}) {
            AttachLogRecord r = saved(utf8Name(file), "x");
            // The single byte just saved is no archive. A proper zip takes its place so that the
            // refusal can't be put down to a damaged file.
            if (QByteArray(file) == "pack.zip") {
                ASSERT_TRUE(platform::writeZip(temp + QStringLiteral("pack.zip"), {{QStringLiteral("a.pdf"), "a"}}));
                r = record(QStringLiteral("pack.zip"));
            }
            EXPECT_FALSE(subExpandAttachment(r, QStringLiteral("S101")).ok()) << file;
        }
        // Removal has to refuse as well, or it would empty the folder behind the link.
        EXPECT_FALSE(fnRemoveSubmissionWorkFolder(QStringLiteral("S101")).ok());
        QStringList their = QDir(theirs.path()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot);
        // The sort is case-sensitive and puts the capital S before the small k, which gives the
        // order expected below.
        their.sort();
        EXPECT_EQ(their, (QStringList{"S101", "keep.txt"}));
        // Looks one level deeper, where a write or a removal through a linked root would have
        // ended up.
        EXPECT_EQ(QDir(theirs.file(QStringLiteral("S101"))).entryList(QDir::AllEntries | QDir::NoDotAndDotDot),
                  QStringList{QStringLiteral("keep.txt")});
    }

    // Without a TEMPDIR setting the working folder is the server's own, closed to others.
    QFile::remove(temp + QStringLiteral("TAVRO"));
    generalSettings().gstrTempDir.clear();
    const Outcome<QString> ready = fnReadySubmissionWorkFolder(QStringLiteral("S101"));
    ASSERT_TRUE(ready.ok()) << ready.error().toStdString();
    EXPECT_TRUE(ready->startsWith(platform::defaultWorkFolder()));
    // All three levels are checked, because whoever may write to an upper folder could swap the
    // one below. Qt's permission flags are hexadecimal digits, not octal: 0x0070 is the group and
    // 0x0007 everyone else, so the mask leaves out the owner's rights.
    for (const QString& folder :
         {platform::defaultWorkFolder(), platform::defaultWorkFolder() + QStringLiteral("TAVRO"), *ready})
        EXPECT_EQ(QFileInfo(folder).permissions() & 0x0077, 0) << folder.toStdString();
    EXPECT_TRUE(fnRemoveSubmissionWorkFolder(QStringLiteral("S101")).ok());
    EXPECT_FALSE(QFileInfo::exists(*ready));
}

// The TEST_P bodies above run only for the parameters instantiated here.
TAVRO_INSTANTIATE_BACKENDS(AttachExpandTest);

}  // namespace
}  // namespace tavro
