#pragma once
// The local configuration of a sample installation: what the sample-installation tool and the
// start-up tests write for a workstation, through the same writers the program uses.

#include "platform/outcome.h"

#include <QString>

namespace tavro {

// What the sample-installation tool writes for a workstation. dbKind is item 7 as written
// ("ADO-ACCESS" or "ADO-SQL"). provider is line 1 of Provider.Cfg: for "ADO-SQL" the PostgreSQL
// connection text ("host=… port=… dbname=… user=…", never a password); empty gives the file
// kind's provider name.
struct SampleConfig {
    QString configFolder;  // where VELPATW<velnum>.CFG goes (the VELDISK folder)
    QString velnum;
    QString userPath;
    QString centralPath;
    QString dataPath;
    QString dbKind = QStringLiteral("ADO-ACCESS");
    QString productList;
    QString provider;
};

// Writes <configFolder>/VELPATW<velnum>.CFG (temporary folder <userPath>/TEMP, removable media
// "/media") and <userPath>/Provider.Cfg (wildcard "%", delimiter "#" or "'" by kind, date
// format "DD/MM/YYYY" or "MM/DD/YYYY" by kind). Makes the config and user folders when missing.
// Running the start-up then needs VELDISK=<configFolder> and VELNUM=<velnum>.
// A failure with the reason when a folder or file could not be made.
Outcome<void> writeSampleLocalConfig(const SampleConfig& sample);

}  // namespace tavro
