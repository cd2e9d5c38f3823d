#include "mailintake/trackingtable.h"

#include "store/fieldmaps.h"
#include "submission/htmltext.h"

#include <QDate>

namespace tavro {

namespace {

const QString kEmptyCell = QStringLiteral("...");

QString fieldAt(const QStringList& list, qsizetype index) { return index < list.size() ? list.at(index) : QString(); }

// A sign date as "dd/mm/yyyy"; the date of a state not signed yet and an empty date give
// nothing. A text that is no date stands as it is.
QString signDateText(const QString& signDate)
{
    const QString text = signDate.trimmed();
    if (text.isEmpty())
        return {};
    const QString datePart = text.section(QLatin1Char(' '), 0, 0);
    QDate date = QDate::fromString(datePart, QStringLiteral("d/M/yyyy"));
    if (!date.isValid())
        date = QDate::fromString(datePart.left(10), Qt::ISODate);
    if (!date.isValid())
        return text;
    if (date == QDate(1900, 1, 1))
        return {};
    return date.toString(QStringLiteral("dd/MM/yyyy"));
}

QString cellValue(const QString& field, qsizetype i, const QStringList& stateNames, const QStringList& signBy,
                  const QStringList& signDates, const QStringList& comments, const QStringList& signedStates)
{
    const QString f = field.trimmed().toUpper();
    if (f == QLatin1String("STATENAME"))
        return fieldAt(stateNames, i);
    if (f == QLatin1String("STATEDATE"))
        return signDateText(fieldAt(signDates, i));
    if (f == QLatin1String("STATEBY"))
        return fieldAt(signBy, i);
    if (f == QLatin1String("STATECOMMENTS"))
        return fieldAt(comments, i);
    if (f == QLatin1String("STATESTATUS"))
        return fieldAt(signedStates, i);
    return {};
}

}  // namespace

QString CreateTrackingTableText(const QList<qint16>& positions, const QStringList& stateNames,
                                const QStringList& signBy, const QStringList& signDates, const QStringList& comments,
                                const QStringList& signedStates)
{
    const QList<TrackingColumnRecord>& columns = fieldMaps().gudtTrackingColumns;
    QString table = QStringLiteral("<table border='1' width='100%'>\r\n");

    table += QLatin1String("<tr> ");
    for (const TrackingColumnRecord& column : columns) {
        table += QStringLiteral("<td WIDTH='%1%'><strong>%2</strong></td> ")
                     .arg(QString::number(column.COLUMNWIDTH), column.COLUMNHEADING);
    }
    table += QLatin1String("</tr> ");

    for (qsizetype i = 0; i < positions.size(); ++i) {
        table += QLatin1String("<tr> ");
        for (const TrackingColumnRecord& column : columns) {
            QString value = cellValue(column.COLUMNFIELD, i, stateNames, signBy, signDates, comments, signedStates);
            value = value.isEmpty() ? kEmptyCell : fnHtmlEscape(value);
            table += QStringLiteral("<td WIDTH='%1%'>%2</td>").arg(QString::number(column.COLUMNWIDTH), value);
        }
        table += QLatin1String("</tr>");
    }

    table += QLatin1String(" </table> ");
    return table;
}

}  // namespace tavro
