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

// The folder of the inbound folder that keeps packages done while AutoTempDelete is off, outside
// the scan patterns, so that a done package never stands in the way of the next of its name.
inline const QString kDoneFolderName = QStringLiteral("DONE");

// The package password: a setting ("Software/Tavro/Intake/PackagePassword") with the default
// every package sender uses.
QString packagePassword();

// The extraction folder of a package of the checked reference, with its closing '/': made by this
// run (mkdir, mode 0700) under an unguessable name (".<REF>.<16 random hex digits>") in the
// account's own "<working folder>/TAVRO/" (platform::ownFolder: this account's, closed to others, no
// level a link). No other account can have made it first, place a link in it or swap it, as it
// could in the shared inbound folder. The folders earlier runs left for the reference (a run that
// ended before removing its folder) are removed first.
Outcome<QString> makePackageFolder(const QString& checkedRef);

// Removes every extraction folder of the reference: the one this run made and those runs that
// ended before removing theirs left.
Outcome<void> removePackageFolders(const QString& checkedRef);

// Unpacks the package into its extraction folder with the package password.
Outcome<QStringList> expandPackage(const QString& packagePath, const QString& folder);

// Moves the package into <inbound>/FAILED/ beside a "<name>.reason.txt" that holds the reason;
// a name taken already (by a file, its reason or its log: an earlier failure's stay after a
// put-back) gets a number (".2", ".3", …). The package is only moved after the reason is durable.
// Returns the package's new path, or nothing when it could not be moved (it then stays).
std::optional<QString> movePackageToFailed(const QString& inboundFolder, const QString& packagePath,
                                           const QString& reason);

// Moves a package that is done into <inbound>/DONE/; a name taken already gets a number (".2",
// ".3", …). Answers the package's new path.
Outcome<QString> movePackageToDone(const QString& inboundFolder, const QString& packagePath);

}  // namespace tavro::intake

namespace tavro {

// The intake's working folder (TEMPDIR, else the server's private platform::defaultWorkFolder),
// ending in "/".
QString fnIntakeTempFolder();

}  // namespace tavro
