/*
 * Cuts the upper-cased "{...}" key out of a mail subject or file name, then accepts what follows
 * by its length alone; without a complete key the result stays empty.
 */
#include "intake/keys.h"

#include "datalayer/filehelpers.h"


namespace tavro {

namespace {

// The key "{...}" of the text and the index of its "}"; -1 when there is none.
QString keyOf(const QString& text, qsizetype& closing)
{
    closing = -1;
    const qsizetype open = text.indexOf(QLatin1Char('{'));
    if (open < 0)
        return {};
    // Searching from the opening brace skips a stray "}" before it.
    closing = text.indexOf(QLatin1Char('}'), open);
    if (closing < 0)
        return {};
    return text.mid(open, closing - open + 1).toUpper();
}

}  // namespace

SubjectKey ResolveSubject(const QString& subject)
{
    SubjectKey result;
    qsizetype closing = -1;
    result.key = keyOf(subject, closing);
    if (result.key.isEmpty())
        return result;
    // Exactly four characters must follow: "{A}_abc" has 7 - 3 = 4, but a trailing space makes
    // five and leaves amendOption unset.
    if (subject.size() - (closing + 1) == 4)
        result.amendOption = subject.right(4);
    return result;
}

PackageKey ResolveFileNameSubject(const QString& fileName)
{
    PackageKey result;
    const QString rest = fnStripExt(fileName).toString();
    qsizetype closing = -1;
    result.key = keyOf(rest, closing);
    if (result.key.isEmpty())
        return result;
    const qsizetype underscore = rest.indexOf(QLatin1Char('_'), closing);
    if (underscore < 0)
        return result;
    const QString candidate = rest.mid(underscore);
    // The underscore counts, so "_abc" and "_abcd" pass while "_ab" leaves kind unset.
    if (candidate.size() == 4 || candidate.size() == 5)
        result.kind = candidate;
    return result;
}

}  // namespace tavro
