#pragma once
// Typed XML fields for the documents the server writes for other systems (payment request,
// web-site workflow document, loop-back reply), and the entity encoding used for values that
// go to and come back from the back-office broker.
//
// A typed field is an element named by the caller with the attribute Field_TYPE ("DATETIME",
// "LONG", "INTEGER", "BOOLEAN", "DOUBLE" or "STRING") and the value's text, encoded with
// fnXMLEscape, as content. The DOM escapes that text once more when the document is written, so
// a reader gets the encoded text back from its parser and the value with fnXMLUnescape.
// Peers depend on this exact double encoding.

#include <QDomDocument>
#include <QDomElement>
#include <QDomNode>
#include <QString>
#include <QVariant>

namespace tavro {

// Creates the element `name` in doc, types and fills it, and appends it under parent.
// Type words (without regard to case): DATETIME (text "dd/MM/yyyy HH:mm:ss"), DATE (text
// "dd/MM/yyyy", typed "DATETIME"), LONG, INTEGER, BOOLEAN ("True"/"False"), DOUBLE, STRING
// (the value's plain text form, numbers in C-locale form); any other word: the value's text and
// no Field_TYPE attribute. Empty text: no content.
// A value that cannot be turned into text for its type leaves the element without content but
// still appended. The call fails (returns a null element, appends nothing) for a null value
// with a type word other than DATETIME or DATE, for a name that is no valid XML name, and for a
// parent that is null, of another document or cannot hold elements.
QDomElement fnAddXMLField(QDomDocument& doc, QDomNode& parent, const QString& name, const QVariant& value,
                          const QString& typeWord);

// Decodes first (so encoded text is not encoded twice), then replaces, in this order and
// without regard to case: "<" "&lt;", ">" "&gt;", " & " " &amp; " (only an ampersand with a
// blank each side), '"' "&quot;", "'" "&apos;", "£" "&#163;", "$" "&#36;", "!" "&exclamation;";
// leading and trailing blanks removed.
QString fnXMLEscape(const QString& text);

// Replaces, in this order and without regard to case: "&lt;", "&gt;", "&amp;", "&quot;",
// "&apos;", "&#163;", "&#36;", "&#33;" by their characters; leading and trailing blanks removed.
// "&exclamation;" is left as it is: that is what the peers expect.
QString fnXMLUnescape(const QString& text);

}  // namespace tavro
