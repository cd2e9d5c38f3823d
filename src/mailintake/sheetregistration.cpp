/*
 * Registers the spreadsheet that describes a submission as a document of its own. The two public
 * entry points differ only in the SheetKind they fill in; registerSheet does the work for both. It
 * first looks for a sheet saved by an earlier run, and otherwise builds the workbook, fills the
 * register fields, stages a copy, saves the row and only then gives the copy its final name.
 * SheetJob carries the state from step to step, and each step relies on what the ones before it
 * put there. Up to the read-back from the register a failure ends the registration; the folder
 * header, workflow and second save that follow only log theirs.
 */
#include "mailintake/sheetregistration.h"

#include "datalayer/texthelpers.h"
#include "mailintake/blanks.h"
#include "mailintake/subsheets.h"
#include "platform/clock.h"
#include "platform/durablefile.h"
#include "platform/paths.h"
#include "register/docfields.h"
#include "register/fileno.h"
#include "register/folders.h"
#include "register/projects.h"
#include "register/readdoc.h"
#include "register/savedoc.h"
#include "register/startworkflow.h"
#include "store/errorlog.h"
#include "store/generalsettings.h"
#include "store/statuslog.h"
#include "store/templates.h"
#include "submission/registerdocument.h"
#include "submission/storedfile.h"
#include "submission/subtable.h"

#include <QDir>
#include <QFileInfo>

#include <functional>
#include <optional>

