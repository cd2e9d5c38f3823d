#pragma once
// Module-level values of the data layer that the start-up sets and the whole program reads.
// They are empty until set. Tests reset them with resetLocalConfig().

#include <QString>

namespace tavro {

struct LocalConfigValues {
    QString gstrAppPath;  // the program's folder
    QString gstrUserPath;  // the workstation's local folder
    QString gstrCentralPath;  // the central folder shared by the office
    QString gstrDataPath;  // the database folder
    QString gstrProductType;
    QString gstrDbKind;  // "ADOACCESS" (SQLite files) or "ADOSQL" (PostgreSQL)
    QString gstrProvider;
    QString gstrWildcard;
    QString gstrDateFormat;
    QString gstrDateDelimiter;
    long glngCentreX = 0;  // screen centre on which windows are centred
    long glngCentreY = 0;
};

LocalConfigValues& localConfig();
void resetLocalConfig();

// The error a routine is handling, as its handler had it: number and description.
struct ErrInfo {
    qint64 number = 0;
    QString description;
};

}  // namespace tavro
