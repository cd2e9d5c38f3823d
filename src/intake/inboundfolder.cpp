#include "intake/inboundfolder.h"

#include "datalayer/filehelpers.h"
#include "datalayer/localconfig.h"
#include "intake/intakelock.h"
#include "intake/keys.h"
#include "intake/lookups.h"
#include "intake/loopback.h"
#include "intake/packageref.h"
#include "intake/receipts.h"
#include "intake/registration.h"
#include "intake/revisions.h"
#include "mail/mailsend.h"
#include "platform/clock.h"
#include "platform/faultpoints.h"
#include "platform/settingsfile.h"
#include "datalayer/installsettings.h"
#include "store/attachlog.h"
#include "store/errorlog.h"
#include "store/generalsettings.h"
#include "store/mailaccounts.h"
#include "store/mailclient.h"
#include "store/recordnumbers.h"
#include "store/statuslog.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QSaveFile>
#include <QVersionNumber>

#include <fcntl.h>
#include <unistd.h>

#include <exception>
#include <memory>

namespace tavro {

namespace {

struct ScanState {
    bool busy = false;
};

ScanState& scanState()
{
    static ScanState state;
    return state;
}

// Written into a new application's extraction folder, durably, before its registration starts and
// removed once the registration returned. A scan that meets a registered reference with the mark
// still there knows an earlier scan ended part-way through that registration.
const QString kRegisteringMark = QStringLiteral(".REGISTERING");

bool syncPath(const QString& path, int flags)
{
    const int fd = ::open(QFile::encodeName(path).constData(), flags);
    if (fd < 0)
        return false;
    const bool ok = ::fsync(fd) == 0;
    ::close(fd);
    return ok;
}

bool writeRegisteringMark(const QString& folder, const QString& subId)
{
    const QString path = folder + kRegisteringMark;
    QSaveFile mark(path);
    if (!mark.open(QIODevice::WriteOnly))
        return false;
    mark.write(subId.toUtf8() + "\r\n");
    platform::faultPoint(platform::FaultKind::FileWrite);
    return mark.commit() && syncPath(path, O_RDONLY) && syncPath(folder, O_RDONLY | O_DIRECTORY);
}

QString registeringMark(const QString& folder)
{
    QFile mark(folder + kRegisteringMark);
    if (!mark.open(QIODevice::ReadOnly))
        return {};
    return QString::fromUtf8(mark.readAll()).trimmed();
}

void removeRegisteringMark(const QString& folder)
{
    platform::faultPoint(platform::FaultKind::FileDelete);
    QFile::remove(folder + kRegisteringMark);
    syncPath(folder, O_RDONLY | O_DIRECTORY);
}

void logLine(const QString& text, bool isError = false) { subLogStatus(text, StatusWindow::None, isError); }

QString versionText()
{
    const QVersionNumber v = QVersionNumber::fromString(QCoreApplication::applicationVersion());
    return QStringLiteral("%1.%2.%3").arg(v.majorVersion()).arg(v.minorVersion()).arg(v.microVersion());
}

// The five passes.
struct Pass {
    QString pattern;
    QString text;
};

QList<Pass> passes()
{
    const bool dc = generalSettings().gstrMode.compare(QLatin1String("DC"), Qt::CaseInsensitive) == 0;
    return {
        dc ? Pass{QStringLiteral("*_1AP.QVX"), QStringLiteral("1App Planning Applications")}
           : Pass{QStringLiteral("*_APP.QVX"), QStringLiteral("New Applications")},
        {QStringLiteral("*_REP.QVX"), QStringLiteral("Replacement Documents")},
        {QStringLiteral("*_ADD.QVX"), QStringLiteral("Additional Documents")},
        {QStringLiteral("*_REV.QVX"), QStringLiteral("Revised Documents")},
        {QStringLiteral("LOOPBACK.TXT"), QStringLiteral("Loopback Test")},
    };
}

// The files of the pass, names matched without regard to case, all listed before any is handled.
// Links are never followed: a link dropped into the folder is not a package.
QStringList listPass(const QString& inbound, const QString& pattern)
{
    QDir dir(inbound);
    dir.setNameFilters({pattern});
    dir.setFilter(QDir::Files | QDir::NoSymLinks | QDir::Hidden);
    dir.setSorting(QDir::Name | QDir::IgnoreCase);
    return dir.entryList();
}

// Collects the lines logged while one package is handled, for its problem mail.
class PackageLines {
public:
    PackageLines()
    {
        setStatusLineTap([this](const QString& line) {
            m_lines << platform::Clock::now().toString(QStringLiteral("HH:mm:ss")) + QLatin1Char('\t') + line;
        });
    }
    ~PackageLines() { setStatusLineTap({}); }
    PackageLines(const PackageLines&) = delete;
    PackageLines& operator=(const PackageLines&) = delete;
    const QStringList& lines() const { return m_lines; }

private:
    QStringList m_lines;
};

// One scan's working state: the lists of the current pass and what the scan met.
struct Scan {
    QString inbound;  // ends with '/'
    QList<SubLogRecord> receipts;  // the delayed-receipt list
    MailJobList mails;  // the queued-mail list
    bool loopbackSeen = false;
    bool sessionOpened = false;
    bool failed = false;
    MailSession* session = nullptr;
    std::unique_ptr<MailSession> ownSession;
};

// Moves a package that cannot be handled to FAILED with its reason, removes what was unpacked of
// it, and queues its problem mail with the package's own log lines attached.
void failPackage(Scan& scan, const QString& packagePath, const QString& folder, const QString& reason,
                 PackageProblem problem, const QString& reference, const SubLogRecord& application,
                 const PackageLines& lines)
{
    scan.failed = true;
    const QString name = QFileInfo(packagePath).fileName();
    logLine(QStringLiteral("Package ") + name + QStringLiteral(" moved to ") + intake::kFailedFolderName
                + QStringLiteral(": ") + reason,
            true);
    const std::optional<QString> target = intake::movePackageToFailed(scan.inbound, packagePath, reason);
    if (!target)
        logLine(QStringLiteral("Package ") + name + QStringLiteral(" could not be moved to ")
                    + intake::kFailedFolderName + QStringLiteral(" and stays in the inbound folder"),
                true);
    if (!folder.isEmpty() && QFileInfo(folder).isDir()) {
        platform::emptyFolder(folder);
        platform::faultPoint(platform::FaultKind::FileDelete);
        QDir().rmdir(folder);
    }
    // The package's own lines go beside it in FAILED; a package that could not be moved has none.
    QString attachment;
    const QString linesPath = target ? *target + QStringLiteral(".log.txt") : QString();
    if (target && fnWriteTextLines(linesPath, lines.lines()))
        attachment = linesPath;
    scan.mails << fnPackageProblemMail(problem, reference, application, attachment);
}

QString unzipReason(const platform::UnzipResult& result)
{
    switch (result.failure) {
    case platform::UnzipFailure::WrongPassword:
        return QStringLiteral("Wrong package password: ") + result.reason;
    case platform::UnzipFailure::Damaged:
        return QStringLiteral("Damaged package: ") + result.reason;
    case platform::UnzipFailure::RefusedEntry:
        return QStringLiteral("Refused entry in package: ") + result.reason;
    case platform::UnzipFailure::OverCap:
        return QStringLiteral("Package too large to unpack: ") + result.reason;
    default:
        return result.reason;
    }
}

// A failure of the package itself (it will never unpack); the others may pass on a later scan.
bool packageIsBad(const platform::UnzipResult& result)
{
    switch (result.failure) {
    case platform::UnzipFailure::WrongPassword:
    case platform::UnzipFailure::Damaged:
    case platform::UnzipFailure::RefusedEntry:
    case platform::UnzipFailure::OverCap:
        return true;
    default:
        return false;
    }
}

// Unpacks into the package's own folder; false when the work on the package ends here (it was
// moved to FAILED, or it stays for a later scan).
bool unpack(Scan& scan, const QString& packagePath, const QString& folder, PackageProblem problem,
            const QString& reference, const SubLogRecord& application, const PackageLines& lines)
{
    platform::UnzipResult result;
    if (fnExpandQVXPackage(packagePath, folder, &result))
        return true;
    if (result.failure == platform::UnzipFailure::Damaged && fnPackageMayStillArrive(packagePath)) {
        logLine(QStringLiteral("Package ") + QFileInfo(packagePath).fileName()
                + QStringLiteral(" may still be arriving, left for the next scan"));
        return false;
    }
    if (packageIsBad(result)) {
        failPackage(scan, packagePath, folder, unzipReason(result), problem, reference, application, lines);
    } else {
        scan.failed = true;
        logLine(QStringLiteral("Package ") + QFileInfo(packagePath).fileName()
                    + QStringLiteral(" not unpacked, left for the next scan: ") + result.reason,
                true);
    }
    return false;
}

void deleteWhenDone(const QString& packagePath, const QString& folder)
{
    if (generalSettings().gblnAutoTempDelete)
        subDeleteQVXFileAndFolder(packagePath, folder);
    else
        logLine(QStringLiteral("WARN:Option chosen not to delete file after processing"));
}

// The package's extraction folder with its closing '/', when it is a folder of the inbound folder;
// otherwise the package is left in place and the scan counts as failed.
std::optional<QString> extractionFolder(Scan& scan, const QString& name, const QString& reference)
{
    const std::optional<QString> folder = intake::packageFolder(scan.inbound, reference);
    if (!folder) {
        scan.failed = true;
        logLine(QStringLiteral("Package ") + name + QStringLiteral(" left in place: its folder is not a folder of the inbound folder"),
                true);
        return std::nullopt;
    }
    return *folder + QLatin1Char('/');
}

// A new application (_APP, _1AP).
void newApplication(Scan& scan, const QString& name, const QString& reference, const PackageLines& lines)
{
    const QString packagePath = scan.inbound + name;
    const SubLogRecord none;
    const std::optional<QString> extraction = extractionFolder(scan, name, reference);
    if (!extraction)
        return;
    const QString& folder = *extraction;

    switch (DoesSubmissionExist(reference)) {
    case SubmissionExists::Yes: {
        logLine(QStringLiteral("App with reference ") + reference + QStringLiteral(" already exists. Unable to reprocess..."));
        const QString interrupted = registeringMark(folder);
        if (QFileInfo::exists(folder + kRegisteringMark)) {
            // Registered part-way by a scan that ended early: kept for an operator, never run twice.
            failPackage(scan, packagePath, folder,
                        QStringLiteral("The registration of ") + interrupted
                            + QStringLiteral(" ended part-way; the submission needs checking"),
                        PackageProblem::NewApplication, reference, SubLogRecord{}, lines);
            return;
        }
        deleteWhenDone(packagePath, folder);
        return;
    }
    case SubmissionExists::Unknown:
        scan.failed = true;
        logLine(QStringLiteral("Package ") + name + QStringLiteral(" left for the next scan: its reference could not be looked up"),
                true);
        return;
    case SubmissionExists::No:
        // A registration that ended before its submission row was stored left nothing but
        // attachment rows under the number it was given: they go, and the package registers afresh.
        if (const QString interrupted = registeringMark(folder); !interrupted.isEmpty() && !DeleteAttachLog(interrupted)) {
            scan.failed = true;
            logLine(QStringLiteral("Package ") + name + QStringLiteral(" left for the next scan: the attachment rows of ")
                        + interrupted + QStringLiteral(" could not be removed"),
                    true);
            return;
        }
        break;
    }

    // Its entry of the delayed-receipt list, filled once the application is in the submission log;
    // an entry left empty is skipped by the sending step.
    scan.receipts << SubLogRecord{};
    const qsizetype slot = scan.receipts.size() - 1;
    if (!unpack(scan, packagePath, folder, PackageProblem::NewApplication, reference, none, lines))
        return;

    const QString subId = GetRecID(QStringLiteral("SUB"));
    logLine(QStringLiteral("Assigning Tavro App ID of :") + subId);
    if (subId.isEmpty()) {
        scan.failed = true;
        logLine(QStringLiteral("Package ") + name + QStringLiteral(" left for the next scan: no submission number was issued"),
                true);
        return;
    }

    QString descriptionFile;
    if (fnReturnQVXPackageType(folder, descriptionFile) != QLatin1String("BC")) {
        failPackage(scan, packagePath, folder, QStringLiteral("The package holds no QVX.XML"),
                    PackageProblem::NewApplication, reference, none, lines);
        return;
    }

    NewApplication package;
    package.descriptionFile = descriptionFile;
    package.packageFolder = folder;
    package.subId = subId;
    package.packageFile = name;
    package.portalRef = reference;
    package.forceDcPlanning =
        QFileInfo::exists(QDir(localConfig().gstrCentralPath).filePath(QStringLiteral("FORCE_DC_PLANNING.CFG")));
    if (!writeRegisteringMark(folder, subId)) {
        scan.failed = true;
        logLine(QStringLiteral("Package ") + name + QStringLiteral(" left for the next scan: its folder could not be written"),
                true);
        return;
    }
    SubLogRecord entry;
    const NewApplicationResult result = errfnProcessQVX_BcAPP(entry, package);
    if (result.registered()) {
        logLine(QStringLiteral("App processed successfully"));
        scan.receipts[slot] = entry;
        removeRegisteringMark(folder);
        deleteWhenDone(packagePath, folder);
        return;
    }
    logLine(QStringLiteral("ERR:App processing failed"));
    // An application the registration got as far as the submission log is answered like a
    // registered one (its receipt, row and web-site update); one refused before anything was
    // stored has nothing to confirm.
    if (!entry.SubID.isEmpty() && DoesSubmissionExist(reference) == SubmissionExists::Yes)
        scan.receipts[slot] = entry;
    const QString reason = result.failure.isEmpty() ? QStringLiteral("The registration of ") + subId
                                                          + QStringLiteral(" failed")
                                                    : result.failure;
    failPackage(scan, packagePath, folder, reason, PackageProblem::NewApplication, reference, entry, lines);
}

// Replacement, additional and revised documents for an application already registered.
void existingApplication(Scan& scan, const QString& name, const QString& reference, const QString& kind,
                         const PackageLines& lines)
{
    const QString packagePath = scan.inbound + name;
    QString subId = FindSubIDfromGUID(reference);
    if (subId.isEmpty()) {
        scan.failed = true;
        logLine(QStringLiteral("ERR: Application matching KVN Ref-") + reference + QStringLiteral(" Not found."));
        return;
    }
    SubLogRecord application;
    QString bcRef;
    LoadSubLog(subId, application, bcRef);

    const std::optional<QString> extraction = extractionFolder(scan, name, reference);
    if (!extraction)
        return;
    const QString& folder = *extraction;
    const QString upperKind = kind.toUpper();
    const PackageProblem problem = upperKind == QLatin1String("_ADD")   ? PackageProblem::AdditionalDocument
                                   : upperKind == QLatin1String("_REV") ? PackageProblem::RevisedDocument
                                                                        : PackageProblem::ReplacementDocument;
    if (upperKind != QLatin1String("_ADD") && upperKind != QLatin1String("_REV") && upperKind != QLatin1String("_REP")) {
        scan.failed = true;
        logLine(QStringLiteral("Package ") + name + QStringLiteral(" left in place: its kind is not known"), true);
        return;
    }
    if (!unpack(scan, packagePath, folder, problem, reference, application, lines))
        return;
    QString descriptionFile;
    if (fnReturnQVXPackageType(folder, descriptionFile) != QLatin1String("BC")) {
        failPackage(scan, packagePath, folder, QStringLiteral("The package holds no QVX.XML"), problem, reference,
                    application, lines);
        return;
    }

    if (upperKind == QLatin1String("_ADD")) {
        const qint16 r = fnAddAdditionalDocs(application, packagePath, folder);
        if (r <= -1) {
            logLine(QStringLiteral("Problem processing Additional Docs"));
            failPackage(scan, packagePath, folder, QStringLiteral("The additional documents of ") + subId
                            + QStringLiteral(" were not registered"),
                        problem, reference, application, lines);
            return;
        }
    } else if (upperKind == QLatin1String("_REV")) {
        const qint16 r = AddReplacementDocs(application, packagePath, folder, true);
        if (r == -1) {
            logLine(QStringLiteral("ERR:Problem processing Revised Docs"), true);
            failPackage(scan, packagePath, folder, QStringLiteral("The revised documents of ") + subId
                            + QStringLiteral(" were not registered"),
                        problem, reference, application, lines);
            return;
        }
        if (r <= 0)
            return;  // nothing revised yet: the package waits for the next scan
    } else {
        const qint16 r = AddReplacementDocs(application, packagePath, folder, false);
        if (r <= -1) {
            logLine(QStringLiteral("ERR:Problem processing Replacement Docs"));
            failPackage(scan, packagePath, folder, QStringLiteral("The replacement documents of ") + subId
                            + QStringLiteral(" were not registered"),
                        problem, reference, application, lines);
            return;
        }
    }
    deleteWhenDone(packagePath, folder);
}

void loopbackRequest(Scan& scan, const QString& name)
{
    const QString path = scan.inbound + name;
    MailJobRecord job;
    if (subReadLoopbackFile(path, job))
        scan.mails << job;
    else
        logLine(QStringLiteral("The loopback request could not be answered"), true);
    scan.loopbackSeen = true;
    platform::faultPoint(platform::FaultKind::FileDelete);
    subShellDelete(path);
}

void processFile(Scan& scan, const QString& name)
{
    const PackageLines lines;
    logLine(QStringLiteral("File found :") + name);
    if (name.compare(QLatin1String("loopback.txt"), Qt::CaseInsensitive) == 0) {
        loopbackRequest(scan, name);
        return;
    }
    const PackageKey key = ResolveFileNameSubject(name);
    const std::optional<QString> reference = intake::checkedPackageRef(key.key, name);
    if (!reference) {
        scan.failed = true;
        return;
    }
    const QString kind = key.kind.toUpper();
    if (kind == QLatin1String("_APP") || kind == QLatin1String("_1AP"))
        newApplication(scan, name, *reference, lines);
    else
        existingApplication(scan, name, *reference, key.kind, lines);
}

bool logOnForSending(Scan& scan)
{
    if (!scan.session) {
        scan.ownSession = std::make_unique<MailSession>();
        scan.session = scan.ownSession.get();
    } else if (scan.session->loggedOn()) {
        scan.session->Logoff();
    }
    const QString client = mailClientSettings().gstrClientName.toUpper();
    const MailAccount& submissions = mailAccounts().gudtSubmissionsMailbox;
    bool ok;
    if ((client.isEmpty() || client == QLatin1String("SUBMISSION")) && !submissions.EmailUserName.isEmpty())
        ok = scan.session->Logon(submissions.EmailUserName, submissions.EmailPassword);
    else
        ok = scan.session->Logon();  // the default profile, as the mailbox check does for other values
    scan.sessionOpened = true;
    if (!ok)
        logLine(QStringLiteral("subProcessQVXFolder:") + scan.session->lastError().description, true);
    return ok;
}

void sendingStep(Scan& scan)
{
    if (scan.receipts.isEmpty() && !scan.loopbackSeen && scan.mails.isEmpty())
        return;
    logLine(QStringLiteral("About to send delayed Client Receipts or Loopback"));
    const GeneralSettings& settings = generalSettings();
    bool loggedOn = false;
    if (settings.gblnSendReceipts || scan.loopbackSeen || !scan.mails.isEmpty())
        loggedOn = logOnForSending(scan);

    for (SubLogRecord& entry : scan.receipts) {
        if (entry.SubID.isEmpty())
            continue;
        if (settings.gblnSendReceipts) {
            if (!loggedOn || !SendReceipt(*scan.session, entry))
                scan.failed = true;
        } else {
            logLine(QStringLiteral("Receipts is switched off"));
            entry.ReceiptRef = QStringLiteral("Disabled");
        }
        if (!subSaveSubLog(entry))
            scan.failed = true;
        (void)fnCreateWebsiteWFUpdate(entry.SubID);
    }

    if (!scan.mails.isEmpty()) {
        logLine(QStringLiteral("Sending error/loopback emails"));
        for (MailJobRecord& job : scan.mails) {
            job.Body += QStringLiteral("\r\nTVQ Version-") + versionText();
            if (!loggedOn) {
                scan.failed = true;
                continue;
            }
            CdoSendArgs args;
            args.name = job.ToName;
            args.address = job.ToAddress;
            if (!job.CcAddress.isEmpty()) {
                args.ccNames << job.CcAddress;
                args.ccAddresses << job.CcAddress;
            }
            args.subject = job.Subject;
            if (!job.AttachmentPath.isEmpty())
                args.attachments << job.AttachmentPath;
            args.body = job.Body;
            args.noSpoolerWait = true;
            if (!SendCdoMessageBySession(*scan.session, args).sent)
                scan.failed = true;
        }
    }
    scan.receipts.clear();
    scan.mails.clear();
}

}  // namespace

bool subProcessQVXFolder(MailSession* session)
{
    ScanState& state = scanState();
    if (state.busy) {
        logLine(QStringLiteral("A previous Inbound App Folder scan is already in progress"), true);
        return false;
    }
    state.busy = true;
    struct Release {
        ~Release() { scanState().busy = false; }
    } release;

    Scan scan;
    scan.session = session;
    scan.inbound = generalSettings().gstrQVXInboundPath;
    if (!scan.inbound.isEmpty() && !scan.inbound.endsWith(QLatin1Char('/')))
        scan.inbound += QLatin1Char('/');
    // Another process (cron, a second computer on the same central folder) scans as one too.
    Outcome<IntakeLock> lock = IntakeLock::acquire(scan.inbound);
    if (!lock) {
        if (lock.kind() == Fault::Busy)
            logLine(QStringLiteral("A previous Inbound App Folder scan is already in progress"), true);
        else
            logLine(QStringLiteral("subProcessQVXFolder:") + lock.error(), true);
        return false;
    }

    logLine(QStringLiteral(">>Starting Processing Inbound App Folder"));
    int n = 0;
    for (const Pass& pass : passes()) {
        ++n;
        logLine(QString::number(n) + QStringLiteral(". Looking for ") + pass.text);
        logLine(QStringLiteral(">>Scanning Inbound Folder ") + scan.inbound);
        const QStringList files = scan.inbound.isEmpty() ? QStringList() : listPass(scan.inbound, pass.pattern);
        if (files.isEmpty())
            logLine(QStringLiteral("No ") + pass.text + QStringLiteral(" found"));
        else
            logLine(QStringLiteral("There are ") + QString::number(files.size()) + QStringLiteral(" x ") + pass.text
                    + QStringLiteral(" QVX File/s to process"));
        for (const QString& name : files) {
            try {
                processFile(scan, name);
            } catch (const std::exception& e) {
                scan.failed = true;
                subLogError(QStringLiteral("subProcessQVXFolder"), QString::fromLocal8Bit(e.what()),
                            platform::Clock::now(), QString(), QStringLiteral("Ignored"));
            }
        }
        sendingStep(scan);
        logLine(QString::number(n) + QStringLiteral(". Finished Processing ") + pass.text);
    }
    if (scan.sessionOpened && scan.session && scan.session->loggedOn())
        scan.session->Logoff();
    logLine(QStringLiteral(">>Finished Processing Inbound App Folder"));
    return !scan.failed;
}

bool fnExpandQVXPackage(const QString& packagePath, const QString& folder, platform::UnzipResult* result)
{
    QString target = folder;
    while (target.endsWith(QLatin1Char('/')) && target.size() > 1)
        target.chop(1);
    if (!QDir().mkpath(target)) {
        if (result) {
            result->failure = platform::UnzipFailure::WriteFailed;
            result->reason = QStringLiteral("The folder ") + target + QStringLiteral(" could not be made");
        }
        return false;
    }
    platform::UnzipResult unzipped = intake::expandPackage(packagePath, target);
    const bool ok = unzipped.ok();
    if (result)
        *result = std::move(unzipped);
    return ok;
}

QString fnReturnQVXPackageType(const QString& folder, QString& descriptionFile)
{
    const QStringList names = QDir(folder).entryList({QStringLiteral("QVX.XML")}, QDir::Files | QDir::NoSymLinks);
    for (const QString& name : names) {
        if (name.compare(QLatin1String("QVX.XML"), Qt::CaseInsensitive) == 0) {
            descriptionFile = name;
            return QStringLiteral("BC");
        }
    }
    return {};
}

void subDeleteQVXFileAndFolder(const QString& packagePath, const QString& folder)
{
    if (QFileInfo(packagePath).isFile()) {
        platform::faultPoint(platform::FaultKind::FileDelete);
        QFile::remove(packagePath);
    }
    QString target = folder;
    while (target.endsWith(QLatin1Char('/')) && target.size() > 1)
        target.chop(1);
    const QFileInfo info(target);
    if (!info.exists() || info.isSymLink() || !info.isDir())
        return;
    platform::emptyFolder(target);
    if (target.size() < 2)
        return;
    platform::faultPoint(platform::FaultKind::FileDelete);
    QDir().rmdir(target);
}

void subImportQVYApplication(const QString&, const QString&) {}

int fnPackageSettleSeconds()
{
    bool ok = false;
    const int seconds =
        platform::SettingsFile::value(QStringLiteral("Software/Tavro/Intake/SettleSeconds"), 60).toInt(&ok);
    return ok && seconds >= 0 ? seconds : 60;
}

bool fnPackageMayStillArrive(const QString& packagePath)
{
    const QDateTime written = QFileInfo(packagePath).lastModified();
    return written.isValid() && written.secsTo(platform::Clock::now()) < fnPackageSettleSeconds();
}

QString fnSupportTelephone()
{
    return platform::SettingsFile::value(QStringLiteral("Software/Tavro/Intake/SupportTelephone")).toString();
}

MailJobRecord fnPackageProblemMail(PackageProblem problem, const QString& reference, const SubLogRecord& application,
                                   const QString& attachmentPath)
{
    const GeneralSettings& settings = generalSettings();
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
    if (problem == PackageProblem::NewApplication) {
        text << QStringLiteral("Tavro server was processing a new application identified as ") + reference
             << QStringLiteral("When it encountered a problem which needs investigation.");
    } else {
        text << QStringLiteral("Tavro server was processing a new ") + what + QStringLiteral(" against an application ")
                    + application.SubID
             << QStringLiteral("This has a back office ID of ") + application.BCREF
             << QStringLiteral("It encountered a problem which needs investigation.");
    }
    text << QStringLiteral("Tavro Server will have attempted to notify Halvern of the problem") << QString()
         << QStringLiteral("To make sure the issue is being dealt with please call ") + fnSupportTelephone() << QString()
         << QStringLiteral("Problem occured at ") + settings.gstrOrganisationName + QStringLiteral(" in Department:")
                + settings.gstrMode;

    MailJobRecord job;
    job.ToName = settings.gstrNotify;
    job.ToAddress = settings.gstrNotify;
    job.CcAddress = loadInstallSettings().supportAddress;
    job.Subject = QStringLiteral("Tavro Server had a problem processing a new ") + what;
    job.AttachmentPath = attachmentPath;
    job.Body = text.join(QStringLiteral("\r\n"));
    return job;
}

void resetInboundFolderState() { scanState() = ScanState{}; }

}  // namespace tavro
