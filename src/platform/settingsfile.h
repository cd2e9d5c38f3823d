#pragma once
// Per-user settings file that stands where the Windows registry stood. Keys are paths with '/'
// or '\' between the parts ("Software/Mail/Profiles/DefaultProfile"); both separators mean the same.
// The file is tavro-settings.ini in the user's configuration folder (platform/paths.h).

#include <QString>
#include <QVariant>

namespace tavro::platform {

class SettingsFile {
public:
    static QString filePath();
    static QVariant value(const QString& keyPath, const QVariant& defaultValue = {});
    static bool setValue(const QString& keyPath, const QVariant& value);  // false: not written
    static bool remove(const QString& keyPath);
};

}  // namespace tavro::platform
