#include "platform/mimeshape.h"

#include "platform/settingsfile.h"

#include <QByteArray>
#include <QByteArrayView>

#include <cstring>
#include <optional>
#include <vector>

namespace tavro::platform {

namespace {

// The parser reads a part's header from one read of at most a mebibyte (mailstore.cpp): a header
// of that size or more could be read otherwise than the walk reads it. It is also what the walk
// keeps of any one line.
constexpr qsizetype kHeaderBytes = qsizetype(1) << 20;
constexpr qsizetype kLongestBoundary = 1000;
// A multipart without a boundary takes the first line of its content that starts with "--" as
// its boundary, when what follows the dashes there is shorter than this.
constexpr qsizetype kGuessedBoundaryLimit = 100;
// What the Subject's reader takes of the header at most.
constexpr qsizetype kSubjectHeaderBytes = qsizetype(64) << 10;
constexpr qsizetype kSubjectLength = 200;

[[nodiscard]] bool isBlank(char c) { return c == ' ' || c == '\t'; }
[[nodiscard]] bool isSpace(char c) { return isBlank(c) || c == '\r' || c == '\n'; }

qsizetype leadingBlanks(QByteArrayView text)
{
    qsizetype n = 0;
    while (n < text.size() && isBlank(text[n]))
        ++n;
    return n;
}

QByteArrayView trimmed(QByteArrayView text)
{
    while (!text.isEmpty() && isSpace(text.front()))
        text = text.sliced(1);
    while (!text.isEmpty() && isSpace(text.back()))
        text.chop(1);
    return text;
}

// Hands each line of the device to `take` without its LF, cut after kHeaderBytes (then `whole`
// is false), until the end or until `take` answers false.
template <typename Take> Outcome<void> forEachLine(QIODevice& source, Take&& take)
{
    QByteArray chunk(qsizetype(1) << 20, Qt::Uninitialized);
    QByteArray line;
    bool whole = true;
    for (;;) {
        const qint64 got = source.read(chunk.data(), chunk.size());
        if (got < 0)
            return Failure::of(Fault::File, QStringLiteral("The message can't be read: ") + source.errorString());
        if (got == 0)
            break;
        for (qsizetype from = 0; from < got;) {
            const void* lf = std::memchr(chunk.constData() + from, '\n', size_t(got - from));
            const qsizetype stop = lf ? static_cast<const char*>(lf) - chunk.constData() : qsizetype(got);
            const qsizetype kept = std::min(stop - from, kHeaderBytes - line.size());
            line.append(chunk.constData() + from, kept);
            whole = whole && kept == stop - from;
            if (!lf)
                break;
            const Outcome<bool> goOn = take(QByteArrayView(line), whole);
            if (!goOn)
                return goOn.failure();
            if (!*goOn)
                return {};
            line.clear();
            whole = true;
            from = stop + 1;
        }
    }
    if (line.isEmpty() && whole)
        return {};
    const Outcome<bool> last = take(QByteArrayView(line), whole);
    return last ? Outcome<void>() : Outcome<void>(last.failure());
}

Failure damaged(const QString& why)
{
    return Failure::of(Fault::Damaged, QStringLiteral("The mail can't be read safely: ") + why);
}

// The boundary parameter of a Content-Type value's parameters (what follows its first ';'):
// nothing when there is none or it is empty (the parser then guesses one).
Outcome<std::optional<QByteArray>> boundaryParameter(QByteArrayView params)
{
    std::optional<QByteArray> found;
    bool named = false;
    qsizetype i = 0;
    while (i < params.size()) {
        if (isSpace(params[i]) || params[i] == ';') {
            ++i;
            continue;
        }
        const qsizetype nameStart = i;
        while (i < params.size() && params[i] != '=' && params[i] != ';')
            ++i;
        const QByteArray name = trimmed(params.sliced(nameStart, i - nameStart)).toByteArray().toLower();
        if (i >= params.size() || params[i] == ';')
            continue;
        ++i;
        while (i < params.size() && isSpace(params[i]))
            ++i;
        QByteArray value;
        if (i < params.size() && params[i] == '"') {
            for (++i; i < params.size() && params[i] != '"'; ++i) {
                if (params[i] == '\\' && i + 1 < params.size())
                    ++i;
                value += params[i];
            }
            if (i >= params.size())
                return damaged(QStringLiteral("a quoted parameter of its Content-Type runs to the end"));
            ++i;
        } else {
            const qsizetype valueStart = i;
            while (i < params.size() && params[i] != ';')
                ++i;
            value = trimmed(params.sliced(valueStart, i - valueStart)).toByteArray();
        }
        if (name.startsWith("boundary*"))
            return damaged(QStringLiteral("a multipart's boundary is given in pieces"));
        if (name == "boundary") {
            if (named)
                return damaged(QStringLiteral("a multipart's boundary is given twice"));
            named = true;
            if (!value.isEmpty())
                found = value;
        }
    }
    return found;
}

// The walk itself: the boundaries of the multiparts a line stands in, outermost first, and what
// the line is to the parser (a part's header, a multipart's content before its first boundary
// line when the boundary must be guessed, or content it does not take apart).
class ShapeWalk {
public:
    explicit ShapeWalk(const MimeBounds& bounds) : m_bounds(bounds) {}

