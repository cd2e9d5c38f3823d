/*
 * Takes a package out of the inbound scan once it can't be handled, and words the mail that
 * reports it. The reason in the package's outcome is passed to the move and repeated in the log
 * and the mail. Moving comes first, since the log lines are saved beside the file where it landed;
 * the mail is built last, when it is known whether there is an attachment. It is only queued in
 * the scan here. The two functions on unpacking failures let the caller choose between failing a
 * package and leaving it for later.
 */
#include "intake/inboundfailure.h"

#include "datalayer/filehelpers.h"
#include "datalayer/installsettings.h"
#include "intake/inboundfolder.h"
#include "intake/packageref.h"
#include "platform/settingsfile.h"
#include "store/generalsettings.h"

#include <QFileInfo>
#include <QStringList>

#include <optional>

namespace tavro {

namespace intake {

namespace {

// Any kind but the three further-document ones is reported as a new application, whose mail quotes
// the package reference and not a submission number.
PackageProblem problemOf(const Package& package)
{
    switch (package.kind) {
    case Package::Kind::Additional:
        return PackageProblem::AdditionalDocument;
    case Package::Kind::Revised:
        return PackageProblem::RevisedDocument;
    case Package::Kind::Replacement:
        return PackageProblem::ReplacementDocument;
    default:
        return PackageProblem::NewApplication;
    }
}

}  // namespace

// Moves a package that cannot be handled to FAILED with its reason (the package's outcome),
// removes what was unpacked of it, and queues its problem mail with the package's own log lines
// attached.
void failPackage(Scan& scan, Package& package, const SubLogRecord& application)
{
    // Set before anything else, so the scan reports failure however the steps below turn out.
    scan.failed = true;
    // The outcome must already hold a failure when this is called.
    const QString& reason = package.outcome.error();
    const std::optional<QString> target = intake::movePackageToFailed(scan.inbound, package.path, reason);
    if (target) {
        // A name FAILED holds already (an earlier failure's reason files stay there after a
        // put-back) gives the package a numbered name: the line names the file as it lies.
        const QString lies = QFileInfo(*target).fileName();
        logInbound(QStringLiteral("Package ") + package.name + QStringLiteral(" moved to ") + intake::kFailedFolderName
                       + (lies == package.name ? QString() : QStringLiteral(" as ") + lies) + QStringLiteral(": ")
                       + reason,
                   true);
    } else {
        // A failed move does not end the work: the clean-up and the mail still follow, and a later
        // scan can meet the package again.
        logInbound(QStringLiteral("Package ") + package.name + QStringLiteral(" could not be moved to ")
                       + intake::kFailedFolderName + QStringLiteral(" and stays in the inbound folder: ") + reason,
                   true);
    }
    // Found by reference and not by package.folder, which is still empty when the package failed
    // before it was unpacked, as after two interrupted registrations.
    if (auto removed = intake::removePackageFolders(package.reference); !removed)
        logInbound(QStringLiteral("Package folder not removed: ") + removed.error(), true);
    // If the mark stayed, a package put back after two interrupted runs would be failed again
    // before it was tried.
    removeRegisteringMark(package);
    // The package's own lines go beside it in FAILED; a package that could not be moved has none.
    QString attachment;
    // Built on the name the file got in FAILED, so a numbered package and its log stay together:
    // A_ADD.QVX.2 goes with A_ADD.QVX.2.log.txt.
    const QString linesPath = target ? *target + QStringLiteral(".log.txt") : QString();
    if (target && scan.lines && fnWriteTextLines(linesPath, scan.lines->lines()).ok())
        attachment = linesPath;
    MailJobRecord mail = fnPackageProblemMail(problemOf(package), package.reference, application, attachment);
    // What failed, so the reader need not open the attachment to know where to look.
    mail.Body += QStringLiteral("\r\n\r\nThe problem: ") + reason;
    scan.mails << mail;
}

void failPackage(Scan& scan, Package& package, const QString& reason, const SubLogRecord& application)
{
    package.outcome = Failure::of(reason);
    // The other overload reads the reason back from the outcome, so the assignment has to come
    // first.
    failPackage(scan, package, application);
}

// The four kinds that packageIsBad accepts get a leading phrase: Damaged with the text "bad entry"
// gives "Damaged package: bad entry". Other kinds pass their text on unchanged.
QString unzipReason(const Failure& failure)
{
    switch (failure.kind) {
    case Fault::WrongPassword:
        return QStringLiteral("Wrong package password: ") + failure.text;
    case Fault::Damaged:
        return QStringLiteral("Damaged package: ") + failure.text;
    case Fault::Refused:
        return QStringLiteral("Refused entry in package: ") + failure.text;
    case Fault::OverLimit:
        return QStringLiteral("Package too large to unpack: ") + failure.text;
    default:
        return failure.text;
    }
}

// A kind not listed counts as passing, so its package waits in the inbound folder. The caller
// first sets aside a damaged package that may still be arriving, since a half-copied file looks
// damaged too.
[[nodiscard]] bool packageIsBad(const Failure& failure)
{
    switch (failure.kind) {
    case Fault::WrongPassword:
    case Fault::Damaged:
    case Fault::Refused:
    case Fault::OverLimit:
        return true;
    default:
        return false;
    }
}

}  // namespace intake

QString fnSupportTelephone()
{
    return platform::SettingsFile::value(QStringLiteral("Software/Tavro/Intake/SupportTelephone")).toString();
}

MailJobRecord fnPackageProblemMail(PackageProblem problem, const QString& reference, const SubLogRecord& application,
                                   const QString& attachmentPath)
{
    const GeneralSettingsValues& settings = generalSettings();
    QString what;
    switch (problem) {
    case PackageProblem::NewApplication:
        what = QStringLiteral("application");
        break;
    case PackageProblem::AdditionalDocument:
        what = QStringLiteral("additional document");
        break;
    case PackageProblem::RevisedDocument:
        what = QStringLiteral("revised document");
        break;
    case PackageProblem::ReplacementDocument:
        what = QStringLiteral("replacement document");
        break;
    }
    QStringList text;
    // For a new application the record may be empty, so only the reference is quoted; the other
    // kinds have a stored application to name.
    if (problem == PackageProblem::NewApplication) {
        text << QStringLiteral("Tavro server was processing a new application identified as ") + reference
             << QStringLiteral("When it encountered a problem which needs investigation.");
    } else {
        // The + binds before <<, so each << adds one whole line to the list.
        text << QStringLiteral("Tavro server was processing a new ") + what + QStringLiteral(" against an application ")
                    + application.SubID
             << QStringLiteral("This has a back office ID of ") + application.BCREF
             << QStringLiteral("It encountered a problem which needs investigation.");
    }
    // Each empty string becomes a blank line once the list is joined.
    text << QStringLiteral("Tavro Server will have attempted to notify Halvern of the problem") << QString()
         << QStringLiteral("To make sure the issue is being dealt with please call ") + fnSupportTelephone()
         << QString()
         << QStringLiteral("Problem occured at ") + settings.gstrOrganisationName + QStringLiteral(" in Department:")
                + settings.gstrMode;

    MailJobRecord job;
    job.ToName = settings.gstrNotify;
    job.ToAddress = settings.gstrNotify;
    job.toSetting = QStringLiteral("NOTIFY");
    job.CcAddress = loadInstallSettings().supportAddress;
    job.Subject = QStringLiteral("Tavro Server had a problem processing a new ") + what;
    job.AttachmentPath = attachmentPath;
    // No line end follows the last line, so the two that failPackage puts before the problem text
    // leave one blank line between.
    job.Body = text.join(QStringLiteral("\r\n"));
    return job;
}

}  // namespace tavro
