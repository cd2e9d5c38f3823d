#include "intake/loopback.h"

namespace tavro {

// Placeholders until the loopback reply is written; both refuse.
bool subReadLoopbackFile(const QString&, MailJobRecord&) { return false; }
bool CreateLoopBackXML(const QString&, const QString&, const QString&) { return false; }

}  // namespace tavro
