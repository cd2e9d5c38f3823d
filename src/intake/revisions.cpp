#include "intake/revisions.h"

namespace tavro {

// Placeholder until replacements and revisions are registered: every package fails and is kept.
qint16 AddReplacementDocs(SubLogRecord&, const QString&, const QString&, bool) { return -1; }

}  // namespace tavro
