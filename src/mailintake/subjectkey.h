#pragma once
// The subject key of a mail: the application's portal reference in braces ("{AB12-CD34}") taken
// out of its subject (submission/keys.h), and the amend option that may follow it.

#include <QString>

namespace tavro {

struct SubjectKey {
    QString key;  // "{...}" upper-cased; empty when the text holds none
    QString amendOption;  // the subject's last four characters when exactly four follow the "}"
};

// The key from the first "{" to the first "}" after it, and the amend option.
SubjectKey ResolveSubject(const QString& subject);

}  // namespace tavro
