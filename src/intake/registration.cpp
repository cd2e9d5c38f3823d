#include "intake/registration.h"

#include "datalayer/filehelpers.h"
#include "datalayer/texthelpers.h"
#include "intake/package.h"
#include "intake/packagedocs.h"
#include "platform/clock.h"
#include "register/docfields.h"
#include "register/fileno.h"
#include "register/folders.h"
#include "register/projects.h"
#include "register/readdoc.h"
#include "register/savedoc.h"
#include "register/startworkflow.h"
#include "register/submissiondocs.h"
#include "store/attachlog.h"
#include "store/errorlog.h"
#include "store/fieldmaps.h"
#include "store/generalsettings.h"
#include "store/recordnumbers.h"
#include "store/statuslog.h"
#include "submission/keys.h"
#include "submission/packagexml.h"
#include "submission/projects.h"
#include "submission/registerdocument.h"
#include "submission/subtable.h"
#include "submission/values.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

namespace tavro {
namespace {

QString extensionOf(const QString& name)
{
    const qsizetype dot = name.lastIndexOf(QLatin1Char('.'));
    return dot < 0 ? QString() : name.mid(dot);
}

// --- reading the documents ---------------------------------------------------------------------

// Finds the existing application's form in its attachment log for additional documents.
QString findExistingForm(const QString& subId, const SubLogRecord& application)
{
    QString pattern = QStringLiteral("AF") + application.KVNRef;
    subLogStatus(QStringLiteral("About to search for Attachement based on Filename (KVN-Ref) :*") + pattern
                 + QStringLiteral("*"));
    QString dwgNo, sheetNo, docType;
    errReadAttachLog(subId, dwgNo, sheetNo, docType, pattern);
    if (dwgNo.isEmpty() && !application.PPREF.isEmpty()) {
        subLogStatus(QStringLiteral("Match Not Found using KvnRef, trying PP Ref"));
        const QString ppRef = application.PPREF.toUpper();
        subLogStatus(QStringLiteral("Looking for PP Ref:") + ppRef);
        if (!ppRef.startsWith(QLatin1String("PP-"))) {
            pattern = QStringLiteral("AF") + application.PPREF;
        } else {
            const QString rest = ppRef.mid(3);
            qsizetype digits = 0;
            while (digits < rest.size() && rest.at(digits).isDigit())
                ++digits;
            const qulonglong number = rest.left(digits).toULongLong();
            pattern = QStringLiteral("AF{%1}").arg(number);
        }
        subLogStatus(QStringLiteral("About to search for Attachement based on Filename (PP-Ref):*") + pattern
                     + QStringLiteral("*"));
        errReadAttachLog(subId, dwgNo, sheetNo, docType, pattern);
    }
    subLogStatus(QStringLiteral("Additonal Doc for folder ") + dwgNo + QStringLiteral(" Sht ") + sheetNo);
    return pattern;
}

Failure abortReading(const QString& subId, const QString& description)
{
    subLogError(QStringLiteral("AssignAttachMentsXML"),
                QStringLiteral("There was a problem extracting information from the XML file.") + description,
                platform::Clock::now(), subId, QStringLiteral("Submission Aborted"));
    return Failure::of(description);
}

// The rows an earlier run of the same package stored, so that they are not stored twice.
struct KnownRows {
    QStringList dwgNos, sheets, types, names, revisions;

