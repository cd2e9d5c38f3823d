#pragma once
// Replacement and revised documents for an application already registered.

#include "store/sublog.h"

#include <QString>

namespace tavro {

// Replaces (revise false) or revises (revise true) the documents the unpacked package lists for
// the application. Answers 1 when the last document listed was replaced or revised, 0 when it
// was not or the package lists none, -1 when processing failed (the caller keeps the package).
[[nodiscard]] qint16 AddReplacementDocs(SubLogRecord& application, const QString& packagePath,
                                        const QString& packageFolder, bool revise);

}  // namespace tavro
