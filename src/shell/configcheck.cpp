/*
 * Checks the settings and template files that the check commands depend on and collects the
 * problems as warnings instead of stopping at the first. fnConfigCheck reads the general settings
 * directly, but reaches the register, the template records and the support mail through the shared
 * configSources(), whose members can be replaced one by one. Each problem passes through
 * subAddConfigWarning, so the log and the caller's report receive the same text. Some warnings
 * make the check fail and others only inform; report mode then sends the support mail whatever the
 * result.
 */
#include "shell/configcheck.h"

#include "datalayer/connections.h"
#include "datalayer/filehelpers.h"
#include "datalayer/installsettings.h"
#include "platform/clock.h"
#include "register/projects.h"
#include "shell/supportmail.h"
#include "store/generalsettings.h"
#include "store/statuslog.h"
#include "store/templates.h"
#include "submission/registerdocument.h"

#include <algorithm>

namespace tavro {

namespace {

// The register, the templates and the support mail as the configuration check reads them.
ConfigCheckSources realSources()
{
    ConfigCheckSources s;
    s.GetProjectInfo = [](const QString& project, QString& path) {
        // A register that can't be read fails the check too, after its own warning.
        const Outcome<std::optional<ProjectInfo>> info = tavro::GetProjectInfo(project);
        // The outcome must be tested before the optional inside it, as a failed read has no value
        // to look into. An unreadable register and an unknown project both answer false, and path
        // is written only on success.
        if (!info || !info->has_value())
            return false;
        path = (*info)->path;
        return true;
    };
    s.templateFile = [](TemplateKind kind) {
        const FixedTemplates& t = templates();
        // The switch has a case for each of the five kinds, so the pointer is set before it is
        // dereferenced below. A new TemplateKind needs a case here as well as a row in the
        // template list of fnConfigCheck.
        const TemplateRecord* record = nullptr;
        switch (kind) {
        case TemplateKind::Sub:
            record = &t.gudtSubTemplate;
            break;
        case TemplateKind::SubRec:
            record = &t.gudtSubRecTemplate;
            break;
        case TemplateKind::Track:
            record = &t.gudtTrackTemplate;
            break;
        case TemplateKind::Approve:
            record = &t.gudtApproveTemplate;
            break;
        case TemplateKind::Reject:
            record = &t.gudtRejectTemplate;
            break;
        }
        return fnTemplateFile(*record);
    };
    s.subCreateSupportEmail = [](const QString& name, QString& address, const QString& body) {
        subCreateSupportEmail(name, address, body);
    };
    s.supportAddress = [] { return loadInstallSettings().supportAddress; };
    // The answer has three states. fnConfigCheck warns only on a definite false, so a register
    // that can't be read gives no warning about the field.
    s.registerHasField = [](const QString& field) -> std::optional<bool> {
        DbTableAccess documents(QStringLiteral("HALDB"), QStringLiteral("NEWMAIN"));
        if (!documents.ok())
            return std::nullopt;
        const QList<platform::ColumnInfo> columns = documents.connection().columns(documents.table());
        // An empty column list counts as a table that could not be read, not as proof that the
        // field is missing.
        if (columns.isEmpty())
            return std::nullopt;
        // Blanks around the setting and letter case are ignored, so " subref " matches a column
        // SUBREF.
        return std::any_of(columns.cbegin(), columns.cend(), [&](const platform::ColumnInfo& c) {
            return c.name.compare(field.trimmed(), Qt::CaseInsensitive) == 0;
        });
    };
    return s;
}

}  // namespace

ConfigCheckSources& configSources()
{
    // Built on first use and then shared: setConfigSources and resetConfigSources change this same
    // object, so a reference taken earlier sees the new routines.
    static ConfigCheckSources sources = realSources();
    return sources;
}

void setConfigSources(const ConfigCheckSources& sources)
{
    ConfigCheckSources& s = configSources();
    if (sources.GetProjectInfo)
        s.GetProjectInfo = sources.GetProjectInfo;
    if (sources.templateFile)
        s.templateFile = sources.templateFile;
    if (sources.subCreateSupportEmail)
        s.subCreateSupportEmail = sources.subCreateSupportEmail;
    if (sources.supportAddress)
        s.supportAddress = sources.supportAddress;
    if (sources.registerHasField)
        s.registerHasField = sources.registerHasField;
}

void resetConfigSources() { configSources() = realSources(); }

void subAddConfigWarning(QString& report, const QString& warning)
{
    subLogStatus(warning);
    report += QStringLiteral("\r\n") + warning;
}

[[nodiscard]] bool fnConfigCheck(bool checkMode, QString& report)
{
    subLogStatus(QStringLiteral("Starting Config Check"));
    const GeneralSettingsValues& g = generalSettings();
    const ConfigCheckSources& sources = configSources();
    bool passed = true;
    // A warning can only turn passed from true to false, so a later harmless one never hides an
    // earlier failure. With fails false the text still reaches the log and the report, but does
    // not block the command.
    auto warn = [&](const QString& text, bool fails) {
        subAddConfigWarning(report, QLatin1String(kConfigWarningPrefix) + text);
        if (fails)
            passed = false;
    };

    if (g.gstrDefaultProject.isEmpty()) {
        warn(QStringLiteral(" Default Project is not set"), true);
    } else {
        QString projectPath;
        const bool found = sources.GetProjectInfo(g.gstrDefaultProject, projectPath);
        if (!found) {
            warn(QStringLiteral(" Project does not exist"), true);
            // Cleared so that nothing the lookup left behind is tested as a folder. A project that
            // isn't found therefore gives two lines, "Project does not exist" and then "path is
            // not configured".
            projectPath.clear();
        }
        if (projectPath.isEmpty())
            warn(g.gstrDefaultProject + QStringLiteral(" path is not configured"), true);
        else if (auto absolute = fnRefuseRelativeProjectFolder(g.gstrDefaultProject, projectPath); !absolute)
            warn(QLatin1Char(' ') + absolute.error(), true);
    }
    if (g.gstrXnSubIDField.isEmpty())
        warn(QStringLiteral("The Nimbra Sub ID field is blank"), true);
    if (g.gstrTavroSubTable.isEmpty())
        warn(QStringLiteral("The Subtable setting is blank"), true);
    if (!g.gblnRegisterInNimbra)
        warn(QStringLiteral("Register into Nimbra should be set to enabled"), true);
    // This warning and the next three concern the website mails and don't fail the check; the
    // blank submission sender after them does.
    if (!g.gblnSendWebsiteReceipts)
        warn(QStringLiteral("Sending web receipts is disabled"), false);
    if (!g.gblnSendWebSiteResults)
        warn(QStringLiteral("Sending web results is disabled"), false);
    if (g.gstrConfirmWebsiteEmail.isEmpty())
        warn(QStringLiteral("Website email address is not set (General settings)"), false);
    if (g.gstrConfirmWebsiteName.isEmpty())
        warn(QStringLiteral("Website name is not set (General settings)"), false);
    if (g.gstrSubFrom.isEmpty())
        warn(QStringLiteral("The submission from definition is blank"), true);
    // Every registration looks its submission up by the field: one the register lacks fails them all.
    if (!g.gstrXnSubIDField.trimmed().isEmpty() && sources.registerHasField
        && sources.registerHasField(g.gstrXnSubIDField) == std::optional<bool>(false))
        warn(QStringLiteral("The Nimbra Sub ID field %1 is not a field of the register's documents")
                 .arg(g.gstrXnSubIDField.trimmed()),
             true);

    // Each kind is kept beside its warning text so that one loop can test them all. Inside this
    // function the array's name hides the templates() function, which only realSources() calls.
    const struct {
        TemplateKind kind;
        const char* text;
    } templates[] = {
        {TemplateKind::Sub, "The submission template is missing"},
        {TemplateKind::SubRec, "The receipt template is missing"},
        {TemplateKind::Track, "The tracking template is missing"},
        {TemplateKind::Approve, "The Approval template is missing"},
        {TemplateKind::Reject, "The Reject template is missing"},
    };
    for (const auto& t : templates) {
        const QString file = sources.templateFile(t.kind);
        QString message;
        // The empty name is tested first, so fnFileExists is never asked about it. A blank
        // tracking file gives "The tracking template is missing: no file name is set"; a name with
        // no file behind it is shown after the colon instead.
        if (file.isEmpty() || !fnFileExists(file, message))
            warn(QLatin1String(t.text)
                     + (file.isEmpty() ? QStringLiteral(": no file name is set") : QStringLiteral(": ") + file),
                 true);
    }

    // The gate runs in check mode, so a failing START run or menu check does not send a support
    // mail each time.
    if (!checkMode) {
        // A named variable is needed because the mail routine takes the address by non-const
        // reference. The same text serves as the recipient's name.
        QString address = sources.supportAddress();
        const QString body = QStringLiteral("Tavro Server Check Configuration for ") + g.gstrOrganisationName
                             + QStringLiteral(" - ")
                             + platform::Clock::now().toString(QStringLiteral("dd-MM-yyyy hh:mm:ss"));
        sources.subCreateSupportEmail(address, address, body);
    }
    subLogStatus(QStringLiteral("Completed Config Check"));
    return passed;
}

}  // namespace tavro
