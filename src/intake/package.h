#pragma once
// One file of the inbound folder as the scan handles it, made once when the scan meets the file
// and handed down to every step, so each step reports against the same name, reference, kind and
// folder, and what came of it travels with it to the FAILED reason and the problem mail.

#include "platform/outcome.h"

#include <QString>

namespace tavro::intake {

struct Package {
    enum class Kind { NewApplication, Additional, Revised, Replacement, Loopback, Unknown };

    QString name;  // the file's name in the inbound folder
    QString path;  // the inbound folder + name
    QString reference;  // the checked reference ("{...}", upper case); empty for a loopback request
    Kind kind = Kind::Unknown;
    QString folder;  // the extraction folder with its closing '/'; empty until it is known
    QString mark;  // the registering mark, in the account's own folder (registeringMarkPath)
    Outcome<void> outcome;  // ok, or why the package could not be handled

    // The package's kind from the tail of its name ("_APP", "_1AP", "_ADD", "_REV", "_REP").
    static Kind kindOf(const QString& tail);
};

// The registering mark of a package is "." + its file name + this (see inboundfolder.cpp).
inline const QString kRegisteringMarkSuffix = QStringLiteral(".registering");

// Where the registering mark of the package of that name in the inbound folder is kept: the
// account's own folder of marks for the inbound folder and the data set (dataSetMarksFolder,
// datalayer/datasetidentity.h: refused while it holds marks made under another data set's id, so
// that nothing is registered then), made when missing; never the shared inbound folder itself.
Outcome<QString> registeringMarkPath(const QString& inbound, const QString& packageName);

inline Package::Kind Package::kindOf(const QString& tail)
{
    const QString upper = tail.toUpper();
    if (upper == QLatin1String("_APP") || upper == QLatin1String("_1AP"))
        return Kind::NewApplication;
    if (upper == QLatin1String("_ADD"))
        return Kind::Additional;
    if (upper == QLatin1String("_REV"))
        return Kind::Revised;
    if (upper == QLatin1String("_REP"))
        return Kind::Replacement;
    return Kind::Unknown;
}

// The kind code stored in the package log for a package kind ("_APP" for both new-application
// kinds).
inline QString packageKindCode(Package::Kind kind)
{
    switch (kind) {
    case Package::Kind::NewApplication:
        return QStringLiteral("_APP");
    case Package::Kind::Additional:
        return QStringLiteral("_ADD");
    case Package::Kind::Revised:
        return QStringLiteral("_REV");
    case Package::Kind::Replacement:
        return QStringLiteral("_REP");
    default:
        return {};
    }
}

}  // namespace tavro::intake
