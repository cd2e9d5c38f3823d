#pragma once
// Shared by the register's routines: the outcome of a routine that leaves its errors to its
// caller, and the values and key conditions of their statements.

#include "platform/db.h"

#include <QString>
#include <QVariant>
#include <QVariantList>

namespace tavro {

// What a routine without error handling of its own hands back: nothing went wrong, or the
// description of the failure, which the caller logs under its own name before it goes on.
struct [[nodiscard]] Outcome {
    QString error;
    bool ok() const { return error.isEmpty(); }
    static Outcome failed(const QString& description)
    {
        return Outcome{description.isEmpty() ? QStringLiteral("Unknown database failure") : description};
    }
};

// A text as a statement value. An empty text is bound as the empty text: the driver would bind a
// null QString as NULL, which no comparison matches and no reader expects.
inline QVariant fnBoundText(const QString& text)
{
    return text.isNull() ? QVariant(QStringLiteral("")) : QVariant(text);
}

// SQL that is true when the column equals the next bound value as the register compares text
// (without regard to case, trailing blanks not counting), or, for a null value, when the column
// is null. Appends the value to bind (none for a null value).
QString fnKeyCondition(const platform::Db& db, const QString& column, const QVariant& value, QVariantList& values);

}  // namespace tavro
