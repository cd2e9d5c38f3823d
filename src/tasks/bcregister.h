#pragma once
// Registering a submission with the Building Control back office through the broker: a schema
// chosen from the application type (CorvixSchemMap.cfg in the central folder maps a type to
// another name), its fields filled from the submission table, the request sent, and on success
// the back-office id written back (writeback.h) and kept as the submission's BCREF.

#include "platform/outcome.h"

#include <QString>

namespace tavro {

// The schema name CorvixSchemMap.cfg gives the application type (compared exactly), or empty.
// The file is a list of items separated by commas or line ends, read in pairs (type, name); an
// item may stand in double quotes; blanks around an unquoted item don't count.
QString fnGetSchemaMap(const QString& applicationType);

// The broker schema for an application type, after the map: "XMLSchema" unless the name holds
// "KVN" (any case) and not "FullPlansSubmission"; otherwise "CX" and the name (two known short
// names completed with "_0"). Logs "Mapping from:…" when the map changed the name.
QString fnChooseBcSchema(const QString& applicationType);

// Registers one submission: the back-office id (the answer's APPNO) once the broker answered -1
// with an APPNO and the write-back ran; otherwise a failure, logged here. A -1 without an APPNO
// is a failure that stores nothing; its answer stays kept, so no later call asks again.
// The request is kept under requestKey (the caller's task; empty: "BC-REG <subId>", forgotten
// once written back): while it waits for its reply, or its answer could not be written back, a
// later call sends nothing new but takes that reply or the kept answer (broker.h).
Outcome<QString> subBC_RegisterApp(const QString& subId, const QString& requestKey = QString());

}  // namespace tavro
