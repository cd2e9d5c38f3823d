#pragma once
// The process-wide state of the pages library and of those below it. What the pages keep is left
// as it is: the activity window (frmVerbose, made once and kept for the process) and the window
// services they install into the layers below (installWindowServices), which a case that installs
// them takes away itself (removeWindowServices), since the notifier among them may be a fixture's
// own; the layers below forget the rest of them (the spooler window, the question box, the
// activity list).

#include "support/reset/tasks.h"

namespace tavro::test {

inline void resetPagesLayer() { resetTasksLayer(); }

}  // namespace tavro::test
