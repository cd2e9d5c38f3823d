/*
 * Fills bracketed tags in templates in two ways. For receipts the text is scanned: each pass
 * replaces one tag and returns the position for the next, and fillTemplateTags repeats passes
 * until one reports that it is done. For submissions subReplaceSubTags goes through a fixed list
 * of whole tags, with values from the log record, the payment and the submission table.
 * fillTemplateFile puts a filling function between reading a file and writing it back.
 */
#include "submission/tags.h"

#include "datalayer/textfiles.h"
#include "datalayer/texthelpers.h"
#include "platform/clock.h"
#include "store/logtable.h"
#include "store/statuslog.h"
#include "submission/htmltext.h"
#include "submission/subtable.h"

#include <QLocale>

#include <array>
#include <functional>

namespace tavro {

namespace {

// Stands in for a tag whose name is not known; a known tag with an empty value shows kEmptyValue
// instead.
const QString kUnknownTag = QStringLiteral("n/a");
const QString kEmptyValue = QStringLiteral("....");

// The returned function refers to the record without copying it, so the record must outlive it.
// Names are matched in upper case because nextTemplateTag upper-cases them first. Text values are
// escaped since they go into HTML; the date needs no escaping, being made of digits, "/", ":" and
// a blank.
TagValue receiptValues(const ReceiptRecord& r)
{
    return [&r](const QString& name) -> std::optional<QString> {
        const auto html = [](const QString& value) { return fnHtmlEscape(value); };
        if (name == QLatin1String("RECTO"))
            return html(r.RecTo);
        if (name == QLatin1String("SUBID"))
            return html(r.SubID);
        if (name == QLatin1String("SUBRECID"))
            return html(r.SubRecID);
        if (name == QLatin1String("KVNREF") || name == QLatin1String("KVN-REF"))
            return html(r.KVNRef);
        if (name == QLatin1String("SUBRECCOMMENT"))
            return html(r.SubRecComment);
        if (name == QLatin1String("SUBRECDATE"))
            return generalDateText(r.SubRecDate);
        if (name == QLatin1String("SUBRECEMAIL"))
            return html(r.RecEmail);
        if (name == QLatin1String("RECSUBJECT"))
            return html(r.RecSubject);
        if (name == QLatin1String("SUBPPREF"))
            return html(r.SubPPRef);
        if (name == QLatin1String("BCID"))
            return html(r.BcID);
        if (name == QLatin1String("LOC_ADD1"))
            return html(r.LOC_ADD1);
        if (name == QLatin1String("LOC_ADD2"))
            return html(r.LOC_ADD2);
        if (name == QLatin1String("LOC_ADD3"))
            return html(r.LOC_ADD3);
        if (name == QLatin1String("LOC_ADD4"))
            return html(r.LOC_ADD4);
        if (name == QLatin1String("LOC_POSTCODE"))
            return html(r.LOC_POSTCODE);
        // No value at all, unlike an empty one, tells nextTemplateTag that the name is unknown.
        return std::nullopt;
    };
}

}  // namespace

QString generalDateText(const QDateTime& value)
{
    if (!value.isValid())
        return {};
    // Midnight counts as a date without a time: 14/12/2026 00:00:00 is shown as "14/12/2026".
    if (value.time() == QTime(0, 0))
        return value.toString(QStringLiteral("dd/MM/yyyy"));
    return value.toString(QStringLiteral("dd/MM/yyyy HH:mm:ss"));
}

// Replaces one tag at or after position. The other opener is looked for only when no preferred one
// is left from there to the end. When no complete tag is found, the text comes back unchanged with
// done set.
TagPass nextTemplateTag(qsizetype position, const QString& text, const QString& preferred, const QString& other,
                        const TagValue& valueOf)
{
    TagPass pass{text, position, false};
    qsizetype opener = text.indexOf(preferred, position, Qt::CaseInsensitive);
    if (opener < 0)
        opener = text.indexOf(other, position, Qt::CaseInsensitive);
    if (opener < 0) {
        pass.done = true;
        return pass;
    }
    // The length of preferred is used whichever opener matched, so both openers must be equally
    // long.
    const qsizetype nameStart = opener + preferred.size();
    const qsizetype closing = text.indexOf(QLatin1Char(']'), nameStart);
    // A tag that is never closed has no end to its name, so filling stops and the rest of the text
    // stays as it is.
    if (closing < 0) {
        pass.done = true;
        return pass;
    }
    const QString name = text.mid(nameStart, closing - nameStart);
    QString value = valueOf(name.toUpper()).value_or(kUnknownTag);
    if (value.isEmpty())
        value = kEmptyValue;
    pass.text = text.left(opener) + value + text.mid(closing + 1);
    // The next scan starts behind the inserted value, so tag text inside a value is not filled in
    // turn. With the opener at 10 and "n/a" put in, it starts at 13.
    pass.nextPosition = opener + value.size();
    return pass;
}

void fillTemplateTags(QString& text, const TagPassAt& pass)
{
    qsizetype position = 0;
    bool done = false;
    // The size is signed, so an empty text gives 0 < -1 and no pass is made.
    while (position < text.size() - 1 && !done) {
        TagPass next = pass(position, text);
        text = std::move(next.text);
        position = next.nextPosition;
        done = next.done;
    }
}

Outcome<void> fillTemplateFile(const char* routine, const QString& path, const std::function<void(QString&)>& fill)
{
    // The path is added to the text for the log and for the caller alike, and the failure keeps
    // its kind.
    const auto failed = [&](const Failure& failure) {
        const Failure named{failure.kind, path + QLatin1Char(' ') + failure.text};
        logRoutineError(QString::fromLatin1(routine), named.text);
        return named.within(QString::fromLatin1(routine));
    };
    TextFile file;
    if (const Outcome<void> read = fnReadTextFile(path, file); !read)
        return failed(read.failure());
    // Filling changes just the text member; the same TextFile goes to the writer, so whatever else
    // the reader set in it is kept. After a failed read nothing is filled or written.
    fill(file.text);
    if (const Outcome<void> written = fnWriteTextFile(path, file); !written)
        return failed(written.failure());
    return {};
}

void UpdateRecHTMLString(QString& text, const ReceiptRecord& record)
{
    fillTemplateTags(text, [&record](qsizetype position, const QString& current) {
        return ReturnRecHTMLValue(position, current, record);
    });
}

TagPass ReturnRecHTMLValue(qsizetype position, const QString& text, const ReceiptRecord& record)
{
    return nextTemplateTag(position, text, kReceiptTagOpener, kTrackTagOpener, receiptValues(record));
}

QString fnCurrencyText(CurrencyAmount amount)
{
    // Rounded to pence, half away from zero, as the amount is shown with two decimals.
    const qint64 v = amount.tenThousandths;
    const bool negative = v < 0;
    // Negated as an unsigned number, because the lowest qint64 has no positive counterpart and
    // negating it signed would overflow.
    const quint64 magnitude = negative ? quint64(0) - quint64(v) : quint64(v);
    // A penny is 100 ten-thousandths, and adding 50 rounds the half up: 12350 gives 124 pence,
    // "£1.24", while 12345 gives 123, "£1.23". Working on the magnitude makes negative amounts
    // round the same way.
    const quint64 pence = (magnitude + 50) / 100;
    const QString pounds = QLocale(QLocale::English, QLocale::UnitedKingdom).toString(qulonglong(pence / 100));
    // The minus depends on the rounded pence, so -49 shows "£0.00" and -50 shows "-£0.01". The
    // pence are padded to two digits.
    return QStringLiteral("%1£%2.%3")
        .arg(negative && pence > 0 ? QStringLiteral("-") : QString(), pounds,
             QStringLiteral("%1").arg(pence % 100, 2, 10, QLatin1Char('0')));
}

void subReplaceSubTags(QString& text, const SubLogRecord& record, const PaymentTagValues& payment)
{
    // Read once, so that the creation date and the payment date can't fall on different days
    // around midnight.
    const QDateTime now = platform::Clock::now();
    // Each call is a lookup of its own in the submission table; a missing row or column, or a
    // failed read, gives an empty text for the tag.
    const auto column = [&record](const char* name) {
        return fnGetSubTableValue(record.SubID, QString::fromLatin1(name));
    };
    // All values are fetched before the first replacement, whether or not the text has their tags.
    // Some tags share a value: [LOC_STREET] is filled from the column LOC_ADD4, and [SUBPPREF] and
    // [PPREF] both from PPREF.
    const std::array<std::pair<const char*, QString>, 25> tags{{
        {"[SUBID]", record.SubID},
        {"[BCID]", record.BCREF},
        {"[SUBPPREF]", record.PPREF},
        {"[PPREF]", record.PPREF},
        {"[CREATEDATE]", now.toString(QStringLiteral("dd/MM/yyyy HH:mm:ss"))},
        {"[LOC_ADD1]", column("LOC_ADD1")},
        {"[LOC_ADD2]", column("LOC_ADD2")},
        {"[LOC_ADD3]", column("LOC_ADD3")},
        {"[LOC_ADD4]", column("LOC_ADD4")},
        {"[LOC_STREET]", column("LOC_ADD4")},
        {"[LOC_LOCALITY]", column("LOC_LOCALITY")},
        {"[LOC_TOWN]", column("LOC_TOWN")},
        {"[LOC_COUNTY]", column("LOC_COUNTY")},
        {"[LOC_POSTCODE]", column("LOC_POSTCODE")},
        {"[LOC_POSTALTOWN]", column("LOC_POSTALTOWN")},
        {"[KVN-REF]", record.KVNRef},
        {"[KVN_REF]", record.KVNRef},
        {"[PAY-UNIQUEID]", payment.uniqueId},
        {"[PAY_NAME]", payment.name},
        {"[PAY_PROCESSEDDATE]", now.date().toString(QStringLiteral("dd/MM/yyyy"))},
        {"[PAY_DESC]", payment.description},
        {"[PAY_VALUE]", fnCurrencyText(payment.value)},
        {"[PAY_CLIENTNAME]", payment.clientName},
        {"[PAY_CLIENTEMAIL]", payment.clientEmail},
        {"[APPTYPE]", payment.appType},
    }};
    for (const auto& [tag, value] : tags)
        subReplaceNoCase(text, QString::fromLatin1(tag), fnOneLine(value));
}

}  // namespace tavro
