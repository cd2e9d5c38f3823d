// Document packages opened into a folder of their own, with the package password.
#include "intake/qvypackage.h"
#include "platform/zipwriter.h"
#include "store/generalsettings.h"
#include "store/statuslog.h"
#include "support/store/statuslines.h"
#include "support/testsupport.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <sys/stat.h>
#include <unistd.h>

namespace tavro {
namespace {

QString utf8Text(const char* s) { return QString::fromUtf8(s); }

class QvyPackageTest : public tavro::test::ProcessStateTest {
protected:
    void SetUp() override { test::captureStatusLines(logged); }

    // Writes a two-file package into the folder in and returns its path. With the default password
    // the package opens; another one makes the wrong-password case. A second call with the same
    // name replaces the earlier package.
    QString package(const char* name, const QByteArray& password = "2PP5kel7ur", const QByteArray& content = "form")
    {
        const QString path = in.file(utf8Text(name));
        // EXPECT and not ASSERT: a fatal assertion returns without a value, so it can't stand in a
        // function that returns one.
        EXPECT_TRUE(platform::writeZip(path, {{QStringLiteral("QVX.XML"), "<x/>"}, {QStringLiteral("AF.PDF"), content}},
                                       password));
        return path;
    }
    // Returns OpenQVY's answer: empty when the package was opened, else the reason it was not.
    // appId is the caller's, so a test can see whether a failed call touched it.
    QString open(const QString& file, const QString& tempPath, QString& appId)
    {
        clsQVY3 qvy;
        qvy.strFilePath = file;
        qvy.strTempPath = tempPath;
        return qvy.OpenQVY(appId);
    }

    // Packages are written to one folder and unpacked into another, so a listing of temp shows
    // only what the unpacking made or the test put there.
    test::TempDir in;
    test::TempDir temp;
    QStringList logged;
};

TEST_F(QvyPackageTest, APackageOpensIntoTheFolderOfItsName)
{
    // The folder name is the file name in capitals without its last suffix: a.b.qvy gives A.B, not
    // A.
    const struct {
        const char* file;
        const char* id;
    } cases[] = {{"app12.qvy", "APP12"}, {"a.b.qvy", "A.B"}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.file);
        QString appId;
        EXPECT_EQ(open(package(c.file), temp.path(), appId), QString());
        EXPECT_EQ(appId, utf8Text(c.id));
        EXPECT_EQ(temp.read(utf8Text(c.id) + QStringLiteral("/AF.PDF")), QByteArray("form"));
    }
    // Opened again: the same folder, holding the new contents only.
    ASSERT_TRUE(temp.write(QStringLiteral("APP12/left.txt"), "earlier"));
    QString appId;
    EXPECT_EQ(open(package("app12.qvy", "2PP5kel7ur", "form two"), temp.path(), appId), QString());
    EXPECT_EQ(temp.read(QStringLiteral("APP12/AF.PDF")), QByteArray("form two"));
    EXPECT_FALSE(QFile::exists(temp.file(QStringLiteral("APP12/left.txt"))));
    // The whole listing, hidden entries included, so a working folder or file left behind by the
    // unpacking would show up here.
    EXPECT_EQ(QDir(temp.path()).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot),
              (QStringList{QStringLiteral("A.B"), QStringLiteral("APP12")}));
    EXPECT_EQ(clsQVY3().QVYFileList(QStringLiteral("x")), 0);
}

// A package that can't be opened answers why and deletes nothing of what was there.
TEST_F(QvyPackageTest, APackageThatCannotBeOpenedLeavesEverythingAsItWas)
{
    // APP12 is the folder app12.qvy would open into. Clearing it before the package has proved
    // readable would lose this file.
    ASSERT_TRUE(temp.write(QStringLiteral("APP12/AF.PDF"), "earlier"));
    ASSERT_TRUE(temp.write(QStringLiteral("keep.txt"), "keep"));
    // Begins with the signature of a zip entry but has no valid entry after it, so a look at the
    // first bytes is not enough to refuse it.
    ASSERT_TRUE(in.write(QStringLiteral("broken.qvy"), "PK\x03\x04 not really"));
    const struct {
        const char* name;
        QString file;
        QString tempPath;
        const char* answer;  // the start of it
    } cases[] = {
        {"no temp path", package("app12.qvy"), QString(), "No temp path set"},
        {"wrong password", package("app12.qvy", "wrong"), temp.path(), "The package password is wrong"},
        {"damaged", in.file(QStringLiteral("broken.qvy")), temp.path(), "The package"},
        {"no base name", package(".qvy"), temp.path(), "The package name '.QVY' can't name a folder"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // A value no package here would give, so any write to appId by a failed call is noticed.
        QString appId = QStringLiteral("before");
        const QString answer = open(c.file, c.tempPath, appId);
        EXPECT_TRUE(answer.startsWith(utf8Text(c.answer))) << answer.toStdString();
        EXPECT_EQ(appId, QStringLiteral("before"));
        EXPECT_EQ(temp.read(QStringLiteral("APP12/AF.PDF")), QByteArray("earlier"));
        EXPECT_EQ(temp.read(QStringLiteral("keep.txt")), QByteArray("keep"));
        EXPECT_EQ(QDir(temp.path()).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot),
                  (QStringList{QStringLiteral("APP12"), QStringLiteral("keep.txt")}));
    }
    // The log is gathered over all the cases above, and no line of it may show the package
    // password, the wrong-password case included.
    for (const QString& line : logged)
        EXPECT_FALSE(line.contains(QStringLiteral("2PP5kel7ur"))) << line.toStdString();
}

