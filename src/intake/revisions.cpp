#include "intake/revisions.h"

#include "datalayer/filehelpers.h"
#include "datalayer/names.h"
#include "datalayer/texthelpers.h"
#include "intake/packagedocs.h"
#include "intake/registration.h"
#include "platform/clock.h"
#include "platform/durablefile.h"
#include "register/archive.h"
#include "register/docfields.h"
#include "register/fileno.h"
#include "register/folders.h"
#include "register/history.h"
#include "register/projects.h"
#include "register/readdoc.h"
#include "register/savedoc.h"
#include "store/attachlog.h"
#include "store/errorlog.h"
#include "store/recordnumbers.h"
#include "store/statuslog.h"
#include "submission/packagexml.h"
#include "submission/storedfile.h"

#include <QDir>
#include <QFile>

#include <algorithm>
#include <optional>

namespace tavro {
namespace {

// --- the package's documents -------------------------------------------------------------------

PackageElement readElement(const QDomElement& element)
{
    PackageElement v = fnReadPackageElement(element);
    if (v.revision.isEmpty())
        v.revision = QStringLiteral("A");
    if (v.sheet.isEmpty())
        v.sheet = QStringLiteral("01");
    return v;
}

struct Match {
    QString dwgNo;
    QString sheetNo;
};

// The application's earlier document with the element's sheet and document number; an attachment
// log that can't be read fails.
Outcome<Match> matchEarlier(const QString& subId, const PackageElement& v)
{
    QStringList dwgNos, sheetNos, docTypes, attachNames, revisions;
    const Outcome<qint16> rows = fnReadAllAttachLog(subId, dwgNos, sheetNos, docTypes, attachNames, revisions);
    if (!rows)
        return rows.failure();
    subLogStatus(QStringLiteral("Call to replace DocNo:") + v.docNo + QStringLiteral(" Sht No.") + v.sheet
                 + QStringLiteral(" At Rev :") + v.revision);
    for (int k = 1; k <= *rows; ++k) {
        bool lacksSuffix = false;
        const QString base = fnReturnBaseDocNo(dwgNos.value(k), revisions.value(k), lacksSuffix);
        subLogStatus(QStringLiteral("Checking against ") + base + QStringLiteral(" sht ") + sheetNos.value(k)
                     + QStringLiteral("(") + dwgNos.value(k) + QStringLiteral(")"));
        if (sheetNos.value(k).compare(v.sheet, Qt::CaseInsensitive) != 0
            || base.compare(v.docNo, Qt::CaseInsensitive) != 0) {
            subLogStatus(QStringLiteral("No Match made"));
            continue;
        }
        subLogStatus(QStringLiteral("Match made"));
        Match match{dwgNos.value(k), sheetNos.value(k)};
        if (lacksSuffix) {
            subLogStatus(QStringLiteral("Original application was a non QVX one"));
            match.dwgNo += QLatin1Char('/') + revisions.value(k);
        }
        return match;
    }
    return Match{};
}

// The current document of the match: the one in the main register, or, when the match has been
// archived since, the current document of the same stored file. Nothing when there is none; a
// register that can't be read fails, never taken for a document that is not there.
Outcome<std::optional<DocumentRec>> findCurrent(const Match& match)
{
    subLogStatus(QStringLiteral("About to read document info for ") + match.dwgNo + QStringLiteral(" sht.")
                 + match.sheetNo);
    const std::optional<DocumentRec> none;
    if (fnTrimNoNull(match.dwgNo).isEmpty())
        return none;  // an empty key finds nothing
    QString registerName = kMain;
    const Outcome<std::optional<DocumentRec>> current = ReadRdb(match.dwgNo, match.sheetNo, registerName);
    if (!current || current->has_value())
        return current;
    subLogStatus(QStringLiteral("Now checking arhive"));
    registerName = kArch;
    const Outcome<std::optional<DocumentRec>> archived = ReadRdb(match.dwgNo, match.sheetNo, registerName);
    if (!archived)
        return archived;
    if (!archived->has_value()) {
        subLogStatus(QStringLiteral("Existing document record not found"));
        return none;
    }
    subLogStatus(QStringLiteral("Match Found but is archived so locating latest Version"));
    QString baseName;
    if (!fnGetFileBaseName(fnTrimNoNull((*archived)->FILEDESC) + fnTrimNoNull((*archived)->EXT), baseName))
        return none;
    const Outcome<std::optional<DocumentRec>> latest = subFindDocByFileName(baseName);
    if (!latest)
        return latest;
    if (!latest->has_value() || fnTrimNoNull((*latest)->DBSOURCE).compare(kArch, Qt::CaseInsensitive) == 0)
        return none;
    return latest;
}

// The stored file of a document when it lies inside its project's folder: the only place a
// replacement may write to; empty when it does not, a failure when the project can't be read.
Outcome<QString> storedFileToReplace(const DocumentRec& doc)
{
    const QString fileDesc = fnTrimNoNull(doc.FILEDESC);
    if (fileDesc.isEmpty() || !QDir::isAbsolutePath(fileDesc)
        || fileDesc.split(QLatin1Char('/')).contains(QStringLiteral("..")))
        return QString();
    const Outcome<std::optional<ProjectInfo>> project = GetProjectInfo(doc.PROJECT);
    if (!project)
        return project.failure();
    if (!project->has_value())
        return QString();
    const QString folder = QDir::cleanPath(fnTrimNoNull((*project)->path));
    if (folder.isEmpty() || !QDir::isAbsolutePath(folder)
        || !QDir::cleanPath(fileDesc).startsWith(folder + QLatin1Char('/')))
        return QString();
    return fileDesc + fnTrimNoNull(doc.EXT);
}

// --- putting a revision back when a step fails ----------------------------------------------------

// Takes back what ArchiveDocumentRec did: the files return to where the earlier record says and
// the archive record goes again (that version alone: the others of its number stay).
void undoArchive(const DocumentRec& archived, const DocumentRec& earlier)
{
    QString from = fnTrimNoNull(archived.FILEDESC);
    QString to = fnTrimNoNull(earlier.FILEDESC);
    QString kept;
    MoveFile(from, to, QStringLiteral("CLEAR"), kept);
    if (auto removed = fnDeleteArchivedDoc(archived); !removed)
        subLogStatus(QStringLiteral("subImportNewRevAndArchiveOld:The archive record could not be taken back: ")
                         + removed.error(),
                     StatusWindow::None, true);
}

// Takes back the new revision's record and file.
void undoRevision(const DocumentRec& revised, const QString& storedFile)
{
    DocumentRec gone = revised;
    QString key = revised.DWGNO, sheet = revised.SHEETNO, registerName = kMain;
    if (auto removed = fnSaveDoc(key, sheet, QStringLiteral("DELETE"), registerName, gone); !removed)
        subLogStatus(QStringLiteral("subImportNewRevAndArchiveOld:The new revision could not be taken back: ")
                         + removed.error(),
                     StatusWindow::None, true);
    ignoreOutcome(platform::durable::remove(storedFile));  // a file left is met as unknown, never as this record
}

// A step of a revision that failed: the step's name in front of what it says.
Failure revisionFailed(Fault kind, const QString& step, const QString& line)
{
    return Failure::of(kind, line).within(step);
}

// The earlier document's number with the new revision suffix in place of its own: the earlier
// number itself when the revision is the one it has.
QString nextRevisionNumber(const DocumentRec& earlier, const QString& newRevision)
{
    const QString oldDwgNo = fnTrimNoNull(earlier.DWGNO);
    const QString suffix = QLatin1Char('/') + fnTrimNoNull(earlier.REVDESCRIPTION);
    const QString base = oldDwgNo.endsWith(suffix, Qt::CaseInsensitive) && oldDwgNo.size() > suffix.size()
                             ? oldDwgNo.left(oldDwgNo.size() - suffix.size())
                             : oldDwgNo;
    const QString newDwgNo = base + QLatin1Char('/') + newRevision;
    return newDwgNo.compare(oldDwgNo, Qt::CaseInsensitive) == 0 ? oldDwgNo : newDwgNo;
}

// The new revision as an earlier run saved it with this very file (it ended before the earlier
// revision left the register); nothing when there is none. Another document under the new number
// is a conflict.
Outcome<std::optional<DocumentRec>> revisionSavedBefore(const QString& newDwgNo, const QString& sheetNo,
                                                        const QString& newFile)
{
    QString registerName = kMain;
    const Outcome<std::optional<DocumentRec>> read = ReadRdb(newDwgNo, sheetNo, registerName);
    if (!read || !read->has_value())
        return read;
    const DocumentRec& existing = **read;
    if (!fnSameFileContents(newFile, existing.FILEPATH))
        return revisionFailed(Fault::Refused, QStringLiteral("subImportNewRevAndArchiveOld"),
                              newDwgNo + QStringLiteral(" sheet ") + sheetNo
                                  + QStringLiteral(" is already registered"));
    subLogStatus(QStringLiteral("subImportNewRevAndArchiveOld:") + newDwgNo
                 + QStringLiteral(" is already saved with this file"));
    return std::optional<DocumentRec>(existing);
}

// The revised record: a copy of the earlier one under the new number, file number and stored file
// in the earlier document's project folder, with the new file's extension and application. A file
// number that names another stored file already (the earlier revision's under the same number, a
// version of the document in the archive) takes a version mark of the new file's own: each
// version keeps its own file name, in the project folder and in the archive.
Outcome<DocumentRec> revisedRecord(const DocumentRec& earlier, const QString& newDwgNo, const QString& newRevision,
                                   const QString& newFile)
{
    const QString sheetNo = fnTrimNoNull(earlier.SHEETNO);
    const Outcome<std::optional<ProjectInfo>> project = GetProjectInfo(earlier.PROJECT);
    if (!project)
        return revisionFailed(project.kind(), QStringLiteral("GetProjectInfo"), project.error());
    const QString folder = project->has_value() ? QDir::cleanPath(fnTrimNoNull((*project)->path)) : QString();
    if (folder.isEmpty() || !QDir::isAbsolutePath(folder))
        return revisionFailed(Fault::NotFound, QStringLiteral("GetProjectInfo"),
                              QStringLiteral("Project ") + earlier.PROJECT
                                  + QStringLiteral(" has no folder in the register"));
    QString fileNo;
    if (!GetNewFileNo(QString(), newDwgNo, sheetNo, newRevision, fileNo, true))
        return revisionFailed(Fault::Failed, QStringLiteral("GetNewFileNo"),
                              QStringLiteral("No file number could be given to ") + newDwgNo);
    const Outcome<QString> unused = fnUnusedFileNo(fileNo, newFile);
    if (!unused)
        return unused.failure();
    fileNo = *unused;
    if (!fnIsSafeStoredName(fileNo))
        return revisionFailed(Fault::Failed, QStringLiteral("GetNewFileNo"),
                              QStringLiteral("No file number could be given to ") + newDwgNo);
    DocumentRec revised = earlier;
    revised.REVDESCRIPTION = newRevision;
    revised.DWGNO = newDwgNo;
    revised.SHEETNO = sheetNo;
    revised.DRGNO = fileNo;
    revised.FILEDESC = folder + QLatin1Char('/') + fileNo;
    revised.EXT = fnFileExt(newFile);
    revised.FILEPATH = revised.FILEDESC + revised.EXT;
    revised.APP = fnGetAppForExt(revised.EXT);
    if (!earlier.TITLE.contains(QLatin1String(":Rev"), Qt::CaseInsensitive))
        revised.TITLE = earlier.TITLE + QStringLiteral(":Rev supplied post app.");
    revised.DATE = platform::Clock::now();
    revised.SEEDFILE = newFile;
    revised.NOTES = QStringLiteral("Revision submitted via XNOL");
    revised.ARCHIVE = false;
    revised.DBSOURCE = kMain;
    revised.ACTIVEWFID.clear();
    return revised;
}

// The new file under the revision's stored name. The same bytes there already: an earlier run
// ended between this copy and the save.
Outcome<void> storeRevisionFile(const QString& newFile, const QString& storedFile)
{
    if (fnStoredTargetState(storedFile, newFile) == StoredTarget::SameFile) {
        fnDropStagedLeftovers(storedFile, QStringLiteral("rev"));  // the copy the ended run had named already
        return {};
    }
    StagedFile staged;
    Outcome<void> stored = fnStageCopy(newFile, storedFile, QStringLiteral("rev"), staged);
    if (stored)
        stored = fnPlaceStaged(staged);
    if (!stored)
        return revisionFailed(stored.kind(), QStringLiteral("fnStageCopy"),
                              newFile + QStringLiteral(" could not be copied to ") + storedFile + QStringLiteral(": ")
                                  + stored.error());
    return {};
}

// Registers the new file as the revision newDwgNo of the earlier document: the file is copied into
// place first and the record saved after, so nothing of the earlier revision changes unless the
// new one is on disk. Nothing is left behind when either fails.
Outcome<void> saveNewRevision(const DocumentRec& earlier, DocumentRec& revised, const QString& newDwgNo,
                              const QString& newRevision, const QString& newFile)
{
    Outcome<DocumentRec> record = revisedRecord(earlier, newDwgNo, newRevision, newFile);
    if (!record)
        return record.failure();
    if (auto stored = storeRevisionFile(newFile, record->FILEPATH); !stored)
        return stored;
    QString key = newDwgNo, sheet = record->SHEETNO, registerName = kMain;
    if (auto saved = fnSaveDoc(key, sheet, QStringLiteral("NEW"), registerName, *record); !saved) {
        ignoreOutcome(platform::durable::remove(record->FILEPATH));  // a copy left unregistered is only clutter
        return revisionFailed(Fault::Refused, QStringLiteral("fnSaveDoc"),
                              newDwgNo + QStringLiteral(" was not saved: ") + saved.error());
    }
    revised = *record;
    return {};
}

// Whether a run that ended part-way archived the earlier revision already: the archive holds a
// version of its number and sheet with its file number while its own stored file is gone (moved
// there). `held`: the archive holds that version at all. The other versions of the number (its
// letter revised at its own letter before) don't count. An archive that can't be read fails: taken
// for an empty one, the earlier revision would be archived a second time.
Outcome<bool> archivedBefore(const DocumentRec& earlier, bool& held)
{
    QString archiveName = kArch;
    const Outcome<QList<DocumentRec>> versions =
        fnReadDocVersions(fnTrimNoNull(earlier.DWGNO), fnTrimNoNull(earlier.SHEETNO), archiveName);
    if (!versions)
        return versions.failure().within(QStringLiteral("ArchiveDocumentRec"));
    const QString fileNo = fnTrimNoNull(earlier.DRGNO);
    held = std::any_of(versions->cbegin(), versions->cend(), [&fileNo](const DocumentRec& version) {
        return fnTrimNoNull(version.DRGNO).compare(fileNo, Qt::CaseInsensitive) == 0;
    });
    return held && !QFileInfo::exists(fnTrimNoNull(earlier.FILEDESC) + fnTrimNoNull(earlier.EXT));
}

// The earlier revision into the archive, then out of its register. A run carried on may find it
// archived already (the earlier run ended after the archive's commit, or before the earlier
// revision left the register). A failure leaves the archive as it was.
Outcome<void> retireEarlier(const DocumentRec& earlier, bool resumed)
{
    const QString oldDwgNo = fnTrimNoNull(earlier.DWGNO);
    const QString sheetNo = fnTrimNoNull(earlier.SHEETNO);
    DocumentRec archived = earlier;
    archived.NOTES = earlier.NOTES + QStringLiteral(": XNOL submitted new version.");
    bool held = false;
    const Outcome<bool> archivedByEnded = archivedBefore(earlier, held);
    if (!archivedByEnded)
        return archivedByEnded.failure();
    const bool archivedEarlier = *archivedByEnded || (resumed && held);
    if (!archivedEarlier && !ArchiveDocumentRec(archived))
        return revisionFailed(Fault::Failed, QStringLiteral("ArchiveDocumentRec"),
                              oldDwgNo + QStringLiteral(" could not be archived"));
    QString oldSource = fnTrimNoNull(earlier.DBSOURCE);
    if (oldSource.isEmpty())
        oldSource = kMain;
    DocumentRec gone = earlier;
    QString key = oldDwgNo, sheet = sheetNo, registerName = oldSource;
    if (auto removed = fnSaveDoc(key, sheet, QStringLiteral("DELETE"), registerName, gone); !removed) {
        if (!archivedEarlier)
            undoArchive(archived, earlier);
        return revisionFailed(Fault::Database, QStringLiteral("fnSaveDoc"),
                              oldDwgNo + QStringLiteral(" could not be taken out of the register: ") + removed.error());
    }
    return {};
}

// The earlier revision into the archive before its record takes the new one under the same
// number. True when this call archived it; false when a run that ended part-way did (the archive
// holds the number with the earlier file name while the earlier stored file is gone). The archive
// keeps the versions of the number archived before beside it.
Outcome<bool> archiveBeforeInPlace(const DocumentRec& earlier, DocumentRec& archived)
{
    const QString dwgNo = fnTrimNoNull(earlier.DWGNO);
    archived = earlier;
    archived.NOTES = earlier.NOTES + QStringLiteral(": XNOL submitted new version.");
    bool held = false;
    const Outcome<bool> archivedByEnded = archivedBefore(earlier, held);
    if (!archivedByEnded)
        return archivedByEnded.failure();
    if (*archivedByEnded)
        return false;
    if (!ArchiveDocumentRec(archived))
        return revisionFailed(Fault::Failed, QStringLiteral("ArchiveDocumentRec"),
                              dwgNo + QStringLiteral(" could not be archived"));
    return true;
}

// A revision under the earlier document's own number (its letter sent again with other content):
// the new file is stored under a name of its own, the earlier revision archived with its file, and
// the record then takes the new revision in one update. A run that ends anywhere leaves the
// earlier revision current until that update, and the stored file of the record never holds the
// new content before the record does. A failure puts back what this call did.
Outcome<void> reviseInPlace(const DocumentRec& earlier, DocumentRec& revised, const QString& newRevision,
                            const QString& newFile)
{
    const QString dwgNo = fnTrimNoNull(earlier.DWGNO);
    Outcome<DocumentRec> record = revisedRecord(earlier, dwgNo, newRevision, newFile);
    if (!record)
        return record.failure();
    if (auto stored = storeRevisionFile(newFile, record->FILEPATH); !stored)
        return stored;
    DocumentRec archived;
    const Outcome<bool> archivedNow = archiveBeforeInPlace(earlier, archived);
    if (!archivedNow) {
        ignoreOutcome(platform::durable::remove(record->FILEPATH));  // a copy left unregistered is only clutter
        return archivedNow.failure();
    }
    QString key = dwgNo, sheet = record->SHEETNO, registerName = kMain;
    if (auto saved = fnSaveDoc(key, sheet, QStringLiteral("OLD"), registerName, *record); !saved) {
        if (*archivedNow)
            undoArchive(archived, earlier);
        ignoreOutcome(platform::durable::remove(record->FILEPATH));  // a copy left unregistered is only clutter
        return revisionFailed(Fault::Refused, QStringLiteral("fnSaveDoc"),
                              dwgNo + QStringLiteral(" was not saved: ") + saved.error());
    }
    revised = *record;
    return {};
}

// What a pass over the package's documents got to.
struct ReplacementRun {
    QString subId;
    Replaced counts;
    QList<Failure> failed;  // one per document that was not replaced or revised, or not wholly
};

void noteFailure(ReplacementRun& run, Fault kind, const QString& line) { run.failed << Failure::of(kind, line); }

// The current document the element replaces or revises; nothing (the failure noted) when its file
// is not in the package or no earlier document matches.
std::optional<DocumentRec> documentToChange(ReplacementRun& run, const PackageElement& v, const QString& packageFolder,
                                            const QString& newFile)
{
    if (newFile.isEmpty()) {
        const QString line = (packageFolder + v.fileName).toUpper() + QStringLiteral(" attachment is not in place");
        subLogStatus(line, StatusWindow::None, true);
        noteFailure(run, Fault::NotFound, line);
        return std::nullopt;
    }
    const Outcome<Match> match = matchEarlier(run.subId, v);
    if (!match) {
        // Nothing known of the earlier documents: the package fails rather than matching none.
        subLogStatus(run.subId + QLatin1Char(':') + match.error(), StatusWindow::None, true);
        noteFailure(run, match.kind(),
                    v.fileName + QStringLiteral(": the attachment log can't be read: ") + match.error());
        return std::nullopt;
    }
    const Outcome<std::optional<DocumentRec>> current = findCurrent(*match);
    if (!current) {
        // A register that can't be read fails the package: the document may well be there.
        subLogStatus(run.subId + QLatin1Char(':') + current.error(), StatusWindow::None, true);
        noteFailure(run, current.kind(),
                    v.fileName + QStringLiteral(": the register can't be read: ") + current.error());
        return std::nullopt;
    }
    if (!current->has_value()) {
        subLogStatus(QStringLiteral("ERR:Unable to find existing document for replacement"), StatusWindow::None, true);
        noteFailure(run, Fault::NotFound,
                    v.fileName + QStringLiteral(": no existing document ") + v.docNo + QStringLiteral(" sheet ")
                        + v.sheet + QStringLiteral(" to replace"));
        return std::nullopt;
    }
    return **current;
}

// Overwrites the current document's stored file with the new file, unless it holds it already.
void replaceDocument(ReplacementRun& run, const DocumentRec& current, const QString& newFile)
{
    const QString dwgNo = fnTrimNoNull(current.DWGNO);
    subLogStatus(QStringLiteral("Replacing document for DocNo:") + dwgNo + QStringLiteral(" Sht ")
                 + fnTrimNoNull(current.SHEETNO));
    const Outcome<QString> toReplace = storedFileToReplace(current);
    const QString stored = toReplace.valueOr(QString());
    Failure failure =
        toReplace ? Failure::of(Fault::Refused, QStringLiteral("its stored file lies outside its project's folder"))
                  : toReplace.failure();
    if (!stored.isEmpty() && fnSameFileContents(newFile, stored)) {
        subLogStatus(run.subId + QLatin1Char(':') + dwgNo + QStringLiteral(" already holds this file"));
        ++run.counts.done;
        return;
    }
    if (!stored.isEmpty()) {
        const Outcome<void> replaced = fnReplaceFileWhole(newFile, stored);
        if (replaced) {
            subLogStatus(QStringLiteral("Replacement Success"));
            ++run.counts.done;
            return;
        }
        failure = replaced.failure().within(QStringLiteral("fnReplaceFileWhole"));
    }
    subLogStatus(QStringLiteral("ERR:Replacement Failed"), StatusWindow::None, true);
    noteFailure(run, failure.kind, dwgNo + QStringLiteral(": not replaced: ") + failure.text);
}

// The revision's attachment-log row; a row not stored fails the package but not the revision.
void logRevisionRow(ReplacementRun& run, const PackageElement& v, const DocumentRec& revised)
{
    AttachLogRecord row;
    row.SubID = run.subId;
    row.AttachID = GetRecID(QStringLiteral("ATTACH"));
    row.AttachName = v.fileName;
    row.DwgNo = revised.DWGNO;
    row.SheetNo = revised.SHEETNO;
    row.Title = revised.TITLE;
    row.Revd = v.revision;
    if (row.AttachID.isEmpty() || !SaveAttachLog(row)) {
        const QString line = revised.DWGNO + QStringLiteral(" is revised, but its attachment row was not stored");
        subLogStatus(run.subId + QLatin1Char(':') + line, StatusWindow::None, true);
        noteFailure(run, Fault::Database, line);
    }
}

// Whether the current document is a revision made from a package whose attachment row is missing:
// a run that ended after the register's commit and before the server database's left the
// revision without its row. Its rows are the revision's own and, under a number kept by revisions
// at its own letter, one for each version of the number in the archive (each was registered or
// revised with its row). An archive that can't be read fails: the row may be there.
Outcome<bool> revisionRowMissing(const QString& subId, const DocumentRec& current)
{
    if (fnTrimNoNull(current.NOTES) != QLatin1String("Revision submitted via XNOL"))
        return false;
    const QString dwgNo = fnTrimNoNull(current.DWGNO);
    const QString sheetNo = fnTrimNoNull(current.SHEETNO);
    QStringList dwgNos, sheetNos, docTypes, attachNames, revisions;
    const Outcome<qint16> rows = fnReadAllAttachLog(subId, dwgNos, sheetNos, docTypes, attachNames, revisions);
    if (!rows)
        return rows.failure();
    int logged = 0;
    for (int k = 1; k <= *rows; ++k)
        if (dwgNos.value(k).compare(dwgNo, Qt::CaseInsensitive) == 0
            && sheetNos.value(k).compare(sheetNo, Qt::CaseInsensitive) == 0)
            ++logged;
    QString archiveName = kArch;
    const Outcome<QList<DocumentRec>> archived = fnReadDocVersions(dwgNo, sheetNo, archiveName);
    if (!archived)
        return archived.failure();
    return logged < archived->size() + 1;
}

// Makes the new file the current document's next revision, unless it holds that revision with this
// very file already; the revision it is at, with other content, is revised under its own number.
// A revision that fails ends the pass (its failure is answered); what follows the revision and its
// attachment row fail the package without taking the revision back.
Outcome<void> reviseDocument(ReplacementRun& run, const DocumentRec& current, const PackageElement& v,
                             const QString& newFile)
{
    const QString dwgNo = fnTrimNoNull(current.DWGNO);
    subLogStatus(QStringLiteral("Adding new revision for DocNo:") + dwgNo + QStringLiteral(" Sht ")
                 + fnTrimNoNull(current.SHEETNO));
    const bool atRevision = fnTrimNoNull(current.REVDESCRIPTION).compare(v.revision, Qt::CaseInsensitive) == 0;
    if (atRevision && fnSameFileContents(newFile, fnTrimNoNull(current.FILEDESC) + fnTrimNoNull(current.EXT))) {
        // This revision with this very file: an earlier run of the package, or the same file sent again.
        subLogStatus(run.subId + QLatin1Char(':') + dwgNo + QStringLiteral(" is already at revision ") + v.revision
                     + QStringLiteral(" with this file"));
        const Outcome<bool> rowMissing = revisionRowMissing(run.subId, current);
        if (!rowMissing) {
            const QString line = dwgNo + QStringLiteral(": its attachment row can't be checked: ") + rowMissing.error();
            subLogStatus(run.subId + QLatin1Char(':') + line, StatusWindow::None, true);
            noteFailure(run, rowMissing.kind(), line);
        } else if (*rowMissing)
            logRevisionRow(run, v, current);
        ++run.counts.done;
        return {};
    }
    DocumentRec revised = current;
    if (const Outcome<void> imported = subImportNewRevAndArchiveOld(current, revised, v.revision, newFile); !imported) {
        noteFailure(run, imported.kind(), dwgNo + QStringLiteral(": not revised: ") + imported.error());
        return imported;
    }
    // Under the same number history, distribution and folder links stay where they are.
    const bool numberKept = revised.DWGNO.compare(dwgNo, Qt::CaseInsensitive) == 0;
    if (const Outcome<void> followed = numberKept ? Outcome<void>() : subCarryOverToRevision(current, revised);
        !followed) {
        subLogStatus(run.subId + QLatin1Char(':') + followed.error(), StatusWindow::None, true);
        run.failed << followed.failure();
    }
    logRevisionRow(run, v, revised);
    ++run.counts.done;
    return {};
}

void abortReplacement(const QString& subId, const QString& description)
{
    subLogError(QStringLiteral("ReplaceQVXAttachMentsXML"),
                QStringLiteral("There was a problem extracting information from the XML file.") + description,
                platform::Clock::now(), subId, QStringLiteral("Replacement Aborted"));
}

}  // namespace

QString fnReturnBaseDocNo(const QString& dwgNo, const QString& revision, bool& lacksSuffix)
{
    lacksSuffix = false;
    const QString suffix = QLatin1Char('/') + revision;
    if (suffix.size() >= dwgNo.size())
        return {};
    QString head = dwgNo;
    if (dwgNo.at(dwgNo.size() - suffix.size()) == QLatin1Char('/'))
        head.chop(suffix.size());
    else
        lacksSuffix = true;
    const qsizetype first = head.indexOf(QLatin1Char('-'));
    const qsizetype second = first < 0 ? -1 : head.indexOf(QLatin1Char('-'), first + 1);
    return second < 0 ? QString() : head.mid(second + 1);
}

Outcome<void> subImportNewRevAndArchiveOld(const DocumentRec& earlier, DocumentRec& revised, const QString& newRevision,
                                           const QString& newFile)
{
    const QString newDwgNo = nextRevisionNumber(earlier, newRevision);
    const QString source = fnTrimNoNull(earlier.DBSOURCE);
    if (newDwgNo == fnTrimNoNull(earlier.DWGNO)
        && (source.isEmpty() || source.compare(kMain, Qt::CaseInsensitive) == 0))
        return reviseInPlace(earlier, revised, newRevision, newFile);
    const Outcome<std::optional<DocumentRec>> savedBefore =
        revisionSavedBefore(newDwgNo, fnTrimNoNull(earlier.SHEETNO), newFile);
    if (!savedBefore)
        return savedBefore.failure();
    const bool resumed = savedBefore->has_value();
    if (resumed)
        revised = **savedBefore;
    else if (auto saved = saveNewRevision(earlier, revised, newDwgNo, newRevision, newFile); !saved)
        return saved;
    if (auto retired = retireEarlier(earlier, resumed); !retired) {
        if (!resumed)
            undoRevision(revised, revised.FILEPATH);
        return retired;
    }
    return {};
}

Outcome<void> subCarryOverToRevision(const DocumentRec& earlier, const DocumentRec& revised)
{
    const QString oldDwgNo = fnTrimNoNull(earlier.DWGNO);
    const QString sheetNo = fnTrimNoNull(earlier.SHEETNO);
    const QString& newDwgNo = revised.DWGNO;
    QStringList missed;
    if (!DistDupe(oldDwgNo, newDwgNo, sheetNo))
        missed << QStringLiteral("distribution");
    if (!HistDupe(oldDwgNo, sheetNo, newDwgNo) || !HistArch(oldDwgNo, sheetNo))
        missed << QStringLiteral("history");
    if (!DupeFolder(oldDwgNo, sheetNo, earlier.PROJECT, newDwgNo, sheetNo, kMain) || !ArchiveFolder(oldDwgNo, sheetNo))
        missed << QStringLiteral("folder links");
    if (missed.isEmpty())
        return {};
    return Failure::of(Fault::Database, newDwgNo + QStringLiteral(" is saved, but the ")
                                            + missed.join(QStringLiteral(", ")) + QStringLiteral(" of ") + oldDwgNo
                                            + QStringLiteral(" did not follow"));
}

Outcome<Replaced> ReplaceQVXAttachMentsXML(const QDomDocument& description, const QString& subId,
                                           const QString& packageFolder, bool revise)
{
    ReplacementRun run{subId, {}, {}};
    const QDomNodeList elements = description.elementsByTagName(QStringLiteral("PhysicalDocuments"));
    run.counts.documents = int(elements.size());
    for (int index = 0; index < elements.size(); ++index) {
        const PackageElement v = readElement(elements.at(index).toElement());
        const QString newFile = fnPackageFilePath(packageFolder, v.fileName);
        const std::optional<DocumentRec> current = documentToChange(run, v, packageFolder, newFile);
        if (!current)
            continue;
        if (!revise) {
            replaceDocument(run, *current, newFile);
            continue;
        }
        if (const Outcome<void> revised = reviseDocument(run, *current, v, newFile); !revised) {
            abortReplacement(subId, revised.error());
            break;
        }
    }
    if (run.failed.isEmpty())
        return run.counts;
    QStringList lines;
    for (const Failure& failure : run.failed)
        lines << failure.text;
    return Failure::of(run.failed.first().kind, lines.join(QStringLiteral("; ")));
}

Outcome<qint16> AddReplacementDocs(SubLogRecord& application, const QString& packageFolder, bool revise)
{
    const QString s = application.SubID;
    const auto fail = [](const Failure& failure) -> Outcome<qint16> {
        subLogStatus(QStringLiteral("ERR:AddReplacementDocs:") + failure.text);
        return failure;
    };
    // Nothing changes unless every listed file is in the package.
    const Outcome<QDomDocument> xml = fnLoadFurtherPackage(s, packageFolder);
    if (!xml)
        return fail(xml.failure());

    const Outcome<Replaced> replaced = ReplaceQVXAttachMentsXML(*xml, s, packageFolder, revise);
    if (!replaced)
        return fail(replaced.failure());
    return qint16(replaced->documents == 0 ? 0 : 1);
}

}  // namespace tavro
