/*
 * Builds one INSERT from a map and runs it with bound values. The outcome goes back as an
 * assertion result, so the calling test chooses whether a failure ends it.
 */
#include "support/data/rows.h"

#include <QStringList>

namespace tavro::test {

::testing::AssertionResult insertRow(platform::DbConnection& db, const QString& table, const QVariantMap& values)
{
    QStringList names;
    QStringList marks;
    QVariantList bound;
    // The map runs in key order, and one pass keeps names, marks and values matched.
    for (auto it = values.begin(); it != values.end(); ++it) {
        names << db.quoteName(it.key());
        marks << QStringLiteral("?");
        bound << it.value();
    }
    if (!db.exec(QStringLiteral("INSERT INTO %1 (%2) VALUES (%3)")
                     .arg(db.quoteName(table), names.join(QLatin1Char(',')), marks.join(QLatin1Char(','))),
                 bound))
        return ::testing::AssertionFailure() << table.toStdString() << ": " << db.lastError().text.toStdString();
    return ::testing::AssertionSuccess();
}

}  // namespace tavro::test
