#pragma once
// The data-layer start-up: the first step of every pass of the main window's start-up sequence.
//
// subLoadLocalConfig finds and reads the local configuration file (writing the default one on a
// first start), sets the folders, the database kind and the product type, refuses a database
// kind it cannot work with, opens the register databases, notes KOPRA.DAT in the central folder,
// reads SCREEN.DAT and TREEDIR.DAT and loads the register settings. It either returns with
// every value of localConfig() set and the connections ready, or shows its message and ends the
// program (in a run without a window: the exact text in the log, a non-zero exit status). The
// configuration file, and the local folder's Provider.Cfg and MAILCLIENT.INI once the file names
// it, are taken only from where no other account can change them (subRefuseForeignFile).
//
// What it needs (see configfiles.h, datasets.h, opendatabases.h, installsettings.h):
//   VELDISK / VELNUM       name the configuration file's folder and number
//   VELPATW<VELNUM>.CFG    the seven items
//   <user>/Provider.Cfg    provider line, wildcard, date delimiter, date format
//   <user>/DESKTOP2000.MDB the desktop database (SQLite)
//   <data>/HALDB.MDB …     the register databases (SQLite; HALDB.MDB also under the server kind)
//   installation.ini       login name and register password (server kind)
//   TAVRO_APP_DIR          the program's folder, when it is not the executable's own

#include <QList>
#include <QString>

#include <utility>

namespace tavro {

void subLoadLocalConfig();
// Its two halves, for a start-up that acts between them (a data set switch asked for on the command
// line is made before any database of the configured data set is opened, so a configuration whose
// folders went away can be switched away from): subReadLocalConfig reads the configuration and
// sets the folders and the database kind; subOpenLocalDatabases does the rest.
void subReadLocalConfig();
void subOpenLocalDatabases();

// Ends the program with a fatal start-up message (status 1; in a run without a window its text
// in the log and on the error output, in its own letters) unless the server may take settings or
// programs from the file: platform::refuseForeignFile, whose refusal the message carries (the
// file, every level at fault and the commands that mend them). `what` names the file to the operator.
void subRefuseForeignFile(const QString& what, const QString& path);

// subRefuseForeignFile for several files at once: one message names every file and every level
// at fault, each file's sentence ending with the commands that mend it.
void subRefuseForeignFiles(const QList<std::pair<QString, QString>>& files);  // (what, path)

// subRefuseForeignFiles for the settings file (platform/settingsfile.h) and the installation's
// settings (installsettings.h), before anything reads them.
void subRefuseForeignSettings();

}  // namespace tavro
