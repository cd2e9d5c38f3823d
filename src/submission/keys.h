#pragma once
// The subject key of an application: its portal reference in braces ("{AB12-CD34}"), taken out
// of a package file name (a mail subject's: mailintake/subjectkey.h), and the from-definition
// templates of the receipt's recipient (the SubFrom and SubFromEmail settings).

#include <QString>

#include <optional>

namespace tavro {

// The key "{...}" of the text, from its first "{" to the first "}" after it, upper-cased, and the
// index of that "}"; empty and -1 when there is none.
QString braceKeyOf(const QString& text, qsizetype& closing);

struct PackageKey {
    QString key;  // as braceKeyOf gives it
    QString kind;  // "_APP", "_1AP", "_ADD", "_REP", "_REV", ... case kept; 4 or 5 characters or empty
};

// The key and the package kind of a package file name ("{abc}_app.QVX" gives "{ABC}" and "_app").
// A name without an extension gives nothing.
PackageKey ResolveFileNameSubject(const QString& fileName);

// Builds a text from a from-definition template: ";"-separated alternatives of literal text and
// source tags "[SRC:FIELD]". The source SUB reads the submission value list by APPFIELD
// (GetFieldValue); any other source gives nothing. The first alternative whose result, trimmed,
// is longer than three characters wins; otherwise the last alternative's result, whatever it is.
QString ResolveFromTag(const QString& fromTemplate);

// The reference upper-cased when it is "{", letters, digits, '.', '_' or '-', and "}";
// otherwise nothing, and the refusal is logged with the file's name.
std::optional<QString> checkedPackageRef(const QString& reference, const QString& fileName);

}  // namespace tavro
