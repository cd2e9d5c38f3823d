#include "platform/filedigest.h"
#include "support/testsupport.h"

#include <QCryptographicHash>
#include <QRandomGenerator>

namespace tavro::platform {

namespace {

// Stored package hashes were made with Qt's SHA-256: the digest must be the same bytes, also for
// files that span several read pieces.
TEST(FileDigest, IsTheStandardSha256)
{
    test::TempDir dir;
    QByteArray large(5 * (1 << 19) + 3, Qt::Uninitialized);  // 2.5 MiB and an odd tail
    QRandomGenerator(7).fillRange(reinterpret_cast<quint32*>(large.data()), large.size() / 4);
    const struct {
        const char* name;
        QByteArray content;
        QByteArray hex;
    } cases[] = {
        {"empty", {}, "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"},
        {"abc", "abc", "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
        {"large", large, QCryptographicHash::hash(large, QCryptographicHash::Sha256).toHex()},
    };
    for (const auto& c : cases) {
        ASSERT_TRUE(dir.write(QLatin1String(c.name), c.content));
        const Outcome<QByteArray> digest = fileSha256(dir.file(QLatin1String(c.name)));
        ASSERT_TRUE(digest) << c.name << ": " << digest.error().toStdString();
        EXPECT_EQ(digest->toHex(), c.hex) << c.name;
    }
}

TEST(FileDigest, AFileThatCannotBeReadIsAFileFault)
{
    test::TempDir dir;
    const Outcome<QByteArray> missing = fileSha256(dir.file(QStringLiteral("gone.QVX")));
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.kind(), Fault::File);
    EXPECT_TRUE(missing.error().contains(QStringLiteral("gone.QVX")));
    EXPECT_FALSE(fileSha256(dir.path()));  // a folder is no file to hash
}

// A package swapped for a FIFO, or a link to one, after the scan listed it: the hash fails at once
// rather than wait on it for good, and a link to a file is never followed.
TEST(FileDigest, AFifoOrLinkAtThePackagesNameIsNeverReadThrough)
{
    test::TempDir dir;
    ASSERT_TRUE(dir.write(QStringLiteral("private"), "private"));
    ASSERT_TRUE(test::plant(test::Plant::Fifo, dir.file(QStringLiteral("fifo"))));
    const struct {
        const char* name;
        const char* target;
    } cases[] = {{"{F1}_APP.QVX", nullptr}, {"{F2}_APP.QVX", "fifo"}, {"{F3}_APP.QVX", "private"}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const QString path = dir.file(QLatin1String(c.name));
        ASSERT_TRUE(c.target ? test::plant(test::Plant::Link, path, dir.file(QLatin1String(c.target)))
                             : test::plant(test::Plant::Fifo, path));
        const Outcome<QByteArray> digest = fileSha256(path);
        ASSERT_FALSE(digest);
        EXPECT_EQ(digest.kind(), Fault::File);
        EXPECT_TRUE(digest.error().contains(path)) << digest.error().toStdString();
    }
}

}  // namespace
}  // namespace tavro::platform
