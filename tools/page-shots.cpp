// Pictures of the operator pages: loads an installation (as tavro-make-sample lays it out) the way
// the main window's load does, as after a passed manager login, opens every page of the tree,
// every editor window and the spooler wait's window, and saves one PNG of each into the output
// folder. Run it with a display, e.g. `xvfb-run -a tavro-page-shots INSTALLATION OUT`.

#include "pages/frmeditors.h"
#include "pages/frmspooler.h"
#include "pages/pageframe.h"
#include "pages/removaltool.h"
#include "pages/reportspage.h"
#include "pages/settingspages.h"
#include "pages/windowhelpers.h"
#include "platform/program.h"
#include "shell/entry.h"
#include "shell/frmservices.h"
#include "shell/runstate.h"
#include "store/generalsettings.h"
#include "store/mailaccounts.h"
#include "store/statuslog.h"

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QTableWidget>
#include <QTextStream>
#include <QTimer>

#include <functional>

namespace {

using namespace tavro;

QTextStream& err()
{
    static QTextStream stream(stderr);
    return stream;
}

// The installation's tavro.env: KEY='value' lines as a shell would read them.
[[nodiscard]] bool loadEnvironment(const QString& installation)
{
    QFile file(QDir(installation).filePath(QStringLiteral("tavro.env")));
    if (!file.open(QIODevice::ReadOnly)) {
        err() << "No tavro.env in " << installation << Qt::endl;
        return false;
    }
    for (const QString& line : QString::fromUtf8(file.readAll()).split(QLatin1Char('\n'), Qt::SkipEmptyParts)) {
        const qsizetype eq = line.indexOf(QLatin1Char('='));
        if (eq <= 0)
            continue;
        QString value = line.mid(eq + 1);
        if (value.startsWith(QLatin1Char('\'')) && value.endsWith(QLatin1Char('\'')) && value.size() >= 2)
            value = value.mid(1, value.size() - 2).replace(QStringLiteral("'\\''"), QStringLiteral("'"));
        qputenv(line.left(eq).toLocal8Bit().constData(), value.toLocal8Bit());
    }
    return true;
}

[[nodiscard]] bool save(QWidget* window, const QString& out, const QString& name)
{
    QApplication::processEvents();
    const QString path = QDir(out).filePath(name + QStringLiteral(".png"));
    if (!window->grab().save(path)) {
        err() << "Could not write " << path << Qt::endl;
        return false;
    }
    QTextStream(stdout) << path << Qt::endl;
    return true;
}

}  // namespace

int main(int argc, char** argv)
{
    if (argc != 3) {
        err() << "usage: tavro-page-shots INSTALLATION OUT" << Qt::endl;
        return 2;
    }
    const QString installation = QString::fromLocal8Bit(argv[1]);
    const QString out = QString::fromLocal8Bit(argv[2]);
    if (!loadEnvironment(installation) || !QDir().mkpath(out))
        return 1;

    QApplication app(argc, argv);
    installStatusLogSink();
    subInstallShellServices();
    installWindowServices();
    // Boxes are answered with their defaults and logged: nobody sits at this display.
    platform::setInteractiveRun(false);

    RunStateValues& rs = runState();
    // A START word nobody dispatches: the load skips the login and runs no check.
    rs.gstrStartWord = QStringLiteral("PAGESHOTS");
    frmServices window;
    window.resize(1180, 760);
    window.load();
    rs.gblnManagerLogin = true;  // as after a passed login
    window.show();

    bool ok = save(&window, out, QStringLiteral("00-start"));
    int n = 1;
    for (const PageNode& node : pageNodes()) {
        if (!node.title)
            continue;
        if (!window.frame()->clickNode(QLatin1String(node.key))) {
            err() << "No page node " << node.key << Qt::endl;  // a shot now would show the page before
            ok = false;
            continue;
        }
        ok = save(&window, out, QStringLiteral("%1-%2").arg(n++, 2, 10, QLatin1Char('0')).arg(QLatin1String(node.key)))
             && ok;
    }
    // The editor windows, as the settings grid opens them.
    SettingsPages& pages = window.frame()->settingsPart();
    frmEmailPassword* password = pages.passwordDialog();
    password->txtUserName()->setText(mailAccounts().gudtSubmissionsMailPage.EmailAddress);
    password->txtPassword()->setText(QStringLiteral("password"));
    password->show();
    ok = save(password, out, QStringLiteral("%1-frmEmailPassword").arg(n++, 2, 10, QLatin1Char('0'))) && ok;
    password->txtPassword()->clear();
    password->hide();
    frmTxtEditor* editor = pages.textEditor();
    QString receipt = generalSettings().gstrReceiptText;
    editor->txtEdit()->setPlainText(receipt.replace(QStringLiteral("\r\n"), QStringLiteral("\n")));
    editor->show();
    ok = save(editor, out, QStringLiteral("%1-frmTxtEditor").arg(n++, 2, 10, QLatin1Char('0'))) && ok;
    editor->hide();
    // The reports page with every submission listed and the newest picked, and the removal tool.
    if (!window.frame()->clickNode(QStringLiteral("SUBMISSIONREPORT"))) {
        err() << "No page node SUBMISSIONREPORT" << Qt::endl;
        ok = false;
    }
    ReportsPage& reports = window.frame()->reportsPart();
    reports.subShowSubmissionReport(0, QString());
    QString picked = QStringLiteral("S1");
    if (reports.gridSubResults()->rowCount() > 0) {
        reports.gridSubResults()->setCurrentCell(0, 0);
        reports.gridSubResults_Click();
        picked = reports.strSelectedSubID;
    }
    ok = save(&window, out, QStringLiteral("%1-SUBMISSIONREPORT-picked").arg(n++, 2, 10, QLatin1Char('0'))) && ok;
    frmSubDelete removal(QStringLiteral("DELETE"), picked, &window);
    removal.show();
    ok = save(&removal, out, QStringLiteral("%1-frmSubDelete").arg(n++, 2, 10, QLatin1Char('0'))) && ok;
    removal.hide();
    // The spooler wait's window, as a run with queued mail shows it.
    frmSpooler spooler([](SpoolerWaitState&) { return true; });
    spooler.show();
    ok = save(&spooler, out, QStringLiteral("%1-frmSpooler").arg(n++, 2, 10, QLatin1Char('0'))) && ok;
    spooler.hide();
    window.close();
    removeWindowServices();
    subShutdown();
    return ok ? 0 : 1;
}
