#pragma once
// The parts side of the register: a sheet's parts list (PARTSLISTBL), the tree containers a
// sheet is filed under (TREEGROUP), the parts catalogue (PARTS) and the part groups (GROUPTBL).
// Parts lists and parts live in the parts database (PARTSDB) and, once archived, in ARCHDB; tree
// groups in the main register (HALDB) and ARCHDB; groups only in PARTSDB. Every value is bound;
// a column equals a value as the register compares text.
//
// The routines that leave their errors to the caller return an Outcome; the archive moves show
// their own boxes and report through their result.

#include "register/registertable.h"

#include <QString>

namespace tavro {

// One part in memory: fixed-width texts, left-aligned and padded with blanks (a longer text is
// cut). A record never filled holds NUL characters only.
struct PartRec {
    QString PartNo, DESC, SupplierID, Material, Colour, Unitcode, Notes, Group;
    QString User[10];

    // Every field of its width, all NUL characters.
    static PartRec empty();
};

// The text fitted to the width: padded with blanks or cut.
QString fnFitField(const QString& text, int width);
// Sets a field of the record by its column name ("PartNo", "User3", …), fitted to its width.
void subSetPartField(PartRec& part, const QString& column, const QString& text);

// --- tree groups ---

// Moves the sheet's TREEGROUP rows from HALDB to ARCHDB, each deleted from HALDB after it was
// added (or found) there. A failure shows "subArchiveTreeGroups:" and the description and leaves
// the row where it was; false then.
[[nodiscard]] bool subArchiveTreeGroups(const QString& dwgNo, const QString& sheetNo);

// Adds the container row to ARCHDB unless it is there; then the warning "Drawing<no> sht. <s>
// already in node" (exclamation, no title of its own).
Outcome<void> subAddArchiveTreeGroup(const QString& dwgNo, const QString& sheetNo, const QString& container);

// --- parts lists ---

// Acts by mode (exact case): "NEW" adds a row to PARTSDB, "ARCH" to ARCHDB; "REPLACE" sets part
// and quantity of the first row of label, drawing and sheet; "INC" sets the quantity of the first
// row of label, part, drawing and sheet; "DEL" deletes the first row of part, drawing and sheet
// and confirms it ("Part number <p>" / "Removed from Partslist", title "Confirmation");
// "*DELETE*" deletes every row of the drawing and sheet. Any other mode does nothing.
Outcome<void> subUpdatePartsList(const QString& partNo, qint32 quantity, const QString& dwgNo, const QString& sheetNo,
                                 const QString& label, const QString& mode);

// The sheet number as the archive keeps it: read as a number from its start ("01" gives "1",
// "A" gives "0").
QString fnArchiveSheetNo(const QString& sheetNo);

// Moves the sheet's parts list, in label order, from PARTSDB to ARCHDB under the archive sheet
// number. A row leaves PARTSDB only after its copy was written; a row whose copy failed stays
// (box "An error occured" and the description, title "Nimbra Error"). Without PARTSLISTBL in the
// archive: warning "The table PARTSLISTBL is missing from the Archive Database", nothing moved.
// True when every row was moved.
[[nodiscard]] bool subArchivePartsList(const QString& dwgNo, const QString& sheetNo);

// Deletes the parts lists of every sheet of the drawing from PARTSDB (for parts editing; the
// archive removes only the rows it copied).
[[nodiscard]] bool subDeletePartsList(const QString& dwgNo);

// --- parts ---

// Reads the part (number trimmed) from PARTSDB, and from ARCHDB when MapDwgToPartno is on and
// PARTSDB lacks it. A blank number empties the record and leaves found as it was.
Outcome<void> fnReadPart(const QString& partNo, PartRec& part, bool& found);

// Writes the part to PARTSDB (source "MAIN", "SCAN" or empty) or ARCHDB ("ARCH"). An empty or
// NUL-holding SupplierID, Material or Colour becomes "N/S" in the caller's record. Without part
// number, description or group nothing is written and the part is refused. Its group is ensured
// in PARTSDB ("Auto created group").
Outcome<void> fnSavePart(PartRec& part, const QString& source);

// Adds the group to GROUPTBL of PARTSDB (an empty prefix stored as two blanks); an existing group
// is updated only when update is true.
Outcome<void> subEnsurePartGroup(const QString& name, const QString& description, const QString& prefix, bool update);

// Writes the part into ARCHDB and then deletes it from PARTSDB: true when a row was deleted.
[[nodiscard]] bool fnArchivePart(const QString& partNo);

}  // namespace tavro
