#pragma once
// Read-only look-ups of a submission and of its register documents from a key that arrives from
// outside: the portal reference of a package or mail ("{AB12-CD34}"), the submission number, a
// Planning Portal reference. Each opens its database by logical name for one query, takes every
// value as a bound parameter and compares text as the old databases did (without regard to
// case, trailing blanks not counting).

#include <QString>

#include <optional>

namespace tavro {

// The submission number of the application that a replacement, additional or revised package
// belongs to: the SUBMISSIONLOG row whose KVNREF is the reference; when none is and
// Software/Tavro/Intake/MatchReferenceTail is on (the default), the row whose KVNREF contains the
// reference less its first four characters (logged with the submission taken). Empty when
// nothing matches, when the matches name more than one submission (logged: such a package must
// not reach another application) or on a failure (logged as "FindSubIDfromGUID:<description>").
QString FindSubIDfromGUID(const QString& portalRef);

enum class SubmissionExists {
    No,
    Yes,  // logged as "<ref> exists as sub <SUBID>"
    Unknown,  // the look-up failed (logged as "DoesSubmissionExist:<description>"): not known
    // to be new, so the package must not be registered now
};
// Whether a SUBMISSIONLOG row holds exactly this reference as its KVNREF.
[[nodiscard]] SubmissionExists DoesSubmissionExist(const QString& portalRef);

// A register document's key: number, sheet and register (DBSOURCE: MAIN, ARCH or SCAN).
struct RegisterDocKey {
    QString dwgNo;
    QString sheetNo;
    QString dbSource;
};

// The document that the submission filed in the main register: with applicationForm the
// application form (EXT ".PDF", SHEETNO "AF"), else the submission sheet (EXT the sheet
// template's TEMPLATEFORMAT). Values as stored; all empty when there is none or on a failure
// (logged as "FindXnEntry:<description>").
RegisterDocKey FindXnEntry(const QString& subId, bool applicationForm);

// The first NEWMAIN row of the main register whose keyColumn equals keyValue and whose EXT equals
// ext (when ext is not empty) or whose DRGTYPE equals docType (when ext is empty); with mainSheet
// also SHEETNO "01" for the extension ".XLS" and "AF" otherwise. Every value trimmed; all empty
// when nothing matches. A failed query is handed to the caller in failure.
struct FoundRegisterDoc {
    RegisterDocKey key;
    QString docType;  // DRGTYPE
    QString ext;  // EXT
    QString failure;  // empty when the query ran
};
[[nodiscard]] FoundRegisterDoc fnFindRegisterDoc(const QString& keyValue, const QString& keyColumn,
                                                 const QString& docType, const QString& ext, bool mainSheet);

// The application type of a submission: the DRGTYPE of its submission sheet (".XLS", sheet "01")
// when not empty, else of its application form (".PDF", sheet "AF"). The column that holds the
// submission number is the one the XnSubIDField setting names.
struct SubRegisterDocType {
    QString docType;
    QString failure;  // empty when the queries ran
};
[[nodiscard]] SubRegisterDocType fnFindSubRegisterDoc(const QString& subId);

// A Planning Portal reference without "PP-" and leading zeros: "PP-00123" gives "123",
// "pp-0042_A1" gives "42_A1", "PP-" gives "0"; a text not starting with "PP-" gives the empty
// text. Nothing (a failure for the caller) when the number is beyond a signed 32-bit integer.
[[nodiscard]] std::optional<QString> fnStripPPRef(const QString& ppRef);

}  // namespace tavro