    Outcome<void> take(QByteArrayView line, bool whole)
    {
        if (line.startsWith("--")) {
            const QByteArrayView rest = line.sliced(2);
            if (!whole && leadingBlanks(rest) + kLongestBoundary + 2 > rest.size())
                return damaged(QStringLiteral("a line of dashes and blanks is too long to read"));
            if (const std::optional<Delimiter> found = delimiterOf(rest)) {
                m_open.resize(size_t(found->level) + 1);
                if (!found->closes)
                    return newPart();
                // The rest up to an outer boundary is the closed multipart's epilogue.
                m_open.pop_back();
                m_reading = Reading::Content;
                return {};
            }
        }
        switch (m_reading) {
        case Reading::Header:
            return headerLine(line, whole);
        case Reading::Guess:
            return line.startsWith("--") ? guess(line.sliced(2)) : Outcome<void>();
        case Reading::Content:
            break;
        }
        return {};
    }

private:
    enum class Reading { Header, Guess, Content };
    struct Delimiter {
        qsizetype level = 0;
        bool closes = false;
    };

    // A boundary line as the parser finds one: "--", blanks, the boundary, then the line's end or
    // a dash ("--" after it closes the multipart). An outer boundary ends the parts inside it.
    std::optional<Delimiter> delimiterOf(QByteArrayView rest) const
    {
        const qsizetype blanks = leadingBlanks(rest);
        for (size_t level = 0; level < m_open.size(); ++level) {
            const QByteArray& boundary = m_open[level];
            const qsizetype at = blanks - leadingBlanks(boundary);
            if (at < 0 || !rest.sliced(at).startsWith(boundary))
                continue;
            const QByteArrayView after = rest.sliced(at + boundary.size());
            if (after.isEmpty() || after.front() == '\r' || after.front() == '-')
                return Delimiter{qsizetype(level), after.startsWith("--")};
        }
        return std::nullopt;
    }

    Outcome<void> newPart()
    {
        if (++m_parts > m_bounds.parts)
            return Failure::of(Fault::OverLimit, QStringLiteral("The mail holds more than %1 parts (Limits/%2)")
                                                     .arg(m_bounds.parts)
                                                     .arg(QLatin1String(kMailPartsLimit)));
        m_reading = Reading::Header;
        m_headerBytes = 0;
        m_contentType.clear();
        m_inContentType = false;
        m_haveContentType = false;
        return {};
    }

    Outcome<void> headerLine(QByteArrayView line, bool whole)
    {
        m_headerBytes += line.size() + 1;
        if (!whole || m_headerBytes >= kHeaderBytes)
            return damaged(QStringLiteral("a part's header is a mebibyte or more"));
        if (line.isEmpty() || line == "\r")
            return headerEnd();
        if (line.front() == '\r')
            return damaged(QStringLiteral("a part's header holds a line that starts with a bare CR"));
        if (isBlank(line.front())) {
            if (m_inContentType)
                m_contentType.append(' ').append(line);
            return {};
        }
        m_inContentType = false;
        qsizetype end = 0;
        while (end < line.size() && line[end] != ':' && !isSpace(line[end]))
            ++end;
        qsizetype colon = end;
        while (colon < line.size() && isBlank(line[colon]))
            ++colon;
        if (m_haveContentType || colon >= line.size() || line[colon] != ':'
            || line.first(end).compare("content-type", Qt::CaseInsensitive) != 0)
            return {};
        // The first Content-Type field is the one the parser takes.
        m_haveContentType = true;
        m_inContentType = true;
        m_contentType = line.sliced(colon + 1).toByteArray();
        return {};
    }

