#pragma once
// The status writer's lines as a test sees them.

#include <QStringList>

namespace tavro::test {

// Turns testing mode on, in which every status line also goes to the verbose list, and puts
// the list's lines into `lines` without their time column. resetStatusLog() and
// resetWinHelpersState() end it; `lines` must outlive that.
void captureStatusLines(QStringList& lines);

}  // namespace tavro::test
