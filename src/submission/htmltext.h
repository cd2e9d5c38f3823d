#pragma once
// Values from outside (names, addresses, comments, mail texts) on their way into HTML documents
// and mail headers.

#include <QString>

namespace tavro {

// The text with &, <, >, " and ' written as character references, so a value can neither open
// an element nor leave the attribute it stands in.
QString fnHtmlEscape(const QString& text);

// Every line break (CR LF, CR or LF) as one blank: for values that become a subject, a
// recipient's name or an address.
QString fnOneLine(const QString& text);

}  // namespace tavro
