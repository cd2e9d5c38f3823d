#pragma once
// The data-layer start-up: the first step of every pass of the main window's start-up sequence.
//
// subLoadLocalConfig finds and reads the local configuration file (writing the default one on a
// first start), sets the folders, the database kind and the product type, refuses a database
// kind it cannot work with, opens the register databases, notes KOPRA.DAT in the central folder,
// reads SCREEN.DAT and TREEDIR.DAT and loads the register settings. It either returns with
// every value of localConfig() set and the connections ready, or shows its message and ends the
// program (in a run without a window: the exact text in the log, a non-zero exit status).
//
// What it needs (see configfiles.h, datasets.h, opendatabases.h, installsettings.h):
//   VELDISK / VELNUM       name the configuration file's folder and number
//   VELPATW<VELNUM>.CFG    the seven items
//   <user>/Provider.Cfg    provider line, wildcard, date delimiter, date format
//   <user>/DESKTOP2000.MDB the desktop database (SQLite)
//   <data>/HALDB.MDB …     the register databases (SQLite; HALDB.MDB also under the server kind)
//   installation.ini       login name and register password (server kind)
//   TAVRO_APP_DIR          the program's folder, when it is not the executable's own

namespace tavro {

void subLoadLocalConfig();

}  // namespace tavro
