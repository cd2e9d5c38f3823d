#pragma once
// Taking a document out of the register's workflow runs, as the removal of a submission does.
// A run that named only this document is deleted with its entries; a run that names others too
// keeps them and loses only this document's key. Keys are matched as whole entries of a run's
// ";"-joined list (see workflows.h).

#include "register/registerquery.h"

#include <QString>

#include <optional>

namespace tavro {

// Takes the key DWGNO "," SHEETNO ",MAIN" (both cleaned) out of every run of the main register
// that names it: the first whole entry per run, compared without regard to case. A step that
// fails is logged as "subRemoveDocFromWorkflows:<description>" and the walk goes on with the
// next run; false when any step failed.
[[nodiscard]] bool subRemoveDocFromWorkflows(const QString& dwgNo, const QString& sheetNo);

// Deletes the run's entries, then the run itself, in the named register. Leaves its errors to
// the caller.
Outcome<void> subDeleteWorkflowDoc(const QString& registerName, const QString& docId);

// The list without the first whole entry equal to the key (compared without regard to case);
// nothing when no entry is the key or the list is the key alone.
std::optional<QString> fnListWithoutKey(const QString& list, const QString& key);

}  // namespace tavro
