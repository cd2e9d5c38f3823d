/*
 * Asks one question modally and leaves the reply in shared state instead of returning it. ask()
 * builds a box on the stack, setQuestion() loads it, and the button handlers write
 * gstrQuestionAnswer before they end the dialog, so the caller reads that field after ask()
 * returns. The length limit and the key-filter flag travel as text in dynamic properties, which
 * the handlers read back when needed. Escape and close requests are blocked: reject() does
 * nothing, and closeEvent() ignores the event until a button has set m_closingByButton.
 */
#include "pages/frmquestion.h"

#include "pages/windowhelpers.h"

#include <QCloseEvent>
#include <QFrame>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QStyle>
#include <QVBoxLayout>

namespace tavro {

namespace {
// Name of the dynamic property used on three objects: the length limit on the dialog, the filter
// flag on the answer box and the banner title on the icon.
const char* const kTag = "Tag";

// The character code a key press types, as the key filter knows it; -1 when it types nothing.
int typedCode(const QKeyEvent* key)
{
    // Tab and both Enter keys get fixed codes, so the filter sees 9 or 13 whatever text the event
    // carries.
    switch (key->key()) {
    case Qt::Key_Tab:
        return 9;
    case Qt::Key_Return:
    case Qt::Key_Enter:
        return 13;
    default:
        break;
    }
    const QString text = key->text();
    // Only the first UTF-16 unit counts. It lies between 0 and 65535, so -1 cannot be mistaken for
    // a typed character.
    return text.isEmpty() ? -1 : text.at(0).unicode();
}
}  // namespace

frmQuestion::frmQuestion(QWidget* owner) : QDialog(owner)
{
    setObjectName(QStringLiteral("frmQuestion"));
    // CustomizeWindowHint turns off the default title bar hints and none is added back, which
    // leaves the window without a caption or a close box.
    setWindowFlags(Qt::Dialog | Qt::CustomizeWindowHint);
    setWindowTitle(QString());
    setModal(true);

    auto* banner = new QFrame(this);
    banner->setObjectName(QStringLiteral("DetailBanner"));
    // A child widget does not paint its own background by default; without this the palette colour
    // set below would not show.
    banner->setAutoFillBackground(true);
    QPalette bannerPalette = banner->palette();
    bannerPalette.setColor(QPalette::Window, QColor(0x1f, 0x3a, 0x5f));
    bannerPalette.setColor(QPalette::WindowText, Qt::white);
    banner->setPalette(bannerPalette);
    m_bannerIcon = new QLabel(banner);
    m_bannerIcon->setObjectName(QStringLiteral("BannerIcon"));
    m_bannerIcon->setPixmap(style()->standardIcon(QStyle::SP_MessageBoxQuestion).pixmap(32, 32));
    m_bannerTitle = new QLabel(QStringLiteral("   The title will be here"), banner);
    QFont titleFont = m_bannerTitle->font();
    titleFont.setBold(true);
    titleFont.setPointSizeF(titleFont.pointSizeF() * 1.3);
    m_bannerTitle->setFont(titleFont);
    auto* bannerLayout = new QHBoxLayout(banner);
    bannerLayout->addWidget(m_bannerIcon);
    bannerLayout->addWidget(m_bannerTitle, 1);

    m_lblMessage = new QLabel(QStringLiteral("The question will be asked here"), this);
    m_lblMessage->setObjectName(QStringLiteral("lblMessage"));
    m_lblMessage->setWordWrap(true);

    m_txtAnswer = new QPlainTextEdit(this);
    m_txtAnswer->setObjectName(QStringLiteral("txtAnswer"));
    m_txtAnswer->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    m_txtAnswer->setProperty(kTag, QStringLiteral("False"));
    m_txtAnswer->installEventFilter(this);

    m_btnCancel = new QPushButton(QStringLiteral("&Cancel"), this);
    m_btnCancel->setObjectName(QStringLiteral("btnCancel"));
    m_btnOK = new QPushButton(QStringLiteral("O&K"), this);
    m_btnOK->setObjectName(QStringLiteral("btnOK"));
    // Enter belongs to the answer box (a new line, or dropped by the filter), never to a button.
    m_btnCancel->setAutoDefault(false);
    m_btnOK->setAutoDefault(false);
    connect(m_btnOK, &QPushButton::clicked, this, [this] { btnOK_Click(); });
    connect(m_btnCancel, &QPushButton::clicked, this, [this] { btnCancel_Click(); });

    auto* buttons = new QHBoxLayout;
    buttons->addStretch();
    buttons->addWidget(m_btnCancel);
    buttons->addWidget(m_btnOK);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 8);
    layout->addWidget(banner);
    auto* body = new QVBoxLayout;
    body->setContentsMargins(8, 0, 8, 0);
    body->addWidget(m_lblMessage);
    body->addWidget(m_txtAnswer, 1);
    body->addLayout(buttons);
    layout->addLayout(body, 1);
    resize(460, 300);
    setProperty(kTag, QStringLiteral("0"));
}

