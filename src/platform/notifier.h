#pragma once
// Message boxes. Every box of the program goes through one notifier: a dialog when an
// operator is at the screen; in a scheduled, headless or test run the exact text goes to the
// log and the box's default answer comes back at once. Nothing ever waits without a window.

#include "platform/logger.h"

#include <QString>

#include <functional>
#include <memory>

namespace tavro::platform {

enum class MsgIcon { None, Information, Exclamation, Critical, Question };
enum class MsgButtons { Ok, OkCancel, YesNo, YesNoCancel, RetryCancel, AbortRetryIgnore };
enum class MsgAnswer { Ok, Cancel, Yes, No, Retry, Abort, Ignore };

struct Message {
    QString text;
    QString title;  // empty: the program's own title
    MsgIcon icon = MsgIcon::None;
    MsgButtons buttons = MsgButtons::Ok;
    MsgAnswer defaultAnswer = MsgAnswer::Ok;
};

class Notifier {
public:
    virtual ~Notifier() = default;
    virtual MsgAnswer ask(const Message& message) = 0;
    [[nodiscard]] virtual bool interactive() const = 0;
};

// Writes "MSG:<title>: <text>" through the box sink (the log sink until one is installed) and
// answers the default at once.
class HeadlessNotifier final : public Notifier {
public:
    MsgAnswer ask(const Message& message) override;
    [[nodiscard]] bool interactive() const override { return false; }
};

// The process-wide notifier; headless until a window layer installs its own.
Notifier& installedNotifier();
void setNotifier(std::unique_ptr<Notifier> replacement);

// Shorthand for the common box: text, buttons, icon, title and default answer.
MsgAnswer msgBox(const QString& text, MsgButtons buttons = MsgButtons::Ok, MsgIcon icon = MsgIcon::None,
                 const QString& title = {}, MsgAnswer defaultAnswer = MsgAnswer::Ok);

}  // namespace tavro::platform
