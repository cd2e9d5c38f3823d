#include "intake/inboundfolder.h"

#include "datalayer/datasetidentity.h"
#include "datalayer/filehelpers.h"
#include "datalayer/localconfig.h"
#include "datalayer/runlock.h"
#include "datalayer/unitofwork.h"
#include "intake/inboundfailure.h"
#include "intake/inboundscan.h"
#include "intake/inboundsending.h"
#include "intake/loopback.h"
#include "intake/package.h"
#include "intake/packageref.h"
#include "intake/registration.h"
#include "intake/revisions.h"
#include "platform/clock.h"
#include "platform/durablefile.h"
#include "platform/paths.h"
#include "platform/settingsfile.h"
#include "store/attachlog.h"
#include "store/errorlog.h"
#include "store/generalsettings.h"
#include "store/mailaccounts.h"
#include "store/mailclient.h"
#include "store/recordnumbers.h"
#include "store/statuslog.h"
#include "submission/keys.h"
#include "submission/lookups.h"
#include "submission/packagerecord.h"
#include "submission/receipts.h"

#include <QDir>
#include <QFileInfo>
#include <QSet>

#include <algorithm>
#include <exception>
#include <memory>
#include <sys/stat.h>
#include <unistd.h>

namespace tavro {

namespace {

struct ScanState {
    bool busy = false;
    QSet<QString> writtenWhole;  // packages this run's mailbox check wrote and synced whole
    QSet<QString> distrustedMarks;  // marks this scan logged as not trusted
};

ScanState& currentScan()
{
    static ScanState state;
    return state;
}

// The registering mark (Package::mark) is kept in the account's own folder of marks
// (registeringMarkPath), never in the shared inbound folder, where another account could rename a
// file of the server's into its name and write its own text. It is written durably before a
// registration starts, holding the submission number and how many registrations of the package
// have started under it, and removed once the registration returned. A mark still there at the
// next scan tells that a run ended part-way (it was interrupted, or it threw): the package
// carries on under the same number, and after a second such end it goes to FAILED.
struct RegisteringMark {
    QString subId;
    int attempts = 0;  // registrations started under the mark; 0: no mark
};

// Whether the SUB counter has issued the number, or issues it next (the number of a run whose unit
// was rolled back): the counter's prefix followed by a number no higher, in plain decimal digits.
[[nodiscard]] bool issuedSubmissionNumber(const QString& subId)
{
    QString prefix;
    qint32 counter = -1;
    GetTavroPrefix(QStringLiteral("SUB"), prefix, counter);
    if (counter < 0 || !subId.startsWith(prefix))
        return false;
    bool ok = false;
    const qint64 number = QStringView(subId).mid(prefix.size()).toLongLong(&ok);
    return ok && number >= 1 && number <= qint64(counter) + 1 && prefix + QString::number(number) == subId;
}

// A mark is written by this account alone, in its own folder: one found elsewhere (in the shared
// inbound folder, where an older program kept them), one not this account's, or one naming no
// number the counter has issued (a mark of other hands), is logged once a scan and read as no mark.
RegisteringMark distrustedMark(const QString& path, const QString& why)
{
    if (!currentScan().distrustedMarks.contains(path)) {
        currentScan().distrustedMarks.insert(path);
        subLogStatus(QStringLiteral("The registering mark ") + path + QStringLiteral(" is not trusted (") + why
                         + QStringLiteral("): it is ignored"),
                     StatusWindow::None, true);
    }
    return {};
}

RegisteringMark readRegisteringMark(const intake::Package& package)
{
    // Never read through a link or waited on at a FIFO, wherever it stands.
    QFile file(package.mark);
    if (package.mark.isEmpty() || !platform::durable::openRegular(file))
        return {};
    struct stat st {};
    if (::fstat(file.handle(), &st) != 0 || st.st_uid != ::geteuid() || st.st_nlink != 1)
        return distrustedMark(package.mark, QStringLiteral("this account did not write it"));
    const QStringList lines = QString::fromUtf8(file.read(256)).split(QLatin1Char('\n'));
    RegisteringMark mark;
    mark.subId = lines.value(0).trimmed();
    if (!issuedSubmissionNumber(mark.subId))
        return distrustedMark(package.mark, QStringLiteral("it names no submission number the counter has issued"));
    mark.attempts = std::max(1, lines.value(1).trimmed().toInt());
    return mark;
}

[[nodiscard]] bool writeRegisteringMark(const intake::Package& package, const QString& subId)
{
    const RegisteringMark earlier = readRegisteringMark(package);
    const int attempts = earlier.subId == subId ? earlier.attempts + 1 : 1;
    const Outcome<void> written =
        platform::durable::writeReplace(package.mark, subId.toUtf8() + "\r\n" + QByteArray::number(attempts) + "\r\n");
    if (!written)
        subLogStatus(QStringLiteral("writeRegisteringMark:") + written.error(), StatusWindow::None, true);
    return written.ok();
}

}  // namespace

Outcome<QString> intake::registeringMarkPath(const QString& inbound, const QString& packageName)
{
    const Outcome<QString> identity = dataSetIdentity();
    if (!identity)
        return identity.failure();
    const QString folderPath = QDir::cleanPath(QDir(inbound).absolutePath());
    // An earlier version kept them in a folder of the data set's id and the inbound folder: all
    // of them this data set's.
    const EarlierMarks earlier{*identity + QLatin1Char('\n') + folderPath, [](const QString&) { return true; }};
    const Outcome<QString> folder = dataSetMarksFolder(QStringLiteral("Registering"), folderPath, *identity, earlier);
    if (!folder)
        return folder.failure();
    return platform::joinPath(*folder, QLatin1Char('.') + packageName + intake::kRegisteringMarkSuffix);
}

void intake::removeRegisteringMark(const intake::Package& package)
{
    if (!package.mark.isEmpty())  // a mark left behind only makes the next scan count one more interrupted run
        ignoreOutcome(platform::durable::remove(package.mark));
}

namespace {

using intake::failPackage;
using intake::logInbound;
using intake::packageIsBad;
using intake::PackageLines;
using intake::removeRegisteringMark;
using intake::Scan;
using intake::sendingStep;
using intake::unzipReason;

// The five passes.
struct Pass {
    QString pattern;
    QString text;
};

QList<Pass> passes()
{
    const bool dc = fnModeIsDc();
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

using intake::Package;

// The new applications of the other MODE (_APP under "DC", _1AP under "BC") are never taken:
// one line a scan names those waiting, so an office that switched modes notices them.
void sayOtherModeWaiting(const QString& inbound)
{
    if (inbound.isEmpty())
        return;
    const bool dc = fnModeIsDc();
    const QStringList waiting = listPass(inbound, dc ? QStringLiteral("*_APP.QVX") : QStringLiteral("*_1AP.QVX"));
    if (waiting.isEmpty())
        return;
    subLogStatus(QStringLiteral("WARN:%1 new application package(s) of the other mode wait in the inbound folder and "
                                "are not taken under MODE %2: %3")
                     .arg(waiting.size())
                     .arg(dc ? QStringLiteral("DC") : QStringLiteral("BC"), waiting.join(QStringLiteral(", "))));
}

// A package that waits for a later scan: left where it is, the scan counts as failed.
void leavePackage(Scan& scan, const QString& text)
{
    scan.failed = true;
    subLogStatus(text, StatusWindow::None, true);
}

// Unpacks into a folder of the package's own that this run makes; false when the work on the
// package ends here (it was moved to FAILED, or it stays for a later scan).
[[nodiscard]] bool unpack(Scan& scan, Package& package, const SubLogRecord& application)
{
    const Outcome<QString> folder = intake::makePackageFolder(package.reference);
    if (!folder) {
        leavePackage(scan, QStringLiteral("Package ") + package.name
                               + QStringLiteral(" not unpacked, left for the next scan: ") + folder.error());
        return false;
    }
    package.folder = *folder;
    const Outcome<QStringList> unpacked = fnExpandQVXPackage(package.path, package.folder);
    if (unpacked)
        return true;
    const Failure& result = unpacked.failure();
    if (result.kind == Fault::Damaged && fnPackageMayStillArrive(package.path)) {
        subLogStatus(QStringLiteral("Package ") + package.name
                     + QStringLiteral(" may still be arriving, left for the next scan"));
        return false;
    }
    if (packageIsBad(result))
        failPackage(scan, package, unzipReason(result), application);
    else
        leavePackage(scan, QStringLiteral("Package ") + package.name
                               + QStringLiteral(" not unpacked, left for the next scan: ") + result.text);
    return false;
}

// The package holds its description QVX.XML; otherwise it goes to FAILED.
[[nodiscard]] bool describedPackage(Scan& scan, Package& package, const SubLogRecord& application,
                                    QString& descriptionFile)
{
    if (fnReturnQVXPackageType(package.folder, descriptionFile) == QLatin1String("BC"))
        return true;
    failPackage(scan, package, QStringLiteral("The package holds no QVX.XML"), application);
    return false;
}

// Without AutoTempDelete a done package is kept in DONE, so the next package of its name (a second
// additional-documents package) is taken in; one that can't be moved there stays in its way, which
// the line says.
void deleteWhenDone(Scan& scan, const Package& package)
{
    if (generalSettings().gblnAutoTempDelete) {
        subDeleteQVXFileAndFolder(package.path, package.folder);
        // A folder of a run that ended between the package's commit and this step goes with it.
        ignoreOutcome(intake::removePackageFolders(package.reference));  // what stays goes at its next unpacking
        return;
    }
    subLogStatus(QStringLiteral("WARN:Option chosen not to delete file after processing"));
    if (!QFileInfo(package.path).isFile())
        return;
    const Outcome<QString> kept = intake::movePackageToDone(scan.inbound, package.path);
    if (kept)
        subLogStatus(QStringLiteral("Package ") + package.name + QStringLiteral(" kept in ") + intake::kDoneFolderName
                     + QStringLiteral(" as ") + QFileInfo(*kept).fileName());
    else
        leavePackage(scan, QStringLiteral("Package ") + package.name
                               + QStringLiteral(" is done but stays: it can't be kept in ") + intake::kDoneFolderName
                               + QStringLiteral(" (") + kept.error()
                               + QStringLiteral("), and the next package of its name waits behind it"));
}

// Sets the package's registering mark, in the account's own folder of marks; false (the package
// left for the next scan) when that folder can't be had. A mark at the name in the shared inbound
// folder, where an older program kept them, is only looked at (never opened) and logged. The
// package's extraction folder is made when it is unpacked (unpack).
[[nodiscard]] bool noteMark(Scan& scan, Package& package)
{
    const QString shared = scan.inbound + QLatin1Char('.') + package.name + intake::kRegisteringMarkSuffix;
    struct stat st {};
    if (::lstat(QFile::encodeName(shared).constData(), &st) == 0)
        distrustedMark(shared, QStringLiteral("it stands in the shared inbound folder, where other accounts write"));
    const Outcome<QString> mark = intake::registeringMarkPath(scan.inbound, package.name);
    if (!mark) {
        leavePackage(scan, QStringLiteral("Package ") + package.name
                               + QStringLiteral(" left for the next scan: its registering mark has no place: ")
                               + mark.error());
        return false;
    }
    package.mark = *mark;
    return true;
}

// Whether a submission row holds the number (another package may have been given a number that
// a rolled-back run had taken before); a submission log that can't be read is the failure.
Outcome<bool> submissionHoldsNumber(const QString& subId)
{
    const Outcome<std::optional<SubLogRecord>> read = LoadSubLog(subId);
    if (!read)
        return read.failure();
    return read->has_value() && !fnTrimNoNull((*read)->SubID).isEmpty();
}

// A package whose registration ended part-way twice (the process was stopped or the handling
// threw) is not tried a third time: it goes to FAILED. True when it went.
[[nodiscard]] bool interruptedTwice(Scan& scan, Package& package, const SubLogRecord& application)
{
    const RegisteringMark mark = readRegisteringMark(package);
    if (mark.attempts < 2)
        return false;
    failPackage(scan, package,
                QStringLiteral("The registration of ") + package.name + QStringLiteral(" under ") + mark.subId
                    + QStringLiteral(" ended part-way twice; the submission needs checking"),
                application);
    return true;
}

// A new application whose reference is registered already: deleted, unless an earlier scan ended
// part-way through its registration (kept in FAILED for an operator, never run twice). A
// submission whose package record says its registration ran whole is done whatever the mark says.
void alreadyRegistered(Scan& scan, Package& package, bool recordedWhole)
{
    subLogStatus(QStringLiteral("App with reference ") + package.reference
                 + QStringLiteral(" already exists. Unable to reprocess..."));
    const QString interrupted = readRegisteringMark(package).subId;
    if (!recordedWhole && !interrupted.isEmpty()) {
        failPackage(scan, package,
                    QStringLiteral("The registration of ") + interrupted
                        + QStringLiteral(" ended part-way; the submission needs checking"),
                    SubLogRecord{});
        return;
    }
    deleteWhenDone(scan, package);
}

// The submission number of a registered reference whose registration stopped part-way (its
// package record is not complete): empty when there is none, nothing when it can't be told.
Outcome<QString> unfinishedSubmission(const Package& package, bool& recordedWhole)
{
    const Outcome<std::optional<QString>> found = FindSubIDfromGUID(package.reference);
    if (!found)
        return found.failure();
    if (!found->has_value())
        return QString();
    const QString subId = **found;
    const auto record = findApplicationRecord(subId);
    if (!record)
        return record.failure();
    recordedWhole = record->has_value() && (*record)->complete;
    return record->has_value() && !(*record)->complete ? subId : QString();
}

// Whether the new application may be registered now, and under which number: an empty text for a
// new number, the number of its submission to carry on a registration that stopped part-way;
// nothing when it was handled here (registered already) or waits for a later scan.
std::optional<QString> readyToRegister(Scan& scan, Package& package)
{
    switch (DoesSubmissionExist(package.reference)) {
    case SubmissionExists::Yes: {
        bool recordedWhole = false;
        const Outcome<QString> unfinished = unfinishedSubmission(package, recordedWhole);
        if (!unfinished) {
            leavePackage(scan, QStringLiteral("Package ") + package.name + QStringLiteral(" left for the next scan: ")
                                   + unfinished.error());
            return std::nullopt;
        }
        if (!unfinished->isEmpty())
            return *unfinished;
        alreadyRegistered(scan, package, recordedWhole);
        return std::nullopt;
    }
    case SubmissionExists::Unknown:
        leavePackage(scan, QStringLiteral("Package ") + package.name
                               + QStringLiteral(" left for the next scan: its reference could not be looked up"));
        return std::nullopt;
    case SubmissionExists::No:
        break;
    }
    // A package whose description could not be read kept its number under its reference in the
    // package log alone: put back, it carries on under that number.
    const auto kept = findApplicationRecordByReference(package.reference);
    if (!kept) {
        leavePackage(scan, QStringLiteral("Package ") + package.name + QStringLiteral(" left for the next scan: ")
                               + kept.error());
        return std::nullopt;
    }
    if (kept->has_value() && !(*kept)->complete)
        return (*kept)->subId;
    // A registration that ended before its submission row was stored left nothing but attachment
    // rows under the number it was given: they go, and the package registers afresh.
    const QString interrupted = readRegisteringMark(package).subId;
    if (interrupted.isEmpty())
        return QString();
    const Outcome<bool> held = submissionHoldsNumber(interrupted);
    if (!held) {
        leavePackage(scan, QStringLiteral("Package ") + package.name + QStringLiteral(" left for the next scan: ")
                               + held.error());
        return std::nullopt;
    }
    if (*held)
        return QString();
    if (auto removed = deleteAttachLog(interrupted); !removed) {
        leavePackage(scan, QStringLiteral("Package ") + package.name
                               + QStringLiteral(" left for the next scan: the attachment rows of ") + interrupted
                               + QStringLiteral(" could not be removed: ") + removed.error());
        return std::nullopt;
    }
    return QString();
}

// Registers the unpacked new application under subId, the registering mark standing while it runs.
// Carried on under an existing number, the submission's stored row is the start, so a receipt
// number already stored stays (no second receipt). The package and its mark go only once the
// unit's commit returned.
void registerNewApplication(Scan& scan, Package& package, UnitOfWork& work, const QString& subId, bool carriedOn,
                            const QString& descriptionFile, const QString& hash, qsizetype slot)
{
    NewApplication application;
    application.descriptionFile = descriptionFile;
    application.packageFolder = package.folder;
    application.subId = subId;
    application.packageFile = package.name;
    application.portalRef = package.reference;
    application.packageHash = hash;
    application.forceDcPlanning =
        QFileInfo::exists(QDir(localConfig().gstrCentralPath).filePath(QStringLiteral("FORCE_DC_PLANNING.CFG")));
    // Carried on, the stored row is read before the mark counts one more start: a row that can't
    // be read leaves the package as it stands, and the next scan carries on from the row.
    SubLogRecord entry;
    if (carriedOn) {
        const Outcome<std::optional<SubLogRecord>> read = LoadSubLog(subId);
        if (!read) {
            leavePackage(scan, QStringLiteral("Package ") + package.name + QStringLiteral(" left for the next scan: ")
                                   + read.error());
            return;
        }
        entry = read->value_or(SubLogRecord{});
    }
    if (!writeRegisteringMark(package, subId)) {
        ignoreOutcome(work.commit());  // the failure's log rows; the number stays spent
        leavePackage(scan, QStringLiteral("Package ") + package.name
                               + QStringLiteral(" left for the next scan: its mark could not be written"));
        return;
    }
    Outcome<StoredApplication> stored = storeNewApplication(entry, application);
    const Outcome<Registered> documents =
        stored ? registerNewApplicationDocuments(*stored, entry, application) : Outcome<Registered>(stored.failure());
    // A description that can't be read leaves the number issued for it with its submission row
    // and a receipt due, so the number is answered and never issued a second time.
    bool kept = false;
    if (!stored && fnDescriptionUnreadable(stored.failure())) {
        const Outcome<void> keep = keepRefusedApplication(entry, application);
        kept = keep.ok();
        if (!kept)
            subLogStatus(QStringLiteral("subProcessQVXFolder:") + keep.error(), StatusWindow::None, true);
    }
    // What a failed registration got as far as stays, as it would have without the unit.
    if (auto committed = work.commit(); !committed) {
        leavePackage(scan, QStringLiteral("Package ") + package.name
                               + QStringLiteral(" left for the next scan: its registration was not committed: ")
                               + committed.error());
        return;
    }
    if (documents) {
        subLogStatus(QStringLiteral("App processed successfully"));
        scan.receipts[slot] = entry;
        removeRegisteringMark(package);
        deleteWhenDone(scan, package);
        return;
    }
    subLogStatus(QStringLiteral("ERR:App processing failed"));
    // An application the registration got as far as the submission log, or one refused for its
    // description whose number was kept, is answered like a registered one (its receipt, row and
    // web-site update). Put back, it carries on under its number.
    QString reason = documents.error().isEmpty()
                         ? QStringLiteral("The registration of ") + subId + QStringLiteral(" failed")
                         : documents.error();
    if (stored || kept)
        scan.receipts[slot] = entry;
    if (stored) {
        reason = QStringLiteral("registered partly: %1 of %2 documents")
                     .arg(stored->documents.saved)
                     .arg(stored->documents.docs.size())
                 + QStringLiteral(" (") + subId + QStringLiteral(": ") + reason + QLatin1Char(')');
    }
    failPackage(scan, package, reason, entry);
}

// The package file's content hash; nothing (the package waits) when it can't be read.
std::optional<QString> hashOf(Scan& scan, const Package& package)
{
    const Outcome<QString> hash = packageHash(package.path);
    if (!hash) {
        leavePackage(scan, QStringLiteral("Package ") + package.name + QStringLiteral(" left for the next scan: ")
                               + hash.error());
        return std::nullopt;
    }
    return *hash;
}

// A new number for the application, issued inside its unit. A run that ended before its
// submission row was stored left its number in the mark: where that run's unit was rolled back the
// counter issues the same number again; where its number stayed issued (statements committed one
// by one) the package takes it back, so no second number is used for it — unless another
// submission holds it meanwhile. Nothing when that can't be told (the package waits).
std::optional<QString> newNumber(Scan& scan, const Package& package)
{
    const QString interrupted = readRegisteringMark(package).subId;
    const QString subId = GetRecID(QStringLiteral("SUB"));
    if (subId.isEmpty() || interrupted.isEmpty() || subId == interrupted)
        return subId;
    const Outcome<bool> held = submissionHoldsNumber(interrupted);
    if (!held) {
        leavePackage(scan, QStringLiteral("Package ") + package.name + QStringLiteral(" left for the next scan: ")
                               + held.error());
        return std::nullopt;
    }
    return *held ? subId : interrupted;
}

// A new application (_APP, _1AP). Its database work, from its submission number on, is one unit.
void registerNewApplication(Scan& scan, Package& package)
{
    if (!noteMark(scan, package))
        return;
    if (interruptedTwice(scan, package, SubLogRecord{}))
        return;
    const std::optional<QString> carryOn = readyToRegister(scan, package);
    if (!carryOn)
        return;
    const std::optional<QString> hash = hashOf(scan, package);
    if (!hash)
        return;
    // Its entry of the delayed-receipt list, filled once the application is in the submission log;
    // an entry left empty is skipped by the sending step.
    scan.receipts << SubLogRecord{};
    const qsizetype slot = scan.receipts.size() - 1;
    if (!unpack(scan, package, SubLogRecord{}))
        return;
    // A registered reference that stopped part-way carries on under its submission's number.
    const bool carriedOn = !carryOn->isEmpty();
    UnitOfWork work;
    const std::optional<QString> number = carriedOn ? carryOn : newNumber(scan, package);
    if (!number)
        return;  // the unit goes back with the number it issued
    const QString subId = *number;
    if (carriedOn)
        subLogStatus(QStringLiteral("App with reference ") + package.reference
                     + QStringLiteral(" was registered partly; carrying on under Tavro App ID ") + subId);
    else
        subLogStatus(QStringLiteral("Assigning Tavro App ID of :") + subId);
    if (subId.isEmpty()) {
        ignoreOutcome(work.commit());  // the failure's log rows
        leavePackage(scan, QStringLiteral("Package ") + package.name
                               + QStringLiteral(" left for the next scan: no submission number was issued")
                               + fnNoRecIDReason());
        return;
    }
    QString descriptionFile;
    if (!describedPackage(scan, package, SubLogRecord{}, descriptionFile)) {
        ignoreOutcome(work.commit());  // the package is in FAILED; its number stays spent, its log rows stay
        return;
    }
    registerNewApplication(scan, package, work, subId, carriedOn, descriptionFile, *hash, slot);
}

// The reason of a package whose documents were not registered: what the pass says, then why.
QString documentsReason(const char* what, const QString& subId, const Failure& failure)
{
    return QStringLiteral("The ") + QLatin1String(what) + QStringLiteral(" documents of ") + subId
           + QStringLiteral(" were not registered: ") + failure.text;
}

// A further-documents package that lists none: nothing to do now or ever, so it is no package to
// keep scanning or to drop unseen.
Failure noDocuments() { return Failure::of(Fault::Refused, QStringLiteral("the package lists no documents")); }

// What became of a further package's documents.
enum class FurtherDocuments {
    Done,  // registered: the package goes once the unit is committed
    Failed,  // not registered: the package's outcome says why; it goes to FAILED once what it wrote is committed
    Waits,  // left for the next scan
};

// The package's outcome when its documents were not registered.
FurtherDocuments notRegistered(Package& package, const char* what, const QString& subId, const Failure& failure)
{
    package.outcome = Failure::of(documentsReason(what, subId, failure));
    return FurtherDocuments::Failed;
}

// Registers the documents of an unpacked _ADD, _REV or _REP package. The package's record goes
// with the raised NUMDOCS of additional documents; replacements and revisions change no count, and
// a re-run recognises what they did, so their record follows their work.
[[nodiscard]] FurtherDocuments registerDocuments(Scan& scan, Package& package, SubLogRecord& application,
                                                 const QString& subId, const PackageRecord& record)
{
    if (package.kind == Package::Kind::Additional) {
        const Outcome<qint16> added = fnAddAdditionalDocs(application, package.path, package.folder, record);
        if (!added) {
            subLogStatus(QStringLiteral("Problem processing Additional Docs"));
            return notRegistered(package, "additional", subId, added.failure());
        }
        return *added == 0 ? notRegistered(package, "additional", subId, noDocuments()) : FurtherDocuments::Done;
    }
    const bool revised = package.kind == Package::Kind::Revised;
    const char* what = revised ? "revised" : "replacement";
    const Outcome<qint16> r = AddReplacementDocs(application, package.folder, revised);
    if (!r) {
        subLogStatus(revised ? QStringLiteral("ERR:Problem processing Revised Docs")
                             : QStringLiteral("ERR:Problem processing Replacement Docs"),
                     StatusWindow::None, revised);
        return notRegistered(package, what, subId, r.failure());
    }
    if (*r == 0)
        return notRegistered(package, what, subId, noDocuments());
    if (auto saved = saveWithPackageRecord(nullptr, record); !saved) {
        leavePackage(scan, QStringLiteral("Package ") + package.name
                               + QStringLiteral(" left for the next scan: its record was not written: ")
                               + saved.error());
        return FurtherDocuments::Waits;
    }
    return FurtherDocuments::Done;
}

// The registered application a further package belongs to, by the package's reference. Nothing
// when there is none or it can't be read: the package waits for the next scan.
std::optional<SubLogRecord> applicationOf(Scan& scan, const Package& package)
{
    const auto cantTell = [&](const Failure& failure) -> std::optional<SubLogRecord> {
        leavePackage(scan, QStringLiteral("Package ") + package.name + QStringLiteral(" left for the next scan: ")
                               + failure.text);
        return std::nullopt;
    };
    const Outcome<std::optional<QString>> found = FindSubIDfromGUID(package.reference);
    if (!found)
        return cantTell(found.failure());
    const Outcome<std::optional<SubLogRecord>> read =
        found->has_value() ? LoadSubLog(**found) : std::optional<SubLogRecord>();
    if (!read)
        return cantTell(read.failure());
    if (!read->has_value() || fnTrimNoNull((*read)->SubID).isEmpty()) {
        scan.failed = true;
        subLogStatus(QStringLiteral("ERR: Application matching KVN Ref-") + package.reference
                     + QStringLiteral(" Not found."));
        return std::nullopt;
    }
    return **read;
}

// Additional documents get their running numbers in a unit of their own, committed before any of
// them is registered: whatever happens to the registration afterwards (a crash, a failure, another
// package of the application before this one is put back), every run of the package numbers its
// documents alike. False when the package was left for the next scan.
[[nodiscard]] bool numbersGiven(Scan& scan, Package& package, SubLogRecord& application, PackageRecord& record)
{
    if (package.kind != Package::Kind::Additional || record.firstDocNo > 0)
        return true;
    UnitOfWork numbering;
    Outcome<void> given = fnReserveAdditionalNumbers(application, package.folder, record);
    if (given)
        given = numbering.commit();
    if (given)
        return true;
    leavePackage(scan, QStringLiteral("Package ") + package.name
                           + QStringLiteral(" left for the next scan: its documents were not numbered: ")
                           + given.error());
    return false;
}

// Replacement, additional and revised documents for an application already registered.
void existingApplication(Scan& scan, Package& package)
{
    std::optional<SubLogRecord> found = applicationOf(scan, package);
    if (!found)
        return;
    SubLogRecord& application = *found;
    const QString subId = fnTrimNoNull(application.SubID);
    if (!noteMark(scan, package))
        return;
    if (package.kind == Package::Kind::Unknown) {
        leavePackage(scan, QStringLiteral("Package ") + package.name
                               + QStringLiteral(" left in place: its kind is not known"));
        return;
    }
    const std::optional<QString> hash = hashOf(scan, package);
    if (!hash)
        return;
    const auto recorded = findPackageRecord(subId, *hash);
    if (!recorded) {
        leavePackage(scan, QStringLiteral("Package ") + package.name + QStringLiteral(" left for the next scan: ")
                               + recorded.error());
        return;
    }
    if (recorded->has_value() && (*recorded)->complete) {
        // A second copy, or a run that ended before this package's delete: done already.
        subLogStatus(QStringLiteral("Package ") + package.name + QStringLiteral(" was registered into ") + subId
                     + (generalSettings().gblnAutoTempDelete ? QStringLiteral(" already; removed as done")
                                                             : QStringLiteral(" already; done")));
        removeRegisteringMark(package);
        deleteWhenDone(scan, package);
        return;
    }
    if (interruptedTwice(scan, package, application))
        return;
    PackageRecord record = recorded->value_or(PackageRecord{});
    if (recorded->has_value())
        subLogStatus(QStringLiteral("Package ") + package.name + QStringLiteral(" was registered into ") + subId
                     + QStringLiteral(" partly; carrying on under the numbers it was given"));
    record.subId = subId;
    record.hash = *hash;
    record.reference = package.reference;
    record.kind = intake::packageKindCode(package.kind);
    QString descriptionFile;
    if (!unpack(scan, package, application) || !describedPackage(scan, package, application, descriptionFile))
        return;
    if (!writeRegisteringMark(package, subId)) {
        leavePackage(scan, QStringLiteral("Package ") + package.name
                               + QStringLiteral(" left for the next scan: its mark could not be written"));
        return;
    }
    if (!numbersGiven(scan, package, application, record))
        return;
    UnitOfWork work;
    const FurtherDocuments documents = registerDocuments(scan, package, application, subId, record);
    // What a failed registration got as far as stays, as it would have without the unit, before
    // the package goes to FAILED: a run that ends in between meets the package again, not a
    // package in FAILED whose registered documents were rolled back.
    if (auto committed = work.commit(); !committed) {
        // The mark stays: a run that can't commit counts as one that ended part-way.
        leavePackage(scan, QStringLiteral("Package ") + package.name
                               + QStringLiteral(" left for the next scan: its documents were not committed: ")
                               + committed.error());
        return;
    }
    if (documents == FurtherDocuments::Failed) {
        failPackage(scan, package, application);
        return;
    }
    removeRegisteringMark(package);
    if (documents == FurtherDocuments::Done)
        deleteWhenDone(scan, package);
}

void answerLoopbackRequest(Scan& scan, const Package& package)
{
    if (const Outcome<LoopbackReply> reply = readLoopbackRequest(package.path)) {
        scan.mails << reply->mail;
        // The reply goes, but without what it exists to carry: the scan failed (the line is logged).
        if (!reply->xmlMissing.isEmpty())
            scan.failed = true;
    } else {
        subLogStatus(QStringLiteral("The loopback request could not be answered: ") + reply.error(), StatusWindow::None,
                     true);
    }
    scan.loopbackSeen = true;
    if (auto removed = platform::durable::remove(package.path); !removed)
        subLogStatus(QStringLiteral("The loopback request was not removed: ") + removed.error(), StatusWindow::None,
                     true);
}

// The package of a file of the pass: its name, path, kind and checked reference.
std::optional<Package> packageOf(const Scan& scan, const QString& name)
{
    Package package;
    package.name = name;
    package.path = scan.inbound + name;
    if (name.compare(QLatin1String("loopback.txt"), Qt::CaseInsensitive) == 0) {
        package.kind = Package::Kind::Loopback;
        return package;
    }
    const PackageKey key = ResolveFileNameSubject(name);
    const std::optional<QString> reference = checkedPackageRef(key.key, name);
    if (!reference)
        return std::nullopt;
    package.reference = *reference;
    package.kind = Package::kindOf(key.kind);
    return package;
}

// A package file held (locked) by this scan while it is handled, so that another scan that meets
// it meanwhile leaves it alone: one that took the intake lock after its file was removed.
class PackageClaim {
public:
    explicit PackageClaim(int fd) : m_fd(fd) {}
    ~PackageClaim() { ::close(m_fd); }
    PackageClaim(const PackageClaim&) = delete;
    PackageClaim& operator=(const PackageClaim&) = delete;

private:
    int m_fd;
};

// Claims the package for this scan; nothing when another run holds it or it is gone (logged, left
// to that run) or it can't be opened (left for the next scan, the scan failed).
std::unique_ptr<PackageClaim> claimPackage(Scan& scan, const Package& package)
{
    const Outcome<int> held = platform::durable::openLocked(package.path, platform::durable::MadeBy::Anyone);
    if (held)
        return std::make_unique<PackageClaim>(*held);
    if (held.kind() == Fault::Busy || held.kind() == Fault::NotFound)
        subLogStatus(QStringLiteral("Package ") + package.name
                     + QStringLiteral(" is being handled by another run or is gone: left to it"));
    else
        leavePackage(scan,
                     QStringLiteral("Package ") + package.name + QStringLiteral(" left in place: ") + held.error());
    return nullptr;
}

void processFile(Scan& scan, const QString& name)
{
    const PackageLines lines;
    scan.lines = &lines;
    struct Forget {
        Scan& scan;
        ~Forget() { scan.lines = nullptr; }
    } forget{scan};
    subLogStatus(QStringLiteral("File found :") + name);
    std::optional<Package> package = packageOf(scan, name);
    if (!package) {
        scan.failed = true;
        return;
    }
    const std::unique_ptr<PackageClaim> claim = claimPackage(scan, *package);
    if (!claim)
        return;
    if (package->kind == Package::Kind::Loopback)
        answerLoopbackRequest(scan, *package);
    else if (package->kind == Package::Kind::NewApplication)
        registerNewApplication(scan, *package);
    else
        existingApplication(scan, *package);
}

// The intake lock still holds before the scan takes its next package or sends: false, with the
// scan failed and an error line, once another run took it (its file was removed meanwhile).
[[nodiscard]] bool lockStillHeld(Scan& scan, const RunLock& lock)
{
    const Outcome<void> held = lock.confirm();
    if (held)
        return true;
    leavePackage(scan,
                 QStringLiteral("subProcessQVXFolder:") + held.error() + QStringLiteral(" - the scan stops here"));
    return false;
}

// The files of one pass, each while the intake lock still holds; false when it no longer did.
[[nodiscard]] bool processPass(Scan& scan, const RunLock& lock, const QStringList& files)
{
    for (const QString& name : files) {
        if (!lockStillHeld(scan, lock))
            return false;
        try {
            processFile(scan, name);
        } catch (const std::exception& e) {
            scan.failed = true;
            subLogError(QStringLiteral("subProcessQVXFolder"), QString::fromLocal8Bit(e.what()), platform::Clock::now(),
                        QString(), QStringLiteral("Ignored"));
        }
    }
    return true;
}

}  // namespace

[[nodiscard]] bool subProcessQVXFolder(MailSession* session)
{
    ScanState& state = currentScan();
    if (state.busy) {
        subLogStatus(QStringLiteral("A previous Inbound App Folder scan is already in progress"), StatusWindow::None,
                     true);
        return false;
    }
    state.busy = true;
    struct BusyRelease {
        ~BusyRelease() { currentScan().busy = false; }
    } release;

    state.distrustedMarks.clear();
    Scan scan;
    scan.session = session;
    scan.inbound = generalSettings().gstrQVXInboundPath;
    if (!scan.inbound.isEmpty() && !scan.inbound.endsWith(QLatin1Char('/')))
        scan.inbound += QLatin1Char('/');
    // Another process (cron, a second computer on the same central folder) scans as one too.
    Outcome<RunLock> lock = RunLock::acquire(RunLockKind::Intake, scan.inbound);
    if (!lock) {
        if (lock.kind() == Fault::Busy)
            subLogStatus(QStringLiteral("A previous Inbound App Folder scan is already in progress"),
                         StatusWindow::None, true);
        else
            subLogStatus(QStringLiteral("subProcessQVXFolder:") + lock.error(), StatusWindow::None, true);
        return false;
    }

    subLogStatus(QStringLiteral(">>Starting Processing Inbound App Folder"));
    sayOtherModeWaiting(scan.inbound);
    int n = 0;
    for (const Pass& pass : passes()) {
        ++n;
        subLogStatus(QString::number(n) + QStringLiteral(". Looking for ") + pass.text);
        subLogStatus(QStringLiteral(">>Scanning Inbound Folder ") + scan.inbound);
        const QStringList files = scan.inbound.isEmpty() ? QStringList() : listPass(scan.inbound, pass.pattern);
        if (files.isEmpty())
            subLogStatus(QStringLiteral("No ") + pass.text + QStringLiteral(" found"));
        else
            subLogStatus(QStringLiteral("There are ") + QString::number(files.size()) + QStringLiteral(" x ")
                         + pass.text + QStringLiteral(" QVX File/s to process"));
        if (!processPass(scan, *lock, files) || !lockStillHeld(scan, *lock))
            break;
        sendingStep(scan, n == 1);
        subLogStatus(QString::number(n) + QStringLiteral(". Finished Processing ") + pass.text);
    }
    if (scan.sessionOpened && scan.session && scan.session->loggedOn())
        scan.session->Logoff();
    state.writtenWhole.clear();
    subLogStatus(QStringLiteral(">>Finished Processing Inbound App Folder"));
    return !scan.failed;
}

Outcome<QStringList> fnExpandQVXPackage(const QString& packagePath, const QString& folder)
{
    QString target = folder;
    while (target.endsWith(QLatin1Char('/')) && target.size() > 1)
        target.chop(1);
    // Only a folder of this account's own, closed to others with no level a link, is emptied and
    // filled: one another account made could hold its links among the package's files.
    if (auto own = platform::ownFolder(target); !own)
        return Failure::of(Fault::File,
                           QStringLiteral("The folder ") + target + QStringLiteral(" is not used: ") + own.error());
    return intake::expandPackage(packagePath, target);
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
    if (QFileInfo(packagePath).isFile())
        ignoreOutcome(platform::durable::remove(packagePath));  // what stays is met again by the next scan
    QString target = folder;
    while (target.endsWith(QLatin1Char('/')) && target.size() > 1)
        target.chop(1);
    const QFileInfo info(target);
    if (!info.exists() || info.isSymLink() || !info.isDir() || target.size() < 2)
        return;
    ignoreOutcome(platform::durable::removeFolder(target));  // a folder left behind is only clutter
}

void subImportQVYApplication(const QString&, const QString&) {}

int fnPackageSettleSeconds()
{
    return int(platform::SettingsFile::boundedNumber(QStringLiteral("Software/Tavro/Intake/SettleSeconds"), 60, 0,
                                                     platform::kMaxLimitSeconds));
}

void fnNotePackageWrittenWhole(const QString& packagePath)
{
    currentScan().writtenWhole.insert(QFileInfo(packagePath).absoluteFilePath());
}

[[nodiscard]] bool fnPackageMayStillArrive(const QString& packagePath)
{
    // Written and synced whole by this run's mailbox check: damaged as it stands.
    if (currentScan().writtenWhole.contains(QFileInfo(packagePath).absoluteFilePath()))
        return false;
    const QDateTime written = QFileInfo(packagePath).lastModified();
    return written.isValid() && written.secsTo(platform::Clock::now()) < fnPackageSettleSeconds();
}

void resetInboundFolderState() { currentScan() = ScanState{}; }

}  // namespace tavro
