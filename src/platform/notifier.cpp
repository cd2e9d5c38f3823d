/*
 * Puts a program's message boxes to whichever notifier is installed at that moment. Callers come
 * in through msgBox, which packs its arguments into a Message and hands on the notifier's answer.
 * The fallback notifier shows nothing: it logs one line and gives back the box's default answer.
 */
#include "platform/notifier.h"

#include <mutex>

namespace tavro::platform {

namespace {

// `installed` is never null: it starts headless, and setNotifier turns a null into a new headless
// one.
struct NotifierState {
    std::unique_ptr<Notifier> installed = std::make_unique<HeadlessNotifier>();
};

NotifierState& boxState()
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
    // A box with only OK leaves no choice to record; a YesNo box defaulting to No logs "MSG:Title:
    // text [answered No]".
    if (message.buttons != MsgButtons::Ok)
        line += QStringLiteral(" [answered %1]").arg(answerName(message.defaultAnswer));
    logBoxLine(line, isError);
    return message.defaultAnswer;
}

Notifier& installedNotifier() { return *boxState().installed; }

void setNotifier(std::unique_ptr<Notifier> replacement)
{
    // The previous notifier is destroyed here, so a reference taken earlier from
    // installedNotifier() must not be used afterwards.
    boxState().installed = replacement ? std::move(replacement) : std::make_unique<HeadlessNotifier>();
}

MsgAnswer msgBox(const QString& text, MsgButtons buttons, MsgIcon icon, const QString& title, MsgAnswer defaultAnswer)
{
    // Message's members are filled by position, and their order (title, icon, buttons) differs
    // from the parameters'.
    return installedNotifier().ask(Message{text, title, icon, buttons, defaultAnswer});
}

}  // namespace tavro::platform