    [[nodiscard]] bool contains(const AttachLogRecord& row) const
    {
        for (qsizetype k = 1; k < dwgNos.size(); ++k)
            if (dwgNos.at(k).compare(row.DwgNo, Qt::CaseInsensitive) == 0
                && sheets.value(k).compare(row.SheetNo, Qt::CaseInsensitive) == 0
                && names.value(k).compare(row.AttachName, Qt::CaseInsensitive) == 0)
                return true;
        return false;
    }
};

// The defaults of an element's values that are present but empty.
void fillDefaults(PackageElement& v, int i)
{
    if (v.revision.isEmpty())
        v.revision = QStringLiteral("A");
    if (v.sheetPresent && v.sheet.isEmpty())
        v.sheet = QStringLiteral("01");
    if (v.titlePresent && v.title.isEmpty())
        v.title = QStringLiteral("Attachment %1").arg(i);
    if (v.docTypePresent && v.docType.isEmpty())
        v.docType = QStringLiteral("ATTACHMENT");
}

// What a document is read with besides its element.
struct ReadingContext {
    QString subId;
    QString packageFolder;
    QString bcRef;
    bool planningRoot = false;
};

// The prepared record of the element at position i (its running number given).
DocumentRec buildDocument(const PackageElement& v, bool isForm, int running, const ReadingContext& context)
{
    const GeneralSettingsValues& settings = generalSettings();
    const QString docTypeField = fieldMaps().gstrDocTypeField;
    DocumentRec doc;
    if (isForm) {
        doc.DWGNO = context.subId + QLatin1Char('/') + v.revision;
        doc.SHEETNO = QStringLiteral("AF");
    } else {
        const QString numberPart = context.subId + QStringLiteral("-%1-").arg(running) + v.docNo;
        doc.DWGNO = numberPart.toUpper() + QLatin1Char('/') + v.revision.toUpper();
        doc.SHEETNO = v.sheet;
    }
    doc.REVDESCRIPTION = v.revision;
    doc.TITLE = v.title;
    doc.EXT = extensionOf(v.fileName);
    // Only a bare name found in the package folder is taken; anything else stays empty and the
    // registration reports the document as not in place.
    doc.SEEDFILE = fnPackageFilePath(context.packageFolder, v.fileName);
    const bool isXml = doc.EXT.compare(QLatin1String(".XML"), Qt::CaseInsensitive) == 0;
    if (isXml && context.planningRoot)
        doc.DRGTYPE = QStringLiteral("XnPlanningPortalProposal1_1");
    if (!docTypeField.isEmpty()) {
        const bool setType = isForm ? docTypeField.compare(QLatin1String("DRGTYPE")) != 0 : !isXml;
        if (setType)
            SetDocValue(doc, docTypeField, v.docType);
    }
    if (!settings.gstrXnSubIDField.isEmpty())
        SetDocValue(doc, settings.gstrXnSubIDField, context.subId);
    if (!settings.gstrXnBcIDField.isEmpty())
        SetDocValue(doc, settings.gstrXnBcIDField, context.bcRef);
    return doc;
}

AttachLogRecord attachRow(const PackageElement& v, const DocumentRec& doc, const QString& subId,
                          const QString& packageFile)
{
    AttachLogRecord row;
    row.SubID = subId;
    row.AttachName = v.fileName;
    row.DwgNo = doc.DWGNO;
    row.SheetNo = doc.SHEETNO;
    row.Revd = v.revision.toUpper();
    row.Title = v.title;
    row.OriginalName = packageFile;
    row.DocType = v.docType;
    return row;
}

// The package's new attachment-log rows, each under a new number: one raise of the counter and
// one insert. Fails with its reason when no number is issued or a row is not stored.
Outcome<void> storeAttachRows(QList<AttachLogRecord>& rows)
{
    if (rows.isEmpty())
        return {};
    const QStringList ids = getRecIds(QStringLiteral("ATTACH"), int(rows.size()));
    if (ids.size() != rows.size())
        return Failure::of(Fault::Database, QStringLiteral("No attachment number could be issued"));
    for (qsizetype r = 0; r < rows.size(); ++r)
        rows[r].AttachID = ids.at(r);
    if (const qsizetype stored = saveAttachLogRows(rows); stored < rows.size())
        return Failure::of(Fault::Database, QStringLiteral("The attachment log row of ") + rows.at(stored).AttachName
                                                + QStringLiteral(" was not stored"));
    return {};
}

// How a package's documents are numbered and when their rows are stored.
struct Numbering {
    int firstRunning = 1;  // the running number of position 1
    bool rowsWithDocuments = false;  // stored once each document is registered, not while reading
};

// The description's documents as register records with their attachment rows; the rows an earlier
// run of the package stored are not stored (or kept to store) again.
Outcome<PackageDocuments> readDocuments(const QDomDocument& description, const ReadingContext& context,
                                        const QString& packageFile, const Numbering& numbering)
{
    const QString& subId = context.subId;
    PackageDocuments package;
    KnownRows known;
    // Rows an earlier run of this package stored (additional documents under the numbers they were
    // given, or a new application carried on under its number) are not stored twice; a log that
    // can't be read would store them again.
    if (const Outcome<qint16> read =
            fnReadAllAttachLog(subId, known.dwgNos, known.sheets, known.types, known.names, known.revisions);
        !read)
        return abortReading(subId, read.error());
    int lastAfSheet = 0;
    bool formNamed = false;
    const QDomNodeList elements = description.elementsByTagName(QStringLiteral("PhysicalDocuments"));
    for (int index = 0; index < elements.size(); ++index) {
        const int i = index + 1;
        PackageElement v = fnReadPackageElement(elements.at(index).toElement());
        fillDefaults(v, i);
        const bool isForm = v.fileName.size() > 15 && v.fileName.contains(QLatin1String("AF{"), Qt::CaseInsensitive);
        if (isForm) {
            package.formPosition = i;
            formNamed = true;
        }
        if (v.fileName.compare(QLatin1String("QVX.XML"), Qt::CaseInsensitive) == 0)
            package.descriptionPosition = i;
        if (v.sheet == QLatin1String("AF"))
            lastAfSheet = i;
        const DocumentRec doc = buildDocument(v, isForm, numbering.firstRunning + i - 1, context);
        const AttachLogRecord row = attachRow(v, doc, subId, packageFile);
        package.unlogged << (known.contains(row) ? std::nullopt : std::optional<AttachLogRecord>(row));
        package.docs << doc;
    }
    package.registered = QList<bool>(package.docs.size(), false);
    if (!numbering.rowsWithDocuments) {
        QList<AttachLogRecord> rows;
        for (const std::optional<AttachLogRecord>& row : std::as_const(package.unlogged))
            if (row)
                rows << *row;
        if (auto logged = storeAttachRows(rows); !logged)
            return abortReading(subId, logged.error());
        for (const AttachLogRecord& row : std::as_const(rows))
            package.loggedIds << row.AttachID;
        package.unlogged = QList<std::optional<AttachLogRecord>>(package.docs.size());
    }
    if (!formNamed)
        package.formPosition = lastAfSheet;
    return package;
}

}  // namespace

Outcome<PackageDocuments> AssignQVXAttachMentsXML(const QDomDocument& description, const QString& subId,
                                                  const QString& packageFile, const QString& packageFolder,
                                                  const SubLogRecord& application, const QString& bcRef,
                                                  bool additional, bool planningRoot)
{
    QString formPattern;
    if (additional)
        formPattern = findExistingForm(subId, application);
    Outcome<PackageDocuments> read =
        readDocuments(description, ReadingContext{subId, packageFolder, bcRef, planningRoot}, packageFile,
                      Numbering{additional ? application.NUMDOCS + 1 : 1, false});
    if (read)
        read->formPattern = formPattern;
    return read;
}

// --- registering -----------------------------------------------------------------------------

namespace {

struct FormKey {
    QString dwgNo;
    QString sheetNo;
};

const QString kNoApplicationFolder =
    QStringLiteral("There was no Application folder file found to add the document to");

// The application's form as the attachment log names it: the first row of the submission under
// the name (a name holding "AF{" matches any name holding it) whose document heads a folder of the
// main register. The package's own rows are told apart by the numbers it logged, never by their
// register number: an application form among further documents may carry the number of the
// application's own form, and one at another letter is a plain document that heads no folder.
Outcome<std::optional<FormKey>> findLoggedForm(const QString& subId, const QString& name,
                                               const PackageDocuments& package)
{
    const Outcome<QList<AttachLogRecord>> rows = fnReadAttachLogRows(subId);
    if (!rows)
        return rows.failure();
    const bool anyForm = name.contains(QLatin1String("AF{"), Qt::CaseInsensitive);
    for (const AttachLogRecord& row : *rows) {
        if (package.loggedIds.contains(row.AttachID, Qt::CaseInsensitive))
            continue;
        if (anyForm ? !row.AttachName.contains(QLatin1String("AF{"), Qt::CaseInsensitive)
                    : row.AttachName.compare(name, Qt::CaseInsensitive) != 0)
            continue;
        QString dwgNo = row.DwgNo;
        if (!row.Revd.isEmpty() && !dwgNo.endsWith(row.Revd, Qt::CaseInsensitive))
            dwgNo += QLatin1Char('/') + row.Revd;
        const Outcome<bool> heads = fnHeadsFolder(dwgNo, row.SheetNo);
        if (!heads)
            return heads.failure();
        if (*heads)
            return std::optional<FormKey>(FormKey{dwgNo, row.SheetNo});
    }
    return std::optional<FormKey>();
}

// The folder the application heads: a document of the main register carrying the submission's
// number (in the field XnSubIDField names) that heads a folder; one with the form's sheet "AF"
// before any other, else the first the register gives.
Outcome<std::optional<FormKey>> findHeadedFolder(const QString& subId)
{
    const QString field = generalSettings().gstrXnSubIDField;
    if (fnTrimNoNull(field).isEmpty())
        return std::optional<FormKey>();
    const Outcome<QList<SubmissionDoc>> docs = fnDocsOfSubmission(field, subId);
    if (!docs)
        return docs.failure();
    std::optional<FormKey> found;
    for (const SubmissionDoc& doc : *docs) {
        const Outcome<bool> heads = fnHeadsFolder(doc.dwgNo, doc.sheetNo);
        if (!heads)
            return heads.failure();
        if (!*heads)
            continue;
        if (doc.sheetNo.compare(QLatin1String("AF"), Qt::CaseInsensitive) == 0)
            return std::optional<FormKey>(FormKey{doc.dwgNo, doc.sheetNo});
        if (!found)
            found = FormKey{doc.dwgNo, doc.sheetNo};
    }
    return found;
}

// Looks the application's form up in its attachment log when the package holds none: by its name
// with the portal reference, then by the second look-up name. Documents that must join the
// application's folder then take the folder the application heads, whatever its header is named.
Outcome<std::optional<FormKey>> findFolderForm(const RegistrationRequest& request, const PackageDocuments& package)
{
    Outcome<std::optional<FormKey>> form =
        findLoggedForm(request.subId, QStringLiteral("AF") + request.portalRef + QStringLiteral(".PDF"), package);
    if (form && !form->has_value() && !request.secondLookUpName.isEmpty()) {
        subLogStatus(QStringLiteral("Folder Match Not Found using KvnRef, trying PP Ref"));
        form = findLoggedForm(request.subId, request.secondLookUpName, package);
    }
    if (form && !form->has_value() && request.intoApplicationFolder) {
        subLogStatus(QStringLiteral("Folder Match Not Found by the form's name, trying the folder ") + request.subId
                     + QStringLiteral(" heads"));
        form = findHeadedFolder(request.subId);
        if (form && form->has_value())
            subLogStatus(QStringLiteral("Additonal Doc for folder ") + (*form)->dwgNo + QStringLiteral(" Sht ")
                         + (*form)->sheetNo);
    }
    return form;
}

// Puts the saved application form into the register's workflow. A project, register, type or
// customer that names no workflow is no failure; a start that fails is one.
void startFormWorkflow(const RegistrationRequest& request, const DocumentRec& form, RegistrationRun& run)
{
    subLogStatus(QStringLiteral("Initialising workflow for Application form"));
    bool found = false;
    QString runId;
    const Outcome<void> started = subStartDocWorkflow(form, runId, QString(), found, request.subId,
                                                      request.submitterName, request.submitterAddress);
    if (!started.ok()) {
        subLogStatus(QStringLiteral("subRegisterQVXAttachMents:") + started.error(), StatusWindow::None, true);
        run.fail(Failure::of(started.kind(),
                             form.DWGNO + QStringLiteral(": the workflow was not started: ") + started.error())
                     .within(QStringLiteral("subStartDocWorkflow")));
        return;
    }
    if (found)
        run.done.workflowRun = runId;
}

// The project's folder, made when missing; nothing is registered without it.
Outcome<QString> projectFolder(const RegistrationRequest& request)
{
    const Outcome<std::optional<ProjectInfo>> project = GetProjectInfo(request.project);
    if (!project)
        return project.failure();
    return fnReadyProjectFolder(request.project, project->has_value() ? (*project)->path : QString());
}

// The record's extension, type, issue and the values every document gets.
void completeDocument(const RegistrationRequest& request, DocumentRec& doc, bool isForm)
{
    if (doc.EXT.isEmpty())
        doc.EXT = extensionOf(doc.SEEDFILE).toUpper();
    if (doc.DRGTYPE.isEmpty())
        doc.DRGTYPE = isForm ? request.formDocType : QStringLiteral("ATTACHMENT");
    if (doc.ISSUE.isEmpty())
        doc.ISSUE = isForm ? QStringLiteral("REGISTERED") : QStringLiteral("ISSUED");
    fnStampDocument(doc, request.project, QStringLiteral("[REMOTE USER]"));
}

// The document at position i: completes the record, copies its file and saves it; the form's
// workflow starts right after its own save. True when the document is registered.
[[nodiscard]] bool registerDocument(const RegistrationRequest& request, const QString& folder,
                                    PackageDocuments& package, int i, RegistrationRun& run)
{
    const QString& s = request.subId;
    DocumentRec& doc = package.docs[i - 1];
    doc.PROJECT = request.project;
    const QString source = doc.SEEDFILE;
    subLogStatus(QStringLiteral("Attachment filename is ") + source.toUpper());
    if (fnTrimNoNull(doc.DWGNO).isEmpty()) {
        subLogStatus(s + QStringLiteral(":Doc %1 has no doc number - It may not be part of the submission").arg(i));
        return false;
    }
    const bool isForm = i == package.formPosition;
    completeDocument(request, doc, isForm);
    const Outcome<DocumentSaved> registered =
        fnRegisterDocument(request.subId, request.bcRef, folder, doc, DocumentSource{source, QString()});
    if (!registered) {
        run.fail(registered.failure());
        return false;
    }
    if (isForm && *registered == DocumentSaved::Now)
        startFormWorkflow(request, doc, run);
    return true;
}

// The package's own form heads the folder and every other saved document is filed under it.
void fileUnderPackageForm(const PackageDocuments& package, const QList<bool>& saved, RegistrationRun& run)
{
    const DocumentRec& form = package.docs[package.formPosition - 1];
    if (!saved[package.formPosition - 1])
        return;  // the form's failure is already recorded; nothing is filed under it
    if (!subCreateFolderRecord(form.DWGNO, form.SHEETNO, form.PROJECT, QStringLiteral("MAIN")))
        run.fail(Failure::of(Fault::Database, form.DWGNO + QStringLiteral(": the folder header could not be written"))
                     .within(QStringLiteral("subCreateFolderRecord")));
    for (int i = 1; i <= int(package.docs.size()); ++i) {
        if (i == package.formPosition || !saved[i - 1])
            continue;
        const DocumentRec& doc = package.docs[i - 1];
        if (!Addtofold(form.DWGNO, form.SHEETNO, QStringLiteral("MAIN"), doc.DWGNO, doc.SHEETNO,
                       QStringLiteral("MAIN")))
            run.fail(Failure::of(Fault::Database, doc.DWGNO + QStringLiteral(": not filed under ") + form.DWGNO)
                         .within(QStringLiteral("Addtofold")));
    }
}

// No form in the package; the saved documents go under the form of the application's
// attachment log, when one was found (the form's own number among them is not filed under itself).
void fileUnderRegisteredForm(const std::optional<FormKey>& form, const PackageDocuments& package,
                             const QList<bool>& saved, RegistrationRun& run)
{
    if (!form) {
        subLogStatus(kNoApplicationFolder);
        return;
    }
    for (int i = 1; i <= int(package.docs.size()); ++i) {
        const DocumentRec& doc = package.docs[i - 1];
        if (!saved[i - 1]
            || (fnTrimNoNull(doc.DWGNO).compare(form->dwgNo, Qt::CaseInsensitive) == 0
                && fnTrimNoNull(doc.SHEETNO).compare(form->sheetNo, Qt::CaseInsensitive) == 0))
            continue;
        subLogStatus(QStringLiteral("Adding ") + doc.DWGNO + QStringLiteral(" Sht ") + doc.SHEETNO
                     + QStringLiteral(" to ") + form->dwgNo + QStringLiteral(" Sht ") + form->sheetNo);
        if (!Addtofold(form->dwgNo, form->sheetNo, QStringLiteral("MAIN"), doc.DWGNO, doc.SHEETNO,
                       QStringLiteral("MAIN")))
            run.fail(Failure::of(Fault::Database, doc.DWGNO + QStringLiteral(": not filed under ") + form->dwgNo)
                         .within(QStringLiteral("Addtofold")));
    }
}

// Why a package that must join its application's folder found none, and what mends it. Without
// XnSubIDField the folder is looked for only by the form's name, so a form named otherwise is
// never found however the register stands: the setting is what to set.
QString noFolderReason(const QString& subId)
{
    if (fnTrimNoNull(generalSettings().gstrXnSubIDField).isEmpty())
        return QStringLiteral("the folder of application ") + subId
               + QStringLiteral(" can't be found: no form named by its attachment log heads one, and the general "
                                "setting XnSubIDField, which names the register field that holds the submission "
                                "number and finds the documents carrying it, is blank, so none of the documents was "
                                "registered; set XnSubIDField to the register field that holds the submission "
                                "number, then put the package back");
    return QStringLiteral("application ") + subId
           + QStringLiteral(" heads no folder in the register (no form named by its attachment log, and no document "
                            "carrying its number, heads one), so none of the documents was registered; make the "
                            "application's form the header of its folder in the register, then put the package back");
}

// The folder that a package without a form of its own is filed into, found before anything is
// registered. Documents that must join the application's folder are not registered at all when
// it can't be found or the log can't be read.
Outcome<std::optional<FormKey>> folderOfPackage(const RegistrationRequest& request, const PackageDocuments& package)
{
    if (package.formPosition > 0 || package.docs.isEmpty())
        return std::optional<FormKey>();
    const Outcome<std::optional<FormKey>> form = findFolderForm(request, package);
    if (!form) {
        subLogStatus(QStringLiteral("subRegisterQVXAttachMents:") + form.error(), StatusWindow::None, true);
        return form.failure();
    }
    if (!form->has_value() && request.intoApplicationFolder) {
        subLogStatus(kNoApplicationFolder);
        return Failure::of(Fault::NotFound, noFolderReason(request.subId));
    }
    return form;
}

}  // namespace

Outcome<Registered> RegistrationRun::finalOutcome() const
{
    if (failed.isEmpty())
        return done;
    QStringList lines;
    for (const Failure& failure : failed)
        lines << failure.text;
    return Failure::of(failed.first().kind, lines.join(QStringLiteral("; ")));
}

Outcome<Registered> subRegisterQVXAttachMents(const RegistrationRequest& request, PackageDocuments& package)
{
    const QString& s = request.subId;
    RegistrationRun run;
    const int n = int(package.docs.size());
    run.done.documents = n;
    package.saved = 0;

    const Outcome<QString> folder = projectFolder(request);
    if (!folder) {
        subLogStatus(s + QLatin1Char(':') + folder.error(), StatusWindow::None, true);
        return folder.failure();
    }
    const Outcome<std::optional<FormKey>> registeredForm = folderOfPackage(request, package);
    if (!registeredForm)
        return registeredForm.failure();
    subLogStatus(s + QStringLiteral(":Building Nimbra documents for attachments (%1)").arg(n));
    QList<bool> saved(n, false);
    for (int i = 1; i <= n; ++i) {
        saved[i - 1] = registerDocument(request, *folder, package, i, run);
        if (saved[i - 1])
            ++run.done.saved;
    }
    package.saved = run.done.saved;
    package.registered = saved;
    if (n > 0)
        subLogStatus(QStringLiteral("Adding to folder"));
    if (package.formPosition > 0)
        fileUnderPackageForm(package, saved, run);
    else if (n > 0)
        fileUnderRegisteredForm(*registeredForm, package, saved, run);
    return run.finalOutcome();
}

// --- a new application ------------------------------------------------------------------------

namespace {

QString joinName(const QDomDocument& doc, const char* prefix)
{
    const QString p = QString::fromLatin1(prefix);
    const QString title = fnPackageValue(doc, p + QStringLiteral("_TITLE"));
    const QString forename = fnPackageValue(doc, p + QStringLiteral("_FORENAME"));
    const QString surname = fnPackageValue(doc, p + QStringLiteral("_SURNAME"));
    if (title.isEmpty())
        return (forename + QLatin1Char(' ') + surname).trimmed();
    return (title + QLatin1Char(' ') + forename + QLatin1Char(' ') + surname).trimmed();
}

QString smtpAddress(const QString& address)
{
    return address.contains(QLatin1String("SMTP:"), Qt::CaseInsensitive) ? address : QStringLiteral("SMTP:") + address;
}

Failure refuse(const QString& reason)
{
    subLogStatus(reason, StatusWindow::None, true);
    subLogStatus(QStringLiteral("Application Invalid so not processed"), StatusWindow::None, true);
    return Failure::of(Fault::Refused, reason);
}

}  // namespace

namespace {

struct ApplicationType {
    QString given;  // as the description says; the project is chosen by it
    bool planningRoot = false;  // under an AllPlanningApplications root
};

// The application type from the description's root (or its ApplicationType under
// an AllPlanningApplications root); the result's type is overridden for planning when asked.
ApplicationType readApplicationType(const QDomDocument& doc, const NewApplication& package, StoredApplication& result)
{
    bool planningRoot = false;
    QString appType = doc.documentElement().localName().isEmpty() ? doc.documentElement().tagName()
                                                                  : doc.documentElement().localName();
    if (appType == QLatin1String("AllPlanningApplications")) {
        planningRoot = true;
        const QString given = fnPackageValue(doc, QStringLiteral("ApplicationType"));
        if (!given.isEmpty())
            appType = given;
    }
    subLogStatus(QStringLiteral("Application Type is -") + appType);
    result.appType = appType;
    if (fnModeIsDc() && package.forceDcPlanning) {
        result.appType = QStringLiteral("PlanningApplication");
        subLogStatus(QStringLiteral("Planning Override set Application Type to -") + result.appType);
    }
    return {appType, planningRoot};
}

// The submission values from the children of ApplicationDetails.
[[nodiscard]] bool readSubmissionValues(const QDomDocument& doc)
{
    subClearSubValues();
    const QDomNodeList details = doc.elementsByTagName(QStringLiteral("ApplicationDetails"));
    if (details.isEmpty())
        return false;
    for (QDomElement child = details.at(0).firstChildElement(); !child.isNull(); child = child.nextSiblingElement())
        subSetSubValueByName(child.tagName(), child.text(), true);
    return true;
}

// The project of the application type (the default project when none). A project
// without a folder, or a listed file missing, fails the registration of the documents later, once
// the submission has its row and its receipt; a register whose projects can't be read fails now.
Outcome<QString> chooseProject(const QString& appType)
{
    QString project;
    if (auto calculated = CalculateProject(project, appType); !calculated)
        return calculated.failure();
    if (project.isEmpty())
        project = generalSettings().gstrDefaultProject;
    return project;
}

// The roles of the submission values fill the record's address and location.
void takeRoles(SubLogRecord& record)
{
    for (const SubFieldRecord& field : fieldMaps().gudtSubFields) {
        const QString value = field.Value.toString();
        const QString role = field.SYSFIELD;
        if (role == QLatin1String("APPEMAIL"))
            record.MailAddress = smtpAddress(value);
        else if (!value.isEmpty() && role == QLatin1String("LOC_ADD1"))
            record.LOC_ADD1 = value;
        else if (!value.isEmpty() && role == QLatin1String("LOC_ADD2"))
            record.LOC_ADD2 = value;
        else if (!value.isEmpty() && role == QLatin1String("LOC_ADD3"))
            record.LOC_ADD3 = value;
        else if (!value.isEmpty() && role == QLatin1String("LOC_ADD4"))
            record.LOC_ADD4 = value;
        else if (!value.isEmpty() && role == QLatin1String("LOC_POSTCODE"))
            record.LOC_POSTCODE = value;
    }
}

struct Submitter {
    QString name;
    QString address;
};

// The sender of the receipt, from the settings' tags (not for a bad submission).
Submitter resolveSubmitter(const NewApplication& package, SubLogRecord& record)
{
    const GeneralSettingsValues& settings = generalSettings();
    Submitter submitter;
    if (settings.gstrSubFrom.isEmpty() || package.badSubmission)
        return submitter;
    subLogStatus(package.subId + QStringLiteral(":Resolving tags"));
    submitter.name = ResolveFromTag(settings.gstrSubFrom);
    submitter.address = ResolveFromTag(settings.gstrSubFromEmail);
    if (!submitter.address.toUpper().contains(QLatin1String("SMTP:")))
        submitter.address = QStringLiteral("SMTP:") + submitter.address;
    record.MailFrom = submitter.name;
    record.MailAddress = submitter.address;
    return submitter;
}

// The back-office identifier and the names.
void fillRecord(const QDomDocument& doc, StoredApplication& result, SubLogRecord& record)
{
    const GeneralSettingsValues& settings = generalSettings();
    if (!settings.gstrXMLBOIDField.isEmpty())
        result.bcRef = fnPackageValue(doc, settings.gstrXMLBOIDField);
    record.MailFrom = joinName(doc, "APP");
    record.AgentName = joinName(doc, "AGENT");
}

// The record's number, date and references.
void stampRecord(const QDomDocument& doc, const NewApplication& package, const StoredApplication& result,
                 SubLogRecord& record)
{
    record.SubID = package.subId;
    record.MailDate = platform::Clock::now();
    record.KVNRef = package.portalRef;
    record.BCREF = result.bcRef;
    if (fnModeIsDc()) {
        record.PPREF = fnPackageValue(doc, QStringLiteral("FORMATTEDREFNUM"));
        if (record.PPREF.isEmpty())
            record.PPREF = fnPackageValue(doc, QStringLiteral("FormattedRefNum"));
    }
}

// The submission values and the portal reference go into the form's register fields.
void setFormFields(PackageDocuments& documents, const NewApplication& package)
{
    if (documents.formPosition <= 0)
        return;
    DocumentRec& form = documents.docs[documents.formPosition - 1];
    for (const SubFieldRecord& field : fieldMaps().gudtSubFields)
        if (!field.XNFIELD.isEmpty())
            SetDocValue(form, field.XNFIELD, field.Value.toString());
    if (!generalSettings().gstrKVNREFField.isEmpty())
        SetDocValue(form, generalSettings().gstrKVNREFField, package.portalRef);
}

// The application's PACKAGELOG row: its receipt is due until a receipt number is stored.
PackageRecord applicationRecord(const NewApplication& package, const SubLogRecord& record, bool complete)
{
    PackageRecord r;
    r.subId = package.subId;
    r.hash = package.packageHash.isEmpty() ? package.portalRef : package.packageHash;
    r.reference = package.portalRef;
    r.kind = intake::packageKindCode(intake::Package::Kind::NewApplication);
    r.complete = complete;
    r.receiptDue = fnTrimNoNull(record.ReceiptRef).isEmpty();
    return r;
}

Failure failApplication(Fault kind, const QString& failure)
{
    subLogStatus(QStringLiteral("errfnProcessQVX_BcAPP:") + failure, StatusWindow::None, true);
    return Failure::of(kind, failure);
}

}  // namespace

Outcome<StoredApplication> storeNewApplication(SubLogRecord& record, const NewApplication& package)
{
    StoredApplication result;
    const QString& s = package.subId;

    // The description: the application's type, values, project, record and submitter
    record.SubID = s;
    const QString descriptionPath = fnPackageFilePath(package.packageFolder, package.descriptionFile);
    const PackageXml xml =
        fnLoadPackageXml(descriptionPath.isEmpty() ? package.packageFolder + package.descriptionFile : descriptionPath);
    const QDomDocument& doc = xml.doc;
    if (!xml.loaded)
        subLogStatus(s + QStringLiteral(":") + xml.failure);

    const ApplicationType type = readApplicationType(doc, package, result);
    if (!readSubmissionValues(doc))
        return refuse(kUnreadableDescription);
    const Outcome<QString> project = chooseProject(type.given);
    if (!project)
        return failApplication(project.kind(), project.error());
    result.project = *project;
    takeRoles(record);
    fillRecord(doc, result, record);
    const Submitter submitter = resolveSubmitter(package, record);
    result.submitterName = submitter.name;
    result.submitterAddress = submitter.address;
    stampRecord(doc, package, result, record);

    // The documents and their attachment log rows
    Outcome<PackageDocuments> documents = AssignQVXAttachMentsXML(doc, s, package.packageFile, package.packageFolder,
                                                                  record, result.bcRef, false, type.planningRoot);
    if (!documents)
        return failApplication(documents.kind(), documents.error());
    result.documents = std::move(*documents);
    setFormFields(result.documents, package);

    // The submission log and table; from here the submission has its number and its receipt is due
    if (auto saved = saveWithPackageRecord(&record, applicationRecord(package, record, false)); !saved)
        return failApplication(saved.kind(), QStringLiteral("The submission log row of ") + s
                                                 + QStringLiteral(" was not stored: ") + saved.error());
    if (const Outcome<void> row = SaveSubTable(s); !row)
        return failApplication(row.kind(), QStringLiteral("The submission table row of ") + s
                                               + QStringLiteral(" was not written: ") + row.error());
    return result;
}

Outcome<Registered> registerNewApplicationDocuments(StoredApplication& application, SubLogRecord& record,
                                                    const NewApplication& package)
{
    const QString& s = package.subId;
    RegistrationRequest request;
    request.subId = s;
    request.project = application.project;
    request.bcRef = application.bcRef;
    request.formDocType = application.appType;
    request.submitterName = application.submitterName;
    request.submitterAddress = application.submitterAddress;
    const Outcome<Registered> documents = subRegisterQVXAttachMents(request, application.documents);

    record.NUMDOCS = qint16(application.documents.docs.size());
    if (auto saved = saveWithPackageRecord(&record, applicationRecord(package, record, documents.ok())); !saved)
        return Failure::of(saved.kind(), QStringLiteral("The submission log row of ") + s
                                             + QStringLiteral(" was not updated: ") + saved.error());
    return documents;
}

[[nodiscard]] bool fnDescriptionUnreadable(const Failure& failure)
{
    return failure.kind == Fault::Refused && failure.text == kUnreadableDescription;
}

Outcome<void> keepRefusedApplication(SubLogRecord& record, const NewApplication& package)
{
    // Dated when its number was issued, so the row reads whole and the reports list it.
    if (!record.MailDate.isValid())
        record.MailDate = platform::Clock::now();
    return saveWithPackageRecord(&record, applicationRecord(package, record, false));
}

[[nodiscard]] bool fnModeIsDc()
{
    return generalSettings().gstrMode.trimmed().compare(QLatin1String("DC"), Qt::CaseInsensitive) == 0;
}

// --- additional documents -----------------------------------------------------------------------

namespace {

int listedDocuments(const QDomDocument& description)
{
    return int(description.elementsByTagName(QStringLiteral("PhysicalDocuments")).size());
}

// The package's running numbers, the next `count` after those the application has given out, kept
// in its row (not complete) and in NUMDOCS in one transaction; none when it has them already.
Outcome<void> giveNumbers(SubLogRecord& application, PackageRecord& record, int count)
{
    if (record.firstDocNo > 0 || count <= 0)
        return {};
    PackageRecord given = record;
    given.complete = false;
    given.firstDocNo = application.NUMDOCS + 1;
    SubLogRecord counted = application;
    counted.NUMDOCS = qint16(application.NUMDOCS + count);
    if (auto saved = saveWithPackageRecord(&counted, given); !saved)
        return Failure::of(saved.kind(),
                           QStringLiteral("The running numbers of the documents were not kept: ") + saved.error());
    subLogStatus(application.SubID
                 + QStringLiteral(":Documents numbered from %1 (%2)").arg(given.firstDocNo).arg(count));
    application.NUMDOCS = counted.NUMDOCS;
    record = given;
    return {};
}

// The default project, which must have a folder in the register.
Outcome<QString> furtherDocumentsProject()
{
    const QString project = generalSettings().gstrDefaultProject;
    const Outcome<std::optional<ProjectInfo>> projectInfo = GetProjectInfo(project);
    if (!projectInfo)
        return projectInfo.failure();
    if (!projectInfo->has_value() || fnTrimNoNull((*projectInfo)->path).isEmpty())
        return Failure::of(Fault::NotFound,
                           QStringLiteral("Project ") + project + QStringLiteral(" has no folder in the register"));
    return project;
}

// Stores the attachment row of each document registered whose row is not in the log yet: a
// document's row goes with the document, never without it.
Outcome<void> logRegisteredRows(PackageDocuments& documents)
{
    QList<AttachLogRecord> rows;
    QList<qsizetype> positions;
    for (qsizetype k = 0; k < documents.docs.size(); ++k) {
        if (documents.registered.value(k) && documents.unlogged.value(k)) {
            rows << *documents.unlogged.at(k);
            positions << k;
        }
    }
    if (auto stored = storeAttachRows(rows); !stored)
        return stored;
    for (qsizetype r = 0; r < rows.size(); ++r) {
        documents.loggedIds << rows.at(r).AttachID;
        documents.unlogged[positions.at(r)].reset();
    }
    return {};
}

}  // namespace

Outcome<void> fnReserveAdditionalNumbers(SubLogRecord& application, const QString& packageFolder, PackageRecord& record)
{
    if (record.firstDocNo > 0)
        return {};
    const Outcome<QDomDocument> xml = fnLoadFurtherPackage(application.SubID, packageFolder);
    if (!xml)
        return {};  // nothing is given out; the registration says why
    return giveNumbers(application, record, listedDocuments(*xml));
}

Outcome<qint16> fnAddAdditionalDocs(SubLogRecord& application, const QString& packagePath, const QString& packageFolder,
                                    PackageRecord record)
{
    const QString s = application.SubID;
    const auto fail = [&](const Failure& failure) -> Outcome<qint16> {
        subLogStatus(s + QStringLiteral(":fnAddAdditionalDocs:") + failure.text, StatusWindow::None, true);
        return failure;
    };
    // The description; nothing is stored unless every listed file is there and the project
    // has a folder.
    const Outcome<QDomDocument> xml = fnLoadFurtherPackage(s, packageFolder);
    if (!xml)
        return fail(xml.failure());
    const Outcome<QString> project = furtherDocumentsProject();
    if (!project)
        return fail(project.failure());
    const int n = listedDocuments(*xml);
    if (n == 0)
        return qint16(0);

    // The documents under the package's running numbers, given out now unless an earlier run of
    // the package has them; their attachment rows wait for the documents.
    if (auto given = giveNumbers(application, record, n); !given)
        return fail(given.failure());
    QString packageFile;
    if (!fnFileNameOfPath(packagePath, packageFile) || packageFile.isEmpty())
        packageFile = packagePath;
    const QString formPattern = findExistingForm(s, application);
    Outcome<PackageDocuments> read = readDocuments(*xml, ReadingContext{s, packageFolder, QString(), false},
                                                   packageFile, Numbering{record.firstDocNo, true});
    if (!read)
        return fail(read.failure());
    PackageDocuments& documents = *read;
    documents.formPattern = formPattern;

    // The register, filed under the folder the application heads: a form among further documents
    // is a plain document of that folder, with no folder or workflow of its own
    documents.formPosition = 0;
    RegistrationRequest request;
    request.subId = s;
    request.project = *project;
    request.portalRef = application.KVNRef;
    request.secondLookUpName = documents.formPattern;
    request.intoApplicationFolder = true;
    const Outcome<Registered> registered = subRegisterQVXAttachMents(request, documents);
    // What was registered has its rows, also when another document failed: a later run of the
    // package carries on under the same numbers and registers and logs only what is missing.
    const Outcome<void> logged = logRegisteredRows(documents);
    if (!registered)
        return fail(registered.failure());
    if (!logged)
        return fail(logged.failure());

    // Every document is registered: the package is done.
    record.complete = true;
    if (auto saved = saveWithPackageRecord(nullptr, record); !saved)
        return fail(
            Failure::of(saved.kind(), QStringLiteral("The package's record was not updated: ") + saved.error()));
    return qint16(n);
}

}  // namespace tavro
