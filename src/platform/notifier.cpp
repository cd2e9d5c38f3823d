#include "platform/notifier.h"

#include <QTextStream>

#include <mutex>

namespace tavro::platform {

namespace {

struct NotifierState {
    std::unique_ptr<Notifier> notifier = std::make_unique<HeadlessNotifier>();
    LogSink sink;
    LogSink boxSink;
    StatusWriter statusWriter;
};

NotifierState& state()
{
    static NotifierState s;
    return s;
}

QString answerName(MsgAnswer answer)
{
    switch (answer) {
    case MsgAnswer::Ok:
        return QStringLiteral("OK");
    case MsgAnswer::Cancel:
        return QStringLiteral("Cancel");
    case MsgAnswer::Yes:
        return QStringLiteral("Yes");
    case MsgAnswer::No:
        return QStringLiteral("No");
    case MsgAnswer::Retry:
        return QStringLiteral("Retry");
    case MsgAnswer::Abort:
        return QStringLiteral("Abort");
    case MsgAnswer::Ignore:
        return QStringLiteral("Ignore");
    }
    return {};
}

}  // namespace

MsgAnswer HeadlessNotifier::ask(const Message& message)
{
    const bool isError = message.icon == MsgIcon::Critical;
    QString line = QStringLiteral("MSG:");
    if (!message.title.isEmpty())
        line += message.title + QStringLiteral(": ");
    line += message.text;
    if (message.buttons != MsgButtons::Ok)
        line += QStringLiteral(" [answered %1]").arg(answerName(message.defaultAnswer));
    logBoxLine(line, isError);
    return message.defaultAnswer;
}

Notifier& notifier() { return *state().notifier; }

void setNotifier(std::unique_ptr<Notifier> notifier)
{
    state().notifier = notifier ? std::move(notifier) : std::make_unique<HeadlessNotifier>();
}

MsgAnswer msgBox(const QString& text, MsgButtons buttons, MsgIcon icon, const QString& title, MsgAnswer defaultAnswer)
{
    return notifier().ask(Message{text, title, icon, buttons, defaultAnswer});
}

void setStatusWriter(StatusWriter writer) { state().statusWriter = std::move(writer); }

void writeStatus(const QString& message, bool isError, bool toFile)
{
    if (state().statusWriter)
        state().statusWriter(message, isError, toFile);
    else
        logLine(message, isError);
}

void setLogSink(LogSink sink) { state().sink = std::move(sink); }

void logLine(const QString& line, bool isError)
{
    if (state().sink) {
        state().sink(line, isError);
        return;
    }
    QTextStream err(stderr);
    err << (isError ? "ER:" : "") << line << Qt::endl;
}

void setBoxSink(LogSink sink) { state().boxSink = std::move(sink); }

void logBoxLine(const QString& line, bool isError)
{
    if (state().boxSink)
        state().boxSink(line, isError);
    else
        logLine(line, isError);
}

}  // namespace tavro::platform
