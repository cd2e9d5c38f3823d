/*
 * Turns outside text into a form that fits HTML or a single header line, returning a new string
 * each time.
 */
#include "submission/htmltext.h"

namespace tavro {

QString fnHtmlEscape(const QString& text)
{
    QString out;
    out.reserve(text.size());
    // One pass over the source, so the ampersand of a reference just written is not escaped again.
    for (const QChar c : text) {
        switch (c.unicode()) {
        case '&':
            out += QLatin1String("&amp;");
            break;
        case '<':
            out += QLatin1String("&lt;");
            break;
        case '>':
            out += QLatin1String("&gt;");
            break;
        case '"':
            out += QLatin1String("&quot;");
            break;
        case '\'':
            out += QLatin1String("&#39;");
            break;
        default:
            out += c;
        }
    }
    return out;
}

QString fnOneLine(const QString& text)
{
    QString out = text;
    // Pairs go first; otherwise each CR LF would leave two blanks.
    out.replace(QLatin1String("\r\n"), QLatin1String(" "));
    out.replace(QLatin1Char('\r'), QLatin1Char(' '));
    out.replace(QLatin1Char('\n'), QLatin1Char(' '));
    return out;
}

}  // namespace tavro
