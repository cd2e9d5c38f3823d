#pragma once
// Folders: a folder document groups register documents. Each link is a row of FOLDERTBL in a
// register database: Fdwgno, Fsheetno, Fproject, FDBSOURCE of the folder document and cDwgNo,
// cSheetNo, cdbsource of the content. The header row links the folder to itself and holds the
// project; content rows have an empty Fproject. A link is identified by its four numbers
// (compared as the register compares text); the sources are not part of it.
//
// Routines that trap their errors show a box and return false; the link deletes report through
// their result only.

#include "platform/outcome.h"

#include <QString>

namespace tavro {

// Adds the content row to FOLDERTBL of the folder's register unless the link exists (with any
// sources). Blank sources are stored as "MAIN". Failure: box "Addtofold:" and the description.
[[nodiscard]] bool Addtofold(const QString& folderDwgNo, const QString& folderSheetNo, const QString& folderSource,
                             const QString& contentDwgNo, const QString& contentSheetNo, const QString& contentSource);

// Adds the folder's header row to FOLDERTBL of the source's register unless that register holds
// any row of the folder. Silent; false when the row could not be checked or written.
[[nodiscard]] bool subCreateFolderRecord(const QString& dwgNo, const QString& sheetNo, const QString& project,
                                         const QString& source);

// True when FOLDERTBL of the register holds a row of this folder document (also when the table
// can't be read, after the box "fnHasDwgGotChildren:").
[[nodiscard]] bool fnHasDwgGotChildren(const QString& dwgNo, const QString& sheetNo, const QString& registerName);

// Whether the main register holds the document's folder header (the row that links it to itself):
// a document that only has contents filed under it heads no folder. A failure when FOLDERTBL
// can't be read.
Outcome<bool> fnHeadsFolder(const QString& dwgNo, const QString& sheetNo);

// Delete from the main register the document's own folder rows (Fdwgno/Fsheetno), or its
// memberships (cDwgNo/cSheetNo, its own header row included). False on a failure.
[[nodiscard]] bool subDeleteFolderLinks(const QString& dwgNo, const QString& sheetNo);
[[nodiscard]] bool subDeleteChildLinks(const QString& dwgNo, const QString& sheetNo);

// Moves the folder rows of a document from the main register to the archive: the header first,
// then the contents; the main rows are deleted only when every row was copied. Failure: warning
// box "ArchiveFolder:" and the description, false, nothing deleted.
[[nodiscard]] bool ArchiveFolder(const QString& dwgNo, const QString& sheetNo);

// Gives the new document (a new revision) the old one's folder and memberships: the old header
// becomes the new document's header (with the project given), the old contents become contents
// of the new document (numbers in upper case), and each folder holding the old document also
// holds the new one (written in the register of that row's cdbsource). Old rows stay. Failure:
// warning box "DupeFolder:" and the description, false; links copied so far stay.
[[nodiscard]] bool DupeFolder(const QString& oldDwgNo, const QString& oldSheetNo, const QString& project,
                              const QString& newDwgNo, const QString& newSheetNo, const QString& newSource);

}  // namespace tavro
