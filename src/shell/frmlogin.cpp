/*
 * Shows the login dialog and leaves its answer in fields and shared state instead of a dialog
 * result code. The caller sets LoginPassword, runs the dialog modally and reads LoginSucceeded
 * once it hides. OK checks the password and, on a match, writes the data set and user names to the
 * shared state; a failure starts a wait that a timer ends. Cancel and a choice from the data set
 * list both hide it with LoginSucceeded false, so gblnDataSetChanged is what marks the second
 * case.
 */
#include "shell/frmlogin.h"

#include "datalayer/datasets.h"
#include "datalayer/localconfig.h"
#include "datalayer/users.h"
#include "pages/windowhelpers.h"
#include "platform/notifier.h"
#include "shell/loginflow.h"
#include "shell/runstate.h"

#include <QComboBox>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTimer>

namespace tavro {

frmLogin::frmLogin(QWidget* parent)
    : QDialog(parent, Qt::Dialog | Qt::MSWindowsFixedSizeDialogHint | Qt::WindowTitleHint | Qt::CustomizeWindowHint)
{
    setObjectName(QStringLiteral("frmLogin"));
    setWindowTitle(QStringLiteral("Tavro Security Clearence"));
    setModal(true);

    m_label1 = new QLabel(QStringLiteral("Data Set"), this);
    m_label1->setObjectName(QStringLiteral("Label1"));
    m_lstDataset = new QComboBox(this);
    m_lstDataset->setObjectName(QStringLiteral("lstDataset"));
    m_lstDataset->setEditable(true);
    m_lstDataset->setInsertPolicy(QComboBox::NoInsert);
    auto* userLabel = new QLabel(QStringLiteral("&User Name:"), this);
    userLabel->setObjectName(QStringLiteral("lblLabels0"));
    m_txtUserName = new QLineEdit(QLatin1String(kLoginUser), this);
    m_txtUserName->setObjectName(QStringLiteral("txtUserName"));
    m_txtUserName->setEnabled(false);
    userLabel->setBuddy(m_txtUserName);
    auto* passwordLabel = new QLabel(QStringLiteral("&Password:"), this);
    passwordLabel->setObjectName(QStringLiteral("lblLabels1"));
    m_txtPassword = new QLineEdit(this);
    m_txtPassword->setObjectName(QStringLiteral("txtPassword"));
    m_txtPassword->setEchoMode(QLineEdit::Password);
    passwordLabel->setBuddy(m_txtPassword);
    m_cmdOK = new QPushButton(QStringLiteral("OK"), this);
    m_cmdOK->setObjectName(QStringLiteral("cmdOK"));
    m_cmdOK->setDefault(true);
    m_cmdCancel = new QPushButton(QStringLiteral("Cancel"), this);
    m_cmdCancel->setObjectName(QStringLiteral("cmdCancel"));

    auto* grid = new QGridLayout(this);
    grid->addWidget(m_label1, 0, 0);
    grid->addWidget(m_lstDataset, 0, 1);
    grid->addWidget(userLabel, 1, 0);
    grid->addWidget(m_txtUserName, 1, 1);
    grid->addWidget(passwordLabel, 2, 0);
    grid->addWidget(m_txtPassword, 2, 1);
    auto* buttons = new QHBoxLayout;
    buttons->addStretch();
    buttons->addWidget(m_cmdOK);
    buttons->addWidget(m_cmdCancel);
    grid->addLayout(buttons, 3, 0, 1, 2);
    grid->setSizeConstraint(QLayout::SetFixedSize);

    connect(m_cmdOK, &QPushButton::clicked, this, &frmLogin::cmdOK_Click);
    connect(m_cmdCancel, &QPushButton::clicked, this, &frmLogin::cmdCancel_Click);
    // The activated signal comes only from a choice by the user, so filling the list and setting
    // its text in Form_Load() do not start a data set switch.
    connect(m_lstDataset, &QComboBox::activated, this, [this](int) { lstDataset_Click(); });
}

void frmLogin::showEvent(QShowEvent* event)
{
    // The list is filled on the first show only; when the caller shows the same dialog again, its
    // entries and text are as they were left.
    if (!m_loaded) {
        m_loaded = true;
        Form_Load();
    }
    QDialog::showEvent(event);
    subCentreForm(this);
    m_txtPassword->setFocus();
}

void frmLogin::Form_Load()
{
    QStringList names;
    subLoadDataSets(names);
    m_lstDataset->addItems(names);
    const QString current = runState().gstrDataSetName;
    if (!current.isEmpty()) {
        m_lstDataset->setEditText(current);
    } else {
        // With no data set named in this run yet, the name is looked up from the configured paths
        // and database kind.
        const LocalConfigValues& lc = localConfig();
        m_lstDataset->setEditText(fnFindDataSetName(lc.gstrCentralPath, lc.gstrDataPath, lc.gstrDbKind));
    }
}

void frmLogin::cmdOK_Click()
{
    // This method is public, so a call that does not come from the button is held to the wait as
    // well.
    if (!m_cmdOK->isEnabled())
        return;
    if (!fnPasswordMatches(m_txtPassword->text(), LoginPassword)) {
        // Nothing here sets the count back, so it goes on through a Cancel or a data set change
        // for as long as the dialog object lives.
        ++m_failures;
        subLogLoginFailure(QLatin1String(kLoginUser), m_failures);
        platform::msgBox(QStringLiteral("Invalid Password, try again!"), platform::MsgButtons::Ok,
                         platform::MsgIcon::None, QStringLiteral("Login"));
        m_txtPassword->setFocus();
        m_txtPassword->selectAll();
        m_retryDelayMs = fnLoginDelayMs(m_failures);
        m_cmdOK->setEnabled(false);
        // The timer starts after the box call has returned. Passing this as its context drops the
        // call if the dialog is destroyed first.
        QTimer::singleShot(m_retryDelayMs, this, &frmLogin::enableRetry);
        return;
    }
    LoginSucceeded = true;
    runState().gstrDataSetName = m_lstDataset->currentText();
    currentUser().gstrUserName = m_txtUserName->text();
    // Hiding a modal dialog ends its exec(), so the results have to be stored before this line.
    hide();
}

void frmLogin::enableRetry() { m_cmdOK->setEnabled(true); }

void frmLogin::cmdCancel_Click()
{
    LoginSucceeded = false;
    hide();
}

void frmLogin::reject() { cmdCancel_Click(); }

void frmLogin::lstDataset_Click()
{
    const QString name = m_lstDataset->currentText();
    if (name.isEmpty())
        return;
    // A failed switch has shown its own box and left the files as they were; the load starts
    // again all the same and shows this dialog again, where another data set can be chosen.
    [[maybe_unused]] const bool switched = fnSwitchDataSetForLogin(name);
    RunStateValues& rs = runState();
    rs.gblnDataSetChanged = true;
    rs.gstrDataSetName = name;
    LoginSucceeded = false;
    hide();
}

}  // namespace tavro
