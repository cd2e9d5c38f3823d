#pragma once
// Document fields by name: setting a field from a text (the operator's field maps, the
// back-office link), reading one as text (prompts), the cleaning of texts put into a document,
// and the display title of a field name.

#include "register/documentrec.h"

#include <QString>

namespace tavro {

// Cleans a text for a document: a blank directly after an appended blank is dropped (so a run of
// n blanks keeps n - n/2); CR, "'", "," and ":" become "-" with dashes, else a blank; "/" and
// "\" become "-" with dashes; LF becomes a blank with lineFeeds. Everything else passes.
QString fnCleanDocText(const QString& text, bool dashes, bool lineFeeds);

// Sets one field by its set name (exact, upper case): from the value (trimmed, then cleaned with
// dashes off and line feeds to blanks, except for DATE), or, with fromSource, from the same field
// of source. Texts: USE DWGNO TITLE DRGNO EXT PARTNO ISSUE APP NOTES REVD REVDESC REVDESCRIPTION
// REGISTER SHEETNO PROJECT DRAWNBY ISSUEBY CUSTOMER DRGTYPE DSIZE BASEDOC SCALE LOCATIONNOTE
// ONLINE XNUSER1..XNUSER10. DATE and ISSDATE: an empty value gives 1 January 1900, a value that
// is no date leaves the field. REV and NOSHEET: a whole number (no number: field left as it
// was). IREV: the value's leading number, 0 without one. TIMETAKEN: the leading number in days.
// Any other name shows "Document Field : <name>\t Not Found or is not alterable" and changes
// nothing; a number beyond 16 bits shows "SetDocValue:Overflow" and leaves the field.
void SetDocValue(DocumentRec& doc, const QString& fieldName, const QString& value, const DocumentRec& source,
                 bool fromSource);
// The same from a text, as most callers use it.
inline void SetDocValue(DocumentRec& doc, const QString& fieldName, const QString& value)
{
    SetDocValue(doc, fieldName, value, doc, false);
}

// Puts the named field (upper-cased) as text into result, trimmed: DATE and ISSDATE as
// "dd-MM-yyyy", TIMETAKEN as "hh:mm:ss", IREV and NOSHEET in decimal, REVD/REVDESC/REVDESCRIPTION
// up to a "~", SHORTDWGNO/SHORTDWG the number without its revision and one trailing separator,
// NAMES the author, SEED the seed file. For a record without a document number (unless force)
// the result is the field's title. An unknown name shows "Couldnt find value for <name>" and
// gives "". False, with result unchanged, when the short number can't be formed (a revision
// longer than the document number).
[[nodiscard]] bool GetDocValue(const QString& fieldName, const DocumentRec& doc, QString& result, bool force);

// The display title of a field: no titles are loaded, so an empty result becomes the name; a
// result that holds text is left as it is.
void ReturnFieldTitle(const QString& fieldName, QString& result);

}  // namespace tavro
