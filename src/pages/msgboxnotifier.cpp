/*
 * Turns a platform message into a modal QMessageBox and the clicked button back into an answer.
 * ask tests interactive() on each call and passes the message to m_headless when no box can be
 * shown. Otherwise createBox translates the icon, buttons and default answer to Qt's, and answerOf
 * translates the click back. buttonOf and answerOf must stay each other's inverse, or a click
 * would be reported as a different answer.
 */
#include "pages/msgboxnotifier.h"

#include "platform/program.h"

#include <QApplication>
#include <QMessageBox>

#include <memory>

namespace tavro {

namespace {
using platform::MsgAnswer;
using platform::MsgButtons;
using platform::MsgIcon;

QMessageBox::StandardButton buttonOf(MsgAnswer answer)
{
    switch (answer) {
    case MsgAnswer::Ok:
        return QMessageBox::Ok;
    case MsgAnswer::Cancel:
        return QMessageBox::Cancel;
    case MsgAnswer::Yes:
        return QMessageBox::Yes;
    case MsgAnswer::No:
        return QMessageBox::No;
    case MsgAnswer::Retry:
        return QMessageBox::Retry;
    case MsgAnswer::Abort:
        return QMessageBox::Abort;
    case MsgAnswer::Ignore:
        return QMessageBox::Ignore;
    }
    // Reached only by a value outside the enumeration. With no default in the switch, a compiler
    // can warn about an enumerator that has no case.
    return QMessageBox::Ok;
}

QMessageBox::StandardButtons buttonsOf(MsgButtons buttons)
{
    switch (buttons) {
    case MsgButtons::Ok:
        return QMessageBox::Ok;
    case MsgButtons::OkCancel:
        return QMessageBox::Ok | QMessageBox::Cancel;
    case MsgButtons::YesNo:
        return QMessageBox::Yes | QMessageBox::No;
    case MsgButtons::YesNoCancel:
        return QMessageBox::Yes | QMessageBox::No | QMessageBox::Cancel;
    case MsgButtons::RetryCancel:
        return QMessageBox::Retry | QMessageBox::Cancel;
    case MsgButtons::AbortRetryIgnore:
        return QMessageBox::Abort | QMessageBox::Retry | QMessageBox::Ignore;
    }
    return QMessageBox::Ok;
}

QMessageBox::Icon iconOf(MsgIcon icon)
{
    switch (icon) {
    case MsgIcon::None:
        return QMessageBox::NoIcon;
    case MsgIcon::Information:
        return QMessageBox::Information;
    case MsgIcon::Exclamation:
        return QMessageBox::Warning;
    case MsgIcon::Critical:
        return QMessageBox::Critical;
    case MsgIcon::Question:
        return QMessageBox::Question;
    }
    return QMessageBox::NoIcon;
}
}  // namespace

bool MessageBoxNotifier::interactive() const
{
    // A message box needs a QApplication. The cast gives null for a plain QCoreApplication and
    // also when no application exists.
    return platform::isInteractiveRun() && qobject_cast<QApplication*>(QCoreApplication::instance());
}

QMessageBox* MessageBoxNotifier::createBox(const platform::Message& message)
{
    auto* box = new QMessageBox(iconOf(message.icon), message.title.isEmpty() ? platform::kProgramTitle : message.title,
                                message.text, buttonsOf(message.buttons), QApplication::activeWindow());
    // A default that is not among the buttons, such as Cancel in a Yes/No box, finds no button
    // here, and the choice of default is left to Qt.
    const QMessageBox::StandardButton preferred = buttonOf(message.defaultAnswer);
    if (box->button(preferred))
        box->setDefaultButton(preferred);
    return box;
}

MsgAnswer MessageBoxNotifier::answerOf(int standardButton, MsgAnswer fallback)
{
    switch (standardButton) {
    case QMessageBox::Ok:
        return MsgAnswer::Ok;
    case QMessageBox::Cancel:
        return MsgAnswer::Cancel;
    case QMessageBox::Yes:
        return MsgAnswer::Yes;
    case QMessageBox::No:
        return MsgAnswer::No;
    case QMessageBox::Retry:
        return MsgAnswer::Retry;
    case QMessageBox::Abort:
        return MsgAnswer::Abort;
    case QMessageBox::Ignore:
        return MsgAnswer::Ignore;
    default:
        // Also taken for NoButton, which is what Qt gives when no button was clicked.
        return fallback;
    }
}

MsgAnswer MessageBoxNotifier::ask(const platform::Message& message)
{
    if (!interactive())
        return m_headless.ask(message);
    // Deleted here when the answer is known; otherwise the box would stay with its parent window
    // until that window is destroyed.
    const std::unique_ptr<QMessageBox> box(createBox(message));
    box->exec();
    return answerOf(box->standardButton(box->clickedButton()), message.defaultAnswer);
}

}  // namespace tavro
