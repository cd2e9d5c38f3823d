#pragma once
// Read-only look-ups of a submission and of its register documents from a key that arrives from
// outside: the portal reference of a package or mail ("{AB12-CD34}"), the submission number, a
// Planning Portal reference. Each opens its database by logical name for one query, takes every
// value as a bound parameter and compares text as the old databases did (without regard to
// case, trailing blanks not counting).

#include "datalayer/connections.h"
#include "platform/db.h"
#include "platform/outcome.h"
#include "register/documentrec.h"

#include <QString>
#include <QStringList>
#include <QVariantList>

#include <optional>

namespace tavro {

// The submission number of the application that a replacement, additional or revised package
// belongs to: the SUBMISSIONLOG row whose KVNREF is the reference; when none is and
// Software/Tavro/Intake/MatchReferenceTail is on (the default), the row whose KVNREF contains the
// reference less its first four characters (logged with the submission taken). Nothing when
// nothing matches or the matches name more than one submission (logged: such a package must not
// reach another application). A submission log that can't be read fails (kind Database, logged
// as "FindSubIDfromGUID:<description>"): no caller takes that for a reference nobody holds.
Outcome<std::optional<QString>> FindSubIDfromGUID(const QString& portalRef);
// Software/Tavro/Intake/MatchReferenceTail as a yes/no setting (on when missing); a failure names
// the key and a word that is none.
Outcome<bool> fnMatchReferenceTail();

enum class SubmissionExists {
    No,
    Yes,  // logged as "<ref> exists as sub <SUBID>"
    Unknown,  // the look-up failed (logged as "DoesSubmissionExist:<description>"): not known
    // to be new, so the package must not be registered now
};
// Whether a SUBMISSIONLOG row holds exactly this reference as its KVNREF.
[[nodiscard]] SubmissionExists DoesSubmissionExist(const QString& portalRef);

// The document that the submission filed in the main register: with applicationForm the
// application form (EXT ".PDF", SHEETNO "AF"), else the submission sheet (EXT the sheet
// template's TEMPLATEFORMAT). Values as stored; all empty when there is none or on a failure
// (logged as "FindXnEntry:<description>").
RegisterDocKey FindXnEntry(const QString& subId, bool applicationForm);
// The same look-up, a failure when it could not be made (the register not reached, or its query
// refused: XnSubIDField naming no field of it), logged as FindXnEntry's; all empty when there is
// none (an empty XnSubIDField is logged and finds none).
Outcome<RegisterDocKey> fnLookUpXnEntry(const QString& subId, bool applicationForm);

// The failure text of a table that could not be reached.
QString fnTableNotReached(const DbTableAccess& table);

// "<column> = ?" as the register compares text, joined by AND, with their values.
struct TextConditions {
    QStringList sql;
    QVariantList values;
    void equals(const platform::DbConnection& db, const QString& column, const QString& value);
    QString where() const;
};

}  // namespace tavro
