/*
 * Encrypts a text under the caller's key into a prefixed base64 string and turns such a string
 * back into text. Both directions first require a started libsodium and a key of the exact size,
 * and answer with nothing otherwise. The random nonce travels inside the stored form, so opening
 * needs only the string and the key.
 */
#include "platform/secretbox.h"

#include <sodium.h>
#include <vector>

namespace tavro::platform {

namespace {

static_assert(kSecretKeyBytes == crypto_secretbox_KEYBYTES);

[[nodiscard]] bool sodiumReady()
{
    // sodium_init gives 1 when it was already initialised, hence >= 0. The result is kept, so a
    // failed start is not tried again.
    static const bool ready = sodium_init() >= 0;
    return ready;
}

}  // namespace

[[nodiscard]] bool isProtectedSecret(const QString& stored) { return stored.startsWith(QLatin1String(kSecretPrefix)); }

QByteArray newSecretKey()
{
    if (!sodiumReady())
        return {};
    QByteArray key(crypto_secretbox_KEYBYTES, Qt::Uninitialized);
    crypto_secretbox_keygen(reinterpret_cast<unsigned char*>(key.data()));
    return key;
}

std::optional<QString> protectSecret(const QString& clear, const QByteArray& key)
{
    if (!sodiumReady() || key.size() != crypto_secretbox_KEYBYTES)
        return std::nullopt;
    QByteArray plain = clear.toUtf8();
    // Nonce 24 bytes, MAC 16, then the ciphertext, as long as the text: 5 bytes of text make 45,
    // or 60 base64 characters after the prefix.
    std::vector<unsigned char> box(crypto_secretbox_NONCEBYTES + crypto_secretbox_MACBYTES + plain.size());
    // A nonce must not repeat under one key; drawing it anew also makes equal texts store
    // differently.
    randombytes_buf(box.data(), crypto_secretbox_NONCEBYTES);
    crypto_secretbox_easy(box.data() + crypto_secretbox_NONCEBYTES,
                          reinterpret_cast<const unsigned char*>(plain.constData()), plain.size(), box.data(),
                          reinterpret_cast<const unsigned char*>(key.constData()));
    sodium_memzero(plain.data(), plain.size());
    const QByteArray encoded =
        QByteArray(reinterpret_cast<const char*>(box.data()), static_cast<qsizetype>(box.size())).toBase64();
    return QLatin1String(kSecretPrefix) + QString::fromLatin1(encoded);
}

std::optional<QString> openSecret(const QString& stored, const QByteArray& key)
{
    if (!isProtectedSecret(stored) || !sodiumReady() || key.size() != crypto_secretbox_KEYBYTES)
        return std::nullopt;
    const auto decoded = QByteArray::fromBase64Encoding(stored.mid(qsizetype(qstrlen(kSecretPrefix))).toLatin1(),
                                                        QByteArray::AbortOnBase64DecodingErrors);
    // Exactly 40 bytes is a valid box of the empty text; anything shorter would make the plain
    // size below negative.
    if (!decoded || decoded.decoded.size() < qsizetype(crypto_secretbox_NONCEBYTES + crypto_secretbox_MACBYTES))
        return std::nullopt;
    const QByteArray& box = *decoded;
    const auto* bytes = reinterpret_cast<const unsigned char*>(box.constData());
    const qsizetype cipherSize = box.size() - qsizetype(crypto_secretbox_NONCEBYTES);
    QByteArray plain(cipherSize - qsizetype(crypto_secretbox_MACBYTES), Qt::Uninitialized);
    // The MAC is verified before decryption, so a wrong key or a changed byte ends here without
    // any text.
    if (crypto_secretbox_open_easy(reinterpret_cast<unsigned char*>(plain.data()), bytes + crypto_secretbox_NONCEBYTES,
                                   cipherSize, bytes, reinterpret_cast<const unsigned char*>(key.constData()))
        != 0)
        return std::nullopt;
    QString clear = QString::fromUtf8(plain);
    sodium_memzero(plain.data(), plain.size());
    return clear;
}

}  // namespace tavro::platform