    Outcome<void> headerEnd()
    {
        m_reading = Reading::Content;
        if (!m_haveContentType)
            return {};
        const QByteArray value = QByteArray(m_contentType).replace('\r', ' ');
        const qsizetype semicolon = value.indexOf(';');
        const QByteArray type = semicolon < 0 ? value : value.left(semicolon);
        if (!type.toLower().contains("multipart"))
            return {};
        const Outcome<std::optional<QByteArray>> boundary =
            boundaryParameter(semicolon < 0 ? QByteArrayView() : QByteArrayView(value).sliced(semicolon + 1));
        if (!boundary)
            return boundary.failure();
        if (!*boundary) {
            m_reading = Reading::Guess;
            return {};
        }
        return open(**boundary);
    }

    // The parser's guess: what follows the dashes of the first line that starts with them.
    Outcome<void> guess(QByteArrayView rest)
    {
        if (const qsizetype cr = rest.indexOf('\r'); cr >= 0)
            rest = rest.first(cr);
        m_reading = Reading::Content;
        if (rest.size() >= kGuessedBoundaryLimit)
            return {};
        while (!rest.isEmpty() && isSpace(rest.back()))
            rest.chop(1);
        return rest.isEmpty() ? Outcome<void>() : open(rest.toByteArray());
    }

    Outcome<void> open(QByteArray boundary)
    {
        if (boundary.size() > kLongestBoundary)
            return damaged(QStringLiteral("a multipart's boundary is over %1 characters").arg(kLongestBoundary));
        m_open.push_back(std::move(boundary));
        if (qint64(m_open.size()) > m_bounds.depth)
            return Failure::of(Fault::OverLimit, QStringLiteral("The mail's parts nest more than %1 deep (Limits/%2)")
                                                     .arg(m_bounds.depth)
                                                     .arg(QLatin1String(kMailNestingDepthLimit)));
        // A multipart whose boundary never comes is read by the parser as one part from the
        // start of its content: what comes before its first boundary line is counted as a part.
        return newPart();
    }

    MimeBounds m_bounds;
    std::vector<QByteArray> m_open;
    Reading m_reading = Reading::Header;
    qint64 m_parts = 0;
    qint64 m_headerBytes = 0;
    QByteArray m_contentType;
    bool m_inContentType = false;
    bool m_haveContentType = false;
};

}  // namespace

MimeBounds mimeBounds()
{
    const QString limits = QStringLiteral("Limits/");
    return {SettingsFile::positiveNumber(limits + QLatin1String(kMailNestingDepthLimit), kDefaultMailNestingDepth),
            SettingsFile::positiveNumber(limits + QLatin1String(kMailPartsLimit), kDefaultMailParts)};
}

Outcome<void> checkMimeShape(QIODevice& source, const MimeBounds& bounds)
{
    ShapeWalk walk(bounds);
    return forEachLine(source, [&walk](QByteArrayView line, bool whole) -> Outcome<bool> {
        if (auto taken = walk.take(line, whole); !taken)
            return taken.failure();
        return true;
    });
}

QString rawMimeSubject(QIODevice& source)
{
    QByteArray subject;
    bool inSubject = false;
    bool found = false;
    qsizetype read = 0;
    const Outcome<void> walked = forEachLine(source, [&](QByteArrayView line, bool) -> Outcome<bool> {
        read += line.size() + 1;
        if (line.isEmpty() || line == "\r" || read > kSubjectHeaderBytes)
            return false;
        if (isBlank(line.front())) {
            if (inSubject)
                subject.append(' ').append(trimmed(line));
            return true;
        }
        inSubject = !found && line.size() >= 8 && line.first(8).compare("subject:", Qt::CaseInsensitive) == 0;
        if (inSubject) {
            found = true;
            subject = trimmed(line.sliced(8)).toByteArray();
        }
        return true;
    });
    ignoreOutcome(walked);  // what was read by then names the mail
    return QString::fromUtf8(subject).left(kSubjectLength);
}

}  // namespace tavro::platform
