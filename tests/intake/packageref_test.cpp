/*
 * Tests how a package reference is checked, how each unpacking gets its working folder, and how a
 * failed package is set aside. The checks run on real files in temporary directories, so modes,
 * ownership and leftovers are read back from disk. Within the folder test and the failed-package
 * test the order of calls matters, since each later step relies on what the earlier ones left
 * there.
 */
#include "intake/packageref.h"
#include "store/generalsettings.h"
#include "support/testsupport.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <sys/stat.h>
#include <unistd.h>

namespace tavro::intake {

namespace {

TEST(PackageRef, OnlyBracedLettersDigitsAndDotDashUnderscorePass)
{
    // A passing reference comes back in upper case, so "{abc-1.2_x}" gives "{ABC-1.2_X}". "{..}"
    // may pass because the braces stay in the result, which makes it an ordinary name and not the
    // parent directory. The trailing newline case matters because a pattern ending in $ can match
    // just before a final newline.
    const struct {
        const char* reference;
        const char* expected;  // nullptr: refused
    } cases[] = {
        {"{ABC123}", "{ABC123}"},
        {"{abc-1.2_x}", "{ABC-1.2_X}"},
        {"{..}", "{..}"},
        {"{../X}", nullptr},
        {"{A/B}", nullptr},
        {"{A\\B}", nullptr},
        {"ABC", nullptr},
        {"{}", nullptr},
        {"{A B}", nullptr},
        {"{A}x", nullptr},
        {"", nullptr},
        {"{A}\n", nullptr},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.reference);
        const auto ref = checkedPackageRef(QString::fromUtf8(c.reference), QStringLiteral("file.QVX"));
        if (c.expected)
            EXPECT_EQ(ref, QString::fromUtf8(c.expected));
        else
            EXPECT_FALSE(ref.has_value());
    }
}

class PackageFolder : public tavro::test::ProcessStateTest {};

// Each unpacking gets a folder the run makes itself in the account's own working folder: closed to
// others, under a name nobody can guess, never one that was there. What earlier runs left for the
// reference goes; another reference's folder stays.
TEST_F(PackageFolder, EachUnpackingHasAFreshPrivateFolderOfItsOwn)
{
    tavro::test::TempDir temp;
    // makePackageFolder takes only the reference, so the root reaches it through this setting,
    // which must be set before the first call.
    generalSettings().gstrTempDir = temp.path();
    const QString root = temp.file("TAVRO/");
    const Outcome<QString> first = makePackageFolder("{A}");
    ASSERT_TRUE(first) << first.error().toStdString();
    EXPECT_TRUE(first->startsWith(root + ".{A}.")) << first->toStdString();
    EXPECT_TRUE(first->endsWith('/'));
    struct stat st {};
    // lstat doesn't follow links, so a symbolic link to a directory would fail the S_ISDIR check.
    ASSERT_EQ(::lstat(QFile::encodeName(*first).constData(), &st), 0);
    EXPECT_TRUE(S_ISDIR(st.st_mode));
    EXPECT_EQ(st.st_mode & 0777, 0700u);
    // With a file inside, the old folder can't go by a plain rmdir; its contents must be removed
    // too.
    ASSERT_TRUE(temp.write("TAVRO/" + QDir(*first).dirName() + "/LEFT.PDF", "left by an ended run"));
    const Outcome<QString> other = makePackageFolder("{B}");
    ASSERT_TRUE(other);

    const Outcome<QString> second = makePackageFolder("{A}");
    ASSERT_TRUE(second);
    EXPECT_NE(*second, *first);
    EXPECT_FALSE(QFileInfo::exists(*first));
    EXPECT_TRUE(QFileInfo(*other).isDir());
    EXPECT_TRUE(QDir(*second).isEmpty());
    ASSERT_TRUE(removePackageFolders("{A}"));
    EXPECT_FALSE(QFileInfo::exists(*second));
    EXPECT_TRUE(QFileInfo(*other).isDir());

    for (const char* ref : {"", "..", "a/b"})
        EXPECT_EQ(makePackageFolder(QString::fromUtf8(ref)).kind(), Fault::Refused) << ref;
    // A working folder of another account is never used.
    ASSERT_EQ(::chown(QFile::encodeName(temp.file("TAVRO")).constData(), 65534, 65534), 0);
    // Keep this last: the working folder now belongs to another account, and the chown itself
    // needs a privileged run.
    EXPECT_FALSE(makePackageFolder("{C}"));
}

TEST(PackageFailed, MovedBesideItsReasonAndNeverOverwritten)
{
    tavro::test::TempDir dir;
    ASSERT_TRUE(dir.write("in/{A}_APP.QVX", "first"));
    const auto first = movePackageToFailed(dir.file("in"), dir.file("in/{A}_APP.QVX"), "wrong password");
    ASSERT_TRUE(first.has_value());
    EXPECT_EQ(*first, dir.file("in/FAILED/{A}_APP.QVX"));
    EXPECT_EQ(dir.read("in/FAILED/{A}_APP.QVX"), "first");
    EXPECT_EQ(dir.read("in/FAILED/{A}_APP.QVX.reason.txt"), "wrong password\r\n");
    EXPECT_FALSE(QFile::exists(dir.file("in/{A}_APP.QVX")));

    ASSERT_TRUE(dir.write("in/{A}_APP.QVX", "second"));
    const auto second = movePackageToFailed(dir.file("in"), dir.file("in/{A}_APP.QVX"), "damaged");
    ASSERT_TRUE(second.has_value());
    EXPECT_EQ(dir.read("in/FAILED/{A}_APP.QVX"), "first");
    // The number follows the whole file name, and the reason file takes the numbered name, so each
    // package keeps its own reason.
    EXPECT_EQ(dir.read("in/FAILED/{A}_APP.QVX.2"), "second");
    EXPECT_EQ(dir.read("in/FAILED/{A}_APP.QVX.2.reason.txt"), "damaged\r\n");

    EXPECT_FALSE(movePackageToFailed(dir.file("in"), dir.file("in/missing.QVX"), "x").has_value());
}

}  // namespace
}  // namespace tavro::intake
