#include "support/store/statuslines.h"

#include "datalayer/winhelpers.h"
#include "store/statuslog.h"

namespace tavro::test {

void captureStatusLines(QStringList& lines)
{
    statusLog().gblnTestingMode = true;
    // The register's lines reach the writer as they do once the program has started.
    installStatusWriter();
    setActivityListSink([&lines](const QString& line) { lines << line.section(QLatin1Char('\t'), 1); });
}

}  // namespace tavro::test
