#include "mailreader/mimeshape.h"

#include <QByteArray>
#include <QByteArrayView>

#include <cstring>
#include <optional>
#include <utility>
#include <vector>
#include <vmime/contentTypeField.hpp>
#include <vmime/vmime.hpp>

namespace tavro::mailreader {

using platform::kMailNestingDepthLimit;
using platform::kMailPartsLimit;

namespace {

// The parser reads a part's header from one read of at most a mebibyte (mailreader/mimeparse.cpp): a header
// of that size or more could be read otherwise than the walk reads it. It is also what the walk
// keeps of any one line.
constexpr qsizetype kHeaderBytes = qsizetype(1) << 20;
constexpr qsizetype kLongestBoundary = 1000;
// A multipart without a boundary takes its boundary from the bytes after the dashes of the first
// line of its content that starts with them: blanks and line ends skipped, then up to the line's
// end, when that is shorter than kGuessedBoundaryLimit. The parser reads those bytes into a buffer
// of kGuessWindow, whose last byte it sets to NUL.
constexpr qsizetype kGuessedBoundaryLimit = 100;
constexpr qsizetype kGuessWindow = 256;

[[nodiscard]] bool isBlank(char c) { return c == ' ' || c == '\t'; }
[[nodiscard]] bool isSpace(char c) { return isBlank(c) || c == '\r' || c == '\n'; }

qsizetype leadingBlanks(QByteArrayView text)
{
    qsizetype n = 0;
    while (n < text.size() && isBlank(text[n]))
        ++n;
    return n;
}

// One line of the message: its text without the LF, whether it is whole (not cut after
// kHeaderBytes) and whether an LF ended it (only the last line of a message may lack one).
struct MimeLine {
    QByteArrayView text;
    bool whole = true;
    bool ended = true;
};

// Hands each line of the device to `take`, until the end or until `take` answers false.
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
            const Outcome<bool> goOn = take(MimeLine{QByteArrayView(line), whole, true});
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
    const Outcome<bool> last = take(MimeLine{QByteArrayView(line), whole, false});
    return last ? Outcome<void>() : Outcome<void>(last.failure());
}

Failure damaged(const QString& why)
{
    return Failure::of(Fault::Damaged, QStringLiteral("The mail can't be read safely: ") + why);
}

Failure overDepth(const MimeBounds& bounds)
{
    return Failure::of(Fault::OverLimit, QStringLiteral("The mail's parts nest more than %1 deep (Limits/%2)")
                                             .arg(bounds.depth)
                                             .arg(QLatin1String(kMailNestingDepthLimit)));
}

Failure overParts(const MimeBounds& bounds)
{
    return Failure::of(Fault::OverLimit, QStringLiteral("The mail holds more than %1 parts (Limits/%2)")
                                             .arg(bounds.parts)
                                             .arg(QLatin1String(kMailPartsLimit)));
}

// What a part's header says of its content, read by the parser's own header reader: a multipart
// with its boundary (empty: the boundary is to be guessed), or content the parser does not take
// apart. `used` is where the parser ends the header, which may come before the empty line.
struct PartKind {
    bool multipart = false;
    QByteArray boundary;
    qsizetype used = 0;
};

Outcome<PartKind> partKindOf(const QByteArray& header)
{
    PartKind kind;
    try {
        vmime::header fields;
        size_t used = 0;
        fields.parse(std::string(header.constData(), size_t(header.size())), 0, size_t(header.size()), &used);
        kind.used = qsizetype(used);
        const auto type = fields.findField<vmime::contentTypeField>(vmime::fields::CONTENT_TYPE);
        if (!type || type->getValue<vmime::mediaType>()->getType() != vmime::mediaTypes::MULTIPART)
            return kind;
        // A boundary given but empty leaves the content as it is: nothing is guessed then.
        const std::string boundary = type->hasBoundary() ? type->getBoundary() : std::string();
        kind.multipart = !type->hasBoundary() || !boundary.empty();
        kind.boundary = QByteArray(boundary.data(), qsizetype(boundary.size()));
    } catch (const std::exception& e) {
        return damaged(QStringLiteral("a part's header can't be read: ") + QString::fromUtf8(e.what()));
    }
    return kind;
}

// The boundary the parser guesses from the bytes after the dashes (`window`, the part's bytes up
// to kGuessWindow); empty when it takes none. Damaged when the parser's guess would read past
// the bytes it has, so what it finds can't be told.
Outcome<QByteArray> guessedBoundary(QByteArray window)
{
    const qsizetype have = window.size();
    if (have == kGuessWindow)
        window[kGuessWindow - 1] = '\0';
    qsizetype skip = 0;
    while (skip < have && isSpace(window[skip]))
        ++skip;
    qsizetype length = 0;
    for (;; ++length) {
        if (length >= have || length >= kGuessedBoundaryLimit)
            break;
        if (skip + length >= have)
            return damaged(QStringLiteral("a multipart's boundary is guessed from beyond its content"));
        const char c = window[skip + length];
        if (c == '\r' || c == '\n')
            break;
    }
    if (length < 1 || length >= kGuessedBoundaryLimit)
        return QByteArray();
    while (length > 0 && isSpace(window[skip + length - 1]))
        --length;
    return window.mid(skip, length);
}

// The walk itself: the boundaries of the multiparts a line stands in, outermost first, and what
// the line is to the parser (a part's header, a multipart's content before its first line of
// dashes when the boundary must be guessed, the bytes after those dashes the guess reads, or
// content it does not take apart).
class ShapeWalk {
public:
    explicit ShapeWalk(const MimeBounds& bounds) : m_bounds(bounds) {}

