#pragma once
// The manager login dialog "Tavro Security Clearence": the data set to work on, the fixed user
// MANAGER and the password. Choosing a data set from the list hides the dialog so the start-up
// can run again on that data set; the dialog stays loaded and is shown again as it was left.

#include <QDialog>

class QComboBox;
class QLabel;
class QLineEdit;
class QPushButton;

namespace tavro {

class frmLogin final : public QDialog {
    Q_OBJECT
public:
    explicit frmLogin(QWidget* parent = nullptr);

    // The expected password in the register's stored form (never in clear).
    QString LoginPassword;
    bool LoginSucceeded = false;

    void cmdOK_Click();
    void cmdCancel_Click();
    void lstDataset_Click();

    // Failed attempts so far and the wait before the next one may be made.
    int failures() const { return m_failures; }
    int retryDelayMs() const { return m_retryDelayMs; }
    // Ends the wait after a failure at once (the timer does it otherwise).
    void enableRetry();

    QComboBox* lstDataset() const { return m_lstDataset; }
    QLineEdit* txtUserName() const { return m_txtUserName; }
    QLineEdit* txtPassword() const { return m_txtPassword; }
    QPushButton* cmdOK() const { return m_cmdOK; }
    QPushButton* cmdCancel() const { return m_cmdCancel; }

public Q_SLOTS:
    void reject() override;  // Escape: Cancel

protected:
    void showEvent(QShowEvent* event) override;

private:
    void Form_Load();

    QLabel* m_label1 = nullptr;
    QComboBox* m_lstDataset = nullptr;
    QLineEdit* m_txtUserName = nullptr;
    QLineEdit* m_txtPassword = nullptr;
    QPushButton* m_cmdOK = nullptr;
    QPushButton* m_cmdCancel = nullptr;
    bool m_loaded = false;
    int m_failures = 0;
    int m_retryDelayMs = 0;
};

}  // namespace tavro
