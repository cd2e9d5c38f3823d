#pragma once
// The question box: one free-text answer under a banner title, with an optional length limit
// and an optional filter on typed characters. It has no caption and no close box; only its
// two buttons close it. OK leaves the answer in gstrQuestionAnswer, Cancel leaves "{-1}".

#include "datalayer/winhelpers.h"

#include <QDialog>

class QLabel;
class QPlainTextEdit;
class QPushButton;

namespace tavro {

class frmQuestion final : public QDialog {
    Q_OBJECT
public:
    explicit frmQuestion(QWidget* owner = nullptr);

    // Fills a new box from the request (as fnAskQuestion does), shows it modally over the
    // owner and returns when it has closed.
    static void ask(const QuestionRequest& request);

    // Fills the box: question, banner title (kept as the banner icon's tag), default answer,
    // key-filter flag (the answer box's tag, "True"/"False"), length limit (the box's tag).
    void setQuestion(const QuestionRequest& request);

    void btnOK_Click();
    void btnCancel_Click();

    QLabel* lblMessage() const { return m_lblMessage; }
    QLabel* BannerIcon() const { return m_bannerIcon; }
    QLabel* bannerTitle() const { return m_bannerTitle; }
    QPlainTextEdit* txtAnswer() const { return m_txtAnswer; }
    QPushButton* btnOK() const { return m_btnOK; }
    QPushButton* btnCancel() const { return m_btnCancel; }

public Q_SLOTS:
    void reject() override;  // Escape and the window manager cannot close the box
    void done(int result) override;

protected:
    [[nodiscard]] bool eventFilter(QObject* watched, QEvent* event) override;
    void showEvent(QShowEvent* event) override;
    void changeEvent(QEvent* event) override;
    void closeEvent(QCloseEvent* event) override;

private:
    QLabel* m_bannerIcon = nullptr;
    QLabel* m_bannerTitle = nullptr;
    QLabel* m_lblMessage = nullptr;
    QPlainTextEdit* m_txtAnswer = nullptr;
    QPushButton* m_btnCancel = nullptr;
    QPushButton* m_btnOK = nullptr;
    bool m_closingByButton = false;
};

}  // namespace tavro
