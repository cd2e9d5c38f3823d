/*
 * Checks the file helpers against real files in a temporary folder: probing, deleting, making
 * paths, copying, moving and running programs, and then the functions that split a path as plain
 * text. The file tests share a fixture with a folder of its own and look at the disk afterwards,
 * along with the message boxes and log lines. Boxes go through one process-wide notifier:
 * RecordingNotifier notes them and gives the default answer, while ScriptedNotifier can change the
 * situation before it answers. A scripted one refers to local variables of its test, so it has to
 * be taken off with setNotifier(nullptr) before they go out of scope.
 */
#include "datalayer/filehelpers.h"
#include "datalayer/localconfig.h"
#include "platform/settingsfile.h"
#include "support/testsupport.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QProcess>

#include <functional>
#include <gtest/gtest.h>

namespace tavro {
using tavro::platform::MsgAnswer;
using tavro::platform::MsgButtons;

namespace {

// On POSIX systems the right to delete a file comes from its folder and not from the file's own
// mode. A read-only file therefore survives only if the helper under test looks at the mode and
// refuses.
bool makeReadOnly(const QString& path)
{
    return QFile::setPermissions(path, QFileDevice::ReadOwner | QFileDevice::ReadGroup | QFileDevice::ReadOther);
}

// A folder that even the superuser cannot change while the guard lives: the stand-in for a
// file held open by another program. Empty when the file system does not support it.
class ImmutableFolder {
public:
    explicit ImmutableFolder(QString path) : m_path(std::move(path))
    {
        // chattr needs a file system that knows the flag and an account allowed to set it. If it
        // can't be started or ends with an error, m_ok stays false and the test skips itself.
        m_ok = QProcess::execute(QStringLiteral("chattr"), {QStringLiteral("+i"), m_path}) == 0;
    }
    // Runs on every way out of a test, a failed ASSERT included. A folder that kept the flag could
    // not be deleted with the temporary folder around it.
    ~ImmutableFolder() { release(); }
    bool ok() const { return m_ok; }
    void release()
    {
        // Clearing m_ok afterwards makes a second call do nothing, so a test may release early and
        // leave the rest to the destructor. It also means that ok() tells whether the flag is set
        // now, not whether it once was.
        if (m_ok)
            QProcess::execute(QStringLiteral("chattr"), {QStringLiteral("-i"), m_path});
        m_ok = false;
    }

private:
    QString m_path;
    bool m_ok = false;
};

// A notifier that runs a step of the test before it answers.
class ScriptedNotifier final : public platform::Notifier {
public:
    using Step = std::function<MsgAnswer(const platform::Message&)>;
    // The step decides the answer. One that answers Retry should first remove the cause of the
    // failure, or the helper may come back with the same question.
    explicit ScriptedNotifier(Step step) : m_step(std::move(step)) {}
    MsgAnswer ask(const platform::Message& message) override
    {
        // The message is kept before the step runs, so it is on record whatever the step does.
        asked << message;
        return m_step(message);
    }
    bool interactive() const override { return true; }
    QList<platform::Message> asked;

private:
    Step m_step;
};

// The folder belongs to the fixture and so outlives the local objects of a test body. A guard or
// log capture made in a test is gone before the folder is removed.
class FileHelpers : public tavro::test::ProcessStateTest {
protected:
    test::TempDir dir;
};

// --- fnFileExists, fnKillFile, fnProbeFile ---------------------------------------------------

TEST_F(FileHelpers, FileExistsTellsMissingFromInaccessible)
{
    ASSERT_TRUE(dir.write("empty.txt", ""));
    // The old text shows that the helper clears the message itself. An empty message with a false
    // result means "not there", a filled one means "could not tell".
    QString message = QStringLiteral("stale");
    EXPECT_TRUE(fnFileExists(dir.file("empty.txt"), message));
    EXPECT_EQ(message, "");

    message = QStringLiteral("stale");
    EXPECT_FALSE(fnFileExists(dir.file("missing.txt"), message));
    EXPECT_EQ(message, "");

    // A name the file system cannot even look up.
    const QString tooLong = dir.file(QString(300, QLatin1Char('x')));
    // A name of 300 characters is longer than the 255 bytes common file systems allow, so the
    // lookup itself fails and does not just find nothing.
    EXPECT_FALSE(fnFileExists(tooLong, message));
    EXPECT_EQ(message, "Unable to access file:" + tooLong);
}

// One false result stands for three refusals: a read-only file, a folder and a name that isn't
// there. The first two are looked up afterwards to make sure they were left in place.
TEST_F(FileHelpers, KillFileDeletesOnlyPlainWritableFiles)
{
    ASSERT_TRUE(dir.write("plain.txt", "x"));
    ASSERT_TRUE(dir.write("locked.txt", "x"));
    ASSERT_TRUE(makeReadOnly(dir.file("locked.txt")));
    ASSERT_TRUE(QDir(dir.path()).mkdir("folder"));

    EXPECT_TRUE(fnKillFile(dir.file("plain.txt")));
    EXPECT_FALSE(QFileInfo::exists(dir.file("plain.txt")));
    EXPECT_FALSE(fnKillFile(dir.file("locked.txt")));
    EXPECT_TRUE(QFileInfo::exists(dir.file("locked.txt")));
    EXPECT_FALSE(fnKillFile(dir.file("folder")));
    EXPECT_TRUE(QFileInfo(dir.file("folder")).isDir());
    EXPECT_FALSE(fnKillFile(dir.file("missing.txt")));
}

TEST_F(FileHelpers, ProbeFileCountsTheFirstMatchingName)
{
    ASSERT_TRUE(dir.write("HALDB.MDB", "data"));
    ASSERT_TRUE(dir.write("b-longer-name.mdb", "data"));
    EXPECT_EQ(fnProbeFile(dir.file("HALDB.MDB")).valueOr(-1), 9);
    // both match without regard to case
    EXPECT_EQ(fnProbeFile(dir.file("*.mdb")).valueOr(-1), QString("HALDB.MDB").size());
    EXPECT_EQ(fnProbeFile(dir.file("missing.*")).valueOr(-1), 0);
    // A folder that doesn't exist counts as "nothing there", unlike the unreadable one below,
    // which is an error.
    EXPECT_EQ(fnProbeFile(dir.file("nofolder/x.mdb")).valueOr(-1), 0);

    // A folder that can't be searched is a failure, not "nothing there".
    ASSERT_TRUE(QDir().mkpath(dir.file("shut")));
    // With write and execute rights but no read right the folder can be entered but not listed,
    // which is what a pattern needs.
    ASSERT_TRUE(QFile::setPermissions(dir.file("shut"), QFileDevice::WriteOwner | QFileDevice::ExeOwner));
    const bool shutToUs = !QFileInfo(dir.file("shut")).isReadable();  // not so for an account that reads any folder
    const Outcome<qint16> shut = fnProbeFile(dir.file("shut/*.mdb"));
    // The rights are restored before the first ASSERT, which could leave the test early with a
    // folder that is hard to clean up.
    QFile::setPermissions(dir.file("shut"), QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    if (shutToUs) {
        ASSERT_FALSE(shut);
        EXPECT_EQ(shut.error(), "Path/File access error");
    }
}

// --- subDeleteWorkFiles ----------------------------------------------------------------------

TEST_F(FileHelpers, DeleteWorkFilesKeepsProtectedFilesUnlessToldToClear)
{
    // A hidden read-only file has two attributes, like a read-only archived one.
    for (const bool clear : {false, true}) {
        ASSERT_TRUE(dir.write(".A1.DOC", "doc"));
        ASSERT_TRUE(dir.write(".A1.TIF", "tif"));
        ASSERT_TRUE(makeReadOnly(dir.file(".A1.TIF")));
        // Another base name in the same folder, which has to survive whether or not protected
        // files are cleared.
        ASSERT_TRUE(dir.write("A2.DOC", "other"));
        // Made anew in each pass, so the line logged while the file was kept can't be found in the
        // pass that clears it.
        test::LogCapture log;
        subDeleteWorkFiles(dir.file(".A1"), clear);
        EXPECT_FALSE(QFileInfo::exists(dir.file(".A1.DOC"))) << clear;
        EXPECT_EQ(QFileInfo::exists(dir.file(".A1.TIF")), !clear) << clear;
        EXPECT_EQ(log.contains(".A1.TIF is read-only and stays"), !clear) << clear;
        EXPECT_TRUE(QFileInfo::exists(dir.file("A2.DOC")));
    }
}

// The counterpart of the hidden file above: here read-only is the single attribute, and the file
// goes although clearing was not asked for. The bare word VELDRAW is looked up in the user path.
TEST_F(FileHelpers, DeleteWorkFilesClearsAPlainReadOnlyFileAndKnowsVeldraw)
{
    ASSERT_TRUE(dir.write("VELDRAW.DWG", "d"));
    ASSERT_TRUE(dir.write("VELDRAW.TIF", "t"));
    ASSERT_TRUE(makeReadOnly(dir.file("VELDRAW.TIF")));  // read-only and nothing else
    // The blanks on both sides have to be trimmed, or the folder would not be found.
    localConfig().gstrUserPath = "  " + dir.path() + "  ";
    subDeleteWorkFiles("VELDRAW", false);
    EXPECT_TRUE(QDir(dir.path()).entryList(QDir::Files).isEmpty());
}

TEST_F(FileHelpers, DeleteWorkFilesRefusesABaseThatNamesNoFileBase)
{
    // The run stands in a folder with dot-files of its own (a home folder, say).
    ASSERT_TRUE(dir.write("home/.profile", "p"));
    ASSERT_TRUE(dir.write("home/sub/.A1.DOC", "d"));
    const QString before = QDir::currentPath();
    // The current folder belongs to the whole process, so it is put back before the checks.
    // Relative bases are resolved against it, which is why the files at risk lie under home.
    ASSERT_TRUE(QDir::setCurrent(dir.file("home")));
    test::LogCapture log;
    // Each base is refused for its form: empty, relative, ending in a slash, or VELDRAW while no
    // user path is set. An empty base would fit any name that begins with a dot, such as .profile.
    // Clearing is switched on, so the refusal is all that protects the files.
    for (const QString& base : {QString(), QStringLiteral("sub/.A1"), dir.file("home/"), QStringLiteral("VELDRAW")})
        subDeleteWorkFiles(base, true);
    localConfig().gstrUserPath = QStringLiteral("sub");
    // The same word again, now with a user path that is set but relative, which has to be refused
    // as well.
    subDeleteWorkFiles(QStringLiteral("VELDRAW"), true);
    QDir::setCurrent(before);
    EXPECT_TRUE(QFileInfo::exists(dir.file("home/.profile")));
    EXPECT_TRUE(QFileInfo::exists(dir.file("home/sub/.A1.DOC")));
    EXPECT_TRUE(log.contains("subDeleteWorkFiles: refused the base path ''"));
}

// --- subMakePath -----------------------------------------------------------------------------

TEST_F(FileHelpers, MakePathMakesFoldersUpToTheLastSlashOnly)
{
    test::RecordingNotifier boxes;
    // What follows the last slash is taken for a file name and not made. For DATA/IN/FILE.XLS that
    // leaves DATA/IN, while the slash at the end of DATA/OUT/ makes OUT a folder too.
    EXPECT_TRUE(subMakePath(dir.file("DATA/IN/FILE.XLS")));
    EXPECT_TRUE(QFileInfo(dir.file("DATA/IN")).isDir());
    EXPECT_FALSE(QFileInfo::exists(dir.file("DATA/IN/FILE.XLS")));
    EXPECT_TRUE(subMakePath(dir.file("DATA/OUT/")));
    EXPECT_TRUE(QFileInfo(dir.file("DATA/OUT")).isDir());
    EXPECT_TRUE(boxes.asked().isEmpty());
}

// In //server/share/A/B/ the first two parts name a place that can't be made, so the work begins
// at A. A fails, is named in the box, and B is not tried: one box, not two.
TEST_F(FileHelpers, MakePathNeverMakesTheServerOrTheShare)
{
    test::RecordingNotifier boxes;
    EXPECT_FALSE(subMakePath("//TAVRO-NO-SUCH-SRV/SHARE/A/B/"));
    ASSERT_EQ(boxes.asked().size(), 1);
    EXPECT_TRUE(boxes.asked().first().text.startsWith("Unable create path //TAVRO-NO-SUCH-SRV/SHARE/A\n"));
    // Linux reads a double slash at the start as a single one, so a careless helper would make the
    // server's name a folder in the root.
    EXPECT_FALSE(QFileInfo::exists("/TAVRO-NO-SUCH-SRV"));
}

TEST_F(FileHelpers, MakePathReportsTheFolderThatFailed)
{
    test::RecordingNotifier boxes;
    // A plain file stands where a folder is needed. IN itself exists, so the first step that fails
    // is IN/SUB, and that is the path the box has to name.
    ASSERT_TRUE(dir.write("IN", "a file in the way"));
    EXPECT_FALSE(subMakePath(dir.file("IN/SUB/x.txt")));
    ASSERT_EQ(boxes.asked().size(), 1);
    const QString text = boxes.asked().first().text;
    EXPECT_TRUE(text.startsWith("Unable create path " + dir.file("IN/SUB") + "\n")) << text.toStdString();
    EXPECT_TRUE(text.endsWith("You may not have the rights"));
}

// --- subFileCopy -----------------------------------------------------------------------------

struct CopyCase {
    // Used as the name of the generated test, so it must be unique and hold nothing but letters,
    // digits and underscores.
    const char* name;
    bool sourceExists;
    bool targetFolderExists;
    bool targetExists;
    bool createFolder;
    bool overwrite;
    bool copied;  // success: the target is there afterwards
    const char* targetContent;  // nullptr: no target file
};

class FileCopy : public FileHelpers, public ::testing::WithParamInterface<CopyCase> {};

// Builds the starting state from the case's flags, copies once, and compares the outcome and the
// target's content. No case may raise a box: a missing source or folder is reported through the
// returned value.
TEST_P(FileCopy, FollowsTheFlags)
{
    const CopyCase c = GetParam();
    test::RecordingNotifier boxes;
    if (c.sourceExists) {
        ASSERT_TRUE(dir.write("src/plan.pdf", "new"));
    }
    if (c.targetFolderExists) {
        ASSERT_TRUE(QDir().mkpath(dir.file("out/sub")));
    }
    // The cases that set this flag also set targetFolderExists, so the folder was made in the step
    // before.
    if (c.targetExists) {
        ASSERT_TRUE(dir.write("out/sub/plan.pdf", "old"));
    }

    const Outcome<void> copied =
        subFileCopy(dir.file("src/plan.pdf"), dir.file("out/sub/plan.pdf"), c.createFolder, c.overwrite);

    EXPECT_EQ(copied.ok(), c.copied);
    // A missing source and a missing target folder give the same kind of fault; a target that is
    // in use gives Fault::File, as a later test shows.
    if (!c.copied) {
        EXPECT_EQ(copied.kind(), Fault::NotFound);
    }
    if (c.targetContent) {
        EXPECT_EQ(dir.read("out/sub/plan.pdf"), QByteArray(c.targetContent));
    } else {
        EXPECT_FALSE(QFileInfo::exists(dir.file("out/sub/plan.pdf")));
    }
    EXPECT_TRUE(boxes.asked().isEmpty());
}

// The flags read: source, target folder and target exist, create the folder, overwrite.
// KeptTargetStillReadsCopied is the surprising case: with overwriting off the target keeps "old"
// and the call still reports success, so success does not mean that the new content arrived.
INSTANTIATE_TEST_SUITE_P(
    Cases, FileCopy,
    ::testing::Values(CopyCase{"MissingFolderNotMade", true, false, false, false, true, false, nullptr},
                      CopyCase{"MissingFolderMade", true, false, false, true, true, true, "new"},
                      CopyCase{"KeptTargetStillReadsCopied", true, true, true, true, false, true, "old"},
                      CopyCase{"Overwrite", true, true, true, true, true, true, "new"},
                      CopyCase{"MissingSource", false, true, false, true, true, false, nullptr},
                      CopyCase{"MissingSourceKeepsTarget", false, true, true, true, true, false, "old"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(FileHelpers, FileCopyInUsePromptsAndRetries)
{
    ASSERT_TRUE(dir.write("src/a.txt", "content"));
    ASSERT_TRUE(QDir().mkpath(dir.file("locked")));
    // The folder can't take a new file while the guard holds, so the copy fails as it would on a
    // file in use.
    ImmutableFolder guard(dir.file("locked"));
    if (!guard.ok())
        GTEST_SKIP() << "chattr not supported here";

    int prompts = 0;
    // The first attempt fails and brings up the box, the step lifts the guard and answers Retry,
    // and the second attempt succeeds. That makes exactly one prompt.
    platform::setNotifier(std::make_unique<ScriptedNotifier>([&](const platform::Message& m) {
        ++prompts;
        EXPECT_EQ(m.title, "Unable to copy file");
        guard.release();  // the other program lets go
        return MsgAnswer::Retry;
    }));
    const Outcome<void> copied = subFileCopy(dir.file("src/a.txt"), dir.file("locked/a.txt"), true, true);
    // The step holds references to prompts and guard, so it must be gone before the test returns.
    platform::setNotifier(nullptr);

    EXPECT_TRUE(copied.ok()) << copied.error().toStdString();
    EXPECT_EQ(dir.read("locked/a.txt"), "content");
    EXPECT_EQ(prompts, 1);
}

TEST_F(FileHelpers, FileCopyInUseCancelledWithoutAnOperator)
{
    ASSERT_TRUE(dir.write("src/a.txt", "content"));
    ASSERT_TRUE(QDir().mkpath(dir.file("locked")));
    ImmutableFolder guard(dir.file("locked"));
    if (!guard.ok())
        GTEST_SKIP() << "chattr not supported here";

    test::RecordingNotifier boxes;  // headless: default answer
    const Outcome<void> copied = subFileCopy(dir.file("src/a.txt"), dir.file("locked/a.txt"), true, true);
    // The default answer is Cancel, so a run with nobody at the screen ends with a file fault
    // after one box and doesn't ask for ever.
    EXPECT_EQ(copied.kind(), Fault::File);
    ASSERT_EQ(boxes.asked().size(), 1);
    const platform::Message& box = boxes.asked().first();
    EXPECT_EQ(box.title, "Unable to copy file");
    EXPECT_EQ(box.buttons, MsgButtons::RetryCancel);
    EXPECT_EQ(box.defaultAnswer, MsgAnswer::Cancel);
    EXPECT_TRUE(box.text.startsWith("The file is in use\nClose application then select Retry !\n"
                                    "If you select Cancel ALL Changes will be deleted\n"));
}

// --- MoveFile --------------------------------------------------------------------------------

class MoveFileTest : public FileHelpers {
protected:
    void SetUp() override
    {
        FileHelpers::SetUp();
        // Each file contains its own path, so the content found at the target tells which source
        // it came from. D10.DWG begins with D1 as well but has another base name, and shows up a
        // match by mere prefix.
        for (const char* name : {"in/D1.DWG", "in/D1.TIF", "in/D1.D_I", "in/D10.DWG"})
            ASSERT_TRUE(dir.write(name, QByteArray(name)));
        ASSERT_TRUE(QDir().mkpath(dir.file("old")));
    }
    // A base path without an extension: the move applies to the files D1 with whatever extension
    // they have.
    QString source() const { return dir.file("in/D1"); }
    QString target() const { return dir.file("old/D1"); }
};

TEST_F(MoveFileTest, ClearMovesEverythingButTheD_IFile)
{
    test::RecordingNotifier boxes;
    // These are variables because MoveFile takes the kept extension for input and output: in the
    // next test ".tif" comes back as ".TIF".
    QString src = source(), tgt = target(), kept;
    MoveFile(src, tgt, "CLEAR", kept);
    EXPECT_EQ(dir.read("old/D1.DWG"), "in/D1.DWG");
    EXPECT_EQ(dir.read("old/D1.TIF"), "in/D1.TIF");
    EXPECT_FALSE(QFileInfo::exists(dir.file("old/D1.D_I")));
    EXPECT_FALSE(QFileInfo::exists(dir.file("in/D1.DWG")));
    EXPECT_FALSE(QFileInfo::exists(dir.file("in/D1.TIF")));
    // A file with the extension D_I is passed over by CLEAR altogether: it is not copied, so its
    // source may not be deleted either.
    EXPECT_TRUE(QFileInfo::exists(dir.file("in/D1.D_I")));
    EXPECT_TRUE(QFileInfo::exists(dir.file("in/D10.DWG")));  // another base name
    EXPECT_TRUE(boxes.asked().isEmpty());
}

// The two calls build on each other. REDLINES copies D1.DWG but leaves out D1.TIF, and CLEAR2 then
// uses the presence of those copies to decide which sources may go.
TEST_F(MoveFileTest, ModesChooseWhatIsCopiedAndDeleted)
{
    // REDLINES leaves the kept extension behind and deletes nothing.
    QString src = source(), tgt = target(), kept = QStringLiteral(".tif");
    MoveFile(src, tgt, "REDLINES", kept);
    EXPECT_EQ(kept, ".TIF");
    EXPECT_TRUE(QFileInfo::exists(dir.file("old/D1.DWG")));
    EXPECT_FALSE(QFileInfo::exists(dir.file("old/D1.TIF")));
    // All four files are still in the source folder, so this mode deleted nothing.
    EXPECT_EQ(QDir(dir.file("in")).entryList(QDir::Files).size(), 4);

    // CLEAR2 copies nothing and deletes only the sources that have a copy; a D_I with a
    // target of its name goes too.
    ASSERT_TRUE(dir.write("old/D1.D_I", "x"));
    QString none;
    // D1.DWG has its copy from the first call and D1.D_I the one just written, so both sources go.
    // D1.TIF has none and must stay, or its content would be lost.
    MoveFile(src, tgt, "CLEAR2", none);
    EXPECT_FALSE(QFileInfo::exists(dir.file("in/D1.DWG")));
    EXPECT_FALSE(QFileInfo::exists(dir.file("in/D1.D_I")));
    EXPECT_TRUE(QFileInfo::exists(dir.file("in/D1.TIF")));
    EXPECT_FALSE(QFileInfo::exists(dir.file("old/D1.TIF")));
}

TEST_F(MoveFileTest, EmptyBasePathShowsTwoBoxesAndTouchesNothing)
{
    test::RecordingNotifier boxes;
    localConfig().gstrUserPath = "/home/op/work";
    // Blanks alone count as an empty path, and the second box shows the trimmed value: nothing
    // follows "location is ".
    QString src = QStringLiteral("   "), tgt = target(), kept;
    MoveFile(src, tgt, "CLEAR", kept);
    ASSERT_EQ(boxes.asked().size(), 2);
    EXPECT_EQ(boxes.asked()[0].title, "Nimbra");
    EXPECT_TRUE(boxes.asked()[0].text.startsWith("There is a serious problem. Nimbra has been asked to move a file\n"));
    EXPECT_TRUE(boxes.asked()[0].text.endsWith("/home/op/work/VELDRAW.* to somewhere safe"));
    EXPECT_EQ(boxes.asked()[1].title, "Tavro Server");
    EXPECT_EQ(boxes.asked()[1].text, "The Input file location is \nThe Output file location is " + target());
    EXPECT_EQ(QDir(dir.file("in")).entryList(QDir::Files).size(), 4);
    EXPECT_TRUE(QDir(dir.file("old")).entryList(QDir::Files).isEmpty());
}

// Source and target are the same files here. Copying and then deleting the source would destroy
// the one copy there is, so the move has to notice this and leave them.
TEST_F(MoveFileTest, MovingOntoItselfKeepsTheFiles)
{
    QString src = source(), tgt = source(), kept;
    MoveFile(src, tgt, "CLEAR", kept);
    EXPECT_EQ(dir.read("in/D1.DWG"), "in/D1.DWG");
    EXPECT_EQ(dir.read("in/D1.TIF"), "in/D1.TIF");
}

TEST_F(MoveFileTest, SourceThatCannotBeDeletedPromptsRetryThenGoesOn)
{
    // The files can still be read and copied out of this folder; what fails is deleting them, so
    // the prompt comes after the first copy.
    ImmutableFolder guard(dir.file("in"));
    if (!guard.ok())
        GTEST_SKIP() << "chattr not supported here";
    int prompts = 0;
    platform::setNotifier(std::make_unique<ScriptedNotifier>([&](const platform::Message& m) {
        ++prompts;
        EXPECT_EQ(m.title, "Tavro Server");
        EXPECT_TRUE(m.text.contains("If you select Cancel ALL Changes will be lost"));
        guard.release();
        return MsgAnswer::Retry;
    }));
    QString src = source(), tgt = target(), kept;
    MoveFile(src, tgt, "CLEAR", kept);
    platform::setNotifier(nullptr);
    // Two sources have to be deleted but the box appears once, as the first prompt lifts the guard
    // for the whole folder.
    EXPECT_EQ(prompts, 1);
    EXPECT_FALSE(QFileInfo::exists(dir.file("in/D1.DWG")));
    EXPECT_FALSE(QFileInfo::exists(dir.file("in/D1.TIF")));
}

// Shows that files are moved one at a time, copy and then delete. D1.DWG is copied, deleting it
// fails, and Cancel stops before D1.TIF is reached. The finished copy stays, and since no source
// was deleted nothing is lost.
TEST_F(MoveFileTest, CancelEndsTheMoveKeepingWhatWasDone)
{
    ImmutableFolder guard(dir.file("in"));
    if (!guard.ok())
        GTEST_SKIP() << "chattr not supported here";
    test::RecordingNotifier boxes;  // headless: Cancel
    QString src = source(), tgt = target(), kept;
    MoveFile(src, tgt, "CLEAR", kept);
    guard.release();
    ASSERT_EQ(boxes.asked().size(), 1);
    EXPECT_TRUE(QFileInfo::exists(dir.file("old/D1.DWG")));  // first copy made
    EXPECT_FALSE(QFileInfo::exists(dir.file("old/D1.TIF")));  // nothing after the cancel
    EXPECT_EQ(QDir(dir.file("in")).entryList(QDir::Files).size(), 4);
}

// --- fnShellCopy, subShellDelete -------------------------------------------------------------

TEST_F(FileHelpers, ShellCopyTakesFilesPatternsAndFolders)
{
    ASSERT_TRUE(dir.write("src/a.txt", "a"));
    ASSERT_TRUE(dir.write("src/b.TXT", "b"));
    ASSERT_TRUE(dir.write("src/c.doc", "c"));
    ASSERT_TRUE(dir.write("src/deep/d.txt", "d"));

    EXPECT_FALSE(fnShellCopy(dir.file("src/missing.txt"), dir.file("t1")));
    // A pattern that matches nothing is a failure, just like a single file that is missing.
    EXPECT_FALSE(fnShellCopy(dir.file("src/*.pdf"), dir.file("t1")));

    EXPECT_TRUE(fnShellCopy(dir.file("src/*.txt"), dir.file("t1")));
    // The pattern ignores case, so b.TXT comes along, and it does not reach down into deep, whose
    // d.txt is missing from the target.
    EXPECT_EQ(QDir(dir.file("t1")).entryList(QDir::Files), QStringList({"a.txt", "b.TXT"}));

    EXPECT_TRUE(fnShellCopy(dir.file("src"), dir.file("t2")));  // new folder: becomes the copy
    EXPECT_EQ(dir.read("t2/deep/d.txt"), "d");
    EXPECT_TRUE(fnShellCopy(dir.file("src"), dir.file("t2")));  // existing folder: copied into it
    EXPECT_EQ(dir.read("t2/src/c.doc"), "c");

    ASSERT_TRUE(dir.write("t2/a.txt", "old"));
    // A target file that already exists is replaced without asking.
    EXPECT_TRUE(fnShellCopy(dir.file("src/a.txt"), dir.file("t2/a.txt")));
    EXPECT_EQ(dir.read("t2/a.txt"), "a");
}

// A folder goes with everything in it, a pattern removes just the files that match, and a name
// that isn't there is reported as a failure.
TEST_F(FileHelpers, ShellDeleteRemovesForGood)
{
    ASSERT_TRUE(dir.write("f/one.txt", "1"));
    ASSERT_TRUE(dir.write("f/sub/two.txt", "2"));
    ASSERT_TRUE(dir.write("g/x.tmp", "x"));
    ASSERT_TRUE(dir.write("g/y.keep", "y"));
    EXPECT_TRUE(subShellDelete(dir.file("f")));
    EXPECT_FALSE(QFileInfo::exists(dir.file("f")));
    EXPECT_TRUE(subShellDelete(dir.file("g/*.tmp")));
    EXPECT_EQ(QDir(dir.file("g")).entryList(QDir::Files), QStringList{"y.keep"});
    EXPECT_FALSE(subShellDelete(dir.file("missing")));
}

// --- processes and waiting -------------------------------------------------------------------

TEST_F(FileHelpers, RunAndWaitRunsWithoutAShellAndWaitsForTheEnd)
{
    // A shell would have run $(…) and cut the name at ';'.
    const QString marker = dir.file("a b $(id);x");
    // The quotes keep the blank inside one argument and are removed themselves, so the file has to
    // appear under exactly the name in marker.
    EXPECT_TRUE(subRunAndWait("touch \"" + marker + "\""));
    EXPECT_TRUE(QFileInfo::exists(marker));

    QElapsedTimer timer;
    timer.start();
    EXPECT_TRUE(subRunAndWait("sleep 0.3"));
    // Had the helper returned as soon as the program started, far less than 300 ms would have
    // passed.
    EXPECT_GE(timer.elapsed(), 300);
}

TEST_F(FileHelpers, RunAndWaitReportsANonZeroExitOrACrashAsAFailure)
{
    test::LogCapture log;
    EXPECT_FALSE(subRunAndWait("false"));
    EXPECT_TRUE(log.contains("subRunAndWait: false ended with status 1"));
    // $$ is the shell's own process number, so sh ends itself with a signal. That is logged as a
    // crash and not as an exit status, while "false" above ends normally with status 1.
    EXPECT_FALSE(subRunAndWait("sh -c \"kill -SEGV $$\""));
    EXPECT_TRUE(log.contains("subRunAndWait: sh crashed"));
}

TEST_F(FileHelpers, WaitForProcessKillsAProgramAtTheLimitOfTheSetting)
{
    test::LogCapture log;
    // One second against a program that would sleep for 60, so the wait can end in time only if
    // the limit is applied.
    ASSERT_TRUE(platform::SettingsFile::setValue(QStringLiteral("Limits/ProcessWaitSeconds"), 1));
    QProcess process;
    process.start(QStringLiteral("sleep"), {QStringLiteral("60")});
    ASSERT_TRUE(process.waitForStarted());
    const bool ended = subWaitForProcess(process);
    // The setting is removed before the checks and before the last run, which needs the default
    // limit.
    EXPECT_TRUE(platform::SettingsFile::remove(QStringLiteral("Limits/ProcessWaitSeconds")));
    EXPECT_FALSE(ended);
    // Reaching the limit has to end the program as well as the waiting, or it would run on
    // unattended.
    EXPECT_EQ(process.state(), QProcess::NotRunning);
    EXPECT_TRUE(log.contains("subWaitForProcess: sleep was ended after 1 seconds"));
    // The limit is read for every wait: back at the default, a program ending by itself is fine.
    EXPECT_TRUE(subRunAndWait("true"));
}

TEST_F(FileHelpers, RunAndWaitReportsAProgramThatCannotStart)
{
    test::LogCapture log;
    // A program that can't be started has no exit status, yet it gives the same false result, and
    // the log line names the program.
    EXPECT_FALSE(subRunAndWait("/no/such/program --flag"));
    EXPECT_TRUE(log.contains("subRunAndWait: /no/such/program"));
}

TEST(WaitSeconds, WaitsOnAMonotonicDeadlineWhateverTheClockSays)
{
    // Started at second 58 the old wait ran into the next minute; a stopped clock would have
    // kept it waiting for ever.
    test::FixedClock clock(QDateTime(QDate(2024, 5, 17), QTime(10, 0, 58)));
    // This timer does not read the fixed clock, so it measures the time that really passed.
    QElapsedTimer timer;
    timer.start();
    subWaitSeconds(1);
    EXPECT_GE(timer.elapsed(), 1000);
}

// --- path splitters --------------------------------------------------------------------------

TEST(PathSplitters, SplitAtTheLastSlash)
{
    QString folder = "unset", file = "unset";
    subSplitPathUpper("/c/data/Plan.pdf", folder, file);
    EXPECT_EQ(folder, "/C/DATA");
    EXPECT_EQ(file, "PLAN.PDF");
    subSplitPath("/c/data/Plan.pdf", folder, file);
    EXPECT_EQ(folder, "/c/data/");
    EXPECT_EQ(file, "Plan.pdf");

    // Without a slash both functions leave their output variables alone, so a caller sees whatever
    // was there before. fnFileNameOfPath does the same but also returns false.
    folder = file = "unset";
    subSplitPathUpper("Plan.pdf", folder, file);
    subSplitPath("Plan.pdf", folder, file);
    EXPECT_EQ(folder, "unset");
    EXPECT_EQ(file, "unset");

    QString name = "unset";
    EXPECT_TRUE(fnFileNameOfPath("/a/b/Mixed.Case", name));
    EXPECT_EQ(name, "Mixed.Case");
    name = "unset";
    EXPECT_FALSE(fnFileNameOfPath("Mixed.Case", name));
    EXPECT_EQ(name, "unset");
}

struct ExtCase {
    const char* path;
    const char* fileExt;
};

class FileExt : public ::testing::TestWithParam<ExtCase> {};

// Two functions have to give the same answer here. In /V1.2/README the dot belongs to a folder, so
// there is no extension.
TEST_P(FileExt, OnlyADotAfterTheLastSlashCounts)
{
    EXPECT_EQ(fnFileExt(GetParam().path), QString(GetParam().fileExt));
    EXPECT_EQ(fnReturnExtension(GetParam().path), QString(GetParam().fileExt));
}

// With two dots the last one counts, so b.tar.Gz gives ".Gz", with its dot and its case kept.
INSTANTIATE_TEST_SUITE_P(Cases, FileExt,
                         ::testing::Values(ExtCase{"/V1.2/README", ""}, ExtCase{"/A/B.TXT", ".TXT"},
                                           ExtCase{"/a/b.tar.Gz", ".Gz"}, ExtCase{"noext", ""}, ExtCase{"", ""}));

// Unlike fnFileExt this one takes a dot in a folder name too. In /V1.2/README it is the fourth
// character, so the position counts from 1, and the "extension" runs to the end of the text.
// Without a dot both outputs stay as they were, but an empty text does clear the extension.
TEST(PathSplitters, GetExtensionSearchesTheWholeText)
{
    QString ext = "unset";
    qint16 pos = -1;
    subGetExtension("/V1.2/README", ext, pos);
    EXPECT_EQ(ext, ".2/README");
    EXPECT_EQ(pos, 4);
    ext = "unset";
    pos = -1;
    subGetExtension("/A/README", ext, pos);
    EXPECT_EQ(ext, "unset");
    EXPECT_EQ(pos, -1);
    subGetExtension("", ext, pos);
    EXPECT_EQ(ext, "");
}

// The two cut at different dots: fnStripExt at the last, giving PLAN.V1, and fnGetFileBaseName at
// the first, giving PLAN. With no dot fnStripExt returns an invalid value, while fnGetFileBaseName
// returns the whole file name. Without a slash the latter fails and leaves its output alone.
TEST(PathSplitters, StripExtAndBaseName)
{
    EXPECT_EQ(fnStripExt("PLAN.V1.PDF").toString(), "PLAN.V1");
    EXPECT_FALSE(fnStripExt("PLAN").isValid());

    QString base = "unset";
    EXPECT_TRUE(fnGetFileBaseName("/A/PLAN.V1.PDF", base));
    EXPECT_EQ(base, "PLAN");
    EXPECT_TRUE(fnGetFileBaseName("/A/README", base));
    EXPECT_EQ(base, "README");
    base = "unset";
    EXPECT_FALSE(fnGetFileBaseName("PLAN.PDF", base));
    EXPECT_EQ(base, "unset");
}

struct ParseCase {
    // In the expected fields that follow, "unset" means that subParsePath must not touch that
    // output.
    const char* path;
    const char* folder;
    const char* file;
    const char* base;
    const char* ext;
};

class ParsePath : public ::testing::TestWithParam<ParseCase> {};

TEST_P(ParsePath, SplitsIntoFourParts)
{
    const ParseCase c = GetParam();
    QString folder = "unset", file = "unset", base = "unset", ext = "unset";
    // Folder, file and base name come back in capitals but the extension keeps its case, so
    // App12.zip gives APP12.ZIP, APP12 and ".zip".
    subParsePath(c.path, folder, file, base, ext);
    EXPECT_EQ(folder, QString(c.folder));
    EXPECT_EQ(file, QString(c.file));
    EXPECT_EQ(base, QString(c.base));
    EXPECT_EQ(ext, QString(c.ext));
}

// The second path has its dot in the folder, so the extension stays untouched. The third has no
// slash, so the extension is the one part that gets set.
INSTANTIATE_TEST_SUITE_P(Cases, ParsePath,
                         ::testing::Values(ParseCase{"/tmp/App12.zip", "/TMP", "APP12.ZIP", "APP12", ".zip"},
                                           ParseCase{"/rel1.2/App12", "/REL1.2", "APP12", "APP12", "unset"},
                                           ParseCase{"App12.Zip", "unset", "unset", "unset", ".Zip"}));

}  // namespace
}  // namespace tavro
