/*
 * Answers the current time from one process-wide override, or from the system clock while that
 * override is invalid.
 */
#include "platform/clock.h"

namespace tavro::platform {

namespace {
QDateTime& fixedTime()
{
    // Default-constructed and so invalid: the system clock applies until setFixed() stores a valid
    // time.
    static QDateTime t;
    return t;
}
}  // namespace

QDateTime Clock::now()
{
    const QDateTime& fixed = fixedTime();
    return fixed.isValid() ? fixed : QDateTime::currentDateTime();
}

void Clock::setFixed(const QDateTime& at) { fixedTime() = at; }

void Clock::advance(qint64 seconds)
{
    if (fixedTime().isValid())
        fixedTime() = fixedTime().addSecs(seconds);
}

void Clock::reset() { fixedTime() = QDateTime(); }

}  // namespace tavro::platform
