#pragma once
// The configuration report GenSetReport.txt: the general settings as the program holds them
// after start-up, one quoted line per value, mailed to support with the configuration check.

#include "platform/outcome.h"

#include <QString>
#include <QStringList>

namespace tavro {

// The program's version as major.minor.revision.
QString fnAppVersion();

// The 36 lines, each a double quote, the label, the value and a double quote; flags read True
// or False; nothing is escaped.
QStringList fnGenSetReportLines(const QString& cdoVersion);

// The folder the report is written to: the local work folder when it can be written, else the
// user's data folder (the program's own folder is not writable on Linux).
QString fnGenSetReportFolder();

// Writes the lines, each ended by CR LF, to <folder>/GenSetReport.txt, replacing the file. A File
// failure with the reason when it could not be written.
Outcome<void> subWriteGenSetReport(const QString& path, const QString& cdoVersion);

}  // namespace tavro
