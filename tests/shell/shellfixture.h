#pragma once
// The shell's state reset around each test, with the status lines captured and the checks
// recorded instead of run.

#include "datalayer/localconfig.h"
#include "datalayer/winhelpers.h"
#include "shell/checkservices.h"
#include "shell/configcheck.h"
#include "shell/runstate.h"
#include "store/generalsettings.h"
#include "store/mailclient.h"
#include "store/statuslog.h"
#include "support/store/statuslines.h"
#include "support/testsupport.h"

#include <QMap>
#include <QStringList>

namespace tavro::test {

class ShellTest : public tavro::test::ProcessStateTest {
protected:
    void SetUp() override
    {
        ProcessStateTest::SetUp();
        platform::setLogSink({});
        localConfig().gstrCentralPath = dir.path();
        statusLog().gstrEarlyLogFolder = dir.file(QStringLiteral("early"));
        captureStatusLines(lines);
        ShellRoutines s;
        s.subCheckMailBox = [this](const QString& type) { return record(QStringLiteral("mailbox:") + type); };
        s.subCheckMailBoxByMailType = [this](const QString& type) { return record(QStringLiteral("bytype:") + type); };
        s.subProcessQVXFolder = [this] { return record(QStringLiteral("qvx")); };
        s.PerformTavroTask = [this] { return record(QStringLiteral("task")); };
        s.CheckChasing = [this] { return record(QStringLiteral("chase")); };
        // The arguments go into the recorded text, so a call with A, 1 and 2 leaves
        // "update:A,1,2"; the answer is always kDone.
        s.fnUpdateID = [this](const QString& kind, const QString& from, const QString& to) {
            record(QStringLiteral("update:%1,%2,%3").arg(kind, from, to));
            return BrokerAnswer{corvix::kDone};
        };
        s.subSaveUpdateResult = [this](BrokerAnswer result) {
            return record(QStringLiteral("save:") + QString::number(result.code));
        };
        s.subRunSpooler = [this](bool all) {
            return record(all ? QStringLiteral("spool:all") : QStringLiteral("spool:open"));
        };
        // The first argument is dropped: deletes of two different tasks both leave "delete:one".
        s.DeleteTask = [this](const QString&, bool all) {
            record(all ? QStringLiteral("delete:all") : QStringLiteral("delete:one"));
            return Outcome<void>{};
        };
        setCheckServices(s);
        passingConfiguration();
    }
    void TearDown() override
    {
        // The sink is cleared after the base teardown, so one set by a test does not reach the
        // next.
        ProcessStateTest::TearDown();
        platform::setLogSink({});
    }

    // Settings and sources with which the configuration check passes without a warning.
    void passingConfiguration()
    {
        GeneralSettingsValues& g = generalSettings();
        g.gstrDefaultProject = QStringLiteral("P1");
        g.gstrXnSubIDField = QStringLiteral("USER1");
        g.gstrTavroSubTable = QStringLiteral("SUBDETAILS");
        g.gblnRegisterInNimbra = true;
        g.gblnSendWebsiteReceipts = true;
        g.gblnSendWebSiteResults = true;
        g.gstrConfirmWebsiteEmail = QStringLiteral("web@example.org");
        g.gstrConfirmWebsiteName = QStringLiteral("Web");
        g.gstrSubFrom = QStringLiteral("FROM");
        dir.write(QStringLiteral("templates/t.html"), "x");
        ConfigCheckSources sources;
        // An unknown project returns false and leaves path as the caller passed it.
        sources.GetProjectInfo = [this](const QString& project, QString& path) {
            if (!projects.contains(project))
                return false;
            path = projects.value(project);
            return true;
        };
        // A kind with no entry in the map yields an empty file name.
        sources.templateFile = [this](TemplateKind kind) { return templateFiles.value(int(kind)); };
        sources.subCreateSupportEmail = [this](const QString& name, QString& address, const QString& body) {
            record(QStringLiteral("support:") + name + QLatin1Char('|') + address + QLatin1Char('|') + body);
        };
        sources.supportAddress = [] { return QStringLiteral("support@example.org"); };
        // Matches the gstrXnSubIDField set above, ignoring case and outer blanks: " user1 " is
        // found, "USER2" is not. The answer is never nullopt.
        sources.registerHasField = [](const QString& field) -> std::optional<bool> {
            return field.trimmed().compare(QLatin1String("USER1"), Qt::CaseInsensitive) == 0;
        };
        setConfigSources(sources);
        projects = {{QStringLiteral("P1"), QStringLiteral("/projects/p1/")}};
        // Keys 0 to 4 share the one template file written above; a test can replace or remove a
        // single key.
        for (int k = 0; k < 5; ++k)
            templateFiles[k] = dir.file(QStringLiteral("templates/t.html"));
    }

public:
    // Returns true so that the lambdas passing it on report success.
    bool record(const QString& call)
    {
        calls << call;
        return true;
    }

    TempDir dir;
    QStringList lines;
    QStringList calls;
    QMap<QString, QString> projects;
    QMap<int, QString> templateFiles;
};

}  // namespace tavro::test