    Outcome<void> take(const MimeLine& line)
    {
        if (m_reading == Reading::Window)
            return windowLine(line);
        if (line.text.startsWith("--")) {
            const QByteArrayView rest = line.text.sliced(2);
            if (!line.whole && leadingBlanks(rest) + kLongestBoundary + 2 > rest.size())
                return damaged(QStringLiteral("a line of dashes and blanks is too long to read"));
            if (const std::optional<Delimiter> found = delimiterOf(rest)) {
                m_open.resize(size_t(found->level) + 1);
                if (!found->closes)
                    return newPart(found->after, line.whole);
                // The rest up to an outer boundary is the closed multipart's epilogue.
                m_open.pop_back();
                m_reading = Reading::Content;
                return {};
            }
        }
        switch (m_reading) {
        case Reading::Header:
            return headerLine(line);
        case Reading::Guess:
            return guessLine(line);
        case Reading::Window:
        case Reading::Content:
            break;
        }
        return {};
    }

    // The message ended: a guess still reading its bytes has them all (and so has one that starts
    // among the lines it kept back).
    Outcome<void> finish()
    {
        while (m_reading == Reading::Window)
            if (auto resolved = resolveGuess(); !resolved)
                return resolved;
        return {};
    }

private:
    enum class Reading { Header, Guess, Window, Content };
    struct Delimiter {
        qsizetype level = 0;
        bool closes = false;
        QByteArrayView after;  // what follows the boundary on its line
    };
    struct KeptLine {
        QByteArray text;
        bool whole = true;
        bool ended = true;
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
                return Delimiter{qsizetype(level), after.startsWith("--"), after};
        }
        return std::nullopt;
    }

    // A part starts after its boundary line: after the boundary, its blanks and the line's end.
    // What else stands on that line is the first line of the part's header.
    Outcome<void> newPart(QByteArrayView after, bool whole)
    {
        if (++m_parts > m_bounds.parts)
            return overParts(m_bounds);
        if (!whole)
            return damaged(QStringLiteral("a part's header is a mebibyte or more"));
        m_reading = Reading::Header;
        m_header.clear();
        after = after.sliced(leadingBlanks(after));
        if (!after.isEmpty() && after != "\r")
            m_header.append(after).append('\n');
        return {};
    }

    Outcome<void> headerLine(const MimeLine& line)
    {
        if (!line.whole || m_header.size() + line.text.size() + 1 >= kHeaderBytes)
            return damaged(QStringLiteral("a part's header is a mebibyte or more"));
        m_header.append(line.text);
        if (line.ended)
            m_header.append('\n');
        if (line.text.isEmpty() || line.text == "\r" || !line.ended)
            return headerEnd();
        return {};
    }

    // The header read as the parser reads it; what follows where the parser ends it is content.
    Outcome<void> headerEnd()
    {
        const Outcome<PartKind> kind = partKindOf(m_header);
        if (!kind)
            return kind.failure();
        std::vector<KeptLine> content;
        for (QByteArrayView rest = QByteArrayView(m_header).sliced(kind->used); !rest.isEmpty();) {
            const qsizetype lf = rest.indexOf('\n');
            content.push_back({rest.first(lf < 0 ? rest.size() : lf).toByteArray(), true, lf >= 0});
            rest = lf < 0 ? QByteArrayView() : rest.sliced(lf + 1);
        }
        m_reading = Reading::Content;
        if (kind->multipart && kind->boundary.isEmpty()) {
            m_reading = Reading::Guess;
            m_firstContentLine = true;
        } else if (kind->multipart) {
            if (auto opened = open(kind->boundary); !opened)
                return opened;
        }
        return replay(std::move(content));
    }

