/*
 * Joins one shared group prefix with the key of each of the two parser bounds, and reads each with
 * its own default and upper limit.
 */
#include "platform/mimebounds.h"

#include "platform/settingsfile.h"

#include <QString>

namespace tavro::platform {

MimeBounds mimeBounds()
{
    const QString limits = QStringLiteral("Limits/");
    return {SettingsFile::positiveNumber(limits + QLatin1String(kMailNestingDepthLimit), kDefaultMailNestingDepth,
                                         kMostMailNestingDepth),
            SettingsFile::positiveNumber(limits + QLatin1String(kMailPartsLimit), kDefaultMailParts, kMostMailParts)};
}

}  // namespace tavro::platform
