#pragma once
// File numbers: the stored file name of a document, "<base>_<sheet>_<revision>", formed from its
// document number, sheet number and revision; and finding a document again from a file name.

#include "platform/outcome.h"
#include "register/documentrec.h"

#include <QString>
#include <QStringList>

#include <optional>

namespace tavro {

// The document number less as many characters from its end as the revision has (the revision's
// length before trimming) and, unless keepSeparator, less one trailing "-", "/", "_", "\", ".",
// "," or "+". An empty revision cuts nothing; a revision longer than the number gives "".
QString fnShortDwgNo(const QString& dwgNo, const QString& rev, bool keepSeparator);

// A sheet number as the file number writes it: a number with at least two digits ("1" and "001"
// give "01"); any other text unchanged.
QString fnFormatSheetNo(const QString& sheetNo);

// The file number of a registered document: the short number (trimmed; when empty,
// fnShortDwgNo of the document number and revision) with "\", "/", "." and "+" written as "-",
// the sheet number (NUL-holding: empty) formatted, and the trimmed revision. False, and fileNo
// unchanged, when no base can be formed (a revision longer than the document number).
[[nodiscard]] bool subMakeFileNo(const QString& shortNo, const QString& dwgNo, const QString& sheetNo,
                                 const QString& rev, QString& fileNo);

// The file number of a document that gets a new identity (an archived copy, a new revision). A
// document number of more than 2 characters loses its revision suffix; then one trailing "\",
// "/", ".", "-" or "_" goes; an empty document number takes the trimmed short number uncut.
// "\", "." and "/" become "-" ("+" stays); a NUL-holding sheet number becomes "01".
// Unless skipCheck, a stored file of that name held by another document of the main register
// (DRGNO equal to the file number, or to it with an extension, without regard to case) is a
// duplicate: the box "The filename trying to be used already exists. It is being prevented"
// (title "Nimbra") is shown and false returned with fileNo unchanged, so that no two documents
// name one stored file. The document of the given number and sheet itself is no duplicate (an
// intake document's DRGNO is the number this gives). A failure ("GetNewFileNo:" box) also gives
// false.
[[nodiscard]] bool GetNewFileNo(const QString& shortNo, const QString& dwgNo, const QString& sheetNo,
                                const QString& rev, QString& fileNo, bool skipCheck);

// The two look-ups below search the main register, then the archive, and answer the key of the
// first document found (trimmed number and sheet, register "MAIN" or "ARCH"). Nothing when neither
// holds a match; a register that can't be read fails the look-up (Database, under the routine's
// name), never taken for one without a match: the document may well be there.

// The first document (greatest REVDESCRIPTION) whose DRGNO is LIKE one of the patterns (the data
// layer's LIKE form: escape literal parts with fnEscapeLikeChars): subFindDocByFileName gives a
// revision's number with and without a version mark.
Outcome<std::optional<RegisterDocKey>> subFindDocByFileNo(const QStringList& patterns);

// The first document whose stored path (Filedesc) holds a folder separator followed by the name.
// The name is matched literally.
Outcome<std::optional<RegisterDocKey>> fnFindDocByFileDesc(const QString& name);

// Finds the newest stored version of a document from a file name (trimmed in place) and reads it
// with ReadRdb. A name of the file-number form "<base>_<sheet>_<rev>" matches any revision of
// the same length of that document and sheet, with or without a version mark (fnUnusedFileNo:
// "-" and eight characters, perhaps "-<n>" after them; the name's own mark does not count in its
// revision's length); any other name is taken as ending in a revision letter and one more
// character, and the letters from Z down to its own are tried against the stored paths. Nothing
// when no document matches; a look-up or a read (ReadRdb) that fails is the failure.
Outcome<std::optional<DocumentRec>> subFindDocByFileName(QString& fileName);

// A file number that names one stored file for good: the file number itself when no record of
// the main register or the archive holds it (as its DRGNO, or with an extension); else it with
// the version mark "-" and the first eight hexadecimal digits (upper case) of the file's SHA-256,
// and when that is held too, with "-2", "-3", … after the mark. The same file given the same
// register gets the same answer, so a run carried on after a crash finds the file it stored. A
// register that can't be read or a file that can't be hashed fails. The record of `itself` (its
// number and sheet in the main register, when given) holds no number against itself: a document
// being archived keeps its own file number when the archive does not hold it.
Outcome<QString> fnUnusedFileNo(const QString& fileNo, const QString& file,
                                const std::optional<RegisterDocKey>& itself = std::nullopt);

}  // namespace tavro
