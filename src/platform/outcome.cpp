#include "platform/outcome.h"

#include <QtGlobal>

#include <cstdlib>

namespace tavro {

void abortOnFailedRead(const Failure& failure)
{
    qFatal("Read of a failed Outcome's value: %s", qUtf8Printable(failure.text));
    std::abort();  // in case a message handler returns from the fatal line
}

}  // namespace tavro
