#pragma once
// The spooler wait window: "Checking MAPI Spooler" with the growing "Waiting for MAPI Spooler"
// line and a "Dismiss" button. Shown modally while queued mail is retried once a second; it
// closes itself when the wait's check says the Outbox is empty or the time is up, and at once on
// Dismiss, also while a check is under way (the check lets the window's events run).

#include "mail/spooler.h"

#include <QDialog>

class QLabel;
class QPushButton;
class QTimer;

namespace tavro {

class frmSpooler final : public QDialog {
    Q_OBJECT
public:
    using Tick = std::function<bool(SpoolerWaitState&)>;
    explicit frmSpooler(Tick tick, QWidget* owner = nullptr);

    // Shows the window modally until it closes; true when the operator dismissed it.
    [[nodiscard]] bool run();

    void SpoolerCheck();
    void btnClose_Click();

    QLabel* lblAction() const { return m_lblAction; }
    QPushButton* btnClose() const { return m_btnClose; }
    QTimer* Timer1() const { return m_timer; }

public Q_SLOTS:
    void reject() override;  // only Dismiss closes the window

private:
    Tick m_tick;
    SpoolerWaitState m_state;
    QLabel* m_lblAction = nullptr;
    QPushButton* m_btnClose = nullptr;
    QTimer* m_timer = nullptr;
};

// Makes this window the spooler wait's window in interactive runs (part of installWindowServices).
void installSpoolerWindow();

}  // namespace tavro
