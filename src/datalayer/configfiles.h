#pragma once
// The workstation's small text files:
//   - the local configuration file VELPATW<VELNUM>.CFG: seven items, one a line, in this order:
//     user folder, central folder, database folder, product list, temporary folder, removable
//     media folder, database kind ("ADO-ACCESS" for SQLite files, "ADO-SQL" for PostgreSQL).
//     It lies in the folder named by VELDISK; with VELDISK unset or empty, in <config>/tavro
//     (<config> = $XDG_CONFIG_HOME or ~/.config). VELNUM (may be unset) numbers it.
//   - SCREEN.DAT in the user folder: the main window's last rectangle (twips) and five split
//     ratios; the centre point for placing windows comes from it. Read only.
//   - TREEDIR.DAT in the central folder: the root of the register's folder tree.
//
// Items are read as delimited fields: a field ends at a comma or a line end, leading blanks are
// skipped, and a value starting with a double quote runs to the closing quote. Values that hold
// a comma (or start with a blank) are therefore written in double quotes, so they read back whole.
// Every write goes through a temporary file and a rename: a reader never sees half a file.

#include "datalayer/filehelpers.h"
#include "platform/outcome.h"

#include <QString>

#include <functional>

namespace tavro {

// The seven items of the local configuration file as written there.
struct ConfigItems {
    QString userPath;  // 1 USERPATH
    QString centralPath;  // 2 CENTRALPATH
    QString dataPath;  // 3 DATAPATH
    QString productType;  // 4 PRODUCTTYPE: edition codes separated by ";"
    QString temp;  // 5 TEMP
    QString remDrive;  // 6 REMDRIVE (read, not used)
    QString database;  // 7 DATABASE
};

// Screen values from SCREEN.DAT (lengths in twips) and the tree root from TREEDIR.DAT.
struct ScreenSettings {
    long left = 0;
    long width = 0;
    long top = 0;
    long height = 0;
    double ratios[5] = {0, 0, 0, 0, 0};
};

struct ConfigFilesValues {
    ScreenSettings screen;
    QString gstrTreeRoot;
};
ConfigFilesValues& configFilesState();
void resetConfigFilesState();

// The screen's size in twips, used as the centre's source when SCREEN.DAT is missing or invalid.
// A windowed run installs the primary screen's (installWindowServices); a run without windows has
// none, and the centre is then that of 1024 x 768 pixels at 96 dpi.
using ScreenSizeProvider = std::function<void(double& widthTwips, double& heightTwips)>;
void setScreenSizeProvider(ScreenSizeProvider provider);  // empty: the fixed default

// --- names -----------------------------------------------------------------------------------

// The program's folder: $TAVRO_APP_DIR when set, else the folder of the executable.
QString fnProgramFolder();
// The folder of the local configuration file: $VELDISK, or <config>/tavro.
QString fnConfigFolder();
// The local configuration file's path: fnConfigFolder() + "/VELPATW" + $VELNUM + ".CFG". An
// existing file whose name differs only in case is taken as that file.
QString fnConfigFilePath();
// fnFindFileNoCase, the one case-blind file finder, is in filehelpers.h.

// --- the configuration file ------------------------------------------------------------------

// Reads the file: items 1 to 4 always, 5 to 7 each only while the file has more. A failure with
// the error's description ("Input past end of file" for a file that ends before item 4).
Outcome<void> fnReadConfigFile(const QString& path, ConfigItems& items);

// Writes the configuration file (fnConfigFilePath()) with the seven values in item order.
// A failure with the reason when it was not written; the old file then stays.
Outcome<void> subSaveConfigFile(const QString& userPath, const QString& centralPath, const QString& dataPath,
                                const QString& productType, const QString& temp, const QString& remDrive,
                                const QString& database);
// The same for an explicit file (used by the two above and by the sample installation).
Outcome<void> fnWriteConfigFile(const QString& path, const ConfigItems& items);

// Writes the defaults: the program folder, its Central and Central/data folders, the product
// code of the first client program found in the program folder (XNSCOPE, XNSCOPEPRO, XNCORE,
// XNPRO, XNVIEWER; a name matches with or without ".EXE", without regard to case; none gives an
// empty item), program folder/TEMP, "/media" and "ADO-ACCESS". The default folder of the file
// (<config>/tavro) is made when missing; a VELDISK folder is not.
Outcome<void> subWriteDefaultConfig();

// Item 7 to the database kind: "ADO-ACCESS"/"ADOACCESS" -> "ADOACCESS", "ADO-SQL"/
// "ADO-SQLSERVER" -> "ADOSQL" (exact case), anything else -> "ACCESS" (refused by the start-up).
QString fnDbKindFromItem(const QString& item7);
// Item 4's first element: the whole item without ";", else the first piece cut at ";".
QString fnFirstProductElement(const QString& item4);
// The edition after the databases are open: the whole item 4 (or, when it is empty, the
// executable's name in upper case, where XNSCOPEPLUS does not count) compared exactly with the
// known codes; anything else leaves current as it is.
QString fnNormaliseProductType(const QString& item4, const QString& exeNameUpper, const QString& current);

// --- screen and tree files -------------------------------------------------------------------

// Reads SCREEN.DAT from the user folder into configFilesState().screen and sets the centre point
// (localConfig().glngCentreX/Y). Never fails: any problem gives the defaults and the screen's centre.
void LoadScreenSettings();

// Reads TREEDIR.DAT from the central folder, or creates it holding the central folder itself
// (the trimmed path: what the drive of that folder meant before). Sets gstrTreeRoot and root.
// A failure with the reason when the file can be neither read nor created.
Outcome<void> LoadTreeDir(QString& root);

// The numeric value of a text's leading numeric characters (blanks skipped, sign, digits,
// decimal point, exponent); 0 when there are none.
double fnLeadingNumber(const QString& text);

}  // namespace tavro
