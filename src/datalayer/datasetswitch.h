#pragma once
// The record a start-up keeps when it finds the configured data set's database gone and switches
// this workstation to the local data set: which data set it left and which it took, and when. Every
// later start reads it and says so, until the configuration names other folders (a switch back, or
// another data set chosen) or a data set switch forgets it.

#include "platform/outcome.h"

#include <QString>

#include <optional>

namespace tavro {

struct DataSetSwitch {
    QString fromName;  // the left data set's NAME in DATASET2K; empty when no row names its folders
    QString fromCentral;
    QString fromData;
    QString toCentral;
    QString toData;
    QString at;  // when the switch was made, dd/MM/yyyy hh:mm:ss
};

// Keeps the record for the configuration file in use, replacing an older one. It lies among the
// account's own marks (platform::privateMarksFolder), which no other account can write.
Outcome<void> fnNoteDataSetSwitch(const DataSetSwitch& done);

// The switch still in force: recorded for the configuration file in use, which still names the
// central and data folders it switched to. A record the configuration no longer matches is
// forgotten and answers nothing, as does no record.
Outcome<std::optional<DataSetSwitch>> fnDataSetSwitchInForce(const QString& central, const QString& data);

// Forgets the record of the configuration file in use (one not there is no failure).
Outcome<void> fnForgetDataSetSwitch();

// The line a start on a switched data set writes: which folders it works on, which data set it was
// switched from and when, and the command word that switches back.
QString fnDataSetSwitchLine(const DataSetSwitch& done);

}  // namespace tavro
