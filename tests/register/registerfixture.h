#pragma once
// The register fixture with rows put in as (column, value) lists of literals and every row of a
// table read back as column (upper case) -> value.

#include "datalayer/installschema.h"
#include "support/data/registerdb.h"

#include <QPair>
#include <QSqlRecord>
#include <QVariantMap>

namespace tavro::test {
// Its own inline namespace: the support library has a RegisterTest of its own, and two classes
// of one name in one test program would share their member functions.
inline namespace mainarch {

using ColumnValuePairs = QList<QPair<const char*, QVariant>>;

class RegisterRowsTest : public RegisterTest {
public:
    void insert(const QString& logical, const QString& table, const ColumnValuePairs& values)
    {
        ColumnValues columns;
        for (const auto& [column, value] : values)
            columns.append({QString::fromLatin1(column), value});
        insertRow(logical, table, columns);
    }
    void insert(const QString& table, const ColumnValuePairs& values) { insert(QStringLiteral("MAIN"), table, values); }

    // Every row of the table, ordered by the columns given.
    QList<QVariantMap> rows(const QString& logical, const QString& table, const QStringList& orderBy = {})
    {
        QString name = table;
        platform::DbConnection cn = connectionFor(logical, name);
        platform::Query q(cn);
        QString sql = QStringLiteral("SELECT * FROM %1").arg(cn.quoteName(name));
        QStringList order;
        for (const QString& column : orderBy)
            order << cn.quoteName(column);
        if (!order.isEmpty())
            sql += QStringLiteral(" ORDER BY ") + order.join(QLatin1Char(','));
        QList<QVariantMap> out;
        EXPECT_TRUE(q.exec(sql)) << q.error().text.toStdString();
        while (q.next()) {
            QVariantMap row;
            const QSqlRecord record = q.raw().record();
            for (int i = 0; i < record.count(); ++i)
                row.insert(record.fieldName(i).toUpper(), q.value(i));
            out << row;
        }
        return out;
    }
    QList<QVariantMap> rows(const QString& table, const QStringList& orderBy = {})
    {
        return rows(QStringLiteral("MAIN"), table, orderBy);
    }
};

}  // namespace mainarch
}  // namespace tavro::test
