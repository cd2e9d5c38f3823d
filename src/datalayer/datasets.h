#pragma once
// Data sets and the provider file.
//
// A data set is a row of DATASET2K in the workstation's desktop database (DESKTOP2000.MDB in the
// user folder): a named set of central folder, database folder, product list, database kind and
// text conventions. Switching to one rewrites the two files the start-up reads: the local
// configuration file (configfiles.h) and Provider.Cfg in the user folder. The switch takes
// effect when the start-up runs again.
//
// Provider.Cfg, four lines ended by CR LF:
//   1  the provider: a provider name for the file databases (informational), or for the server
//      kind the PostgreSQL connection text "host=… port=… dbname=… user=…" (never a password);
//   2  the LIKE wildcard ("%" when empty);
//   3  the delimiter of date values (read and dropped: it follows the database kind);
//   4  the date format ("DD/MM/YYYY", "MM/DD/YYYY" or "AUTO").
// The reader takes line 1 always and lines 2 to 4 while the file has more; an absent line keeps
// the value it had, an empty value takes the default.
//
// All queries run on the desktop connection gcnDesktop; each routine leaves it open.

#include "platform/outcome.h"

#include <QString>
#include <QStringList>

namespace tavro {

// Provider line 1's default, a name kept for the file databases' provider.
inline constexpr const char* kDefaultProvider = "Microsoft.Jet.OLEDB.4.0";

// One row of DATASET2K as LoadDataSet hands it out; wildcard, date delimiter and date format
// decoded and defaulted.
struct DataSetRec {
    QString DATABASE;
    QString PROVIDER;
    QString DATAPATH;
    QString CENTRALPATH;
    QString TEMP;
    QString REMDRIVE;
    QString PRODUCTTYPE;
    QString WILDCARD;
    QString NUMWILDCARD;
    QString DATEFORMAT;
};

// Creates DATASET2K in <user folder>/DESKTOP2000.MDB through a connection of its own. A failure
// with the reason when the file is missing or the table could not be created.
Outcome<void> subCreateDataSetTable();

// The row named name (compared without regard to case), or with local set the first row whose
// NAME holds LOCAL. For a missing row a failure (kind NotFound) whose text is the logged form of
// "Data Set <name> does not exist" ("ER:" and the text in upper case). Older tables get the
// WILDCARD, NUMWILDCARD and DATEFORMAT columns added and are read again in the same call. When
// no row could be read at all (desktop database or table not reachable, the second reading
// failing) a failure (kind Database) with the description, after the warning box.
Outcome<void> LoadDataSet(const QString& name, bool local, DataSetRec& dataSet);

// Switches this workstation to the data set: rewrites the configuration file and Provider.Cfg.
// True only when both files were written. Each is written whole through a temporary file and a
// rename, the configuration first; when the provider file then fails, the old configuration is
// put back, so a restart never reads a new configuration with an old provider file or the
// other way round.
[[nodiscard]] bool fnChangeDataSet(const QString& name);

// Refuses a data set (`name` as the line gives it) whose central, data or temporary folder is not an
// absolute path here (a drive letter or UNC name kept from another system), or whose central or data
// folder is not there: switched to, it would leave every later run unable to start. The failure
// names the data set, the column and the folder.
Outcome<void> fnRefuseUnusableDataSet(const QString& name, const DataSetRec& dataSet);

// Writes the local configuration (with the current user folder) and Provider.Cfg from the data
// set, in the same all-or-nothing way as fnChangeDataSet. Used by the local fallback of the
// database opening too. A failure with the reason when the switch did not happen.
Outcome<void> fnSaveDataSetFiles(const DataSetRec& dataSet);

// The trimmed NAME of the first row whose CENTRALPATH, DATAPATH and DATABASE equal the values
// ("ADOACCESS" looked for as "ADO-ACCESS", "ADOSQL" as "ADO-SQL"); empty when none or when the
// table is missing (nothing is created).
QString fnFindDataSetName(const QString& centralPath, const QString& dataPath, const QString& dbKind);

// Fills the list with the trimmed names of every row, ordered by NAME without regard to case (as
// the register's file databases sorted), blank names left out. When
// DATASET2K is missing it is created and the list is left as it was.
void subLoadDataSets(QStringList& list);

// Writes Provider.Cfg in the user folder (gstrUserPath) with the four lines. On failure an
// error-file line "fnSaveProvider" / "Couldn't save provider file" and false.
[[nodiscard]] bool fnSaveProvider(const QString& provider, const QString& wildcard, const QString& dateDelimiter,
                                  const QString& dateFormat);
// The same for an explicit user folder, without the error-file line; a failure with the reason.
Outcome<void> writeProviderFile(const QString& userFolder, const QString& provider, const QString& wildcard,
                                const QString& dateDelimiter, const QString& dateFormat);

// Reads Provider.Cfg from the trimmed user folder into gstrProvider, gstrWildcard and
// gstrDateFormat and applies the defaults. A missing file gives the defaults; a file of zero
// length fails (a failure with the reason): the start-up stops on it.
Outcome<void> loadProviderFile();

}  // namespace tavro