namespace tavro {

namespace {

// What the two kinds of sheet do differently.
struct SheetKind {
    QString routine;  // "SubcreateXLSubDoc" or "subCreateXLPlanDoc": error-line prefix
    QString title;  // used when the sheet has none
    QString dwgNo;
    QString drgType;  // without a description file
    QString dsize;  // when empty
    QString errorText;  // the REGISTRATION row's description after the submission number
    // Affects only the status lines in stageWorkbook, not what is registered.
    bool planning = false;
    // Fills a workbook that already exists as a blank. The entry points capture their arguments by
    // reference, so a kind must not be kept beyond the call that made it.
    std::function<Outcome<void>(const QString& blank)> build;
};

// One sheet on its way into the register.
struct SheetJob {
    // The references point at the arguments of registerSheet, so a job lives no longer than that
    // call. Since sheet is the caller's own record, fields set on the way are seen by the caller
    // even when a later step fails.
    const QString& subId;
    DocumentRec& sheet;
    const SubLogRecord& submission;
    const QString& project;
    bool xmlSubmission;
    const QString& rootName;
    const SheetKind& kind;
    QString folder;  // the project's folder, without a trailing separator
    QString blank;  // the filled workbook in the temporary folder
    // Filled by stageWorkbook; afterwards it is either placed under its final name or dropped when
    // the save is refused.
    StagedFile staged;
};

// Runs before anything is built, so a project with an unusable folder leaves no workbook or row
// behind.
Outcome<void> findProjectFolder(SheetJob& job, const QString& projectFolder)
{
    // Trailing separators go because assignFileNumber adds its own: "/work/p1//" becomes
    // "/work/p1". The length test keeps a lone "/" from being cut to nothing.
    QString folder = fnTrimNoNull(projectFolder);
    while (folder.size() > 1 && (folder.endsWith(QLatin1Char('/')) || folder.endsWith(QLatin1Char('\\'))))
        folder.chop(1);
    if (folder.isEmpty())
        return Failure::of(Fault::Refused, QStringLiteral("Project ") + job.project
                                               + QStringLiteral(" has no folder: the sheet is not registered"));
    if (auto absolute = fnRefuseRelativeProjectFolder(job.project, projectFolder); !absolute)
        return absolute.failure();
    if (auto linked = platform::refuseLinks(folder); !linked)
        return Failure::of(Fault::Refused, QStringLiteral("The project folder ") + folder
                                               + QStringLiteral(" is refused: ") + linked.error());
    job.folder = folder;
    return {};
}

// The blank comes first because job.blank starts out empty, and the kind's build needs the path of
// an existing workbook to fill.
Outcome<void> buildWorkbook(SheetJob& job)
{
    if (auto made = CreateXLBlank(job.submission, job.blank, job.xmlSubmission, job.rootName); !made)
        return made.failure();
    return job.kind.build(job.blank);
}

// The register fields of the sheet; a title and author the description gave stay.
void fillSheetFields(SheetJob& job)
{
    // A title of blanks alone counts as none and is replaced by the kind's title.
    DocumentRec& sheet = job.sheet;
    if (fnTrimNoNull(sheet.TITLE).isEmpty())
        sheet.TITLE = job.kind.title;
    const GeneralSettingsValues& settings = generalSettings();
    // The submission table is optional. A row that can't be written there is logged and does not
    // stop the sheet.
    if (!settings.gstrTavroSubTable.isEmpty() && !SaveSubTable(job.subId))
        subLogStatus(job.kind.routine + QStringLiteral(":The submission table row was not written"), StatusWindow::None,
                     true);

    // DWGNO and the fixed sheet number "01" are the key under which earlierSheet looks for this
    // document. If either is changed here but not there, a mail met again would get a second
    // sheet.
    sheet.PROJECT = job.project;
    sheet.DWGNO = job.kind.dwgNo;
    sheet.SHEETNO = QStringLiteral("01");
    sheet.REVDESCRIPTION = QStringLiteral("A");
    sheet.ISSUE = QStringLiteral("REGISTERED");
    sheet.DATE = QDateTime(platform::Clock::today(), QTime(0, 0));
    sheet.ISSDATE = fnNoDocDate();
    sheet.EXT = templates().gudtSubTemplate.TEMPLATEFORMAT;
    sheet.APP = fnGetAppForExt(QStringLiteral(".XLS"));
    // An XML submission is typed by its root element's name, cut to 30 characters; other
    // submissions take the kind's fixed type.
    sheet.DRGTYPE = job.xmlSubmission ? fnLocalName(job.rootName).left(30) : job.kind.drgType;
    // The sender's address goes into TMPOS only when the description named no author. It stays
    // through the first save and the workflow start, and completeRegisteredSheet clears it.
    if (fnTrimNoNull(sheet.DRAWNBY).isEmpty()) {
        sheet.DRAWNBY = QStringLiteral("[REMOTE]");
        sheet.TMPOS = job.submission.MailAddress;
    }
    if (!settings.gstrXnSubIDField.isEmpty())
        SetDocValue(sheet, settings.gstrXnSubIDField, job.subId);
}

// Needs DWGNO, SHEETNO and REVDESCRIPTION from fillSheetFields, as the number is made from them.
// FILEDESC is the full path without the extension: folder "/work/p1" and number "000123" give
// "/work/p1/000123".
Outcome<void> assignFileNumber(SheetJob& job)
{
    DocumentRec& sheet = job.sheet;
    QString fileNo;
    if (!subMakeFileNo(QString(), sheet.DWGNO, sheet.SHEETNO, sheet.REVDESCRIPTION, fileNo))
        return Failure::of(Fault::Refused, QStringLiteral("No file number for ") + sheet.DWGNO);
    sheet.DRGNO = fileNo;
    sheet.FILEDESC = job.folder + QLatin1Char('/') + fileNo;
    return {};
}

// The workbook waits beside its target until the register holds its row.
Outcome<void> stageWorkbook(SheetJob& job)
{
    // Nothing is put between the two parts, so EXT has to bring its own dot.
    const QString target = job.sheet.FILEDESC + job.sheet.EXT;
    if (job.kind.planning)
        subLogStatus(job.subId + QStringLiteral(":Creating Entries in Nimbra"));
    else
        subLogStatus(job.subId + QStringLiteral(" About to move spreadsheet from ") + job.blank + QStringLiteral(" to ")
                     + target);
    // The folder may have been made only now, so the link check of findProjectFolder is repeated
    // on what is really there before the copy goes in.
    if (!QDir().mkpath(job.folder) || !platform::refuseLinks(job.folder))
        return Failure::of(Fault::File,
                           QStringLiteral("The project folder ") + job.folder + QStringLiteral(" could not be made"));
    // The copy is staged under the submission number, and fnPlaceStagedLeftover is given the same
    // number when a later run looks for a copy still waiting. The blank itself stays until
    // placeWorkbook.
    if (const Outcome<void> copied = fnStageCopy(job.blank, target, job.subId, job.staged); !copied) {
        subLogStatus(QStringLiteral("An error occurred moving spreadsheet"));
        return copied.failure();
    }
    if (!job.kind.planning)
        subLogStatus(job.subId + QStringLiteral(":Creating Entries in Nimbra"));
    return {};
}

// DSIZE and DBSOURCE values the record already has are kept, except that a blank or "IMPORT"
// source becomes "MAIN", the register the row is saved to.
Outcome<void> saveNewSheet(SheetJob& job)
{
    DocumentRec& sheet = job.sheet;
    if (sheet.DSIZE.isEmpty())
        sheet.DSIZE = job.kind.dsize;
    if (fnTrimNoNull(sheet.DBSOURCE).isEmpty()
        || sheet.DBSOURCE.compare(QLatin1String("IMPORT"), Qt::CaseInsensitive) == 0)
        sheet.DBSOURCE = QStringLiteral("MAIN");
    QString dwgNo, sheetNo, registerName = QStringLiteral("MAIN");
    const Outcome<QString> saved = fnSaveDoc(dwgNo, sheetNo, QStringLiteral("NEW"), registerName, sheet);
    // A save that succeeds can bring notes as well, so the text is logged in both cases and only
    // the outcome decides whether the step failed.
    const QString notes = saved ? *saved : saved.error();
    if (!notes.isEmpty())
        subLogStatus(QStringLiteral("Notes on XL Save:") + notes);
    if (saved)
        return {};
    // A refused save (the number is taken) must not touch the document that holds it.
    fnDropStaged(job.staged);
    subLogStatus(job.subId + QStringLiteral(":Nimbra Excel Entry Failure ") + sheet.DWGNO);
    return Failure::of(Fault::Database,
                       QStringLiteral("The sheet ") + sheet.DWGNO + QStringLiteral(" was not saved: ") + notes);
}

// Called only once the row is saved. If the workbook can't be placed, the row is deleted again and
// the placing error is returned; a delete that fails too is only logged, so it does not hide the
// first cause.
Outcome<void> placeWorkbook(SheetJob& job)
{
    if (const Outcome<void> placed = fnPlaceStaged(job.staged); !placed) {
        // A row without its workbook is no registration: take the row back out.
        QString d, sh, reg = QStringLiteral("MAIN");
        if (auto removed = fnSaveDoc(d, sh, QStringLiteral("DELETE"), reg, job.sheet); !removed)
            subLogStatus(job.kind.routine + QStringLiteral(":") + removed.error(), StatusWindow::None, true);
        subLogStatus(job.subId + QStringLiteral(":Nimbra Excel Entry Failure ") + job.sheet.DWGNO);
        return placed.failure();
    }
    subLogStatus(job.subId + QStringLiteral(":Nimbra Excel Entry Success ") + job.sheet.DWGNO);
    // The blank may go only now: until the copy is in place it is the source of the workbook. It
    // is kept when the setting is off.
    if (generalSettings().gblnAutoTempDelete && QFileInfo::exists(job.blank))
        ignoreOutcome(platform::durable::remove(job.blank));  // a blank left behind is only clutter
    return {};
}

// Reads the row back under its drawing and sheet number instead of relying on the save's answer. A
// register that can't be read and a row that isn't there are reported as different faults.
Outcome<void> confirmInRegister(const SheetJob& job)
{
    QString source = job.sheet.DBSOURCE;
    const Outcome<std::optional<DocumentRec>> read = ReadRdb(job.sheet.DWGNO, job.sheet.SHEETNO, source);
    if (!read)
        return read.failure();
    if (!read->has_value())
        return Failure::of(Fault::NotFound, QStringLiteral("The sheet ") + job.sheet.DWGNO
                                                + QStringLiteral(" is not in the register after its save"));
    return {};
}

// The order matters: the fields give the file number its parts, the file number gives the staged
// copy its target, and the copy must be waiting before the row is saved so that only the placing
// is left to do after it. The first failure ends the chain.
Outcome<void> registerSheetSteps(SheetJob& job, const QString& projectFolder)
{
    subLogStatus(job.subId + QStringLiteral(":Building Spreadsheet"));
    if (auto found = findProjectFolder(job, projectFolder); !found)
        return found;
    if (auto built = buildWorkbook(job); !built)
        return built;
    fillSheetFields(job);
    if (auto numbered = assignFileNumber(job); !numbered)
        return numbered;
    if (auto staged = stageWorkbook(job); !staged)
        return staged;
    if (auto saved = saveNewSheet(job); !saved)
        return saved;
    if (auto placed = placeWorkbook(job); !placed)
        return placed;
    return confirmInRegister(job);
}

// The sheet is registered: a step that fails from here on is logged and the sheet stays.
void completeRegisteredSheet(SheetJob& job)
{
    // None of these steps depends on the success of the one before, so each is tried even when an
    // earlier one was logged as failed.
    DocumentRec& sheet = job.sheet;
    const QString& routine = job.kind.routine;
    if (!subCreateFolderRecord(sheet.DWGNO, sheet.SHEETNO, sheet.PROJECT, QStringLiteral("MAIN")))
        subLogStatus(routine + QStringLiteral(":The folder header of ") + sheet.DWGNO
                         + QStringLiteral(" could not be written"),
                     StatusWindow::None, true);
    subLogStatus(job.subId + QStringLiteral(":Assigning workflow"));
    QString runId;
    bool started = false;
    if (auto workflow = subStartDocWorkflow(sheet, runId, QString(), started, job.subId, QString(), QString());
        !workflow)
        subLogStatus(routine + QLatin1Char(':') + workflow.error(), StatusWindow::None, true);

    // Cleared before the second save so that the stored row loses the address too. That save runs
    // as "OLD" because the row exists by now.
    sheet.TMPOS.clear();
    QString dwgNo, sheetNo, registerName = QStringLiteral("MAIN");
    if (auto saved = fnSaveDoc(dwgNo, sheetNo, QStringLiteral("OLD"), registerName, sheet); !saved)
        subLogStatus(routine + QStringLiteral(":The sheet was not saved again: ") + saved.error(), StatusWindow::None,
                     true);
}

// The sheet an earlier run of this submission saved (a mail met again carries on under its
// number): its workbook is in place, or the copy that run staged before the save is put there now;
// a sheet whose workbook is gone with no copy waiting fails, saying so. Its folder header is
// written when missing; its workflow started with its first save. Nothing when the register holds
// no such sheet; a register that can't be read fails, so that no second sheet is registered.
std::optional<Outcome<void>> earlierSheet(SheetJob& job)
{
    // There are three answers: no value means no earlier sheet, a success means the earlier sheet
    // stands, and a failure means the register or the workbook could not be dealt with. A failure
    // is still a value, so callers must look inside it.
    QString registerName = QStringLiteral("MAIN");
    const Outcome<std::optional<DocumentRec>> read = ReadRdb(job.kind.dwgNo, QStringLiteral("01"), registerName);
    if (!read)
        return Outcome<void>(read.failure());
    if (!read->has_value())
        return std::nullopt;
    const DocumentRec& stored = **read;
    const QString target = stored.FILEPATH;
    // isFile follows links, so a link at the target needs its own test; it does not count as the
    // workbook and leads to the search for a staged copy.
    if (QFileInfo(target).isFile() && !QFileInfo(target).isSymLink()) {
        subLogStatus(job.subId + QLatin1Char(':') + stored.DWGNO
                     + QStringLiteral(" is already registered with its workbook"));
    } else if (const Outcome<void> placed = fnPlaceStagedLeftover(target, job.subId); !placed) {
        subLogStatus(job.subId + QStringLiteral(":Nimbra Excel Entry Failure ") + stored.DWGNO);
        return Outcome<void>(Failure::of(placed.kind(), stored.DWGNO + QStringLiteral(": ") + placed.error()));
    } else {
        subLogStatus(job.subId + QLatin1Char(':') + stored.DWGNO
                     + QStringLiteral(" was registered without its workbook: the workbook is placed now"));
    }
    // The caller's record is replaced as a whole by the stored row, so it carries the file number
    // and path of the first run and not the values it came in with.
    job.sheet = stored;
    if (!subCreateFolderRecord(stored.DWGNO, stored.SHEETNO, stored.PROJECT, QStringLiteral("MAIN")))
        subLogStatus(job.kind.routine + QStringLiteral(":The folder header of ") + stored.DWGNO
                         + QStringLiteral(" could not be written"),
                     StatusWindow::None, true);
    return Outcome<void>();
}

// Both kinds of sheet come through here. The caller gets success for a sheet registered now and
// for one found from an earlier run.
Outcome<void> registerSheet(const QString& subId, DocumentRec& sheet, const SubLogRecord& submission,
                            const QString& project, const QString& projectFolder, bool xmlSubmission,
                            const QString& rootName, const SheetKind& kind)
{
    // The three empty values are folder, blank and staged, which the steps fill in.
    SheetJob job{subId, sheet, submission, project, xmlSubmission, rootName, kind, {}, {}, {}};
    std::optional<Outcome<void>> earlier = earlierSheet(job);
    // An earlier sheet that stands ends the work here, before completeRegisteredSheet, so its
    // workflow is not started a second time.
    if (earlier && *earlier)
        return {};
    // If earlier still has a value at this point, it is a failure, and it goes straight to the
    // error lines without running the steps. Only when there was no earlier sheet are the steps
    // run.
    if (const Outcome<void> registered = earlier ? *earlier : registerSheetSteps(job, projectFolder); !registered) {
        // Every road that leaves the sheet unregistered ends here: the error line, the REGISTRATION
        // row and the failure for the caller.
        subLogStatus(kind.routine + QLatin1Char(':') + registered.error(), StatusWindow::None, true);
        subLogError(QStringLiteral("REGISTRATION"), subId + kind.errorText, platform::Clock::now(), QString(),
                    QStringLiteral("IGNORED"));
        return registered.failure().within(kind.routine);
    }
    completeRegisteredSheet(job);
    return {};
}

}  // namespace

// For submission "S100" the sheet becomes document "S100/A". The title made here is used only when
// the record comes without one.
Outcome<void> SubcreateXLSubDoc(const QString& subId, DocumentRec& sheet, const SubLogRecord& submission,
                                const QList<AttachLogRecord>& attachments, const QString& project,
                                const QString& projectFolder, bool xmlSubmission, const QString& rootName)
{
    SheetKind kind;
    kind.routine = QStringLiteral("SubcreateXLSubDoc");
    kind.title = subId + QStringLiteral(" Submission from:") + submission.MailFrom;
    kind.dwgNo = subId + QStringLiteral("/A");
    kind.drgType = QStringLiteral("Full Plan Submission");
    kind.dsize = QStringLiteral("TEMPLATE");
    kind.errorText = QStringLiteral("Creation of Nimbra record for XLSS Failed");
    kind.build = [&](const QString& blank) { return subBuildSubmissionSheet(blank, attachments, subId); };
    return registerSheet(subId, sheet, submission, project, projectFolder, xmlSubmission, rootName, kind);
}

// The addresses decide whose name is shown: the sender when the mail address is known, else the
// agent when an agent e-mail is known, else nobody and the description stands alone. "New porch"
// sent by Ann under "S100" gives "New porch(S100 Submission from:Ann)".
QString fnPlanSheetTitle(const QString& description, const QString& subId, const SubLogRecord& submission)
{
    QString from;
    if (!submission.MailAddress.isEmpty())
        from = submission.MailFrom;
    else if (!submission.AgentEmail.isEmpty())
        from = submission.AgentName;
    else
        return description;
    return description + QLatin1Char('(') + subId + QStringLiteral(" Submission from:") + from + QLatin1Char(')');
}

// The portal reference is part of the drawing number: "S100" with PPREF "P7" gives "S100/P7/A".
// PPREF must therefore be set in the submission before the call and be the same on a later run, or
// the earlier sheet is not found.
Outcome<void> subCreateXLPlanDoc(const QString& subId, DocumentRec& sheet, const SubLogRecord& submission,
                                 const QString& project, const QString& projectFolder, const QString& description,
                                 const clsAttachment& attachments, bool xmlSubmission, const QString& rootName)
{
    SheetKind kind;
    kind.routine = QStringLiteral("subCreateXLPlanDoc");
    kind.title = fnPlanSheetTitle(description, subId, submission);
    kind.dwgNo = subId + QLatin1Char('/') + submission.PPREF + QStringLiteral("/A");
    kind.drgType = QStringLiteral("Planning Application");
    kind.dsize = QStringLiteral("UNKNOWN");
    kind.errorText = QStringLiteral("Creation of Nimbra record for XLS Failed");
    kind.planning = true;
    // The references captured here stay valid because registerSheet calls build before this
    // function returns.
    kind.build = [&](const QString& blank) {
        return subBuildSubmissionSheetEx(blank, attachments, subId, submission.PPREF);
    };
    return registerSheet(subId, sheet, submission, project, projectFolder, xmlSubmission, rootName, kind);
}

}  // namespace tavro