    // A multipart without a boundary: the first line of its content that starts with dashes
    // starts the bytes the boundary is guessed from; until they are read, lines are kept back.
    Outcome<void> guessLine(const MimeLine& line)
    {
        const bool first = std::exchange(m_firstContentLine, false);
        if (!line.text.startsWith("--"))
            return {};
        m_reading = Reading::Window;
        m_windowFirst = first;
        m_window.clear();
        m_kept.clear();
        return addToWindow(line, line.text.sliced(2));
    }

    // One more line of the guess's bytes. An outer boundary line ends the part, and its bytes with
    // it (the line end before that line belongs to the boundary).
    Outcome<void> windowLine(const MimeLine& line)
    {
        if (!line.text.startsWith("--") || !delimiterOf(line.text.sliced(2)))
            return addToWindow(line, line.text);
        if (m_window.endsWith('\n'))
            m_window.chop(1);
        if (m_window.endsWith('\r'))
            m_window.chop(1);
        if (auto resolved = resolveGuess(); !resolved)
            return resolved;
        return take(line);
    }

    Outcome<void> addToWindow(const MimeLine& line, QByteArrayView bytes)
    {
        m_kept.push_back({line.text.toByteArray(), line.whole, line.ended});
        m_window.append(bytes.first(std::min(bytes.size(), kGuessWindow - m_window.size())));
        if (line.ended && m_window.size() < kGuessWindow)
            m_window.append('\n');
        return m_window.size() >= kGuessWindow ? resolveGuess() : Outcome<void>();
    }

    // The guess made from the bytes read; the lines kept back are then walked under it.
    Outcome<void> resolveGuess()
    {
        m_reading = Reading::Content;
        std::vector<KeptLine> kept = std::move(m_kept);
        m_kept.clear();
        if (m_window.isEmpty() && !m_windowFirst)
            return damaged(QStringLiteral("a multipart's boundary is guessed from beyond its content"));
        const Outcome<QByteArray> boundary = guessedBoundary(m_window);
        if (!boundary)
            return boundary.failure();
        if (!boundary->isEmpty())
            if (auto opened = open(*boundary); !opened)
                return opened;
        return replay(std::move(kept));
    }

    Outcome<void> replay(std::vector<KeptLine> lines)
    {
        for (const KeptLine& l : lines)
            if (auto taken = take(MimeLine{QByteArrayView(l.text), l.whole, l.ended}); !taken)
                return taken;
        return {};
    }

    Outcome<void> open(QByteArray boundary)
    {
        if (boundary.size() > kLongestBoundary)
            return damaged(QStringLiteral("a multipart's boundary is over %1 characters").arg(kLongestBoundary));
        m_open.push_back(std::move(boundary));
        if (qint64(m_open.size()) > m_bounds.depth)
            return overDepth(m_bounds);
        // A multipart whose boundary never comes is read by the parser as one part from the
        // start of its content: what comes before its first boundary line is counted as a part.
        return newPart({}, true);
    }

    MimeBounds m_bounds;
    std::vector<QByteArray> m_open;
    Reading m_reading = Reading::Header;
    qint64 m_parts = 0;
    QByteArray m_header;
    bool m_firstContentLine = false;
    bool m_windowFirst = false;
    QByteArray m_window;
    std::vector<KeptLine> m_kept;
};

}  // namespace

Outcome<void> checkMimeShape(QIODevice& source, const MimeBounds& bounds)
{
    ShapeWalk walk(bounds);
    const Outcome<void> walked = forEachLine(source, [&walk](const MimeLine& line) -> Outcome<bool> {
        if (auto taken = walk.take(line); !taken)
            return taken.failure();
        return true;
    });
    return walked ? walk.finish() : walked;
}

Outcome<void> checkMimeCounts(const MimeBounds& counted, const MimeBounds& bounds)
{
    if (counted.depth > bounds.depth)
        return overDepth(bounds);
    if (counted.parts > bounds.parts)
        return overParts(bounds);
    return {};
}

}  // namespace tavro::mailreader
