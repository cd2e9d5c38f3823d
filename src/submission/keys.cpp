/*
 * Extracts and checks the brace key of a package, and builds a text from a from-definition.
 * ResolveFileNameSubject relies on braceKeyOf and on the index it reports; ResolveFromTag sends
 * each alternative through resolveAlternative until one is long enough.
 */
#include "submission/keys.h"

#include "datalayer/filehelpers.h"
#include "datalayer/texthelpers.h"
#include "store/statuslog.h"
#include "submission/htmltext.h"
#include "submission/values.h"

#include <QRegularExpression>
#include <QStringList>

namespace tavro {

namespace {

// One alternative of a from-definition: literal text and "[SRC:FIELD]" tags. The scan stops
// before the last character, so one character after the last tag is not copied; longer literal
// text is copied as it stands, as is an unfinished tag.
QString resolveAlternative(const QString& alternative)
{
    QString result;
    qsizetype pos = 0;
    // "[SUB:A]>" has 8 characters, so last is 7; after the tag pos is 7 too and the ">" is
    // dropped. With ">>" last is 8 and both are copied.
    const qsizetype last = alternative.size() - 1;
    while (pos < last) {
        // Each search starts behind the previous find and passes a miss on as -1, so testing close
        // covers all three characters.
        const qsizetype open = alternative.indexOf(QLatin1Char('['), pos);
        const qsizetype colon = open < 0 ? -1 : alternative.indexOf(QLatin1Char(':'), open + 1);
        const qsizetype close = colon < 0 ? -1 : alternative.indexOf(QLatin1Char(']'), colon + 1);
        if (close < 0) {
            result += alternative.mid(pos);
            break;
        }
        result += alternative.mid(pos, open - pos);
        const QString source = alternative.mid(open + 1, colon - open - 1);
        const QString field = alternative.mid(colon + 1, close - colon - 1);
        result += GetFieldValue(source, field).toString();
        pos = close + 1;
    }
    return result;
}

}  // namespace

QString braceKeyOf(const QString& text, qsizetype& closing)
{
    closing = -1;
    const qsizetype open = text.indexOf(QLatin1Char('{'));
    if (open < 0)
        return {};
    // Searching from the opening brace skips an earlier "}": "a}b{c}" gives "{C}" and 5.
    closing = text.indexOf(QLatin1Char('}'), open);
    if (closing < 0)
        return {};
    return text.mid(open, closing - open + 1).toUpper();
}

PackageKey ResolveFileNameSubject(const QString& fileName)
{
    PackageKey result;
    const QString rest = fnStripExt(fileName).toString();
    qsizetype closing = -1;
    result.key = braceKeyOf(rest, closing);
    if (result.key.isEmpty())
        return result;
    // Starting at the closing brace keeps an underscore inside the key, as in "{A_B}_APP", from
    // being taken for the kind.
    const qsizetype underscore = rest.indexOf(QLatin1Char('_'), closing);
    if (underscore < 0)
        return result;
    const QString candidate = rest.mid(underscore);
    // The length includes the underscore: "_APP" counts 4, while a longer tail leaves the kind
    // empty.
    if (candidate.size() == 4 || candidate.size() == 5)
        result.kind = candidate;
    return result;
}

QString ResolveFromTag(const QString& fromTemplate)
{
    QStringList alternatives;
    subSplitString(fromTemplate, QStringLiteral(";"), alternatives);
    QString result;
    for (qsizetype i = 1; i < alternatives.size(); ++i) {
        result = fnOneLine(resolveAlternative(alternatives.at(i)));
        // Trimming serves the length test only; the result keeps its outer blanks.
        if (fnTrimSpaces(result).size() > 3)
            return result;
    }
    return result;
}

std::optional<QString> checkedPackageRef(const QString& reference, const QString& fileName)
{
    // "\z", not "$": "$" also matches before a final line break.
    static const QRegularExpression pattern(QStringLiteral("\\A\\{[A-Z0-9._-]+\\}\\z"));
    // Must precede the match, as the pattern admits capitals only.
    const QString upper = reference.toUpper();
    if (pattern.match(upper).hasMatch())
        return upper;
    subLogStatus(QStringLiteral("WARN:Package name not accepted, file left in place: ") + fileName);
    return std::nullopt;
}

}  // namespace tavro
