/*
 * Turns a mail's attachments into registered documents and files each one that was registered
 * under a parent document. Both entry points first ask readyFolder for the project's folder and
 * give up before touching a record when there is none. From then on a RegistrationRun gathers
 * counts and failures, so one bad document doesn't stop those after it, and finalOutcome turns the
 * run into the answer. The submission route files as it goes; the planning route registers its
 * whole list first, because a document's parent may come later in that list.
 */
#include "mailintake/mailregistration.h"

#include "datalayer/filehelpers.h"
#include "datalayer/texthelpers.h"
#include "register/folders.h"
#include "store/recordnumbers.h"
#include "store/statuslog.h"
#include "submission/registerdocument.h"

namespace tavro {
namespace {

// The folder the documents are stored in, or the registration refused with the reason.
Outcome<QString> readyFolder(const RegistrationRequest& request, const QString& path)
{
    const Outcome<QString> ready = fnReadyProjectFolder(request.project, path);
    // The refusal is logged here, so the callers just hand the failure on.
    if (!ready)
        subLogStatus(request.subId + QLatin1Char(':') + ready.error(), StatusWindow::None, true);
    return ready;
}

// A filing that fails is noted in the run and undoes nothing: the document stays registered and
// counted as saved.
void fileUnder(const QString& folderDwgNo, const QString& folderSheetNo, const QString& folderSource,
               const DocumentRec& doc, RegistrationRun& run)
{
    if (!Addtofold(folderDwgNo, folderSheetNo, folderSource, doc.DWGNO, doc.SHEETNO, doc.DBSOURCE))
        run.fail(Failure::of(Fault::Database, doc.DWGNO + QStringLiteral(": not filed under ") + folderDwgNo)
                     .within(QStringLiteral("Addtofold")));
}

}  // namespace

Outcome<Registered> subRegisterAttachMents(const RegistrationRequest& request, const DescriptionPositions& descriptions,
                                           const DocumentRec& sheet, QList<AttachLogRecord>& attachments,
                                           QList<DocumentRec>& documents, const QString& projectFolder)
{
    const QString& s = request.subId;
    RegistrationRun run;
    // The lists are paired by index, so entries past the end of the shorter one are left out. With
    // 5 attachments and 4 records n is 4, and that count includes the description files and
    // unnumbered records skipped below.
    const int n = int(std::min(attachments.size(), documents.size()));
    run.done.documents = n;
    const Outcome<QString> folder = readyFolder(request, projectFolder);
    if (!folder)
        return folder.failure();

    subLogStatus(s + QStringLiteral(":Building Nimbra documents for attachments (%1)").arg(n));
    for (int i = 1; i <= n; ++i) {
        DocumentRec& doc = documents[i - 1];
        AttachLogRecord& attachment = attachments[i - 1];
        doc.PROJECT = request.project;
        subLogStatus(QStringLiteral("Attachment filename is ") + attachment.AttachPath.toUpper());
        // Positions count from 1, so an absent description file (0) never matches i.
        if (i == descriptions.csv || i == descriptions.inv || i == descriptions.xml)
            continue;
        // A missing number is logged but is no failure, and the attachment's log row is left
        // alone.
        if (fnTrimNoNull(doc.DWGNO).isEmpty()) {
            subLogStatus(s + QStringLiteral(":Doc %1 has no doc number - It may not be part of the submission").arg(i));
            continue;
        }
        // The file number is formed from the revision the number carries, so a revision written
        // with blanks or in lower case can't cut the number short or name another document's file.
        doc.REVDESCRIPTION = fnTrimNoNull(doc.REVDESCRIPTION).toUpper();
        // This changes the caller's record: "A-101" with revision " b " becomes "A-101/B". The
        // records must come in with the bare number, as a second call on them would append the
        // revision again.
        doc.DWGNO = fnTrimNoNull(doc.DWGNO) + QLatin1Char('/') + doc.REVDESCRIPTION;
        doc.ISSUE = QStringLiteral("ISSUED");
        doc.EXT = fnFileExt(attachment.AttachPath).toUpper();
        doc.SEEDFILE = attachment.AttachPath;
        fnStampDocument(doc, request.project, QStringLiteral("[REMOTE USER]"));
        const Outcome<DocumentSaved> registered = fnRegisterDocument(request.subId, request.bcRef, *folder, doc,
                                                                     DocumentSource{attachment.AttachPath, QString()});
        // A refused document still goes on to the log step below, so its attachment row is saved
        // either way.
        if (registered) {
            ++run.done.saved;
            fileUnder(sheet.DWGNO, sheet.SHEETNO, QStringLiteral("MAIN"), doc, run);
        } else {
            run.fail(registered.failure());
        }

        attachment.Project = request.project;
        // Numbers already on the row are kept; they are filled in only when empty.
        if (attachment.SubID.isEmpty())
            attachment.SubID = s;
        if (attachment.AttachID.isEmpty())
            attachment.AttachID = GetRecID(QStringLiteral("ATTACH"));
        // Without an attachment number the save isn't tried, and both cases end in the same
        // failure.
        if (attachment.AttachID.isEmpty() || !SaveAttachLog(attachment))
            run.fail(Failure::of(Fault::Database, doc.DWGNO + QStringLiteral(": the attachment log row was not stored"))
                         .within(QStringLiteral("SaveAttachLog")));
    }
    return run.finalOutcome();
}

Outcome<Registered> subRegisterAttachMentClasses(const RegistrationRequest& request, const QString& projectFolder,
                                                 const DocumentRec& sheet, const clsAttachment& attachments)
{
    const QString& s = request.subId;
    const QString routine = QStringLiteral("subRegisterAttachMentClasses:");
    RegistrationRun run;
    const qint16 n = attachments.Count();
    run.done.documents = n;
    const Outcome<QString> folder = readyFolder(request, projectFolder);
    if (!folder)
        return folder.failure();

    // Inside this function the name means this pair, not the result type in the signature. The
    // position is kept because the second pass asks the list for the application names by
    // position.
    struct Registered {
        DocumentRec doc;
        qint16 position = 0;
    };
    QList<Registered> forms;  // belong to no application: filed under the sheet
    QList<Registered> members;  // filed under the forms of their applications
    subLogStatus(s + QStringLiteral(":Building Nimbra documents for planning attachments (%1)").arg(n));
    for (qint16 i = 1; i <= n; ++i) {
        if (!attachments.Compressed(QString(), i))
            continue;
        DocumentRec doc;
        doc.PROJECT = request.project;
        const QString expanded = attachments.ExpandedFile(QString(), i);
        subLogStatus(QStringLiteral("Attachment filename is ") + expanded.toUpper());
        const QString number = fnTrimNoNull(attachments.DwgNo(QString(), i));
        // An entry the proposal gave no number is passed over without a failure, though n has
        // counted it.
        if (number.isEmpty())
            continue;
        const QString fileName = attachments.FileName(QString(), i);
        // Both separators are refused, so "plans/a.pdf" and "plans\a.pdf" fail alike; the entries
        // after it still get their turn.
        if (fileName.contains(QLatin1Char('/')) || fileName.contains(QLatin1Char('\\'))) {
            const QString line = s + QLatin1Char('/') + number + QStringLiteral(": the file name ") + fileName
                                 + QStringLiteral(" names a folder");
            subLogStatus(routine + line, StatusWindow::None, true);
            run.fail(Failure::of(Fault::Refused, line));
            continue;
        }
        const QString revision = fnTrimNoNull(attachments.Revd(QString(), i)).toUpper();
        // Submission "S1", number "12" and revision "a" give "S1/12/A", so the same number in two
        // submissions makes two documents.
        doc.DWGNO = s + QLatin1Char('/') + number + QLatin1Char('/') + revision;
        doc.SHEETNO = attachments.ShtNo(QString(), i);
        doc.REVDESCRIPTION = revision;
        doc.TITLE = attachments.Title(QString(), i);
        doc.DRGTYPE = attachments.Drgtype(QString(), i);
        // The second pass finds a form by comparing NOTES with the application names, so this copy
        // must stay.
        doc.NOTES = doc.DRGTYPE;
        doc.ISSUE = QStringLiteral("ISSUED");
        doc.EXT = fnFileExt(fileName).toUpper();
        doc.SEEDFILE = expanded;
        fnStampDocument(doc, request.project, QStringLiteral("[UNKNOWN]"));
        const Outcome<DocumentSaved> registered = fnRegisterDocument(
            request.subId, request.bcRef, *folder, doc, DocumentSource{expanded, QStringLiteral("[INTERNAL]")});
        // A refused document joins neither list, so nothing is filed under it or for it.
        if (!registered) {
            run.fail(registered.failure());
            continue;
        }
        ++run.done.saved;
        (attachments.Application(QString(), i).isEmpty() ? forms : members) << Registered{doc, i};
    }

    // Filing waits until both lists are complete, since a form may stand after its members in the
    // attachment list.
    for (const Registered& form : forms)
        fileUnder(sheet.DWGNO, sheet.SHEETNO, QStringLiteral("MAIN"), form.doc, run);
    for (const Registered& member : members) {
        const QStringList names = attachments.ReturnAttachNames(QString(), member.position);
        // The names are read from index 1: a list of three gives two applications, and a list of
        // one or none leaves the document unfiled without a failure.
        for (qsizetype k = 1; k < names.size(); ++k) {
            for (const Registered& form : forms) {
                if (form.doc.NOTES.compare(names.at(k), Qt::CaseInsensitive) != 0)
                    continue;
                // The parent's source comes from the form's own record here, where the sheet is
                // filed under as "MAIN".
                fileUnder(form.doc.DWGNO, form.doc.SHEETNO, form.doc.DBSOURCE, member.doc, run);
                // The first form of that type takes the document; a further application name can
                // still file it under another form.
                break;
            }
        }
    }
    return run.finalOutcome();
}

}  // namespace tavro
