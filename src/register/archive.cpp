#include "register/archive.h"

#include "datalayer/filehelpers.h"
#include "datalayer/localconfig.h"
#include "datalayer/names.h"
#include "datalayer/serversettings.h"
#include "datalayer/texthelpers.h"
#include "platform/notifier.h"
#include "platform/paths.h"
#include "platform/program.h"
#include "register/fileno.h"
#include "register/folders.h"
#include "register/history.h"
#include "register/partslists.h"
#include "register/projects.h"
#include "register/readdoc.h"
#include "register/registerquery.h"
#include "register/registertable.h"
#include "register/savedoc.h"

#include <QDir>
#include <QFileInfo>

#include <utility>

namespace tavro {

using platform::MsgButtons;
using platform::MsgIcon;

namespace {

void warn(const QString& routine, const QString& description)
{
    platform::msgBox(routine + QLatin1Char(':') + description, MsgButtons::Ok, MsgIcon::Exclamation,
                     platform::kProgramTitle);
}

QString archiveRoot()
{
    return QDir::cleanPath(fnTrimNoNull(localConfig().gstrCentralPath) + QStringLiteral("/OLDIDG"));
}

[[nodiscard]] bool isInside(const QString& path, const QString& folder)
{
    if (folder.isEmpty() || !QDir::isAbsolutePath(folder))
        return false;
    const QString root = QDir::cleanPath(folder);
    return path.startsWith(root + QLatin1Char('/'));
}

// The stored file's base path when it is one this register may touch: absolute, without ".."
// and inside the project's folder or the archive folder.
[[nodiscard]] bool isTouchableFileDesc(const QString& fileDesc, const QString& project)
{
    if (fileDesc.isEmpty() || !QDir::isAbsolutePath(fileDesc) || fileDesc.contains(QChar(0)))
        return false;
    if (fileDesc.split(QLatin1Char('/')).contains(QStringLiteral("..")) || fileDesc.endsWith(QLatin1Char('/')))
        return false;
    const QString path = QDir::cleanPath(fileDesc);
    if (isInside(path, archiveRoot()))
        return true;
    // A project that can't be read touches nothing.
    const Outcome<std::optional<ProjectInfo>> info = GetProjectInfo(project);
    return info && info->has_value() && isInside(path, fnTrimNoNull((*info)->path));
}

// The stored files "<base>.*" (not the ".D_I" files, which stay), by their extensions.
QStringList storedExtensions(const QString& base)
{
    const QFileInfo info(base);
    QStringList extensions;
    for (const QString& name : QDir(info.path()).entryList({info.fileName() + QStringLiteral(".*")}, QDir::Files)) {
        const QString extension = name.mid(info.fileName().size());
        if (extension.compare(QLatin1String(".D_I"), Qt::CaseInsensitive) != 0)
            extensions << extension;
    }
    return extensions;
}

// Moves the stored files to the target base. When not every file arrived, what did arrive is put
// back and false returned, so the document keeps its files where its record says.
[[nodiscard]] bool moveStoredFiles(const QString& source, const QString& target)
{
    const QStringList extensions = storedExtensions(source);
    if (extensions.isEmpty())
        return true;
    if (!subMakePath(target))
        return false;
    QString from = source;
    QString to = target;
    QString kept;
    MoveFile(from, to, QStringLiteral("CLEAR"), kept);
    QString message;
    bool moved = true;
    for (const QString& extension : extensions)
        moved = moved && fnFileExists(target + extension, message) && !fnFileExists(source + extension, message);
    if (moved)
        return true;
    for (const QString& extension : extensions) {
        if (fnFileExists(source + extension, message) || !fnFileExists(target + extension, message))
            continue;
        // A file that can't be put back stays at the target, where the file system still has it.
        if (auto copied = subFileCopy(target + extension, source + extension, false, false); !copied) {
            platform::logLine(QStringLiteral("moveStoredFiles: ") + target + extension
                                  + QStringLiteral(" could not be put back: ") + copied.error(),
                              true);
            continue;
        }
        if (!fnKillFile(target + extension))
            platform::logLine(QStringLiteral("moveStoredFiles: ") + target + extension
                                  + QStringLiteral(" was put back but stays at the target as well"),
                              true);
    }
    return false;
}

// Saves the archived record into ARCH and moves its files there; undoes the save when the move
// fails. The record is changed only on success.
[[nodiscard]] bool saveAndMove(DocumentRec& doc, const QString& dwgNo, const QString& sheetNo, const QString& target,
                               const QString& routine)
{
    DocumentRec archived = doc;
    const QString source = fnTrimNoNull(doc.FILEDESC);
    archived.FILEDESC = target;
    archived.ISSUE = QStringLiteral("ARCHIVED");
    archived.DBSOURCE = kArch;
    archived.ARCHIVE = true;
    archived.DWGNO = dwgNo;
    archived.SHEETNO = sheetNo;
    // One more version of the number and sheet; refused when an archived record has the target.
    if (auto saved = fnSaveArchivedDoc(archived); !saved) {
        warn(routine, saved.error().isEmpty() ? QStringLiteral("The archive record was not saved") : saved.error());
        return false;
    }
    if (!moveStoredFiles(source, target)) {
        if (auto undone = fnDeleteArchivedDoc(archived); !undone)
            warn(routine, QStringLiteral("The archive record could not be taken back: ") + undone.error());
        warn(routine, QStringLiteral("The file ") + source + QStringLiteral(" was not moved to ") + target);
        return false;
    }
    doc = archived;
    return true;
}

}  // namespace

[[nodiscard]] bool fnIsSafeStoredName(const QString& name)
{
    return !name.isEmpty() && name != QLatin1String(".") && name != QLatin1String("..")
           && !name.contains(QLatin1Char('/')) && !name.contains(QLatin1Char('\\')) && !name.contains(QChar(0));
}

[[nodiscard]] bool ArchiveDocumentRec(DocumentRec& doc)
{
    const QString routine = QStringLiteral("ArchiveDocumentRec");
    const QString dwgNo = fnTrimNoNull(doc.DWGNO);
    const QString sheetNo = fnTrimNoNull(doc.SHEETNO);
    const QString drgNo = fnTrimNoNull(doc.DRGNO);
    if (!fnIsSafeStoredName(drgNo) || !isTouchableFileDesc(fnTrimNoNull(doc.FILEDESC), doc.PROJECT)) {
        warn(routine, QStringLiteral("Unsafe file name ") + drgNo + QLatin1Char(' ') + doc.FILEDESC);
        return false;
    }
    return saveAndMove(doc, dwgNo, sheetNo, archiveRoot() + QLatin1Char('/') + drgNo, routine);
}

namespace {

// Moves what stands around an archived document. Each step shows or logs its own failure and the
// archiving carries on with the next one: the record is in ARCH with its file already.
void archiveSurroundings(const QString& dwgNo, const QString& sheetNo)
{
    [[maybe_unused]] const bool foldersMoved = ArchiveFolder(dwgNo, sheetNo);
    [[maybe_unused]] const bool partsListMoved = subArchivePartsList(dwgNo, sheetNo);
    [[maybe_unused]] const bool devHistoryMoved = DevHistArch(dwgNo, sheetNo);
    // The parts-list rows that were copied have left the parts database already; a row whose
    // copy failed stays there, and the other sheets of the number are live and untouched.
    [[maybe_unused]] const bool historyMoved = HistArch(dwgNo, sheetNo);
    [[maybe_unused]] const bool treeGroupsMoved = subArchiveTreeGroups(dwgNo, sheetNo);
    if (gudtServerSettings().MapDwgToPartno && gudtServerSettings().PartsEnabled && !fnArchivePart(dwgNo))
        platform::msgBox(QStringLiteral("The archiving of part number ") + dwgNo
                             + QStringLiteral("\r\nwas unsuccessful"),
                         MsgButtons::Ok, MsgIcon::Information, platform::kProgramTitle);
}

// Whether the archive record is the live record as an archiving saves it: every field but those
// the archiving sets (the stored file's name and place, the issue, the register, the archive flag
// and the workflow runs, which are each register's own) equal, and its file in the archive folder.
[[nodiscard]] bool isArchivingOf(const DocumentRec& archived, const DocumentRec& live)
{
    static const QStringList setByArchiving = {QStringLiteral("DRGNO"), QStringLiteral("FILEDESC"),
                                               QStringLiteral("ISSUE"), QStringLiteral("DBSOURCE"),
                                               QStringLiteral("ACTIVEWFID")};
    for (const auto& [column, field] : fnDocumentTextColumns()) {
        if (!setByArchiving.contains(column) && archived.*field != live.*field)
            return false;
    }
    return archived.DATE == live.DATE && archived.ISSDATE == live.ISSDATE && archived.REV == live.REV
           && archived.NOSHEET == live.NOSHEET && archived.IREV == live.IREV && archived.TIMETAKEN == live.TIMETAKEN
           && isInside(QDir::cleanPath(fnTrimNoNull(archived.FILEDESC)), archiveRoot());
}

// The archive record of the live document that an archiving ended part-way saved already (its
// record saved, its files perhaps moved, the document still live): nothing when there is none.
// An archive that can't be read fails: taken for one without it, the document would be archived
// a second time.
Outcome<std::optional<DocumentRec>> archivingBegun(const DocumentRec& live, const QString& dwgNo,
                                                   const QString& sheetNo)
{
    QString archiveName = kArch;
    const Outcome<QList<DocumentRec>> versions = fnReadDocVersions(dwgNo, sheetNo, archiveName);
    if (!versions)
        return versions.failure();
    for (const DocumentRec& version : *versions) {
        if (isArchivingOf(version, live))
            return std::optional<DocumentRec>(version);
    }
    return std::optional<DocumentRec>();
}

// The archived file's path without its extension. With RealNames the file number GetNewFileNo
// gives (drgNo takes it), or, when a record of the register or the archive holds that number
// already (a letter revised at its own letter leaves the earlier file under it in the archive),
// the number with the version mark of the document's own file (fnUnusedFileNo); without, "D" and
// the record's DRGNO. A failure says why no name was given.
Outcome<QString> archiveTarget(const DocumentRec& doc, const QString& dwgNo, const QString& sheetNo, bool skipCheck,
                               QString& drgNo)
{
    if (!gudtServerSettings().RealNames)
        return archiveRoot() + QStringLiteral("/D") + drgNo;
    QString fileNo;
    if (!GetNewFileNo(QString(), dwgNo, sheetNo, fnTrimNoNull(doc.REVDESCRIPTION), fileNo, skipCheck))
        return Failure::of(Fault::Refused, QStringLiteral("got no new file number"));
    const Outcome<QString> unused = fnUnusedFileNo(fileNo, fnTrimNoNull(doc.FILEDESC) + fnTrimNoNull(doc.EXT),
                                                   RegisterDocKey{dwgNo, sheetNo, kMain});
    if (!unused)
        return unused.failure();
    drgNo = *unused;
    return archiveRoot() + QLatin1Char('/') + drgNo;
}

}  // namespace

Outcome<void> subArchiveDocument(DocumentRec& doc, bool skipCheck, DocListModel* listForm)
{
    const QString routine = QStringLiteral("subArchiveDocument");
    const QString dwgNo = fnTrimNoNull(doc.DWGNO);
    const QString sheetNo = fnTrimNoNull(doc.SHEETNO);
    const QString source = fnTrimNoNull(doc.DBSOURCE);
    const auto failed = [&](Fault kind, const QString& text) {
        return Failure::of(kind,
                           routine + QLatin1Char(':') + dwgNo + QLatin1Char(' ') + sheetNo + QLatin1Char(' ') + text);
    };
    if (source == kArch)
        return failed(Fault::Refused, QStringLiteral("is in the archive already"));
    const DocumentRec live = doc;
    if (!isTouchableFileDesc(fnTrimNoNull(doc.FILEDESC), doc.PROJECT)) {
        warn(routine, QStringLiteral("Unsafe file name ") + doc.FILEDESC);
        return failed(Fault::Refused, QStringLiteral("Unsafe file name ") + doc.FILEDESC);
    }
    // An archiving of this document that ended part-way is carried on from where it stopped.
    const Outcome<std::optional<DocumentRec>> begun = archivingBegun(live, dwgNo, sheetNo);
    if (!begun)
        return failed(begun.kind(), QStringLiteral("the archive can't be read: ") + begun.error());
    DocumentRec archived = doc;
    if (begun->has_value()) {
        archived = **begun;
        if (!moveStoredFiles(fnTrimNoNull(doc.FILEDESC), fnTrimNoNull(archived.FILEDESC))) {
            warn(routine,
                 QStringLiteral("The file ") + doc.FILEDESC + QStringLiteral(" was not moved to ") + archived.FILEDESC);
            return failed(Fault::Failed, QStringLiteral("was not moved into the archive with its file"));
        }
    } else {
        QString drgNo = fnTrimNoNull(doc.DRGNO);
        const Outcome<QString> target = archiveTarget(doc, dwgNo, sheetNo, skipCheck, drgNo);
        if (!target)
            return failed(target.kind(), target.error());
        if (!fnIsSafeStoredName(drgNo)) {
            warn(routine, QStringLiteral("Unsafe file name ") + drgNo + QLatin1Char(' ') + doc.FILEDESC);
            return failed(Fault::Refused,
                          QStringLiteral("Unsafe file name ") + drgNo + QLatin1Char(' ') + doc.FILEDESC);
        }
        archived.DRGNO = drgNo;
        if (!saveAndMove(archived, dwgNo, sheetNo, *target, routine))
            return failed(Fault::Failed, QStringLiteral("was not saved into the archive with its file"));
    }
    doc = archived;
    if (listForm && docListState().gblnDeskListShown && docListState().gintDeskView < 3)
        subUpdateDocGridRow(doc, *listForm, QStringLiteral("ASGRID"), false);
    archiveSurroundings(dwgNo, sheetNo);

    // The live record goes from the register it was read from.
    DocumentRec gone = live;
    QString key = dwgNo, sheet = sheetNo, registerName = source;
    const Outcome<QString> removed = fnSaveDoc(key, sheet, QStringLiteral("DELETE"), registerName, gone);
    if (removed)
        return {};
    platform::logLine(routine + QLatin1Char(':') + removed.error(), true);
    return failed(removed.kind(), QStringLiteral("was archived but not deleted from ") + source + QStringLiteral(": ")
                                      + removed.error());
}

Outcome<void> subDeleteDocument(const QString& dwgNo, const QString& sheetNo, QString& registerName,
                                const DeleteSwitches& switches)
{
    std::optional<Failure> failed;
    const auto fail = [&](const QString& text) {
        platform::logLine(QStringLiteral("subDeleteDocument:") + text, true);
        failed = Failure::of(Fault::Database, QStringLiteral("subDeleteDocument:") + text);
    };
    // A register that can't be read is no missing document: nothing is deleted, and it is the failure.
    const Outcome<std::optional<DocumentRec>> read = ReadRdb(dwgNo, sheetNo, registerName);
    if (!read)
        return read.failure().within(QStringLiteral("subDeleteDocument"));
    if (!read->has_value())
        return {};
    DocumentRec doc = **read;
    const QString upper = registerName.toUpper();
    const QString partsDb = upper == QLatin1String("MAIN")   ? QStringLiteral("PARTSDB")
                            : upper == QLatin1String("ARCH") ? QStringLiteral("ARCHDB")
                                                             : QString();
    const auto deleteRows = [&](const QString& logical, const char* table,
                                const QList<std::pair<const char*, QString>>& keys) {
        RegisterTable t(QString::fromLatin1(table), logical);
        if (!t.ok()) {
            fail(QStringLiteral("%1 could not be opened").arg(QLatin1String(table)));
            return;
        }
        // Compared as the register compares its keys: the part writer keeps a part number's
        // blanks, and a row the register's readers find is one this delete must find too.
        QVariantList values;
        QStringList conditions;
        for (const auto& [column, value] : keys)
            conditions << fnKeyCondition(t.db(), QLatin1String(column), fnBoundText(value), values);
        if (!t.db().exec(
                QStringLiteral("DELETE FROM %1 WHERE %2").arg(t.quoted(), conditions.join(QStringLiteral(" AND "))),
                values))
            fail(t.db().lastError().text);
    };
    const QList<std::pair<const char*, QString>> key = {{"DWGNO", dwgNo}, {"SHEETNO", sheetNo}};

    if (switches.partsList)
        deleteRows(partsDb, "PARTSLISTBL", key);
    if (switches.part && gudtServerSettings().PartsEnabled) {
        const QString partNo = fnTrimNoNull(doc.PARTNO);
        if (!partNo.isEmpty())
            deleteRows(partsDb, "PARTS", {{"PARTNO", partNo}});
    }
    if (switches.devHistory)
        deleteRows(registerName, "DEVHISTORY", key);
    if (switches.distribution)
        deleteRows(registerName, "DISTRIBUTION", key);
    if (switches.history)
        deleteRows(registerName, "HISTORY", key);
    if (switches.folderLinks) {
        // Each delete logs its own failure; the part is named in the outcome.
        if (!subDeleteFolderLinks(dwgNo, sheetNo))
            failed = Failure::of(Fault::Database, QStringLiteral("subDeleteDocument:Its folder was not deleted"));
        if (!subDeleteChildLinks(dwgNo, sheetNo))
            failed = Failure::of(Fault::Database,
                                 QStringLiteral("subDeleteDocument:Its folder memberships were not deleted"));
    }
    if (switches.file) {
        const QString fileDesc = fnTrimNoNull(doc.FILEDESC);
        if (isTouchableFileDesc(fileDesc, doc.PROJECT))
            subDeleteWorkFiles(fileDesc, false);
        else
            fail(QStringLiteral("Unsafe file name ") + fileDesc);
    }
    if (switches.record) {
        QString key2 = dwgNo, sheet = sheetNo;
        if (auto removed = fnSaveDoc(key2, sheet, QStringLiteral("DELETE"), registerName, doc); !removed)
            fail(removed.error());
    }
    if (failed)
        return *failed;
    return {};
}

}  // namespace tavro
