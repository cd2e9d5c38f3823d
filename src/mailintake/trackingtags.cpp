#include "mailintake/trackingtags.h"

#include "platform/clock.h"
#include "submission/htmltext.h"

namespace tavro {

namespace {

TagValue trackingValues(const SubLogRecord& r, const QString& tableText)
{
    return [&r, &tableText](const QString& name) -> std::optional<QString> {
        const auto html = [](const QString& value) { return fnHtmlEscape(value); };
        if (name == QLatin1String("RECTO"))
            return html(r.MailFrom);
        if (name == QLatin1String("SUBID"))
            return html(r.SubID);
        if (name == QLatin1String("SUBRECID"))
            return html(r.ReceiptRef);
        if (name == QLatin1String("KVNREF"))
            return html(r.KVNRef);
        if (name == QLatin1String("SUBCOMMENT"))
            return html(r.MailText);
        if (name == QLatin1String("SUBDATE"))
            return generalDateText(r.MailDate);
        if (name == QLatin1String("SUBEMAIL"))
            return html(r.MailAddress);
        if (name == QLatin1String("TRACKDATE"))
            return platform::Clock::now().toString(QStringLiteral("dd/MM/yyyy HH:mm:ss"));
        if (name == QLatin1String("TRACKTABLE"))
            return tableText;  // HTML built from escaped values
        return std::nullopt;
    };
}

}  // namespace

void UpdateTrackHTMLString(QString& text, const SubLogRecord& record, const QString& tableText)
{
    fillTemplateTags(text, [&](qsizetype position, const QString& current) {
        return ReturnTrackHTMLValue(position, current, record, tableText);
    });
}

TagPass ReturnTrackHTMLValue(qsizetype position, const QString& text, const SubLogRecord& record,
                             const QString& tableText)
{
    return nextTemplateTag(position, text, kTrackTagOpener, kReceiptTagOpener, trackingValues(record, tableText));
}

Outcome<void> updateTrackHtmlFile(const QString& path, const SubLogRecord& record, const QString& tableText)
{
    return fillTemplateFile("UpdateTrackHTMLFile", path,
                            [&](QString& text) { UpdateTrackHTMLString(text, record, tableText); });
}

}  // namespace tavro
