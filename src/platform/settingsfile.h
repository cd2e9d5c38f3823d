#pragma once
// Per-user settings file that stands where the Windows registry stood. Keys are paths with '/'
// or '\' between the parts ("Software/Mail/Profiles/DefaultProfile"); both separators mean the same.
// As the registry's, the names of keys and values are case-blind: "SOFTWARE/MAIL/PROFILES/
// DEFAULTPROFILE" reads the same value, and a change keeps the spelling the file holds.
// The file is tavro-settings.ini in the user's configuration folder (platform/paths.h).

#include "platform/outcome.h"

#include <QString>
#include <QStringList>
#include <QVariant>

namespace tavro::platform {

class SettingsFile {
public:
    static QString filePath();
    static QVariant value(const QString& keyPath, const QVariant& defaultValue = {});
    // The file is written whole through the durable writer, mode 0600, one change at a time across
    // processes. A failure, saying why, when the file could not be written (the key keeps what it
    // had).
    static Outcome<void> setValue(const QString& keyPath, const QVariant& value);
    static Outcome<void> remove(const QString& keyPath);
    // The names of the groups directly under the key.
    static QStringList childGroups(const QString& keyPath);

    // A time limit in seconds, key "Limits/<name>"; a missing, non-numeric or non-positive value
    // gives the default. Every wait of the program has one.
    static int limitSeconds(const QString& name, int defaultSeconds);

    // A size or count at the key; a missing, non-numeric or non-positive value gives the default.
    static qint64 positiveNumber(const QString& keyPath, qint64 defaultValue);
};

// The limits and their defaults.
inline constexpr const char* kProcessWaitLimit = "ProcessWaitSeconds";  // a started program (600)
inline constexpr const char* kDbConnectLimit = "DbConnectSeconds";  // a server connection (15)
inline constexpr const char* kDbStatementLimit = "DbStatementSeconds";  // one statement (300)
inline constexpr const char* kDbLockLimit = "DbLockSeconds";  // a lock wait (30)

}  // namespace tavro::platform
