#include "platform/logger.h"

#include "platform/clock.h"

#include <QRegularExpression>
#include <QStringList>
#include <QTextStream>

namespace tavro::platform {

namespace {

struct LowerSinks {
    LogSink sink;
    LogSink boxSink;
    StatusWriter statusWriter;
};

LowerSinks& platformSinks()
{
    static LowerSinks s;
    return s;
}

// A sink that logs would call the logger again; its line still reaches the file, but the windows
// are not entered a second time.
thread_local int t_depth = 0;

// Runs one sink; whatever it throws stays inside it.
template <typename F> void trySink(F&& sink)
{
    try {
        sink();
    } catch (...) {
    }
}

}  // namespace

InstalledSinks& logSinks()
{
    static InstalledSinks s;
    return s;
}

QString logLine(const LogEntry& entry)
{
    const QString message = entry.isError ? errorLineText(entry.text) : entry.text;
    const InstalledSinks& sinks = logSinks();

    ++t_depth;
    const bool firstLevel = t_depth == 1;
    QString line;
    trySink([&] { line = logSafeText(message); });

    if (sinks.tap)
        trySink([&] { sinks.tap(line); });

    if (firstLevel && entry.mainWindow && sinks.statusLine)
        trySink([&] { sinks.statusLine(line); });

    if (firstLevel && sinks.activityWanted && sinks.activityWanted() && sinks.activity)
        trySink([&] { sinks.activity(Clock::now().toString(QStringLiteral("HH:mm:ss")) + QLatin1Char('\t') + line); });

    if (sinks.dailyFile)
        trySink([&] { sinks.dailyFile(line, entry.toFile); });
    --t_depth;
    return message;
}

namespace {

// The length of a part of the text kept as it is from i, 0 for none: a shell word in single quotes,
// "\'" between two quoted parts, or a command in backquotes (a backquote inside a quoted word of it
// does not close it). A quote or backquote opens such a part only where a word can start, and a
// backquote closes one only where a word can end.
qsizetype keptLength(const QString& text, qsizetype i)
{
    const QChar quote = QLatin1Char('\'');
    const QChar backquote = QLatin1Char('`');
    const QChar c = text.at(i);
    const bool wordStart = i == 0 || !text.at(i - 1).isLetterOrNumber();
    if (c == quote && wordStart) {
        const qsizetype close = text.indexOf(quote, i + 1);
        return close > i ? close + 1 - i : 0;
    }
    if (c == QLatin1Char('\\') && i + 1 < text.size() && text.at(i + 1) == quote)
        return 2;
    if (c != backquote || !wordStart)
        return 0;
    bool quoted = false;
    for (qsizetype j = i + 1; j < text.size(); ++j) {
        if (text.at(j) == quote)
            quoted = !quoted;
        else if (text.at(j) == backquote && !quoted && (j + 1 == text.size() || !text.at(j + 1).isLetterOrNumber()))
            return j + 1 - i;
    }
    return 0;
}

// A word the shell takes as it is, unquoted.
[[nodiscard]] bool plainShellWord(const QString& word)
{
    static const QRegularExpression plain(QStringLiteral("^[A-Za-z0-9_./+:@%,=-]+$"));
    return plain.match(word).hasMatch();
}

}  // namespace

QString errorLineText(const QString& text)
{
    QString out = QStringLiteral("ER:");
    out.reserve(text.size() + 3);
    qsizetype plainFrom = 0;
    qsizetype i = 0;
    while (i < text.size()) {
        const qsizetype kept = keptLength(text, i);
        if (kept == 0) {
            ++i;
            continue;
        }
        // Upper-cased a stretch at a time: a letter may grow ("ß" is "SS").
        out += text.mid(plainFrom, i - plainFrom).toUpper() + text.mid(i, kept);
        i += kept;
        plainFrom = i;
    }
    return out + text.mid(plainFrom).toUpper();
}

QString typedWord(const QString& text)
{
    QString quoted = text;
    quoted.replace(QLatin1Char('\''), QStringLiteral("'\\''"));
    return QLatin1Char('\'') + quoted + QLatin1Char('\'');
}

QString typedCommand(const QStringList& words)
{
    QStringList shellWords;
    for (const QString& word : words)
        shellWords << (plainShellWord(word) ? word : typedWord(word));
    return QLatin1Char('`') + shellWords.join(QLatin1Char(' ')) + QLatin1Char('`');
}

QString logSafeText(const QString& message)
{
    QString out;
    out.reserve(message.size());
    for (const QChar c : message) {
        const char16_t u = c.unicode();
        if (u == u'\t') {
            out += c;
        } else if (u == u'\r') {
            out += QStringLiteral("\\r");
        } else if (u == u'\n') {
            out += QStringLiteral("\\n");
        } else if (u < 0x20 || u == 0x7F || u == 0x85) {
            out += QStringLiteral("\\x") + QString::number(u, 16).toUpper().rightJustified(2, QLatin1Char('0'));
        } else if (u == 0x2028 || u == 0x2029) {
            out += QStringLiteral("\\u%1").arg(static_cast<int>(u), 4, 16, QLatin1Char('0'));
        } else {
            out += c;
        }
    }
    return out;
}

void logErrorRow(const QString& type, const QString& description, const QDateTime& time, const QString& subId,
                 const QString& action)
{
    if (logSinks().errorTable)
        logSinks().errorTable(type, description, time, subId, action);
}

void setStatusWriter(StatusWriter writer) { platformSinks().statusWriter = std::move(writer); }

void writeStatus(const QString& message, bool isError, bool toFile)
{
    if (platformSinks().statusWriter)
        platformSinks().statusWriter(message, isError, toFile);
    else
        logLine(message, isError);
}

void setLogSink(LogSink sink) { platformSinks().sink = std::move(sink); }

void logLine(const QString& line, bool isError)
{
    if (platformSinks().sink) {
        platformSinks().sink(line, isError);
        return;
    }
    QTextStream err(stderr);
    err << (isError ? "ER:" : "") << line << Qt::endl;
}

void setBoxSink(LogSink sink) { platformSinks().boxSink = std::move(sink); }

void logBoxLine(const QString& line, bool isError)
{
    if (platformSinks().boxSink)
        platformSinks().boxSink(line, isError);
    else
        logLine(line, isError);
}

}  // namespace tavro::platform
