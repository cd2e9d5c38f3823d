#pragma once
// One package of the inbound folder: its checked reference, its own extraction folder, the
// guarded unzip, and the FAILED folder that keeps a package that could not be handled.
// References come from file names, so they are checked (submission/keys.h) before they take part
// in any path.

#include "platform/zipreader.h"
#include "submission/keys.h"

#include <QString>

#include <optional>

namespace tavro::intake {

// The folder of the inbound folder that keeps packages that failed, outside the scan patterns.
inline const QString kFailedFolderName = QStringLiteral("FAILED");

// The package password: a setting ("Software/Tavro/Intake/PackagePassword") with the default
// every package sender uses.
QString packagePassword();

// The extraction folder <inbound>/<REF> of a checked reference, when it is (or, not existing
// yet, would be) a real folder directly inside the inbound folder.
std::optional<QString> packageFolder(const QString& inboundFolder, const QString& checkedRef);

// Unpacks the package into its extraction folder with the package password.
Outcome<QStringList> expandPackage(const QString& packagePath, const QString& folder);

// Moves the package into <inbound>/FAILED/ beside a "<name>.reason.txt" that holds the reason;
// a name taken already gets a number. The package is only moved after the reason is durable.
// Returns the package's new path, or nothing when it could not be moved (it then stays).
std::optional<QString> movePackageToFailed(const QString& inboundFolder, const QString& packagePath,
                                           const QString& reason);

}  // namespace tavro::intake
