/*
 * Writes a sample workstation's two local files in a fixed order: folders, numbered configuration
 * file, provider file. The first failure ends the sequence and leaves what was already made in
 * place.
 */
#include "datalayer/sampleconfig.h"

#include "datalayer/configfiles.h"
#include "datalayer/datasets.h"
#include "platform/paths.h"

#include <QDir>

namespace tavro {

using platform::joinPath;

Outcome<void> writeSampleLocalConfig(const SampleConfig& sample)
{
    // Only these two folders are made; centralPath and dataPath are just recorded in the
    // configuration file.
    for (const QString& folder : {sample.configFolder, sample.userPath}) {
        if (auto made = platform::makePrivatePath(folder); !made)
            return Failure::of(Fault::File, QStringLiteral("Path not found: ") + folder);
    }
    ConfigItems items{sample.userPath,
                      sample.centralPath,
                      sample.dataPath,
                      sample.productList,
                      sample.userPath + QStringLiteral("/TEMP"),
                      QStringLiteral("/media"),
                      sample.dbKind};
    const QString configPath =
        joinPath(sample.configFolder, QStringLiteral("VELPATW") + sample.velnum + QStringLiteral(".CFG"));
    if (const Outcome<void> written = fnWriteConfigFile(configPath, items); !written)
        return written;
    // Delimiter and date format both follow this one flag, so they can't disagree; any kind other
    // than ADOSQL gets "#" with "DD/MM/YYYY".
    const bool sql = fnDbKindFromItem(sample.dbKind) == QLatin1String("ADOSQL");
    const QString provider = sample.provider.isEmpty() ? QString::fromLatin1(kDefaultProvider) : sample.provider;
    return writeProviderFile(sample.userPath, provider, QStringLiteral("%"),
                             sql ? QStringLiteral("'") : QStringLiteral("#"),
                             sql ? QStringLiteral("MM/DD/YYYY") : QStringLiteral("DD/MM/YYYY"));
}

}  // namespace tavro
