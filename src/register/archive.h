#pragma once
// Taking a document out of the live register: archiving it into ARCH (its stored file into
// <central>/OLDIDG, the record anew with ISSUE "ARCHIVED", then its folders, parts lists,
// development history, history and tree groups) or deleting it with a chosen set of what
// belongs to it.
//
// Stored files are only touched inside the document's project folder or <central>/OLDIDG: a
// FILEDESC that is empty, relative, holds ".." or lies elsewhere, and a DRGNO that is empty or
// holds a separator or "..", are refused ("<routine>:Unsafe file name" and the value).

#include "platform/outcome.h"
#include "register/doclistrows.h"
#include "register/documentrec.h"

#include <QString>

namespace tavro {

// Archives the record and its stored file under <central>/OLDIDG/<DRGNO>. The ARCH record is
// written first (fnSaveArchivedDoc: beside the versions of its number and sheet archived before,
// refused when an archived record has that stored file already, so no archived file is ever
// replaced) and the file moved after; a move that fails deletes the ARCH record again, puts back
// what was moved and leaves the caller's record as it was. True when the document is in ARCH with
// its file. Failures show "ArchiveDocumentRec:" and the description.
[[nodiscard]] bool ArchiveDocumentRec(DocumentRec& doc);

// Archives a document read with ReadRdb with everything around it. A document already in "ARCH"
// (exact) is left alone and refused. With RealNames the file takes a new file number (GetNewFileNo with
// skipCheck) as name and DRGNO, with a version mark when a record of the register or the archive
// holds that number already (fnUnusedFileNo; the document itself does not count); without, the
// name "D" + DRGNO. The record is saved into ARCH,
// then the file is moved (a failed move undoes the ARCH record: the document stays live in its
// register with its file), then folders, parts lists, development history, history and tree
// groups move, the part is archived when MapDwgToPartno and PartsEnabled are on, and the record
// is deleted from the document's own register. It succeeds only when the ARCH save, the move and
// that delete succeeded; a failure of the steps between is shown by the step, and the archiving
// carries on. When the save or the move failed the caller's record is left as it was.
// An archiving that ended part-way (the archive holds the record as this archiving saves it: every
// field but those it sets equal) is carried on: the files still live move to that record's place,
// then the steps after the move run again; nothing is saved into ARCH a second time.
// The document's row of a shown list (views below 3) is refreshed after the save.
Outcome<void> subArchiveDocument(DocumentRec& doc, bool skipCheck, DocListModel* listForm = nullptr);

// Deletes what the switches name of the document found by ReadRdb (register normalised in place);
// a document that is not found deletes nothing. Row deletions use the number and sheet as given.
// Parts-list and part rows go from PARTSDB for "MAIN", ARCHDB for "ARCH", the main register
// otherwise; the part only with PartsEnabled. Folder links go from the main register.
struct DeleteSwitches {
    bool record = false;
    bool history = false;
    bool distribution = false;
    bool devHistory = false;
    bool part = false;
    bool partsList = false;
    bool folderLinks = false;
    bool file = false;
};
// Every part is tried; the outcome names the last part that failed (each is logged as well).
Outcome<void> subDeleteDocument(const QString& dwgNo, const QString& sheetNo, QString& registerName,
                                const DeleteSwitches& switches);

// True when the name can be a stored file's name: not empty, no separator, not "." or "..".
[[nodiscard]] bool fnIsSafeStoredName(const QString& name);

}  // namespace tavro
