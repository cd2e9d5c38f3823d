#pragma once
// The notifier of a program with a window: each box is a modal message box while an operator
// is at the screen; otherwise the box is logged and answered with its default, as headless.

#include "platform/notifier.h"

class QMessageBox;

namespace tavro {

class MessageBoxNotifier final : public platform::Notifier {
public:
    platform::MsgAnswer ask(const platform::Message& message) override;
    // True while the run is interactive and an application with a screen exists.
    [[nodiscard]] bool interactive() const override;

    // Builds the box for a message (without showing it); the caller owns it.
    static QMessageBox* createBox(const platform::Message& message);
    static platform::MsgAnswer answerOf(int standardButton, platform::MsgAnswer fallback);

private:
    platform::HeadlessNotifier m_headless;
};

}  // namespace tavro
