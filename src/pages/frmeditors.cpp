/*
 * Runs two reusable modal dialogs and hands each result back once exec() has ended. The entry
 * points, ask() and edit(), load the widgets, preset the result to its cancelled value and block
 * in exec(); the button handlers or the closing paths then write the result that is returned. The
 * preset matters because one object serves many showings, so the result of an earlier one would
 * otherwise still stand. The text editor also converts line ends in both directions and puts typed
 * keys through fnFilterKeyAscii before its edit box sees them.
 */
#include "pages/frmeditors.h"

#include "datalayer/winhelpers.h"
#include "pages/windowhelpers.h"

#include <QCloseEvent>
#include <QFormLayout>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QVBoxLayout>

namespace tavro {

// --- frmEmailPassword -------------------------------------------------------------------------

frmEmailPassword::frmEmailPassword(QWidget* parent) : QDialog(parent)
{
    setObjectName(QStringLiteral("frmEmailPassword"));
    setWindowTitle(QStringLiteral("Email Password"));
    setWindowFlags(Qt::Dialog | Qt::MSWindowsFixedSizeDialogHint | Qt::WindowTitleHint | Qt::WindowCloseButtonHint);
    m_user = new QLineEdit(this);
    m_user->setObjectName(QStringLiteral("txtUserName"));
    m_user->setReadOnly(true);
    m_password = new QLineEdit(this);
    m_password->setObjectName(QStringLiteral("txtPassword"));
    m_password->setEchoMode(QLineEdit::Password);
    m_ok = new QPushButton(QStringLiteral("OK"), this);
    m_ok->setObjectName(QStringLiteral("cmdOK"));
    m_ok->setDefault(true);
    m_cancel = new QPushButton(QStringLiteral("Cancel"), this);
    m_cancel->setObjectName(QStringLiteral("cmdCancel"));
    // Push buttons in a dialog are auto-default unless told otherwise, and would take over Enter
    // while focused. OK stays the default button.
    m_cancel->setAutoDefault(false);

    auto* form = new QFormLayout;
    auto* userLabel = new QLabel(QStringLiteral("&Email Address:"), this);
    userLabel->setBuddy(m_user);
    auto* passwordLabel = new QLabel(QStringLiteral("&Password:"), this);
    passwordLabel->setBuddy(m_password);
    form->addRow(userLabel, m_user);
    form->addRow(passwordLabel, m_password);
    auto* buttons = new QHBoxLayout;
    buttons->addStretch(1);
    buttons->addWidget(m_ok);
    buttons->addWidget(m_cancel);
    auto* layout = new QVBoxLayout(this);
    layout->addLayout(form);
    layout->addLayout(buttons);
    m_user->setMinimumWidth(260);

    connect(m_ok, &QPushButton::clicked, this, [this] {
        // The password stays in the box on this path, for takePassword() to collect. The flag has
        // to be set before done() ends the exec() in ask(), which returns it straight afterwards.
        LoginSucceeded = true;
        hide();
        done(Accepted);
    });
    connect(m_cancel, &QPushButton::clicked, this, &frmEmailPassword::reject);
}

void frmEmailPassword::reject()
{
    // Cancel, Escape and the close box.
    LoginSucceeded = false;
    // The dialog object is kept for reuse, so a cancelled entry is wiped here; takePassword()
    // after a cancel gives an empty string.
    m_password->clear();
    QDialog::reject();
}

bool frmEmailPassword::ask(const QString& address)
{
    m_user->setText(address);
    m_password->clear();
    LoginSucceeded = false;
    subCentreForm(this);
    exec();
    return LoginSucceeded;
}

QString frmEmailPassword::takePassword()
{
    // The box is the one place the dialog holds the password, so it is copied before the clear. A
    // second call returns an empty string.
    const QString typed = m_password->text();
    m_password->clear();
    return typed;
}

// --- frmTxtEditor ------------------------------------------------------------------------------

frmTxtEditor::frmTxtEditor(QWidget* parent) : QDialog(parent)
{
    setObjectName(QStringLiteral("frmTxtEditor"));
    setWindowTitle(QStringLiteral("Tavro Server Text Editor"));
    resize(560, 340);
    m_edit = new QPlainTextEdit(this);
    m_edit->setObjectName(QStringLiteral("txtEdit"));
    QFont font(QStringLiteral("MS Sans Serif"));
    font.setPointSizeF(9.75);
    m_edit->setFont(font);
    // The edit box has the focus while the operator types and consumes the keys itself, so the
    // dialog has to watch its events to screen them.
    m_edit->installEventFilter(this);
    m_ok = new QPushButton(QStringLiteral("OK"), this);
    m_ok->setObjectName(QStringLiteral("OKButton"));
    m_cancel = new QPushButton(QStringLiteral("Cancel"), this);
    m_cancel->setObjectName(QStringLiteral("CancelButton"));
    for (QPushButton* b : {m_ok, m_cancel}) {
        b->setAutoDefault(false);
        b->setDefault(false);
    }
    auto* layout = new QGridLayout(this);
    // The edit box spans three rows, and the stretch on row 0 pushes the two buttons down to the
    // bottom right.
    layout->addWidget(m_edit, 0, 0, 3, 1);
    layout->setRowStretch(0, 1);
    layout->addWidget(m_cancel, 1, 1);
    layout->addWidget(m_ok, 2, 1);

    connect(m_ok, &QPushButton::clicked, this, [this] {
        // toPlainText() parts lines with a bare line feed, so "a\nb" leaves as "a\r\nb", the same
        // form that edit() takes in.
        TxtAfterEdit = m_edit->toPlainText().replace(QLatin1Char('\n'), QStringLiteral("\r\n"));
        hide();
        done(Accepted);
    });
    connect(m_cancel, &QPushButton::clicked, this, [this] {
        TxtAfterEdit = QStringLiteral("{CANCEL}");
        hide();
        done(Rejected);
    });
}

QString frmTxtEditor::edit(const QString& text)
{
    // Centred at the first showing only, so a place the operator has moved the window to is not
    // overridden by later calls.
    if (!m_centred) {
        subCentreForm(this);
        m_centred = true;
    }
    QString shown = text;
    shown.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
    m_edit->setPlainText(shown);
    // Stands unless the OK handler overwrites it, so every other way out of exec() returns the
    // cancel marker.
    TxtAfterEdit = QStringLiteral("{CANCEL}");
    exec();
    return TxtAfterEdit;
}

bool frmTxtEditor::eventFilter(QObject* watched, QEvent* event)
{
    if (watched == m_edit && event->type() == QEvent::KeyPress) {
        auto* key = static_cast<QKeyEvent*>(event);
        const QString typed = key->text();
        // Enter starts a new line and ';' is allowed; every other typed character goes through
        // the key filter (comma, tab, quotes and line feeds are dropped). Keys that type nothing
        // (arrows, Backspace) pass. Pasted text is not filtered.
        if (key->key() == Qt::Key_Return || key->key() == Qt::Key_Enter || typed.isEmpty()
            || typed == QLatin1String(";"))
            return QDialog::eventFilter(watched, event);
        for (const QChar c : typed) {
            // The filter reports a dropped character by setting code to 0, and one such character
            // discards the whole key event. Any other change it makes to code has no effect,
            // because the box receives the original event.
            qint16 code = static_cast<qint16>(c.unicode());
            fnFilterKeyAscii(code);
            if (code == 0)
                return true;
        }
    }
    return QDialog::eventFilter(watched, event);
}

void frmTxtEditor::keyPressEvent(QKeyEvent* event)
{
    // Neither button answers Enter or Escape.
    if (event->key() == Qt::Key_Escape || event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter) {
        // QDialog's own handler would reject on Escape and press a default button on Enter;
        // accepting the event stops both. Enter in the edit box is consumed there first, so it
        // still starts a new line.
        event->accept();
        return;
    }
    QDialog::keyPressEvent(event);
}

void frmTxtEditor::closeEvent(QCloseEvent* event)
{
    TxtAfterEdit = QStringLiteral("{CANCEL}");
    QDialog::closeEvent(event);
}

}  // namespace tavro
