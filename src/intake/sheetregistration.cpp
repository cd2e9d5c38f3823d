/*
 * Registers the spreadsheet that describes a submission as a document in its own right. Two entry
 * points, one for an ordinary submission and one for a planning application, fill a SheetKind with
 * what differs between them and hand it to registerSheet, which does the work. That function
 * builds the workbook in a blank, fills the caller's record, copies the workbook beside its
 * target, saves the register row and only then puts the file in place. Folder record, workflow and
 * a second save follow, and trouble in those is logged without undoing the registration. The
 * caller's record is changed along the way, even when the answer is a failure.
 */
#include "intake/sheetregistration.h"

#include "datalayer/texthelpers.h"
#include "intake/blanks.h"
#include "intake/storedfile.h"
#include "intake/subsheets.h"
#include "intake/subtable.h"
#include "platform/clock.h"
#include "platform/durablefile.h"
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

#include <QDir>
#include <QFileInfo>

#include <functional>

namespace tavro {

namespace {

// What the two kinds of sheet do differently.
struct SheetKind {
    QString routine;  // "SubcreateXLSubDoc" or "subCreateXLPlanDoc": error-line prefix
    QString title;  // used when the sheet has none
    // Complete number including its "/A" ending, which has to agree with the revision "A" that
    // registerSheet sets for both kinds.
    QString dwgNo;
    QString drgType;  // without a description file
    QString dsize;  // when empty
    QString errorText;  // the REGISTRATION row's description after the submission number
    // Affects logging only: the "Creating Entries" line comes before the copy for planning sheets
    // and after it for the others, which log the move first.
    bool planning = false;
    // Fills the blank workbook at the given path. It is called only while registerSheet runs, so
    // the lambdas may hold references to their caller's arguments.
    std::function<Outcome<void>(const QString& blank)> build;
};

void log(const QString& line)
{
    subLogStatus(line);
}

Outcome<void> registerSheet(const QString& subId, DocumentRec& sheet, const SubLogRecord& submission,
                            const QString& project, const QString& projectFolder, bool xmlSubmission,
                            const QString& rootName, const SheetKind& kind)
{
    // Every road that leaves the sheet unregistered ends here: the error line, the REGISTRATION
    // row and the failure for the caller.
    const auto notRegistered = [&](const Failure& failure) -> Outcome<void> {
        subLogStatus(kind.routine + QLatin1Char(':') + failure.text, StatusWindow::None, true);
        subLogError(QStringLiteral("REGISTRATION"), subId + kind.errorText, platform::Clock::now(), QString(),
                    QStringLiteral("IGNORED"));
        return failure.within(kind.routine);
    };

    log(subId + QStringLiteral(":Building Spreadsheet"));
    // Trailing separators go because one is added again when FILEDESC is put together:
    // "/plans/P1//" becomes "/plans/P1". The size check keeps a lone "/" from being cut down to
    // nothing.
    QString folder = fnTrimNoNull(projectFolder);
    while (folder.size() > 1 && (folder.endsWith(QLatin1Char('/')) || folder.endsWith(QLatin1Char('\\'))))
        folder.chop(1);
    // With an empty folder the path below would start at "/", putting the workbook in the root of
    // the file system.
    if (folder.isEmpty())
        return notRegistered(Failure::of(Fault::Refused, QStringLiteral("Project ") + project
                                                             + QStringLiteral(" has no folder: the sheet is not registered")));

    QString blank;
    // Blank and contents are made before the register is touched, so a failure in either leaves no
    // row to take back.
    if (auto made = CreateXLBlank(submission, blank, xmlSubmission, rootName); !made)
        return notRegistered(made.failure());
    if (auto built = kind.build(blank); !built)
        return notRegistered(built.failure());

    // A title the caller already set wins; one of blanks only counts as none.
    if (fnTrimNoNull(sheet.TITLE).isEmpty())
        sheet.TITLE = kind.title;
    const GeneralSettings& settings = generalSettings();
    // The row is written only when a submission table is configured, and failing to write it does
    // not stop the registration.
    if (!settings.gstrTavroSubTable.isEmpty() && !SaveSubTable(subId))
        subLogStatus(kind.routine + QStringLiteral(":The submission table row was not written"), StatusWindow::None, true);

    sheet.PROJECT = project;
    sheet.DWGNO = kind.dwgNo;
    sheet.SHEETNO = QStringLiteral("01");
    sheet.REVDESCRIPTION = QStringLiteral("A");
    sheet.ISSUE = QStringLiteral("REGISTERED");
    sheet.DATE = QDateTime(platform::Clock::today(), QTime(0, 0));
    sheet.ISSDATE = fnNoDocDate();
    // The extension is joined to FILEDESC as it stands, so the template's format has to bring its
    // own dot.
    sheet.EXT = templates().gudtSubTemplate.TEMPLATEFORMAT;
    sheet.APP = fnGetAppForExt(QStringLiteral(".XLS"));
    // An XML submission takes its type from the root element, cut to 30 characters: a local name
    // of 42 loses its last 12.
    sheet.DRGTYPE = xmlSubmission ? fnLocalName(rootName).left(30) : kind.drgType;
    // The mail address is put in TMPOS only when nobody is named as having drawn the sheet. It is
    // there for the first save and the workflow start, and is cleared before the last save.
    if (fnTrimNoNull(sheet.DRAWNBY).isEmpty()) {
        sheet.DRAWNBY = QStringLiteral("[REMOTE]");
        sheet.TMPOS = submission.MailAddress;
    }
    if (!settings.gstrXnSubIDField.isEmpty())
        SetDocValue(sheet, settings.gstrXnSubIDField, subId);

    QString fileNo;
    if (!subMakeFileNo(QString(), sheet.DWGNO, sheet.SHEETNO, sheet.REVDESCRIPTION, fileNo))
        return notRegistered(Failure::of(Fault::Refused, QStringLiteral("No file number for ") + sheet.DWGNO));
    sheet.DRGNO = fileNo;
    // FILEDESC holds the path without extension: folder "/plans/P1" and file number "F12" give
    // "/plans/P1/F12", and an EXT of ".xls" makes the target "/plans/P1/F12.xls".
    sheet.FILEDESC = folder + QLatin1Char('/') + fileNo;
    const QString target = sheet.FILEDESC + sheet.EXT;

    if (kind.planning)
        log(subId + QStringLiteral(":Creating Entries in Nimbra"));
    else
        log(subId + QStringLiteral(" About to move spreadsheet from ") + blank + QStringLiteral(" to ") + target);
    // The workbook waits beside its target until the register holds its row.
    if (!QDir().mkpath(folder))
        return notRegistered(Failure::of(Fault::File, QStringLiteral("The project folder ") + folder
                                                          + QStringLiteral(" could not be made")));
    StagedFile staged;
    // Copying before the save means an unreadable blank or a full disk shows up while there is
    // still no row to remove.
    if (const Outcome<void> copied = fnStageCopy(blank, target, subId, staged); !copied) {
        log(QStringLiteral("An error occurred moving spreadsheet"));
        return notRegistered(copied.failure());
    }
    if (!kind.planning)
        log(subId + QStringLiteral(":Creating Entries in Nimbra"));

    if (sheet.DSIZE.isEmpty())
        sheet.DSIZE = kind.dsize;
    // An empty source or "IMPORT" in any case becomes "MAIN"; any other value stands and is the
    // one used for reading the sheet back below.
    if (fnTrimNoNull(sheet.DBSOURCE).isEmpty() || sheet.DBSOURCE.compare(QLatin1String("IMPORT"), Qt::CaseInsensitive) == 0)
        sheet.DBSOURCE = QStringLiteral("MAIN");
    QString dwgNo, sheetNo, registerName = QStringLiteral("MAIN"), notes;
    const bool saved = fnSaveDoc(dwgNo, sheetNo, QStringLiteral("NEW"), registerName, sheet, notes);
    if (!notes.isEmpty())
        log(QStringLiteral("Notes on XL Save:") + notes);
    if (!saved) {
        // A refused save (the number is taken) must not touch the document that holds it.
        fnDropStaged(staged);
        log(subId + QStringLiteral(":Nimbra Excel Entry Failure ") + sheet.DWGNO);
        return notRegistered(Failure::of(Fault::Database, QStringLiteral("The sheet ") + sheet.DWGNO
                                                              + QStringLiteral(" was not saved: ") + notes));
    }
    if (const Outcome<void> placed = fnPlaceStaged(staged); !placed) {
        // A row without its workbook is no registration: take the row back out.
        QString deleteNotes;
        QString d, sh, reg = QStringLiteral("MAIN");
        // If the row can't be deleted either, that is only logged; the caller still gets the
        // placing failure, which is the cause.
        if (!fnSaveDoc(d, sh, QStringLiteral("DELETE"), reg, sheet, deleteNotes))
            subLogStatus(kind.routine + QStringLiteral(":") + deleteNotes, StatusWindow::None, true);
        log(subId + QStringLiteral(":Nimbra Excel Entry Failure ") + sheet.DWGNO);
        return notRegistered(placed.failure());
    }
    log(subId + QStringLiteral(":Nimbra Excel Entry Success ") + sheet.DWGNO);
    // The blank was the source of the copy, so it may go only now that the workbook is in its
    // final place.
    if (settings.gblnAutoTempDelete && QFileInfo::exists(blank))
        ignoreOutcome(platform::durable::remove(blank));  // a blank left behind is only clutter

    // Reads the row back to confirm the save. Only the found flag counts; the record read into
    // scratch is not used.
    DocumentRec scratch;
    bool found = false;
    QString source = sheet.DBSOURCE;
    ReadRdb(sheet.DWGNO, sheet.SHEETNO, source, scratch, found);
    if (!found)
        return notRegistered(Failure::of(Fault::NotFound, QStringLiteral("The sheet ") + sheet.DWGNO
                                                              + QStringLiteral(" is not in the register after its save")));

    // From here on the row and its workbook both stand, so each failure is logged and the answer
    // remains success.
    if (!subCreateFolderRecord(sheet.DWGNO, sheet.SHEETNO, sheet.PROJECT, QStringLiteral("MAIN")))
        subLogStatus(kind.routine + QStringLiteral(":The folder header of ") + sheet.DWGNO
                         + QStringLiteral(" could not be written"),
                     StatusWindow::None, true);
    log(subId + QStringLiteral(":Assigning workflow"));
    QString runId;
    bool started = false;
    if (auto workflow = subStartDocWorkflow(sheet, runId, QString(), started, subId, QString(), QString()); !workflow)
        subLogStatus(kind.routine + QLatin1Char(':') + workflow.error(), StatusWindow::None, true);

    sheet.TMPOS.clear();
    QString oldNotes;
    // These variables already went through the first save, so they are put back to the values it
    // started with.
    dwgNo.clear();
    sheetNo.clear();
    registerName = QStringLiteral("MAIN");
    // Saves the row a second time, as an existing document, so that the cleared TMPOS reaches the
    // register.
    if (!fnSaveDoc(dwgNo, sheetNo, QStringLiteral("OLD"), registerName, sheet, oldNotes))
        subLogStatus(kind.routine + QStringLiteral(":The sheet was not saved again: ") + oldNotes, StatusWindow::None, true);
    return {};
}

}  // namespace

Outcome<void> SubcreateXLSubDoc(const QString& subId, DocumentRec& sheet, const SubLogRecord& submission,
                                const QList<AttachLogRecord>& attachments, const QString& project,
                                const QString& projectFolder, bool xmlSubmission, const QString& rootName)
{
    SheetKind kind;
    kind.routine = QStringLiteral("SubcreateXLSubDoc");
    kind.title = subId + QStringLiteral(" Submission from:") + submission.MailFrom;
    // Submission "S100" gets the number "S100/A".
    kind.dwgNo = subId + QStringLiteral("/A");
    kind.drgType = QStringLiteral("Full Plan Submission");
    kind.dsize = QStringLiteral("TEMPLATE");
    kind.errorText = QStringLiteral("Creation of Nimbra record for XLSS Failed");
    kind.build = [&](const QString& blank) { return subBuildSubmissionSheet(blank, attachments, subId); };
    return registerSheet(subId, sheet, submission, project, projectFolder, xmlSubmission, rootName, kind);
}

// The sender's name is used when the submission has a mail address, otherwise the agent's when
// there is an agent address; the addresses decide, the names are only shown. Description "Rear
// extension", submission "S100" and agent "Agent One" give "Rear extension(S100 Submission
// from:Agent One)". With neither address the description stands alone.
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

Outcome<void> subCreateXLPlanDoc(const QString& subId, DocumentRec& sheet, const SubLogRecord& submission,
                                 const QString& project, const QString& projectFolder, const QString& description,
                                 const clsAttachment& attachments, bool xmlSubmission, const QString& rootName)
{
    SheetKind kind;
    kind.routine = QStringLiteral("subCreateXLPlanDoc");
    kind.title = fnPlanSheetTitle(description, subId, submission);
    // The planning reference sits between submission number and revision, so "S100" with reference
    // "P7" becomes "S100/P7/A", distinct from the "S100/A" of an ordinary submission sheet.
    kind.dwgNo = subId + QLatin1Char('/') + submission.PPREF + QStringLiteral("/A");
    kind.drgType = QStringLiteral("Planning Application");
    kind.dsize = QStringLiteral("UNKNOWN");
    kind.errorText = QStringLiteral("Creation of Nimbra record for XLS Failed");
    kind.planning = true;
    kind.build = [&](const QString& blank) {
        return subBuildSubmissionSheetEx(blank, attachments, subId, submission.PPREF);
    };
    return registerSheet(subId, sheet, submission, project, projectFolder, xmlSubmission, rootName, kind);
}

}  // namespace tavro
