#pragma once
// The filing folders of the per-mail intake: where the submission step files a mail and where the
// mail actions move it, so both name the same folders without one reaching into the other; and
// where both mailbox checks set aside a mail they can't read.

#include <QString>

namespace tavro {

// The filing folders of the per-mail intake.
inline const QString kMailSuccessFolder = QStringLiteral("Kelvane Success");
inline const QString kMailFailureFolder = QStringLiteral("Kelvane Failure");
// Where a mail registered whole goes when it brought files that were left unregistered.
inline const QString kMailKeptFolder = QStringLiteral("Kelvane Unregistered Files");
// Where the mailbox checks set aside a mail they can't read (mailintake/unreadablemail.h).
inline const QString kMailUnreadableFolder = QStringLiteral("Kelvane Unreadable");

}  // namespace tavro
