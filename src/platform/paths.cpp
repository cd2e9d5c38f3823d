#include "platform/paths.h"

#include <QStandardPaths>

namespace tavro::platform {

QString userConfigFolder()
{
    return joinPath(QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation), kApplicationName);
}

QString userDataFolder()
{
    return joinPath(QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation), kApplicationName);
}

QString joinPath(const QString& folder, const QString& name)
{
    if (folder.isEmpty() || folder.endsWith(QLatin1Char('/')))
        return folder + name;
    return folder + QLatin1Char('/') + name;
}

}  // namespace tavro::platform
