#include "support/store/statuslines.h"

#include "datalayer/winhelpers.h"
#include "store/statuslog.h"

namespace tavro::test {

void captureStatusLines(QStringList& lines)
{
    statusLog().gblnTestingMode = true;
    setActivityListSink([&lines](const QString& line) { lines << line.section(QLatin1Char('\t'), 1); });
}

}  // namespace tavro::test
