#include "pages/frmspooler.h"

#include <QLabel>
#include <QPushButton>
#include <QTimer>

namespace tavro {

namespace {
// Twips to pixels at the usual 15 twips a pixel.
constexpr int px(int twips) { return twips / 15; }
}  // namespace

frmSpooler::frmSpooler(Tick tick, QWidget* owner)
    : QDialog(owner, Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint), m_tick(std::move(tick))
{
    setWindowTitle(QStringLiteral("Checking MAPI Spooler"));
    setFixedSize(px(4470), px(1245));
    m_lblAction = new QLabel(m_state.caption, this);
    m_lblAction->setAlignment(Qt::AlignCenter);
    m_lblAction->setGeometry(px(120), px(120), px(4215), px(495));
    m_btnClose = new QPushButton(QStringLiteral("Dismiss"), this);
    m_btnClose->setGeometry(px(840), px(720), px(2655), px(375));
    connect(m_btnClose, &QPushButton::clicked, this, &frmSpooler::btnClose_Click);
    m_timer = new QTimer(this);
    m_timer->setInterval(1000);
    connect(m_timer, &QTimer::timeout, this, &frmSpooler::SpoolerCheck);
}

bool frmSpooler::run()
{
    m_state.dismissed = false;
    m_timer->start();
    exec();
    m_timer->stop();
    return m_state.dismissed;
}

void frmSpooler::SpoolerCheck()
{
    m_timer->stop();  // a check that takes longer than a tick never overlaps the next
    // The check lets this window's events run while a mail goes out: Dismiss may close the
    // window before the check returns.
    const bool keepWaiting = m_tick && m_tick(m_state);
    m_lblAction->setText(m_state.caption);
    if (!isVisible())
        return;
    if (!keepWaiting) {
        accept();
        return;
    }
    m_timer->start();
}

void frmSpooler::btnClose_Click()
{
    m_state.dismissed = true;
    accept();
}

void frmSpooler::reject() {}

void installSpoolerWindow()
{
    setSpoolerWindow([](const std::function<bool(SpoolerWaitState&)>& tick) {
        frmSpooler window(tick);
        return window.run();
    });
}

}  // namespace tavro
