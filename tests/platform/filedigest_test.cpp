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

}  // namespace
}  // namespace tavro::platform
