#pragma once
// The two editor windows of the settings grid: the mail password dialog and the text editor.
// Both are shown modally and only hidden when they close, so one of each serves the whole run;
// the caller reads the result (LoginSucceeded, TxtAfterEdit) afterwards.

#include <QDialog>

class QLineEdit;
class QPlainTextEdit;
class QPushButton;

namespace tavro {

class frmEmailPassword final : public QDialog {
    Q_OBJECT
public:
    explicit frmEmailPassword(QWidget* parent = nullptr);

    // Shows the dialog for the address with an empty password box (a password typed at an
    // earlier opening is never offered again). Returns LoginSucceeded.
    [[nodiscard]] bool ask(const QString& address);

    bool LoginSucceeded = false;  // true after OK, false after Cancel or the close box
    QLineEdit* txtUserName() const { return m_user; }
    QLineEdit* txtPassword() const { return m_password; }
    QPushButton* cmdOK() const { return m_ok; }
    QPushButton* cmdCancel() const { return m_cancel; }
    // The password typed, taken out of the box (the box is emptied).
    QString takePassword();

protected:
    void reject() override;

private:
    QLineEdit* m_user = nullptr;
    QLineEdit* m_password = nullptr;
    QPushButton* m_ok = nullptr;
    QPushButton* m_cancel = nullptr;
};

class frmTxtEditor final : public QDialog {
    Q_OBJECT
public:
    explicit frmTxtEditor(QWidget* parent = nullptr);

    // Shows the text (CR LF line ends) for editing. Returns TxtAfterEdit.
    QString edit(const QString& text);

    QString TxtAfterEdit;  // the edited text with CR LF line ends, or "{CANCEL}"
    QPlainTextEdit* txtEdit() const { return m_edit; }
    QPushButton* OKButton() const { return m_ok; }
    QPushButton* CancelButton() const { return m_cancel; }

protected:
    [[nodiscard]] bool eventFilter(QObject* watched, QEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void closeEvent(QCloseEvent* event) override;

private:
    QPlainTextEdit* m_edit = nullptr;
    QPushButton* m_ok = nullptr;
    QPushButton* m_cancel = nullptr;
    bool m_centred = false;
};

}  // namespace tavro
