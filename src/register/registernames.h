#pragma once
// Logical register names of documents and the report of a table that could not be reached.

#include "datalayer/connections.h"

#include <QString>

namespace tavro {

// The logical register names of a document: "MAIN" (also "HALDB" and the empty name), "ARCH"
// ("ARCHDB") and "SCAN" ("SCANDB"), compared without regard to case.
[[nodiscard]] bool isDocumentRegister(const QString& logicalName);

// Why the table access is not usable (OpenDBTable has shown its own box), for a log line.
QString fnAccessFailure(const DbTableAccess& access);

}  // namespace tavro
