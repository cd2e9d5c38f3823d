#include "datalayer/xmlfields.h"

#include "datalayer/texthelpers.h"

#include <QDate>
#include <QDateTime>
#include <QDomImplementation>
#include <QTime>

#include <optional>
#include <utility>

namespace tavro {

namespace {

const QString kDateTimeFormat = QStringLiteral("dd/MM/yyyy HH:mm:ss");
const QString kDateFormat = QStringLiteral("dd/MM/yyyy");

enum class FieldKind { DateTime, Date, Long, Integer, Boolean, Double, String, Untyped };

FieldKind kindOf(const QString& typeWord)
{
    static const std::pair<const char*, FieldKind> words[] = {
        {"DATETIME", FieldKind::DateTime}, {"DATE", FieldKind::Date},       {"LONG", FieldKind::Long},
        {"INTEGER", FieldKind::Integer},   {"BOOLEAN", FieldKind::Boolean}, {"DOUBLE", FieldKind::Double},
        {"STRING", FieldKind::String},
    };
    for (const auto& [word, kind] : words) {
        if (typeWord.compare(QLatin1String(word), Qt::CaseInsensitive) == 0)
            return kind;
    }
    return FieldKind::Untyped;
}

QString attributeOf(FieldKind kind)
{
    switch (kind) {
    case FieldKind::DateTime:
    case FieldKind::Date:
        return QStringLiteral("DATETIME");
    case FieldKind::Long:
        return QStringLiteral("LONG");
    case FieldKind::Integer:
        return QStringLiteral("INTEGER");
    case FieldKind::Boolean:
        return QStringLiteral("BOOLEAN");
    case FieldKind::Double:
        return QStringLiteral("DOUBLE");
    case FieldKind::String:
        return QStringLiteral("STRING");
    case FieldKind::Untyped:
        break;
    }
    return {};
}

// A date-time from a date value, or from text in ISO or the office's dd/MM/yyyy form.
std::optional<QDateTime> asDateTime(const QVariant& value)
{
    switch (value.typeId()) {
    case QMetaType::QDateTime:
        return value.toDateTime();
    case QMetaType::QDate:
        return QDateTime(value.toDate(), QTime(0, 0));
    default:
        break;
    }
    if (!value.canConvert<QString>())
        return std::nullopt;
    const QString text = value.toString().trimmed();
    for (const QDateTime& candidate :
         {QDateTime::fromString(text, Qt::ISODate), QDateTime::fromString(text, kDateTimeFormat),
          QDateTime(QDate::fromString(text, kDateFormat), QTime(0, 0))}) {
        if (candidate.isValid())
            return candidate;
    }
    return std::nullopt;
}

// The value's plain text form; nothing when the value has none (a type mismatch).
std::optional<QString> textForm(const QVariant& value)
{
    switch (value.typeId()) {
    case QMetaType::Bool:
        return value.toBool() ? QStringLiteral("True") : QStringLiteral("False");
    case QMetaType::QDate:
        return value.toDate().toString(kDateFormat);
    case QMetaType::QDateTime:
        return value.toDateTime().toString(kDateTimeFormat);
    case QMetaType::QTime:
        return value.toTime().toString(QStringLiteral("HH:mm:ss"));
    // Fifteen significant digits: amounts computed in floating point read as the office
    // expects (0.3, not 0.30000000000000004).
    case QMetaType::Double:
    case QMetaType::Float:
        return QString::number(value.toDouble(), 'g', 15);
    default:
        break;
    }
    if (!value.canConvert<QString>())
        return std::nullopt;
    return value.toString();
}

// The text of the field, nothing on a type mismatch. A null value is only acceptable for
// the date kinds (it gives empty text); the caller has refused it for the others.
std::optional<QString> fieldText(const QVariant& value, FieldKind kind)
{
    if (kind == FieldKind::DateTime || kind == FieldKind::Date) {
        if (value.isNull())
            return QString();
        const std::optional<QDateTime> at = asDateTime(value);
        if (!at)
            return std::nullopt;
        return at->toString(kind == FieldKind::Date ? kDateFormat : kDateTimeFormat);
    }
    return textForm(value);
}

// The DOM accepts any element name by default; while a field is made it must refuse names
// that are no XML names, so the policy is switched for the call and put back afterwards.
class StrictNames {
public:
    StrictNames() : m_previous(QDomImplementation::invalidDataPolicy())
    {
        QDomImplementation::setInvalidDataPolicy(QDomImplementation::ReturnNullNode);
    }
    ~StrictNames() { QDomImplementation::setInvalidDataPolicy(m_previous); }
    StrictNames(const StrictNames&) = delete;
    StrictNames& operator=(const StrictNames&) = delete;

private:
    QDomImplementation::InvalidDataPolicy m_previous;
};

[[nodiscard]] bool canTakeElement(const QDomDocument& doc, const QDomNode& parent)
{
    if (parent.isNull())
        return false;
    if (parent.isDocument())
        return parent.toDocument() == doc && doc.documentElement().isNull();
    if (!parent.isElement() && !parent.isDocumentFragment())
        return false;
    return parent.ownerDocument() == doc;
}

void replaceAll(QString& text, const std::pair<QString, QString>* steps, std::size_t count)
{
    for (std::size_t i = 0; i < count; ++i)
        text.replace(steps[i].first, steps[i].second, Qt::CaseInsensitive);
}

}  // namespace

QDomElement fnAddXMLField(QDomDocument& doc, QDomNode& parent, const QString& name, const QVariant& value,
                          const QString& typeWord)
{
    const FieldKind kind = kindOf(typeWord);
    if (value.isNull() && kind != FieldKind::DateTime && kind != FieldKind::Date)
        return {};

    // Made first: a fresh document only gets its content (and so can be a parent) once it
    // has created a node.
    QDomElement element;
    {
        StrictNames strict;
        element = doc.createElement(name);
    }
    if (element.isNull() || !canTakeElement(doc, parent))
        return {};

    const std::optional<QString> text = fieldText(value, kind);
    if (kind != FieldKind::Untyped)
        element.setAttribute(QStringLiteral("Field_TYPE"), attributeOf(kind));
    if (text && !text->isEmpty()) {
        const QString encoded = fnXMLEscape(*text);
        if (!encoded.isEmpty())
            element.appendChild(doc.createTextNode(encoded));
    }

    if (parent.appendChild(element).isNull())
        return {};
    return element;
}

QString fnXMLEscape(const QString& text)
{
    static const std::pair<QString, QString> steps[] = {
        {QStringLiteral("<"), QStringLiteral("&lt;")},      {QStringLiteral(">"), QStringLiteral("&gt;")},
        {QStringLiteral(" & "), QStringLiteral(" &amp; ")}, {QStringLiteral("\""), QStringLiteral("&quot;")},
        {QStringLiteral("'"), QStringLiteral("&apos;")},    {QStringLiteral("\u00A3"), QStringLiteral("&#163;")},
        {QStringLiteral("$"), QStringLiteral("&#36;")},     {QStringLiteral("!"), QStringLiteral("&exclamation;")},
    };
    QString result = fnXMLUnescape(text);
    replaceAll(result, steps, std::size(steps));
    return fnTrimSpaces(result);
}

QString fnXMLUnescape(const QString& text)
{
    static const std::pair<QString, QString> steps[] = {
        {QStringLiteral("&lt;"), QStringLiteral("<")},   {QStringLiteral("&gt;"), QStringLiteral(">")},
        {QStringLiteral("&amp;"), QStringLiteral("&")},  {QStringLiteral("&quot;"), QStringLiteral("\"")},
        {QStringLiteral("&apos;"), QStringLiteral("'")}, {QStringLiteral("&#163;"), QStringLiteral("\u00A3")},
        {QStringLiteral("&#36;"), QStringLiteral("$")},  {QStringLiteral("&#33;"), QStringLiteral("!")},
    };
    QString result = text;
    replaceAll(result, steps, std::size(steps));
    return fnTrimSpaces(result);
}

}  // namespace tavro
