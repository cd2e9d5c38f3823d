#pragma once
// The inbound package folder: the scan that unpacks each waiting package, hands it to the
// registration step of its kind, removes what was registered, keeps what was not, and sends the
// receipts, problem mails and loopback replies at the end of each pass.
//
// The folder is where applications wait until they are registered, so nothing leaves it before
// what it became is durable: a registered package is deleted only after its registration
// returned, and a package that cannot be handled (wrong password, damaged, no description, a
// refused entry, a failed registration) is moved to <inbound>/FAILED/ beside a file holding the
// reason, outside the scan patterns, and reported once by a problem mail. The problem mail
// carries only the log lines of that package's processing, in a file of its own beside it.
//
// Only one scan runs at a time: a second one, from the menu, the START word, the task list or the
// mailbox check, is refused with an error line.

#include "intake/mailjob.h"
#include "mail/mailsession.h"
#include "platform/zipreader.h"
#include "store/sublog.h"

#include <QList>
#include <QString>

namespace tavro {

// Scans the inbound folder in five passes (new applications by MODE, replacements, additions,
// revisions, loopback requests). The session may be null (a scan from the menu, the START word or
// the task list); when given, the sending steps log it on and it is logged off at the end. True
// when the scan ran to its end and every package it met was registered, or waits for a reason
// that is not a failure; false when it was refused (another scan runs), or a package failed
// (problem mail, FAILED, or left with an error line), or a queued mail was not sent.
[[nodiscard]] bool subProcessQVXFolder(MailSession* session);

// Unpacks the package into the extraction folder (made when missing, and only when it is this
// account's own, closed to others with no level a link, as intake::makePackageFolder makes it;
// emptied first, so no file of an earlier attempt is taken for part of this package) with the
// package password; the names unpacked, or why it was not unpacked (the kinds of
// platform::unzipInto; File for a folder refused).
Outcome<QStringList> fnExpandQVXPackage(const QString& packagePath, const QString& folder);

// "BC" with the description file's name as the file system gives it when "QVX.XML" (without
// regard to case) lies directly in the folder; otherwise empty, and the name is left as it was.
QString fnReturnQVXPackageType(const QString& folder, QString& descriptionFile);

// Deletes the package file and its extraction folder with all it holds. Failures are not
// reported (what stays is met again by the next scan).
void subDeleteQVXFileAndFolder(const QString& packagePath, const QString& folder);

// The import step of an opened document package: does nothing.
void subImportQVYApplication(const QString& folder, const QString& applicationId);

// --- the texts of the scan ----------------------------------------------------------------------

enum class PackageProblem { NewApplication, AdditionalDocument, RevisedDocument, ReplacementDocument };

// The problem mail of a package: to NOTIFY, a copy to the support address, the subject and text
// for the kind; the attachment is the file of the package's own log lines (may be empty).
MailJobRecord fnPackageProblemMail(PackageProblem problem, const QString& reference, const SubLogRecord& application,
                                   const QString& attachmentPath);

// A package another system is still writing reads as damaged. One that changed less than the
// settle time ago ("Software/Tavro/Intake/SettleSeconds", default 60) is left for the next scan
// instead of being moved to FAILED.
// A package the same run's mailbox check wrote and synced whole is not waited for.
int fnPackageSettleSeconds();
[[nodiscard]] bool fnPackageMayStillArrive(const QString& packagePath);
// The mailbox check wrote the package whole; the folder scan that follows forgets it at its end.
void fnNotePackageWrittenWhole(const QString& packagePath);

// The support telephone the problem mails name (a setting; empty when not set).
QString fnSupportTelephone();

// Forgets a scan that a test abandoned (the busy guard).
void resetInboundFolderState();

}  // namespace tavro
