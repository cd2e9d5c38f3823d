#pragma once
// Placeholders in what the server sends, filled from the submission being answered.
//
// Template tags in HTML documents: "[D_:" or "[D^:", a name and "]". The receipt engine fills them
// from a ReceiptRecord (the receipt document), the tracking engine (mailintake/trackingtags.h) from
// a SubLogRecord and the workflow-state table (tracking replies and decision documents). Each engine prefers its own
// opener ("[D_:" receipts, "[D^:" tracking) and looks for the other only when no preferred one
// follows. Names compare without regard to case and are not trimmed; an unknown name gives
// "n/a", an empty value "....". Values are HTML-escaped (TRACKTABLE, already HTML, is not);
// each pass replaces one tag from left to right and never searches an inserted value again.
//
// Text tags in settings texts and subjects ("[SUBID]", "[LOC_TOWN]", "[PAY_VALUE]", ...) are
// replaced by subReplaceSubTags; their values lose line breaks, as they may become a subject.

#include "store/receiptlog.h"
#include "store/sublog.h"

#include <QDateTime>
#include <QString>

#include <functional>
#include <optional>

namespace tavro {

// One pass of an engine: the text with the next tag replaced, where the next search starts
// (0-based) and whether no tag is left.
struct TagPass {
    QString text;
    qsizetype nextPosition = 0;
    bool done = false;
};

// --- what both engines do -----------------------------------------------------------------------
inline const QString kReceiptTagOpener = QStringLiteral("[D_:");
inline const QString kTrackTagOpener = QStringLiteral("[D^:");

// A tag's value: nothing for a name the engine does not know.
using TagValue = std::function<std::optional<QString>(const QString& upperName)>;

// Replaces the next tag from position on. The preferred opener is looked for first; the other
// one only when no preferred opener follows.
TagPass nextTemplateTag(qsizetype position, const QString& text, const QString& preferred, const QString& other,
                        const TagValue& valueOf);
// Every tag of the text, pass by pass: each pass one engine's Return…Value from where the last
// one ended.
using TagPassAt = std::function<TagPass(qsizetype position, const QString& text)>;
void fillTemplateTags(QString& text, const TagPassAt& pass);
// Reads the file, fills it and writes it back whole in the encoding it was read in. A failure
// ("<routine>:<path> <description>", also logged) when it can't be read or written.
Outcome<void> fillTemplateFile(const char* routine, const QString& path, const std::function<void(QString&)>& fill);
// A date in the general form: "dd/mm/yyyy", with " hh:nn:ss" when the time is not midnight;
// nothing for a date that was never set.
QString generalDateText(const QDateTime& value);

// --- receipt engine -----------------------------------------------------------------------------
void UpdateRecHTMLString(QString& text, const ReceiptRecord& record);
TagPass ReturnRecHTMLValue(qsizetype position, const QString& text, const ReceiptRecord& record);

// --- text tags ----------------------------------------------------------------------------------

// A payment amount: a 64-bit fixed-point value with four decimal places (12.5 is 125000).
struct CurrencyAmount {
    qint64 tenThousandths = 0;
};

// The payment values that some texts carry; empty for texts without payment data.
struct PaymentTagValues {
    QString uniqueId;
    QString name;
    QString description;
    CurrencyAmount value;
    QString appType;
    QString clientName;
    QString clientEmail;
};

// Replaces, in this order and each at every occurrence without regard to case: [SUBID], [BCID],
// [SUBPPREF], [PPREF], [CREATEDATE], [LOC_ADD1]..[LOC_ADD4], [LOC_STREET] (the LOC_ADD4 column),
// [LOC_LOCALITY], [LOC_TOWN], [LOC_COUNTY], [LOC_POSTCODE], [LOC_POSTALTOWN] (submission table
// columns of the record's SubID), [KVN-REF], [KVN_REF], [PAY-UNIQUEID], [PAY_NAME],
// [PAY_PROCESSEDDATE], [PAY_DESC], [PAY_VALUE], [PAY_CLIENTNAME], [PAY_CLIENTEMAIL], [APPTYPE].
void subReplaceSubTags(QString& text, const SubLogRecord& record, const PaymentTagValues& payment = {});

// The amount in the office's currency form: "£1,234.50", "-£0.10".
QString fnCurrencyText(CurrencyAmount amount);

}  // namespace tavro