void frmQuestion::setQuestion(const QuestionRequest& request)
{
    m_lblMessage->setText(request.message);
    m_bannerIcon->setProperty(kTag, request.bannerTitle);
    m_bannerTitle->setText(request.bannerTitle);
    m_txtAnswer->setPlainText(request.defaultAnswer);
    m_txtAnswer->setProperty(kTag, request.keyFilter ? QStringLiteral("True") : QStringLiteral("False"));
    // Kept as decimal text and parsed again at each click on OK; 0 means no limit.
    setProperty(kTag, QString::number(request.lengthLimit));
}

void frmQuestion::ask(const QuestionRequest& request)
{
    // The cast gives null when the owner is not a widget, and the box then opens without a parent.
    // The box is destroyed on return, so the answer has to be in the shared state by then.
    frmQuestion box(qobject_cast<QWidget*>(request.owner));
    box.setQuestion(request);
    // What the load did: centre, then topmost.
    subCentreForm(&box);
    // Undone in done(), which both buttons reach.
    subFormOnTop(&box);
    box.exec();
}

void frmQuestion::btnOK_Click()
{
    // toInt() gives 0 for text that is not a number, which the test below treats as no limit.
    const int limit = property(kTag).toString().trimmed().toInt();
    // The size is counted in UTF-16 units, with a line break as one. With a limit of 10, an answer
    // of 9 passes and one of 10 is refused.
    const QString answer = m_txtAnswer->toPlainText();
    if (limit > 0 && answer.size() >= limit)
        return;  // refused without a word; the operator shortens the answer or cancels
    winHelpersState().gstrQuestionAnswer = answer;
    // Raised before the dialog ends, so that closeEvent() lets through a close event that arrives
    // from here on.
    m_closingByButton = true;
    accept();
}

void frmQuestion::btnCancel_Click()
{
    winHelpersState().gstrQuestionAnswer = QString::fromLatin1(kQuestionCancelled);
    m_closingByButton = true;
    // The base class is named on purpose: the override in this class does nothing, so a plain
    // reject() would leave the box open.
    QDialog::reject();
}

void frmQuestion::reject()
{
    // No close box and no Escape: only the buttons end the question.
}

void frmQuestion::done(int result)
{
    // accept() and QDialog::reject() both end in this virtual method, so releasing the topmost
    // state here covers OK and Cancel alike.
    QDialog::done(result);
    subFormNotOnTop(this);
}

void frmQuestion::closeEvent(QCloseEvent* event)
{
    if (!m_closingByButton)
        event->ignore();
    else
        QDialog::closeEvent(event);
}

// The answer box takes the focus whenever the box comes (back) to the screen. Not on every
// repaint: taking the focus from a button between press and release would swallow the click.
void frmQuestion::showEvent(QShowEvent* event)
{
    QDialog::showEvent(event);
    m_txtAnswer->setFocus();
}

void frmQuestion::changeEvent(QEvent* event)
{
    QDialog::changeEvent(event);
    // ActivationChange arrives when the window gains activation and when it loses it; the focus is
    // set just for the gain.
    if (event->type() == QEvent::ActivationChange && isActiveWindow())
        m_txtAnswer->setFocus();
}

bool frmQuestion::eventFilter(QObject* watched, QEvent* event)
{
    if (watched == m_txtAnswer && event->type() == QEvent::KeyPress
        && m_txtAnswer->property(kTag).toString() == QLatin1String("True")) {
        const int code = typedCode(static_cast<QKeyEvent*>(event));
        // -1 stands for a key that types nothing, and codes above 0x7fff do not fit the signed
        // 16-bit argument. Both go on to the box unfiltered.
        if (code >= 0 && code <= 0x7fff) {
            qint16 key = static_cast<qint16>(code);
            fnFilterKeyAscii(key);
            if (key == 0 && code != 0)
                return true;  // dropped
        }
    }
    return QDialog::eventFilter(watched, event);
}

}  // namespace tavro
