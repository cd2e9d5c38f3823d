#pragma once
// Settings of the installation that must not sit in files every user can read: the register
// password (the PostgreSQL login's password; SQLite files have no password), the login name of
// the server kind, the support address and the name of the workstation configuration program.
//
// They live in a file of their own, readable by the service account only (mode 0600):
//   $TAVRO_INSTALL_SETTINGS when set, else <config>/tavro/installation.ini,
// <config> being $XDG_CONFIG_HOME or ~/.config. The password is handed to the database driver
// and to nothing else: it never goes into Provider.Cfg, DATASET2K, logs, the error file or reports.
//
// File format (INI):
//   [register]
//   password=...
//   sqlLogin=ZeDader
//   [support]
//   address=...
//   [workstation]
//   configProgram=tavro-config
//   [secrets]
//   key=<base64 of the 32-byte key that protects stored passwords (platform/secretbox.h)>

#include "platform/outcome.h"

#include <QString>

namespace tavro {

struct InstallSettings {
    QString registerPassword;  // empty: no password
    QString sqlLoginName = QStringLiteral("ZeDader");  // the login existing server databases expect
    QString supportAddress;
    QString configProgram = QStringLiteral("tavro-config");  // a file in the program's folder
    QString secretKey;  // base64; empty until first needed
};

QString installSettingsPath();

// Reads the file; a missing file or missing keys give the defaults above. A file that others
// may read is still used, with a warning line that names the file (never its content).
InstallSettings loadInstallSettings();

// Writes the whole file through a temporary file and a rename, mode 0600, making its folder
// (mode 0700) when missing. A failure, saying why, when it was not written.
Outcome<void> saveInstallSettings(const InstallSettings& settings);

// The key that protects stored passwords. With create, made and saved into the file on first
// need; a key that could not be saved is never handed out (a password protected under it could
// not be read again). Empty when there is none, when it could not be made or saved, and when the
// stored key is damaged.
QByteArray installSecretKey(bool create);

}  // namespace tavro