// The menu command opens under <TEMPDIR>/Tavro: a package named like a submission leaves that
// submission's working folder alone.
TEST_F(QvyPackageTest, TheMenuCommandOpensBesideTheWorkingFolders)
{
    generalSettings().gstrTempDir = temp.path();
    // TAVRO and Tavro differ only in case and are two folders on a case-sensitive file system. The
    // submission's sheet lives in the first, the command unpacks into the second.
    ASSERT_TRUE(temp.write(QStringLiteral("TAVRO/S101/S101_01_01.XLS"), "sheet"));
    EXPECT_EQ(fnCollectQVYApplication(package("S101.qvy")), QString());
    EXPECT_EQ(temp.read(QStringLiteral("Tavro/S101/AF.PDF")), QByteArray("form"));
    EXPECT_EQ(temp.read(QStringLiteral("TAVRO/S101/S101_01_01.XLS")), QByteArray("sheet"));

    EXPECT_EQ(fnCollectQVYApplication(package("S101.qvy", "wrong")), QStringLiteral("The package password is wrong"));
    // The caller gets the bare reason, while the log line carries the ER: mark and the command's
    // name, all in capitals.
    EXPECT_TRUE(logged.contains(QStringLiteral("ER:COLLECT QVY APPLICATION:THE PACKAGE PASSWORD IS WRONG")))
        << logged.join(QLatin1Char('|')).toStdString();
    generalSettings().gstrTempDir.clear();
    EXPECT_EQ(fnCollectQVYApplication(package("S101.qvy")), QStringLiteral("No temp path set"));
}

// <TEMPDIR> may be shared: a link, a FIFO or another account's folder at <TEMPDIR>/Tavro is
// refused with the reason, nothing is unpacked through it and the package stays.
TEST_F(QvyPackageTest, TheTavroFolderMustBeTheAccountsOwnAndNoLink)
{
    enum class Plant { Link, Fifo, OtherAccount };
    const struct {
        const char* name;
        Plant plant;
    } cases[] = {{"link", Plant::Link}, {"FIFO", Plant::Fifo}, {"another account's", Plant::OtherAccount}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // New folders for each case, since the three plants all take the same name, Tavro.
        test::TempDir shared;
        test::TempDir elsewhere;
        generalSettings().gstrTempDir = shared.path();
        // mkfifo and chown take the path as bytes in the file system's encoding, not as a QString.
        const QByteArray tavro = QFile::encodeName(shared.file(QStringLiteral("Tavro")));
        switch (c.plant) {
        case Plant::Link:
            ASSERT_TRUE(QFile::link(elsewhere.path(), shared.file(QStringLiteral("Tavro"))));
            break;
        case Plant::Fifo:
            ASSERT_EQ(::mkfifo(tavro.constData(), 0666), 0);
            break;
        case Plant::OtherAccount:
            ASSERT_TRUE(QDir().mkdir(shared.file(QStringLiteral("Tavro"))));
            // Giving a folder to another user id needs privileges; without them this assertion
            // ends the test.
            ASSERT_EQ(::chown(tavro.constData(), 4242, 4242), 0);
            break;
        }
        const QString file = package("S102.qvy");
        const QString answer = fnCollectQVYApplication(file);
        EXPECT_TRUE(answer.startsWith(QStringLiteral("The folder ") + shared.file(QStringLiteral("Tavro"))))
            << answer.toStdString();
        EXPECT_TRUE(QFile::exists(file));
        // Only the link case points here: a file in this folder would mean that the unpacking had
        // followed the link.
        EXPECT_TRUE(QDir(elsewhere.path()).isEmpty(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot));
        EXPECT_FALSE(QFileInfo::exists(shared.file(QStringLiteral("Tavro/S102"))));
    }
    // The last shared folder went out of scope with the loop, so the setting must not go on naming
    // it.
    generalSettings().gstrTempDir.clear();
}

}  // namespace
}  // namespace tavro
