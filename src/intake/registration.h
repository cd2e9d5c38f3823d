#pragma once
// One unpacked package's documents into the register and the logs.
//
// The package's description lists its documents (PhysicalDocuments elements). Each becomes one
// register record and one attachment-log row, numbered under the submission; the document whose
// file name holds "AF{" is the application form, numbered "<sub>/<rev>" sheet "AF". Registering
// copies each file into the project's folder under its file number, saves the record as a new
// register document, and files every document under the form's folder.
//
// Results are values the caller must look at: a package is registered only when every document
// was saved; otherwise the caller keeps the package and reports it.

#include "platform/outcome.h"
#include "register/documentrec.h"
#include "store/attachlog.h"
#include "store/sublog.h"
#include "submission/packagerecord.h"
#include "submission/packagexml.h"

#include <QDomDocument>
#include <QList>
#include <QString>
#include <QStringList>

#include <optional>
#include <utility>

namespace tavro {

// --- the documents of a package ------------------------------------------------------------

struct PackageDocuments {
    QList<DocumentRec> docs;  // position i (from 1) is docs[i - 1]
    int formPosition = 0;  // 0: no application form in the package
    int descriptionPosition = 0;  // the QVX.XML document itself, 0 when not listed
    QString formPattern;  // additional documents: the attachment name the form was found by
    QStringList loggedIds;  // the attachment numbers of the rows this package logged
    // Position i's attachment-log row while it is still to be stored (nothing once it is in the
    // log): additional documents store it with the document, once the document is registered.
    QList<std::optional<AttachLogRecord>> unlogged;
    QList<bool> registered;  // position i registered by the last registration (or by an earlier run)
    int saved = 0;  // documents the last registration saved (or found saved by an earlier run)
};

// Turns the PhysicalDocuments of the loaded description into register records and stores one
// ATTACHLOG row per document. New application: number part "<sub>-<i>-<docno>"; additional
// documents (additional set): "<sub>-<NumDocs + i>-<docno>", running on from the numbers the
// application has given out, and the existing application's form is looked up in its attachment
// log first. A failure writes the error-log row "AssignAttachMentsXML" / "Submission Aborted" and
// ends the reading with its reason; the rows stored before it stay.
Outcome<PackageDocuments> AssignQVXAttachMentsXML(const QDomDocument& description, const QString& subId,
                                                  const QString& packageFile, const QString& packageFolder,
                                                  const SubLogRecord& application, const QString& bcRef,
                                                  bool additional, bool planningRoot);

// --- registering them ------------------------------------------------------------------------

// What registering a package's documents did when every document was registered and filed.
struct Registered {
    int documents = 0;  // positions handled
    int saved = 0;  // documents saved as new register documents
    QString workflowRun;  // the application form's workflow run, empty when none was started
};

// A registration under way: what was done, and one failure for each document that was not
// registered or filed. Every document has its turn before the outcome is answered.
struct RegistrationRun {
    Registered done;
    QList<Failure> failed;
    void fail(Failure failure) { failed << std::move(failure); }
    // done when nothing failed; otherwise every failure's line, joined, with the first one's kind.
    [[nodiscard]] Outcome<Registered> finalOutcome() const;
};

struct RegistrationRequest {
    QString subId;
    QString project;
    QString bcRef;
    QString formDocType;  // the application type, given to the form when its DRGTYPE is empty
    QString portalRef;  // the submission's KVNRef (additional documents)
    QString submitterName;
    QString submitterAddress;
    QString secondLookUpName;  // additional documents: the form's attachment name
    // Additional documents: without a form of their own they join the application's folder, which
    // must be found before any of them is registered.
    bool intoApplicationFolder = false;
};

// Completes each record, copies its file beside its target under a temporary name, saves the
// record as a new document of the main register and only then renames the file into place (a
// refused save removes the temporary file, so another document's stored file never changes),
// starts the register's workflow on the saved application form, and files the saved documents
// under the form's folder. A project without a folder refuses the registration before anything is
// written; so does, for documents that must join the application's folder, an application that
// heads no folder: neither a form its attachment log names (the package's own rows, by their
// numbers, left out) nor any document of the register that carries the submission's number
// (looked for only when XnSubIDField names the field that holds it: the reason says to set it when
// it is blank). The records are changed in place, and package.saved counts the documents saved. A document that
// fails does not stop the others; the failure has one line per document that was not registered
// or filed, each naming the document and the step.
[[nodiscard]] Outcome<Registered> subRegisterQVXAttachMents(const RegistrationRequest& request,
                                                            PackageDocuments& package);

// --- a new application ------------------------------------------------------------------------

struct NewApplication {
    QString descriptionFile = QStringLiteral("QVX.XML");  // as the caller found it
    QString packageFolder;  // the unpacked package
    QString subId;  // issued by the caller
    QString packageFile;  // recorded with each document
    QString portalRef;  // the package's reference, braces included
    bool forceDcPlanning = false;  // FORCE_DC_PLANNING.CFG was found at start-up
    bool badSubmission = false;  // an attachment could not be brought in
    QString packageHash;  // the package file's content hash, for its PACKAGELOG row
};

// A new application stored with its number: the submission row and table are written, its receipt
// is due, and its documents wait to be registered.
struct StoredApplication {
    QString bcRef;  // the back-office identifier read from the description
    QString appType;
    QString project;
    QString submitterName;  // the sender of the receipt, empty for a bad submission
    QString submitterAddress;
    PackageDocuments documents;
};

// A new application from its unpacked package: the description, the submission
// values, the record (filled in place), the attachment rows, and the submission row stored with the
// package's PACKAGELOG row (receipt due, not complete) and the submission table. A description
// without ApplicationDetails is refused before anything is stored. Run again under the same number
// (record.ReceiptRef as stored), attachment rows already stored are not stored again and a receipt
// already sent stays the only one.
[[nodiscard]] Outcome<StoredApplication> storeNewApplication(SubLogRecord& record, const NewApplication& package);

// The refusal of a description that can't be read (no ApplicationDetails): nothing is stored.
inline const QString kUnreadableDescription =
    QStringLiteral("Unable to read Application details under ApplicationDetails in XML file");
[[nodiscard]] bool fnDescriptionUnreadable(const Failure& failure);

// An application refused for its description keeps the number issued for it: its submission row
// holds the record as the refusal left it (the number, and a receipt number stored before), dated
// now when it has no date yet, with the package's PACKAGELOG row, not complete and its receipt due
// until one is sent. So the sending step answers it once, and its package put back carries on
// under the same number.
[[nodiscard]] Outcome<void> keepRefusedApplication(SubLogRecord& record, const NewApplication& package);

// The stored application's documents into the register, then their number into
// the submission log; the row says complete once every document is registered. An application
// whose documents fail (a project without a folder, a file missing) keeps its number and its
// receipt; documents already stored by an earlier run are not stored again.
[[nodiscard]] Outcome<Registered> registerNewApplicationDocuments(StoredApplication& application, SubLogRecord& record,
                                                                  const NewApplication& package);

// Whether the MODE setting is "DC", compared without regard to case as names from outside are:
// the one rule for choosing the new-application packages and for registering them.
[[nodiscard]] bool fnModeIsDc();

// --- additional documents for an existing application -----------------------------------------

// Gives the package its running numbers once: the next ones after those the application has given
// out (NUMDOCS + 1 onwards, one a listed document), kept in the package's PACKAGELOG row (not
// complete, its first number) stored with NUMDOCS raised by the count, in one transaction. A
// package that has its numbers already (record.firstDocNo), or that is not whole or lists nothing,
// gets none. The record and the application come back as stored. The scan commits this before the
// registration, so every later run of the package, a re-run after a crash or a put-back after
// another package of the application, numbers its documents alike.
[[nodiscard]] Outcome<void> fnReserveAdditionalNumbers(SubLogRecord& application, const QString& packageFolder,
                                                       PackageRecord& record);

// Registers the documents of an additional-documents package under the application (record read
// with LoadSubLog), under the package's running numbers (given out first when the record has none),
// and files them under the folder the application heads. Answers the number of documents added, 0
// when the package lists none, a failure when processing failed (the caller keeps the package).
// Nothing is stored unless every listed file is in the package and the default project has a
// folder; no document is registered unless the application heads a folder to file them under.
// Each document's attachment row is stored with the document, once it is registered. A run after
// a failure part-way carries on under the same numbers: what an earlier run registered (the same
// file under the same number) counts as registered and its attachment row is not written again.
// Once every document is registered the package's row says complete.
// A failure carries its reason (the document and the step, for the FAILED reason).
Outcome<qint16> fnAddAdditionalDocs(SubLogRecord& application, const QString& packagePath, const QString& packageFolder,
                                    PackageRecord record);

}  // namespace tavro
