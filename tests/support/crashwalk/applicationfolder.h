#pragma once
// Additional documents beside a copy of an application's form, and the application's folder as the
// crash walks judge it: where a submission's documents are filed.

#include "support/crashwalk/crashwalk.h"

namespace tavro::crashwalk {

// The application's form as makeApplication names it (AF{REF}FORM.PDF).
QString formFileOf(const Application& a);

// An _ADD package for the application holding a copy of its form at the letter it is registered
// at (A, no RevisionNumber), with the registered form's own bytes or with others, and EXTRA.PDF.
QByteArray formCopyPackageBytes(const Application& a, bool formsOwnBytes, const QString& folder);

// An _ADD package for the application holding its form at B (AF{REF}FORM-B.PDF) and EXTRA-B.PDF.
QByteArray formAtBPackageBytes(const Application& a, const QString& folder);

// The faults of a submission's folders in the main register, one line each: every register
// document of the submission is filed in the folder its application's form (`form`: number,
// blank, sheet, as "12/A AF") heads, that folder has its header, and none of the submission's
// documents is in another folder.
QStringList applicationFolderFaults(platform::DbConnection& reg, const QString& sub, const QString& form);

}  // namespace tavro::crashwalk
