#pragma once
// Protected secrets: a password that must be stored (a mail account's password in the server
// database) is kept as a libsodium secret box under a key of the installation. The stored form
// is the prefix "sb1:" followed by base64 of nonce || MAC || ciphertext, so a reader can tell it
// from a value that an older installation stored in clear.
//
// The key (32 bytes) is the caller's: the data layer keeps it in the installation settings file
// (mode 0600; datalayer/installsettings.h). Nothing here logs; no error text holds a secret.

#include <QByteArray>
#include <QString>

#include <optional>

namespace tavro::platform {

inline constexpr const char* kSecretPrefix = "sb1:";
inline constexpr int kSecretKeyBytes = 32;

// True when the stored text has the protected form's prefix.
[[nodiscard]] bool isProtectedSecret(const QString& stored);

// A new random key, or empty when the random source cannot be started.
QByteArray newSecretKey();

// The protected form of the clear text, or nothing when the key is not a key or sodium cannot
// start. The empty text is protected like any other.
std::optional<QString> protectSecret(const QString& clear, const QByteArray& key);

// The clear text of a protected form, or nothing when it is not one, is damaged or was made
// under another key.
std::optional<QString> openSecret(const QString& stored, const QByteArray& key);

}  // namespace tavro::platform
