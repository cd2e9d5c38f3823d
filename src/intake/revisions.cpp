#include "intake/revisions.h"

#include "datalayer/filehelpers.h"
#include "datalayer/names.h"
#include "datalayer/texthelpers.h"
#include "intake/package.h"
#include "intake/packagedocs.h"
#include "intake/registration.h"
#include "intake/storedfile.h"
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

#include <QDir>
#include <QFile>

namespace tavro {
namespace {

void log(const QString& line) { subLogStatus(line); }
void logError(const QString& line) { subLogStatus(line, StatusWindow::None, true); }

// --- the package's documents -------------------------------------------------------------------

using ElementValues = PackageElement;

ElementValues readElement(const QDomElement& element)
{
    ElementValues v = fnReadPackageElement(element);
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

// The application's earlier document with the element's sheet and document number.
Match matchEarlier(const QString& subId, const ElementValues& v)
{
    QStringList dwgNos, sheetNos, docTypes, attachNames, revisions;
    const int rows = fnReadAllAttachLog(subId, dwgNos, sheetNos, docTypes, attachNames, revisions);
    log(QStringLiteral("Call to replace DocNo:") + v.docNo + QStringLiteral(" Sht No.") + v.sheet
        + QStringLiteral(" At Rev :") + v.revision);
    for (int k = 1; k <= rows; ++k) {
        bool lacksSuffix = false;
        const QString base = fnReturnBaseDocNo(dwgNos.value(k), revisions.value(k), lacksSuffix);
        log(QStringLiteral("Checking against ") + base + QStringLiteral(" sht ") + sheetNos.value(k)
            + QStringLiteral("(") + dwgNos.value(k) + QStringLiteral(")"));
        if (sheetNos.value(k).compare(v.sheet, Qt::CaseInsensitive) != 0
            || base.compare(v.docNo, Qt::CaseInsensitive) != 0) {
            log(QStringLiteral("No Match made"));
            continue;
        }
        log(QStringLiteral("Match made"));
        Match match{dwgNos.value(k), sheetNos.value(k)};
        if (lacksSuffix) {
            log(QStringLiteral("Original application was a non QVX one"));
            match.dwgNo += QLatin1Char('/') + revisions.value(k);
        }
        return match;
    }
    return {};
}

// The current document of the match: the one in the main register, or, when the match has been
// archived since, the current document of the same stored file.
bool findCurrent(const Match& match, DocumentRec& current)
{
    log(QStringLiteral("About to read document info for ") + match.dwgNo + QStringLiteral(" sht.") + match.sheetNo);
    if (fnTrimNoNull(match.dwgNo).isEmpty())
        return false;  // an empty key finds nothing
    bool found = false;
    QString registerName = kMain;
    ReadRdb(match.dwgNo, match.sheetNo, registerName, current, found);
    if (found)
        return true;
    log(QStringLiteral("Now checking arhive"));
    DocumentRec archived;
    registerName = kArch;
    ReadRdb(match.dwgNo, match.sheetNo, registerName, archived, found);
    if (!found) {
        log(QStringLiteral("Existing document record not found"));
        return false;
    }
    log(QStringLiteral("Match Found but is archived so locating latest Version"));
    QString baseName;
    if (!fnGetFileBaseName(fnTrimNoNull(archived.FILEDESC) + fnTrimNoNull(archived.EXT), baseName))
        return false;
    DocumentRec latest;
    subFindDocByFileName(baseName, latest, found);
    if (!found || fnTrimNoNull(latest.DBSOURCE).compare(kArch, Qt::CaseInsensitive) == 0)
        return false;
    current = latest;
    return true;
}

// The stored file of a document when it lies inside its project's folder: the only place a
// replacement may write to.
QString storedFileToReplace(const DocumentRec& doc)
{
    const QString fileDesc = fnTrimNoNull(doc.FILEDESC);
    ProjectInfo project;
    if (fileDesc.isEmpty() || !QDir::isAbsolutePath(fileDesc)
        || fileDesc.split(QLatin1Char('/')).contains(QStringLiteral("..")) || !GetProjectInfo(doc.PROJECT, project))
        return {};
    const QString folder = QDir::cleanPath(fnTrimNoNull(project.path));
    if (folder.isEmpty() || !QDir::isAbsolutePath(folder)
        || !QDir::cleanPath(fileDesc).startsWith(folder + QLatin1Char('/')))
        return {};
    return fileDesc + fnTrimNoNull(doc.EXT);
}

void abortReplacement(ReplacementResult& result, const QString& subId, const QString& description)
{
    result.aborted = description;
    subLogError(QStringLiteral("ReplaceQVXAttachMentsXML"),
                QStringLiteral("There was a problem extracting information from the XML file.") + description,
                platform::Clock::now(), subId, QStringLiteral("Replacement Aborted"));
}

// --- putting a revision back when a step fails ----------------------------------------------------

// Takes back what ArchiveDocumentRec did: the files return to where the earlier record says and
// the archive record goes again.
void undoArchive(const DocumentRec& archived, const DocumentRec& earlier)
{
    QString from = fnTrimNoNull(archived.FILEDESC);
    QString to = fnTrimNoNull(earlier.FILEDESC);
    QString kept;
    MoveFile(from, to, QStringLiteral("CLEAR"), kept);
    DocumentRec gone = archived;
    QString key = fnTrimNoNull(archived.DWGNO), sheet = fnTrimNoNull(archived.SHEETNO), registerName = kArch, error;
    if (!fnSaveDoc(key, sheet, QStringLiteral("DELETE"), registerName, gone, error))
        logError(QStringLiteral("subImportNewRevAndArchiveOld:The archive record could not be taken back: ") + error);
}

// Takes back the new revision's record and file.
void undoRevision(const DocumentRec& revised, const QString& storedFile)
{
    DocumentRec gone = revised;
    QString key = revised.DWGNO, sheet = revised.SHEETNO, registerName = kMain, error;
    if (!fnSaveDoc(key, sheet, QStringLiteral("DELETE"), registerName, gone, error))
        logError(QStringLiteral("subImportNewRevAndArchiveOld:The new revision could not be taken back: ") + error);
    ignoreOutcome(platform::durable::remove(storedFile));  // a file left is met as unknown, never as this record
}

// Registers the new file as the revision newDwgNo of the earlier document: the record (a copy of
// the earlier one) gets its number, file number, stored file in the earlier document's project
// folder, extension, application, title and notes; the file is copied into place first and the
// record saved after. False, with nothing left behind, when either fails.
bool saveNewRevision(const DocumentRec& earlier, DocumentRec& revised, const QString& newDwgNo,
                     const QString& newRevision, const QString& newFile, QString& failure)
{
    const QString sheetNo = fnTrimNoNull(earlier.SHEETNO);
    ProjectInfo project;
    QString folder;
    if (GetProjectInfo(earlier.PROJECT, project))
        folder = QDir::cleanPath(fnTrimNoNull(project.path));
    if (folder.isEmpty() || !QDir::isAbsolutePath(folder)) {
        failure = QStringLiteral("Project ") + earlier.PROJECT + QStringLiteral(" has no folder in the register");
        return false;
    }
    QString fileNo;
    if (!GetNewFileNo(QString(), newDwgNo, sheetNo, newRevision, fileNo, false) || !fnIsSafeStoredName(fileNo)) {
        failure = QStringLiteral("No file number could be given to ") + newDwgNo;
        return false;
    }
    revised = earlier;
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

    // The new file first: nothing of the earlier revision changes unless it is on disk.
    const QString storedFile = revised.FILEPATH;
    // The same bytes already under the name: an earlier run ended between this copy and the save.
    if (fnStoredTargetState(storedFile, newFile) == StoredTarget::SameFile) {
        StagedFile leftover{platform::durable::temporaryNameFor(storedFile, QStringLiteral("rev")), storedFile};
        if (QFileInfo::exists(leftover.temporary))
            fnDropStaged(leftover);  // the copy the ended run had named already
    } else {
        StagedFile staged;
        Outcome<void> stored = fnStageCopy(newFile, storedFile, QStringLiteral("rev"), staged);
        if (stored)
            stored = fnPlaceStaged(staged);
        if (!stored) {
            failure = newFile + QStringLiteral(" could not be copied to ") + storedFile + QStringLiteral(": ")
                      + stored.error();
            return false;
        }
    }
    QString key = newDwgNo, sheet = sheetNo, registerName = kMain, error;
    if (!fnSaveDoc(key, sheet, QStringLiteral("NEW"), registerName, revised, error)) {
        ignoreOutcome(platform::durable::remove(storedFile));
        failure = newDwgNo + QStringLiteral(" was not saved: ") + error;
        return false;
    }
    return true;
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

bool subImportNewRevAndArchiveOld(const DocumentRec& earlier, DocumentRec& revised, const QString& newRevision,
                                  const QString& newFile, QString& failure)
{
    // 1. the earlier document
    const QString oldDwgNo = fnTrimNoNull(earlier.DWGNO);
    const QString sheetNo = fnTrimNoNull(earlier.SHEETNO);
    const QString oldRevision = fnTrimNoNull(earlier.REVDESCRIPTION);
    QString oldSource = fnTrimNoNull(earlier.DBSOURCE);
    if (oldSource.isEmpty())
        oldSource = kMain;

    // The new revision's record, worked out before anything is written.
    const QString suffix = QLatin1Char('/') + oldRevision;
    const QString base = oldDwgNo.endsWith(suffix, Qt::CaseInsensitive) && oldDwgNo.size() > suffix.size()
                             ? oldDwgNo.left(oldDwgNo.size() - suffix.size())
                             : oldDwgNo;
    const QString newDwgNo = base + QLatin1Char('/') + newRevision;
    if (newDwgNo.compare(oldDwgNo, Qt::CaseInsensitive) == 0) {
        failure = oldDwgNo + QStringLiteral(" is already at revision ") + newRevision;
        return false;
    }
    // An earlier run that ended after saving the new revision, before the earlier one left the
    // register, is carried on from there; any other document under the new number is a conflict.
    DocumentRec existing;
    bool resumed = false;
    {
        QString registerName = kMain;
        ReadRdb(newDwgNo, sheetNo, registerName, existing, resumed);
        if (resumed && !fnSameFileContents(newFile, existing.FILEPATH)) {
            failure = newDwgNo + QStringLiteral(" sheet ") + sheetNo + QStringLiteral(" is already registered");
            return false;
        }
    }
    if (resumed) {
        log(QStringLiteral("subImportNewRevAndArchiveOld:") + newDwgNo
            + QStringLiteral(" is already saved with this file"));
        revised = existing;
    } else if (!saveNewRevision(earlier, revised, newDwgNo, newRevision, newFile, failure)) {
        return false;
    }
    const QString storedFile = revised.FILEPATH;
    const auto takeBackRevision = [&] {
        if (!resumed)
            undoRevision(revised, storedFile);
    };

    // The earlier revision into the archive, then out of its register. A run carried on may find
    // it archived already (the earlier run ended before it left the register).
    DocumentRec archived = earlier;
    archived.NOTES = earlier.NOTES + QStringLiteral(": XNOL submitted new version.");
    bool archivedBefore = false;
    if (resumed) {
        QString archiveName = kArch;
        DocumentRec inArchive;
        ReadRdb(oldDwgNo, sheetNo, archiveName, inArchive, archivedBefore);
    }
    if (!archivedBefore && !ArchiveDocumentRec(archived)) {
        takeBackRevision();
        failure = oldDwgNo + QStringLiteral(" could not be archived");
        return false;
    }
    {
        DocumentRec gone = earlier;
        QString key = oldDwgNo, sheet = sheetNo, registerName = oldSource, error;
        if (!fnSaveDoc(key, sheet, QStringLiteral("DELETE"), registerName, gone, error)) {
            if (!archivedBefore)
                undoArchive(archived, earlier);
            takeBackRevision();
            failure = oldDwgNo + QStringLiteral(" could not be taken out of the register: ") + error;
            return false;
        }
    }

    // 7. what belonged to the earlier revision follows the new one.
    QStringList missed;
    if (!DistDupe(oldDwgNo, newDwgNo, sheetNo))
        missed << QStringLiteral("distribution");
    if (!HistDupe(oldDwgNo, sheetNo, newDwgNo) || !HistArch(oldDwgNo, sheetNo))
        missed << QStringLiteral("history");
    if (!DupeFolder(oldDwgNo, sheetNo, earlier.PROJECT, newDwgNo, sheetNo, kMain) || !ArchiveFolder(oldDwgNo, sheetNo))
        missed << QStringLiteral("folder links");
    failure = missed.isEmpty() ? QString()
                               : newDwgNo + QStringLiteral(" is saved, but the ") + missed.join(QStringLiteral(", "))
                                     + QStringLiteral(" of ") + oldDwgNo + QStringLiteral(" did not follow");
    return true;
}

ReplacementResult ReplaceQVXAttachMentsXML(const QDomDocument& description, const QString& subId,
                                           const QString& packageFolder, bool revise)
{
    ReplacementResult result;
    const QDomNodeList elements = description.elementsByTagName(QStringLiteral("PhysicalDocuments"));
    result.documents = int(elements.size());
    for (int index = 0; index < elements.size(); ++index) {
        const ElementValues v = readElement(elements.at(index).toElement());
        const QString newFile = fnPackageFilePath(packageFolder, v.fileName);
        if (newFile.isEmpty()) {
            const QString line = (packageFolder + v.fileName).toUpper() + QStringLiteral(" attachment is not in place");
            logError(line);
            result.failed << line;
            continue;
        }
        const Match match = matchEarlier(subId, v);
        DocumentRec current;
        if (!findCurrent(match, current)) {
            logError(QStringLiteral("ERR:Unable to find existing document for replacement"));
            result.failed << v.fileName + QStringLiteral(": no existing document ") + v.docNo
                                 + QStringLiteral(" sheet ") + v.sheet + QStringLiteral(" to replace");
            continue;
        }
        const QString dwgNo = fnTrimNoNull(current.DWGNO);
        const QString sheetNo = fnTrimNoNull(current.SHEETNO);

        if (!revise) {
            log(QStringLiteral("Replacing document for DocNo:") + dwgNo + QStringLiteral(" Sht ") + sheetNo);
            const QString stored = storedFileToReplace(current);
            QString failure;
            if (stored.isEmpty()) {
                failure = QStringLiteral("its stored file lies outside its project's folder");
            } else if (fnSameFileContents(newFile, stored)) {
                log(subId + QLatin1Char(':') + dwgNo + QStringLiteral(" already holds this file"));
                ++result.done;
                continue;
            } else if (const Outcome<void> replaced = fnReplaceFileWhole(newFile, stored); replaced) {
                log(QStringLiteral("Replacement Success"));
                ++result.done;
                continue;
            } else {
                failure = replaced.error();
            }
            logError(QStringLiteral("ERR:Replacement Failed"));
            result.failed << dwgNo + QStringLiteral(": not replaced: ") + failure;
            continue;
        }

        log(QStringLiteral("Adding new revision for DocNo:") + dwgNo + QStringLiteral(" Sht ") + sheetNo);
        if (fnTrimNoNull(current.REVDESCRIPTION).compare(v.revision, Qt::CaseInsensitive) == 0) {
            // An earlier run of this package revised it already.
            log(subId + QLatin1Char(':') + dwgNo + QStringLiteral(" is already at revision ") + v.revision);
            ++result.done;
            continue;
        }
        DocumentRec revised = current;
        QString failure;
        if (!subImportNewRevAndArchiveOld(current, revised, v.revision, newFile, failure)) {
            result.failed << dwgNo + QStringLiteral(": not revised: ") + failure;
            abortReplacement(result, subId, failure);
            return result;
        }
        if (!failure.isEmpty()) {
            logError(subId + QLatin1Char(':') + failure);
            result.failed << failure;
        }
        AttachLogRecord row;
        row.SubID = subId;
        row.AttachID = GetRecID(QStringLiteral("ATTACH"));
        row.AttachName = v.fileName;
        row.DwgNo = revised.DWGNO;
        row.SheetNo = revised.SHEETNO;
        row.Title = revised.TITLE;
        row.Revd = v.revision;
        if (row.AttachID.isEmpty() || !SaveAttachLog(row)) {
            const QString line = revised.DWGNO + QStringLiteral(" is revised, but its attachment row was not stored");
            logError(subId + QLatin1Char(':') + line);
            result.failed << line;
        }
        ++result.done;
    }
    return result;
}

Outcome<qint16> addReplacementDocs(SubLogRecord& application, const QString& packageFolder, bool revise)
{
    const QString s = application.SubID;
    const auto fail = [](const QString& reason) -> Outcome<qint16> {
        log(QStringLiteral("ERR:AddReplacementDocs:") + reason);
        return Failure::of(reason);
    };
    // Nothing changes unless every listed file is in the package.
    const Outcome<QDomDocument> xml = fnLoadFurtherPackage(s, packageFolder);
    if (!xml)
        return fail(xml.error());

    const ReplacementResult result = ReplaceQVXAttachMentsXML(*xml, s, packageFolder, revise);
    if (!result.ok())
        return fail(result.aborted.isEmpty() ? result.failed.join(QStringLiteral("; ")) : result.aborted);
    return qint16(result.documents == 0 ? 0 : 1);
}

qint16 AddReplacementDocs(SubLogRecord& application, const QString& /*packagePath*/, const QString& packageFolder,
                          bool revise)
{
    return addReplacementDocs(application, packageFolder, revise).valueOr(-1);
}

}  // namespace tavro
