#pragma once
// The tracking engine of the template tags (submission/tags.h): a tracking reply or a decision
// document filled from a SubLogRecord and the workflow-state table. It prefers "[D^:" and takes
// "[D_:" only when no "[D^:" follows; TRACKTABLE, already HTML, is not escaped.

#include "store/sublog.h"
#include "submission/tags.h"

#include <QString>

namespace tavro {

void UpdateTrackHTMLString(QString& text, const SubLogRecord& record, const QString& tableText);
TagPass ReturnTrackHTMLValue(qsizetype position, const QString& text, const SubLogRecord& record,
                             const QString& tableText);

// Fills the tags of a document file in place (a blank made by CreateTrackBlank or
// CreateResultBlank) and writes it back whole in the encoding it was read in. A failure
// ("UpdateTrackHTMLFile:<description>", also logged) when it can't be read or written.
Outcome<void> updateTrackHtmlFile(const QString& path, const SubLogRecord& record, const QString& tableText);

}  // namespace tavro
