/*
 * Turns the general settings held in memory into a quoted text report and writes it to disk.
 * fnGenSetReportLines reads generalSettings() directly, so the settings must be loaded first, or
 * the report shows whatever the record holds by then. Choosing the folder and writing are separate
 * steps: fnGenSetReportFolder names a folder without creating it, and subWriteGenSetReport
 * prepares the folder of the path it is given before it writes.
 */
#include "shell/genset.h"

#include "datalayer/filehelpers.h"
#include "datalayer/localconfig.h"
#include "platform/paths.h"
#include "platform/version.h"
#include "store/generalsettings.h"

#include <QDir>
#include <QFileInfo>
#include <QStandardPaths>

namespace tavro {

QString fnAppVersion() { return platform::versionText(); }

// The list order is the line order of the report. Each label carries its own equals sign, so a
// flag that is set reads Send Receipts=True between its double quotes, and an empty text still
// gives a line, with nothing after the sign.
QStringList fnGenSetReportLines(const QString& cdoVersion)
{
    const GeneralSettingsValues& g = generalSettings();
    auto flag = [](bool value) { return value ? QStringLiteral("True") : QStringLiteral("False"); };
    const QList<QPair<const char*, QString>> values = {
        {"Log for=", g.gstrOrganisationName},
        {"App Version=", fnAppVersion()},
        {"Approve Text=", g.gstrApproveText},
        {"Attach File Has Desc=", flag(g.gblnAttachFileHasDesc)},
        {"Attach File Name=", g.gstrAttachFileName},
        {"Auto Temp Delete=", flag(g.gblnAutoTempDelete)},
        {"Bad Emails To=", g.gstrBadEmailsTo},
        {"Confirm Website Email=", g.gstrConfirmWebsiteEmail},
        {"Confirm Website Name=", g.gstrConfirmWebsiteName},
        {"Default Project=", g.gstrDefaultProject},
        {"XN Sub ID Field=", g.gstrXnSubIDField},
        {"Sub Table=", g.gstrTavroSubTable},
        {"Truncate file names=", flag(g.gblnFileNamesTruncated)},
        {"Forward Receipts to=", g.gstrForwardReceiptsTo},
        {"Overdue Text=", g.gstrOverdueText},
        {"Payment Email=", g.gstrPaymentEmail},
        {"Prompt Enabled=", flag(g.gblnPromptEnabled)},
        {"Prompt Text=", g.gstrPromptText},
        {"Receipt Text=", g.gstrReceiptText},
        {"Register in XN=", flag(g.gblnRegisterInNimbra)},
        {"Reject Text=", g.gstrRejectText},
        {"Report Errors To=", g.gstrReportErrorsTo},
        {"Send Receipts=", flag(g.gblnSendReceipts)},
        {"Send Results=", flag(g.gblnSendResults)},
        {"Send Website Receipts=", flag(g.gblnSendWebsiteReceipts)},
        {"Send Website Results=", flag(g.gblnSendWebSiteResults)},
        {"Xn BOS ID Field=", g.gstrXnBcIDField},
        {"Notify emails to=", g.gstrNotify},
        {"Submission file has desc line=", flag(g.gblnSubFileHasDesc)},
        {"Sub from definition=", g.gstrSubFrom},
        {"Sub from email def=", g.gstrSubFromEmail},
        {"Submission file=", g.gstrSubmissionFile},
        {"Subs Root Path=", g.gstrSubsRootDir},
        {"Temp Path=", g.gstrTempDir},
        {"Track Text=", g.gstrTrackText},
        {"CDO Version=", cdoVersion},
    };
    QStringList lines;
    for (const auto& [label, value] : values)
        lines << QLatin1Char('"') + QLatin1String(label) + value + QLatin1Char('"');
    return lines;
}

// A blank path, a path that is not a folder and a folder without write permission all fall through
// to the user's data folder.
QString fnGenSetReportFolder()
{
    const QString user = localConfig().gstrUserPath.trimmed();
    if (!user.isEmpty()) {
        const QFileInfo info(user);
        if (info.isDir() && info.isWritable())
            return QDir::cleanPath(user);
    }
    const QString data = QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation);
    return data + QStringLiteral("/tavro");
}

Outcome<void> subWriteGenSetReport(const QString& path, const QString& cdoVersion)
{
    // The folder must be there before the write; when it can't be made, its failure goes back to
    // the caller and the file is not touched.
    if (auto folder = platform::makePrivatePath(QFileInfo(path).absolutePath()); !folder)
        return folder.failure();
    // join puts CR LF only between the lines, so the last one gets its own here: 36 lines make 36
    // line ends.
    const QString text = fnGenSetReportLines(cdoVersion).join(QStringLiteral("\r\n")) + QStringLiteral("\r\n");
    return fnWriteFileWhole(path, text.toUtf8());
}

}  // namespace tavro
