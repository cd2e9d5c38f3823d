/*
 * Splits a mail's subject into key and amend option, both left empty when there is no key.
 */
#include "mailintake/subjectkey.h"

#include "submission/keys.h"

namespace tavro {

SubjectKey ResolveSubject(const QString& subject)
{
    SubjectKey result;
    qsizetype closing = -1;
    result.key = braceKeyOf(subject, closing);
    if (result.key.isEmpty())
        return result;
    // closing is the index of the "}": for "{A1}EDIT", 8 - (3 + 1) gives 4.
    if (subject.size() - (closing + 1) == 4)
        result.amendOption = subject.right(4);
    return result;
}

}  // namespace tavro
