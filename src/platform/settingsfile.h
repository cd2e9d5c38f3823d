#pragma once
// Per-user settings file that stands where the Windows registry stood. Keys are paths with '/'
// or '\' between the parts ("Software/Mail/Profiles/DefaultProfile"); both separators mean the same.
// As the registry's, the names of keys and values are case-blind: "SOFTWARE/MAIL/PROFILES/
// DEFAULTPROFILE" reads the same value, and a change keeps the spelling the file holds.
// A value is read as the operator typed it: the text after '=' (blanks at its ends aside), commas,
// semicolons, '#' and quotes part of it. Only a value written whole in double quotes, or written
// the way the file's writer writes what it read (what the server set itself), is read as written.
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

    // A time limit in seconds, key "Limits/<name>", at most kMaxLimitSeconds (boundedNumber, from
    // 1). Every wait of the program has one.
    static int limitSeconds(const QString& name, int defaultSeconds);

    // A size or count at the key, from 1 to `most` (boundedNumber).
    static qint64 positiveNumber(const QString& keyPath, qint64 defaultValue, qint64 most);

    // A whole number at the key, as typed: a missing or empty value gives the default, and so does
    // one that is no whole number or is below `least`; one above `most`, however many digits it
    // has, gives `most`. Each value not taken as typed is named in a line, once a run.
    static qint64 boundedNumber(const QString& keyPath, qint64 defaultValue, qint64 least, qint64 most);

    // A yes/no value at the key: true/false, yes/no, on/off or 1/0 in any case; a missing or empty
    // value gives the default. Any other word is refused, the failure naming the key and the word.
    static Outcome<bool> flag(const QString& keyPath, bool defaultValue);

    // The folder the key names: `~` and `~/…` stand for the account's home; anything that is not
    // an absolute path then is refused, the failure naming the key and the value. Empty when the
    // key holds nothing.
    static Outcome<QString> folder(const QString& keyPath);
};

// The longest time limit a setting may give (a day): seconds the waits turn into milliseconds.
inline constexpr int kMaxLimitSeconds = 24 * 60 * 60;

// The limits and their defaults.
inline constexpr const char* kProcessWaitLimit = "ProcessWaitSeconds";  // a started program (600)
inline constexpr const char* kDbConnectLimit = "DbConnectSeconds";  // a server connection (15)
inline constexpr const char* kDbStatementLimit = "DbStatementSeconds";  // one statement (300)
inline constexpr const char* kDbLockLimit = "DbLockSeconds";  // a lock wait (30)

}  // namespace tavro::platform
