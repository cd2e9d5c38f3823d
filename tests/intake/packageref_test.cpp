#include "intake/packageref.h"
#include "support/testsupport.h"

#include <QDir>
#include <QFile>

namespace tavro::intake {

namespace {

TEST(PackageRef, OnlyBracedLettersDigitsAndDotDashUnderscorePass)
{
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

TEST(PackageRef, FolderMustBeARealDirectChildOfTheInboundFolder)
{
    tavro::test::TempDir dir;
    ASSERT_TRUE(QDir().mkpath(dir.file("in")));
    ASSERT_TRUE(QDir().mkpath(dir.file("elsewhere")));
    const QString inbound = dir.file("in");
    EXPECT_EQ(packageFolder(inbound, "{NEW}"), QDir(inbound).canonicalPath() + "/{NEW}");
    ASSERT_TRUE(QFile::link(dir.file("elsewhere"), dir.file("in/{LINK}")));
    EXPECT_FALSE(packageFolder(inbound, "{LINK}").has_value());
    ASSERT_TRUE(dir.write("in/{FILE}", "x"));
    EXPECT_FALSE(packageFolder(inbound, "{FILE}").has_value());
    EXPECT_FALSE(packageFolder(inbound, "..").has_value());
    EXPECT_FALSE(packageFolder(inbound, "a/b").has_value());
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
    EXPECT_EQ(dir.read("in/FAILED/{A}_APP.QVX.2"), "second");
    EXPECT_EQ(dir.read("in/FAILED/{A}_APP.QVX.2.reason.txt"), "damaged\r\n");

    EXPECT_FALSE(movePackageToFailed(dir.file("in"), dir.file("in/missing.QVX"), "x").has_value());
}

}  // namespace
}  // namespace tavro::intake
