/*
 * Passes one submission's values through the shared field map: they are stored under one row name
 * and read back under another, so the row itself does the translation. Calls scan the list
 * directly, which means clearing must come before a new submission's values.
 */
#include "submission/values.h"

#include "register/docfields.h"
#include "store/fieldmaps.h"

namespace tavro {

namespace {

// A row's key matches a name without regard to case; a row without a key is matched by no name.
[[nodiscard]] bool sameName(const QString& key, const QString& name)
{
    return !key.isEmpty() && key.compare(name, Qt::CaseInsensitive) == 0;
}

}  // namespace

void subClearSubValues()
{
    for (SubFieldRecord& field : fieldMaps().gudtSubFields) {
        if (!field.FIELDNAME.isEmpty())
            field.Value = QString();
    }
}

void subSetSubValueByName(const QString& name, const QString& value, bool append)
{
    const QString cleaned = fnCleanDocText(value, false, false);
    for (SubFieldRecord& field : fieldMaps().gudtSubFields) {
        if (!sameName(field.FIELDNAME, name))
            continue;
        const QString stored = field.Value.toString();
        // Only the whole stored text is compared: appending "B" to "A" gives "A B", and appending
        // "B" again gives "A B B".
        if (append && !stored.isEmpty() && stored.compare(cleaned, Qt::CaseInsensitive) != 0)
            field.Value = stored + QLatin1Char(' ') + cleaned;
        else
            field.Value = cleaned;
    }
}

QString ReturnSubValue(const QString& name)
{
    QString result;
    // The scan runs on after a match, so a later duplicate wins, unlike in GetFieldValue.
    for (const SubFieldRecord& field : fieldMaps().gudtSubFields) {
        if (sameName(field.APPFIELD, name))
            result = field.Value.toString();
    }
    return result;
}

QVariant GetFieldValue(const QString& source, const QString& name)
{
    if (!sameName(source, QStringLiteral("SUB")))
        return {};
    for (const SubFieldRecord& field : fieldMaps().gudtSubFields) {
        if (sameName(field.APPFIELD, name))
            return field.Value;
    }
    return {};
}

}  // namespace tavro
