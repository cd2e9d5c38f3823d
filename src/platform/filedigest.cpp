#include "platform/filedigest.h"

#include "platform/durablefile.h"

#include <QFile>

#include <memory>
#include <openssl/evp.h>

namespace tavro::platform {

namespace {

constexpr qint64 kDigestChunk = 1 << 20;

struct DigestFree {
    void operator()(EVP_MD_CTX* context) const { EVP_MD_CTX_free(context); }
};

}  // namespace

Outcome<QByteArray> fileSha256(const QString& path)
{
    // A package in the inbound folder may be swapped for a link or FIFO after it was listed: it is
    // read only as the regular file it was, never waited on.
    QFile file(path);
    if (auto opened = durable::openRegular(file); !opened)
        return Failure::of(Fault::File, path + QStringLiteral(" could not be read: ") + opened.error());
    const std::unique_ptr<EVP_MD_CTX, DigestFree> context(EVP_MD_CTX_new());
    if (!context || EVP_DigestInit_ex(context.get(), EVP_sha256(), nullptr) != 1)
        return Failure::of(Fault::Failed, QStringLiteral("No SHA-256 digest could be started"));
    QByteArray buffer(kDigestChunk, Qt::Uninitialized);
    qint64 n = 0;
    while ((n = file.read(buffer.data(), buffer.size())) > 0) {
        if (EVP_DigestUpdate(context.get(), buffer.constData(), size_t(n)) != 1)
            return Failure::of(Fault::Failed, QStringLiteral("The SHA-256 digest failed"));
    }
    if (n < 0)
        return Failure::of(Fault::File, path + QStringLiteral(" could not be read: ") + file.errorString());
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int size = 0;
    if (EVP_DigestFinal_ex(context.get(), digest, &size) != 1)
        return Failure::of(Fault::Failed, QStringLiteral("The SHA-256 digest failed"));
    return QByteArray(reinterpret_cast<const char*>(digest), int(size));
}

}  // namespace tavro::platform
