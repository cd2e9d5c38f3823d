#include "submission/registerdocument.h"

#include "datalayer/texthelpers.h"
#include "platform/clock.h"
#include "platform/durablefile.h"
#include "platform/logger.h"
#include "platform/paths.h"
#include "register/docfields.h"
#include "register/fileno.h"
#include "register/projects.h"
#include "register/readdoc.h"
#include "register/savedoc.h"
#include "store/generalsettings.h"
#include "store/statuslog.h"
#include "submission/storedfile.h"

#include <QDir>
#include <QFileInfo>

namespace tavro {
namespace {

// A document's failure: its error line in the log, and the line the caller reports with the step
// that failed in front ("fnSaveDoc:S12-2-PLAN1/A: not saved: ..."), for the FAILED reason and the
// problem mail.
Failure documentFailed(const QString& logged, Fault kind, const QString& step, const QString& line)
{
    subLogStatus(logged, StatusWindow::None, true);
    return Failure::of(kind, line).within(step);
}

// The ID values and the application that edits the extension.
void setIdValues(const QString& s, const QString& bcRef, DocumentRec& doc, const QString& appWhenNone)
{
    const GeneralSettingsValues& settings = generalSettings();
    subLogStatus(s + QStringLiteral(":About to set ID values"));
    if (!settings.gstrXnSubIDField.isEmpty())
        SetDocValue(doc, settings.gstrXnSubIDField, s);
    if (!settings.gstrXnBcIDField.isEmpty())
        SetDocValue(doc, settings.gstrXnBcIDField, bcRef);
    doc.APP = fnGetAppForExt(doc.EXT);
    if (doc.APP.isEmpty())
        doc.APP = appWhenNone;
}

// The file number, the stored name and the size; answers the target path.
Outcome<QString> giveFileNumber(const QString& s, const QString& folder, DocumentRec& doc)
{
    subLogStatus(s + QStringLiteral(":About to set new filename"));
    QString fileNo;
    if (!subMakeFileNo(QString(), doc.DWGNO, doc.SHEETNO, doc.REVDESCRIPTION, fileNo))
        return documentFailed(s + QStringLiteral(":Nimbra Attachment Entry Failure ") + doc.DWGNO, Fault::Refused,
                              QStringLiteral("subMakeFileNo"),
                              doc.DWGNO + QStringLiteral(": no file number can be formed"));
    doc.DRGNO = fileNo;
    doc.FILEDESC = folder + QLatin1Char('/') + fileNo;
    if (doc.DSIZE.isEmpty())
        doc.DSIZE = QStringLiteral("UNKNOWN");
    return doc.FILEDESC + doc.EXT;
}

// What the register holds under the document's number and sheet, read before anything is written.
// A register that can't be read fails: the document may be there already.
enum class Earlier { None, OtherRecord, SameFile, FileMissing };

Outcome<Earlier> earlierRecord(const DocumentRec& doc, const QString& source, const QString& target)
{
    QString registerName = QStringLiteral("MAIN");
    const Outcome<std::optional<DocumentRec>> read = ReadRdb(doc.DWGNO, doc.SHEETNO, registerName);
    if (!read)
        return read.failure();
    if (!read->has_value())
        return Earlier::None;
    const DocumentRec& stored = **read;
    if (stored.FILEPATH != target)
        return Earlier::OtherRecord;
    switch (fnStoredTargetState(target, source)) {
    case StoredTarget::SameFile:
        return Earlier::SameFile;
    case StoredTarget::Free:
        return Earlier::FileMissing;
    case StoredTarget::OtherFile:
        break;
    }
    return Earlier::OtherRecord;
}

// The file waits beside its target under a name of its own until the record is saved, and is put
// in place after.
Outcome<void> storeDocument(const QString& s, const QString& source, const QString& target, DocumentRec& doc)
{
    // The same bytes under the name with no record for them: an earlier run of this intake ended
    // after putting the file in place and before its record was kept. The file is used as it is.
    const bool inPlace = fnStoredTargetState(target, source) == StoredTarget::SameFile;
    if (inPlace)
        fnDropStagedLeftovers(target, s);
    // That run's name may not have reached the disk yet: it is synced before this record's commit.
    if (const Outcome<void> synced =
            inPlace ? platform::durable::syncFolderWithScope(QFileInfo(target).absolutePath()) : Outcome<void>();
        !synced) {
        const QString line = doc.DWGNO + QStringLiteral(": ") + synced.error();
        return documentFailed(s + QLatin1Char(':') + line, Fault::File, QStringLiteral("fnPlaceStaged"), line);
    }
    StagedFile staged;
    if (const Outcome<void> copied = inPlace ? Outcome<void>() : fnStageCopy(source, target, s, staged); !copied) {
        const QString line = doc.DWGNO + QStringLiteral(": the file could not be copied: ") + copied.error();
        return documentFailed(s + QLatin1Char(':') + line, Fault::File, QStringLiteral("fnStageCopy"), line);
    }
    subLogStatus(s + QStringLiteral(":About to Create Nimbra Record"));
    QString dwgNo, sheetNo, registerName = QStringLiteral("MAIN");
    doc.DBSOURCE = QStringLiteral("MAIN");
    const Outcome<QString> saved = fnSaveDoc(dwgNo, sheetNo, QStringLiteral("NEW"), registerName, doc);
    const QString notes = saved ? *saved : saved.error();
    if (!notes.isEmpty())
        subLogStatus(s + notes);
    if (!saved) {
        fnDropStaged(staged);
        return documentFailed(s + QStringLiteral(":Nimbra Attachment Entry Failure ") + doc.DWGNO, Fault::Refused,
                              QStringLiteral("fnSaveDoc"),
                              doc.DWGNO + QStringLiteral(": not saved")
                                  + (notes.isEmpty() ? QString() : QStringLiteral(": ") + notes));
    }
    if (const Outcome<void> placed = inPlace ? Outcome<void>() : fnPlaceStaged(staged); !placed) {
        // A record without its file is no registration: take the record back out.
        QString d, sh, reg = QStringLiteral("MAIN");
        if (auto removed = fnSaveDoc(d, sh, QStringLiteral("DELETE"), reg, doc); !removed)
            subLogStatus(s + QLatin1Char(':') + removed.error());
        const QString line = doc.DWGNO + QStringLiteral(": ") + placed.error();
        return documentFailed(s + QLatin1Char(':') + line, placed.kind(), QStringLiteral("fnPlaceStaged"), line);
    }
    return {};
}

}  // namespace

Outcome<QString> fnReadyProjectFolder(const QString& project, const QString& path)
{
    QString folder = fnTrimNoNull(path);
    if (folder.isEmpty())
        return Failure::of(Fault::NotFound, QStringLiteral("Project ") + project
                                                + QStringLiteral(" has no folder in the register: nothing registered"));
    while (folder.size() > 1 && (folder.endsWith(QLatin1Char('/')) || folder.endsWith(QLatin1Char('\\'))))
        folder.chop(1);
    if (auto absolute = fnRefuseRelativeProjectFolder(project, path); !absolute)
        return absolute.failure();
    // Documents from outside are never stored through a link another account placed.
    if (auto linked = platform::refuseLinks(folder); !linked)
        return Failure::of(Fault::Refused, QStringLiteral("The project folder ") + folder
                                               + QStringLiteral(" is refused: ") + linked.error());
    if (!QDir().mkpath(folder))
        return Failure::of(Fault::File,
                           QStringLiteral("The project folder ") + folder + QStringLiteral(" could not be made"));
    if (auto linked = platform::refuseLinks(folder); !linked)
        return Failure::of(Fault::Refused, QStringLiteral("The project folder ") + folder
                                               + QStringLiteral(" is refused: ") + linked.error());
    return folder;
}

Outcome<void> fnRefuseRelativeProjectFolder(const QString& project, const QString& path)
{
    if (QDir::isAbsolutePath(fnTrimNoNull(path)))
        return {};
    return Failure::of(Fault::Refused, QStringLiteral("The folder %1 of project %2 is not an absolute path: it is "
                                                      "not made and nothing is stored in it")
                                           .arg(platform::typedWord(path), project));
}

void fnStampDocument(DocumentRec& doc, const QString& project, const QString& issuedBy)
{
    const QDateTime today(platform::Clock::today(), QTime(0, 0));
    doc.DATE = today;
    doc.ISSDATE = today;
    doc.ISSUEBY = issuedBy;
    doc.PROJECT = project;
    doc.ONLINE = QStringLiteral("ONLINE");
    doc.USE = QStringLiteral("NO");
}

Outcome<DocumentSaved> fnRegisterDocument(const QString& subId, const QString& bcRef, const QString& folder,
                                          DocumentRec& doc, const DocumentSource& source)
{
    const QString& s = subId;
    // No sheet number is stored as an empty one, never as nothing: the register finds the
    // document again by its number and sheet, so a run that carries on sees it is there.
    if (doc.SHEETNO.isNull())
        doc.SHEETNO = QLatin1String("");
    setIdValues(s, bcRef, doc, source.appWhenNone);
    const Outcome<QString> target = giveFileNumber(s, folder, doc);
    if (!target)
        return target.failure();
    subLogStatus(s + QStringLiteral(":About to copy file to new location"));
    if (source.path.isEmpty() || !QFileInfo(source.path).isFile()) {
        const QString line =
            (source.path.isEmpty() ? doc.DWGNO : source.path.toUpper()) + QStringLiteral(" attachment is not in place");
        return documentFailed(line, Fault::NotFound, QStringLiteral("subFileCopy"),
                              doc.DWGNO + QStringLiteral(": ") + line);
    }
    const Outcome<Earlier> earlier = earlierRecord(doc, source.path, *target);
    if (!earlier)
        return documentFailed(s + QStringLiteral(":Nimbra Attachment Entry Failure ") + doc.DWGNO, earlier.kind(),
                              QStringLiteral("ReadRdb"), doc.DWGNO + QStringLiteral(": ") + earlier.error());
    switch (*earlier) {
    case Earlier::SameFile:
        // An earlier run registered this very file under this number: it counts as saved.
        subLogStatus(s + QStringLiteral(":") + doc.DWGNO + QStringLiteral(" is already registered with this file"));
        fnDropStagedLeftovers(*target, s);
        return DocumentSaved::Earlier;
    case Earlier::FileMissing: {
        // An earlier run saved the record and ended before its file was put in place.
        if (const Outcome<void> placed = fnPlaceMissingFile(source.path, *target, s); !placed) {
            const QString line = doc.DWGNO + QStringLiteral(": ") + placed.error();
            return documentFailed(s + QLatin1Char(':') + line, Fault::NotFound, QStringLiteral("fnPlaceMissingFile"),
                                  line);
        }
        subLogStatus(s + QStringLiteral(":") + doc.DWGNO
                     + QStringLiteral(" was registered without its file: the file is placed now"));
        return DocumentSaved::Earlier;
    }
    case Earlier::None:
        if (fnStoredTargetState(*target, source.path) == StoredTarget::OtherFile) {
            // File numbers map ".", "+" and "/" alike to "-": the name may be another document's.
            const QString line = doc.DWGNO + QStringLiteral(": the stored name ") + *target
                                 + QStringLiteral(" is taken by another file");
            return documentFailed(s + QStringLiteral(":Nimbra Attachment Entry Failure ") + doc.DWGNO, Fault::Refused,
                                  QStringLiteral("fnPlaceStaged"), line);
        }
        break;
    case Earlier::OtherRecord:
        break;  // the save refuses the number
    }
    if (const Outcome<void> stored = storeDocument(s, source.path, *target, doc); !stored)
        return stored.failure();
    subLogStatus(s + QStringLiteral(":Nimbra Attachment Entry Success ") + doc.DWGNO);
    return DocumentSaved::Now;
}

}  // namespace tavro
