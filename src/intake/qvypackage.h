#pragma once
// The document package opener: a QVY package (a password-protected zip) unpacked into a folder of
// its own, <strTempPath>/<BASE>, where BASE is the package's file name without its extension,
// upper-cased; BASE is the application id handed back. The password is the setting
// "Software/Tavro/Intake/DocumentPackagePassword" (default "2PP5kel7ur"); it is never logged.
//
// The archive is unpacked beside the target first and only then takes the target's place, so a
// wrong password or a damaged archive leaves an earlier unpacking as it was.

#include <QString>

namespace tavro {

QString fnDocumentPackagePassword();

class clsQVY3 {
public:
    QString strFilePath;  // the package file
    QString strTempPath;  // the folder the package's own folder goes under, no trailing '/'

    // Empty when the package was unpacked (r_strAppID is then its id); otherwise what went wrong:
    // "No temp path set", a name that can't be a folder, a wrong password, a damaged archive, a
    // refused entry or a folder that could not be made.
    QString OpenQVY(QString& r_strAppID);

    // Not used: always 0.
    qint32 QVYFileList(const QString& fileName) const;
};

// The hidden menu command "Collect QVY Application" after the operator chose a package: opens it
// under <TEMPDIR>/Tavro and, when that worked, hands the folder and id to the import step.
// Answers the opener's text (empty: imported).
QString fnCollectQVYApplication(const QString& packagePath);

}  // namespace tavro
