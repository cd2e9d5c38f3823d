#pragma once
// The program's clock. Tests fix it so daily file names, dates and due dates can be checked.

#include <QDateTime>

namespace tavro::platform {

class Clock {
public:
    static QDateTime now();
    static QDate today() { return now().date(); }
    static void setFixed(const QDateTime& at);  // an invalid value returns to the system clock
    static void advance(qint64 seconds);  // only while fixed
    static void reset();
};

}  // namespace tavro::platform
