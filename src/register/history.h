#pragma once
// What happened to a document besides its own record: HISTORY (one row per issued revision
// step), DEVHISTORY (its development revisions) and DISTRIBUTION (to whom it went and whether it
// came back or was acted on). Each row carries the document's DWGNO and SHEETNO and lives in the
// document's logical register: the main register while it is live, ARCH once archived.
//
// The three writers store their values trimmed and look rows up by the trimmed values, compared
// as the register compares text. Each shows its own box when it fails and returns false.
// The copy and move operations read the main register (HALDB). A move deletes a row of the main
// register only after its copy into ARCH was written, so a failed copy never loses a row: it
// stays where it was, and the operation returns false.

#include <QString>

namespace tavro {

// Adds the HISTORY row of DWGNO, SHEETNO and Revto, or updates the one there: revDate, Revby,
// reason and WfId are written in either case; an existing row keeps its Revfrom.
[[nodiscard]] bool AddHistoryItem(const QString& logicalDb, const QString& dwgNo, const QString& sheetNo,
                                  const QString& revFrom, const QString& revTo, const QString& revDate,
                                  const QString& revBy, const QString& reason, const QString& wfId);

// Adds the DEVHISTORY row of DWGNO, SHEETNO and Revfrom when there is none; an existing row is
// not changed.
[[nodiscard]] bool AddDevHistoryItem(const QString& logicalDb, const QString& dwgNo, const QString& sheetNo,
                                     const QString& revFrom, const QString& revDate, const QString& revTime,
                                     const QString& revBy, const QString& reason);

// Adds the DISTRIBUTION row of DWGNO, SHEETNO, Name and ID, or updates the one there. ID is
// numbered by the database and never written here, so the ID -1 always adds a row.
[[nodiscard]] bool AddDistributionItem(const QString& logicalDb, const QString& dwgNo, const QString& sheetNo,
                                       const QString& name, const QString& date, const QString& comment, bool returned,
                                       bool actioned, const QString& transId, qint32 id);

// Copies the old number's HISTORY rows to the new number in the main register; the old rows stay.
[[nodiscard]] bool HistDupe(const QString& oldDwgNo, const QString& sheetNo, const QString& newDwgNo);

// Moves the document's HISTORY rows from the main register to ARCH, row by row.
[[nodiscard]] bool HistArch(const QString& dwgNo, const QString& sheetNo);

// Moves the document's DEVHISTORY rows from the main register to ARCH: every copy first, then the
// rows that were copied are deleted.
[[nodiscard]] bool DevHistArch(const QString& dwgNo, const QString& sheetNo);

// Moves the old number's DISTRIBUTION rows to ARCH and gives the new number a fresh row for each:
// the same Name and TransID, today's date as "dd-mm-yyyy", an empty Comment, not returned and
// not actioned.
[[nodiscard]] bool DistDupe(const QString& oldDwgNo, const QString& newDwgNo, const QString& sheetNo);

}  // namespace tavro
