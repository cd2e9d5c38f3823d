#include "platform/mimebounds.h"

#include "platform/settingsfile.h"

#include <QString>

namespace tavro::platform {

MimeBounds mimeBounds()
{
    const QString limits = QStringLiteral("Limits/");
    return {SettingsFile::positiveNumber(limits + QLatin1String(kMailNestingDepthLimit), kDefaultMailNestingDepth),
            SettingsFile::positiveNumber(limits + QLatin1String(kMailPartsLimit), kDefaultMailParts)};
}

}  // namespace tavro::platform
