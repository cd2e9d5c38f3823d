#pragma once
// The subject key of an application: its portal reference in braces ("{AB12-CD34}"), taken out
// of a mail subject or a package file name, and the from-definition templates of the receipt's
// recipient (the SubFrom and SubFromEmail settings).

#include <QString>

namespace tavro {

struct SubjectKey {
    QString key;  // "{...}" upper-cased; empty when the text holds none
    QString amendOption;  // the subject's last four characters when exactly four follow the "}"
};

struct PackageKey {
    QString key;  // as in SubjectKey
    QString kind;  // "_APP", "_1AP", "_ADD", "_REP", "_REV", ... case kept; 4 or 5 characters or empty
};

// The key from the first "{" to the first "}" after it, and the amend option.
SubjectKey ResolveSubject(const QString& subject);

// The key and the package kind of a package file name ("{abc}_app.QVX" gives "{ABC}" and "_app").
// A name without an extension gives nothing.
PackageKey ResolveFileNameSubject(const QString& fileName);

// Builds a text from a from-definition template: ";"-separated alternatives of literal text and
// source tags "[SRC:FIELD]". The source SUB reads the submission value list by APPFIELD
// (GetFieldValue); any other source gives nothing. The first alternative whose result, trimmed,
// is longer than three characters wins; otherwise the last alternative's result, whatever it is.
QString ResolveFromTag(const QString& fromTemplate);

}  // namespace tavro
