/*
 * Turns the register's view of one application into an XML progress file and passes it on for
 * sending. The update first gathers the form, its runs and the first run's states into one
 * structure, then loads the submission to get the reference that names the file. Only when both
 * are usable is the document built in memory, written whole and handed to the confirmation. Failed
 * reads travel up as failures, while absent data comes back as a partly filled structure that the
 * update judges itself.
 */
#include "submission/websiteworkflow.h"

#include "datalayer/filehelpers.h"
#include "datalayer/localconfig.h"
#include "datalayer/xmlfields.h"
#include "platform/clock.h"
#include "platform/logger.h"
#include "platform/version.h"
#include "register/readdoc.h"
#include "register/workflows.h"
#include "store/errorlog.h"
#include "store/generalsettings.h"
#include "store/logtable.h"
#include "store/statuslog.h"
#include "store/sublog.h"
#include "submission/keys.h"
#include "submission/lookups.h"
#include "submission/receipts.h"

#include <QDomDocument>
#include <QStringEncoder>

namespace tavro {

namespace {

const QString kNone = QStringLiteral("NONE");

// The state lists are parallel but may differ in length; an index past the end gives a null text
// instead of an out-of-range access.
QString partAt(const QStringList& list, qsizetype i) { return i < list.size() ? list.at(i) : QString(); }

QString orPlaceholder(const QString& value, const QString& placeholder)
{
    return value.isEmpty() ? placeholder : value;
}

// Appends the typed STRING fields in order; false when one could not be made.
[[nodiscard]] bool addFields(QDomDocument& doc, QDomNode& parent, const QList<std::pair<const char*, QString>>& fields)
{
    // Stops at the first field that fails, leaving the earlier ones in the document; the caller
    // then gives up the document before anything reaches the disk.
    for (const auto& [name, value] : fields) {
        // An empty text, never a null one: a null value makes no STRING field.
        if (fnAddXMLField(doc, parent, QString::fromLatin1(name), QVariant(value.isNull() ? QStringLiteral("") : value),
                          QStringLiteral("STRING"))
                .isNull())
            return false;
    }
    return true;
}

QByteArray utf16WithMark(const QString& text)
{
    // An encoder writes its mark only at the start of its output, so a new one for each call gives
    // exactly one mark per file.
    QStringEncoder encoder(QStringConverter::Utf16LE, QStringConverter::Flag::WriteBom);
    return encoder.encode(text);
}

}  // namespace

std::optional<QString> fnWebsiteWFPath(const QString& kvnRef)
{
    const QString central = localConfig().gstrCentralPath.trimmed();
    if (central.isEmpty())
        return std::nullopt;
    // The check sees the reference together with the file name it would form, and the path below
    // is built from the text the check returns, not from the argument.
    const std::optional<QString> ref = checkedPackageRef(kvnRef, kvnRef + QStringLiteral(".XML"));
    if (!ref)
        return std::nullopt;
    return central + QStringLiteral("/QVX/Temp/") + *ref + QStringLiteral(".XML");
}

[[nodiscard]] bool CreateWebsiteWFXML(const QString& path, const QString& kvnRef, const QString& subId,
                                      const QString& bcRef, const QString& statusText, const WorkflowStates& states)
{
    if (path.isEmpty())
        return false;
    const auto failed = [](const QString& description) {
        logRoutineError(QStringLiteral("CreateWebsiteWFXML"), description);
        return false;
    };
    if (!subMakePath(path))
        return failed(QStringLiteral("The folder of %1 can't be made").arg(platform::typedWord(path)));

    QDomDocument doc;
    // This text only declares the encoding. The bytes are made by utf16WithMark at the end, so the
    // two must be changed together.
    doc.appendChild(
        doc.createProcessingInstruction(QStringLiteral("xml"), QStringLiteral("version=\"1.0\" encoding=\"UTF-16\"")));
    QDomNode root = doc.appendChild(doc.createElement(QStringLiteral("NimbraWorkflow1.0")));
    QDomNode details = root.appendChild(doc.createElement(QStringLiteral("ApplicationDetails")));
    if (!addFields(doc, details,
                   {{"KvNSUBID", kvnRef},
                    {"CreateDate", platform::Clock::now().toString(QStringLiteral("dd-MM-yyyy"))},
                    {"SUBNO", subId},
                    {"BOID", bcRef},
                    {"TAVRO-VERSION", platform::versionText()},
                    {"LA-ID", generalSettings().gstrOrganisationName},
                    {"STATUS-ID", statusText}}))
        return failed(QStringLiteral("The application details can't be written"));

    // The names decide how many states are written: with the names "A", "", "C" only "A" gets a
    // Details element. A missing position leaves StatusNo empty, and the other lists fall back
    // through partAt.
    for (qsizetype i = 0; i < states.stateNames.size(); ++i) {
        const QString name = states.stateNames.at(i);
        if (name.isEmpty())
            break;
        const QString signDate = partAt(states.signDates, i);
        QDomNode state = root.appendChild(doc.createElement(QStringLiteral("Details")));
        if (!addFields(doc, state,
                       {{"StatusNo", i < states.positions.size() ? QString::number(states.positions.at(i)) : QString()},
                        {"Description", name},
                        // Only the register's "not signed yet" date stands for none; an empty date stays empty.
                        {"EventDateTime", signDate == QLatin1String("01/01/1900") ? kNone : signDate},
                        {"Signed", orPlaceholder(partAt(states.signedStates, i), QStringLiteral("Pending"))},
                        {"SignedBy", orPlaceholder(partAt(states.signBy, i), kNone)},
                        {"Comments", orPlaceholder(partAt(states.comments, i), kNone)},
                        {"BOSComments", kNone},
                        {"VersionNo", QStringLiteral("1")}}))
            return failed(QStringLiteral("The state %1 can't be written").arg(name));
    }

    // The indent of -1 keeps added whitespace out of the document. Encoding happens only here,
    // after the whole tree has been built without a failure.
    if (const Outcome<void> written = fnWriteFileWhole(path, utf16WithMark(doc.toString(-1))); !written)
        return failed(written.error());
    return true;
}

Outcome<FormWorkflow> fnReadFormWorkflow(const QString& subId)
{
    // Filled step by step and returned early as a success when something is absent, so callers
    // must test the flags and dwgNo before they use the later parts.
    FormWorkflow read;
    // A look-up that could not be made is the failure, not a form that is not in the register.
    const Outcome<RegisterDocKey> form = fnLookUpXnEntry(subId, true);
    if (!form)
        return form.failure();
    read.form = *form;
    if (read.form.dwgNo.isEmpty())
        return read;
    QString registerName = read.form.dbSource;
    // A register that can't be read is the failure: taken for "no workflow" it would end the request.
    const Outcome<std::optional<DocumentRec>> stored = ReadRdb(read.form.dwgNo, read.form.sheetNo, registerName);
    if (!stored)
        return stored.failure();
    read.documentFound = stored->has_value();
    if (!read.documentFound)
        return read;
    read.document = **stored;

    // The run lists share one index, and index 0 is the first run. Only the ids and the completion
    // flags are used below; the others are there because the call fills them.
    QStringList docIds;
    QStringList runStates;
    QStringList waiting;
    QList<bool> complete;
    QList<QDateTime> lastActions;
    QStringList types;
    if (const Outcome<void> runs =
            fnGetDocWorkflows(docIds, runStates, waiting, complete, lastActions, types, read.document, read.hasRuns);
        !runs)
        return runs.failure();
    // A run flag without any id counts as no runs. Resetting the flag lets callers rely on it
    // alone, and first() below must not be called on an empty list.
    if (!read.hasRuns || docIds.isEmpty()) {
        read.hasRuns = false;
        return read;
    }
    // Without a completion flag the run counts as incomplete, which later gives the status "3".
    read.complete = !complete.isEmpty() && complete.first();
    QString entriesRegister = read.document.DBSOURCE;
    WorkflowStates& states = read.states;
    const Outcome<void> entries =
        fnGetWorkflowEntries(docIds.first(), states.positions, states.stateNames, states.signBy, states.signDates,
                             states.comments, states.signedStates, read.hasEntries, entriesRegister);
    if (!entries)
        return entries.failure();
    return read;
}

Outcome<void> fnCreateWebsiteWFUpdate(const QString& subId, OnNotSent onNotSent, const QString& onceKey)
{
    // All exits of the update pass through here, so the closing status line is written for
    // failures too. The result is worked out before this call, so the line follows the sending of
    // the confirmation.
    const auto finish = [](Outcome<void> result) {
        subLogStatus(QStringLiteral("Completed Tracking Operation ")
                     + platform::Clock::now().toString(QStringLiteral("hh:mm:ss")));
        return result;
    };
    const auto failure = [](Fault kind, const QString& text) {
        return Failure::of(kind, QStringLiteral("fnCreateWebsiteWFUpdate:") + text);
    };

    const Outcome<FormWorkflow> read = fnReadFormWorkflow(subId);
    if (!read) {
        logRoutineError(QStringLiteral("fnCreateWebsiteWFUpdate"), read.error());
        return finish(read.failure().within(QStringLiteral("fnCreateWebsiteWFUpdate")));
    }
    const RegisterDocKey& form = read->form;
    if (form.dwgNo.isEmpty()) {
        subLogError(QStringLiteral("TRACKING"), QStringLiteral("Tracking request made for submission not in Nimbra"),
                    platform::Clock::now(), subId, QStringLiteral("Info"));
        return finish(failure(Fault::NotFound, QStringLiteral("Tracking request made for submission not in Nimbra")));
    }
    subLogStatus(QStringLiteral("Creating a Website WF Update for") + subId + QStringLiteral("DocNo:") + form.dwgNo
                 + QLatin1Char(',') + form.sheetNo);
    // A missing record does not end the update here. It leaves hasRuns false, so the request fails
    // further down as having no workflow, once the submission and its reference have been checked.
    subLogStatus(read->documentFound ? QStringLiteral("The Nimbra record was found")
                                     : QStringLiteral("The Nimbra record was not found"));

    // A submission that can't be read fails the update: its task stays for the next run.
    const Outcome<std::optional<SubLogRecord>> loaded = LoadSubLog(subId);
    if (!loaded)
        return finish(loaded.failure().within(QStringLiteral("fnCreateWebsiteWFUpdate")));
    // A submission that is absent, as opposed to unreadable, becomes an empty record, and its
    // empty reference goes to the path check like any other.
    const SubLogRecord submission = loaded->value_or(SubLogRecord{});
    const std::optional<QString> path = fnWebsiteWFPath(submission.KVNRef);
    // Tested before the runs, so a form with neither a usable reference nor a workflow is reported
    // as Refused, not NotFound.
    if (!path) {
        const QString reason =
            QStringLiteral("The reference \"%1\" of %2 can't name the workflow file").arg(submission.KVNRef, subId);
        logRoutineError(QStringLiteral("fnCreateWebsiteWFUpdate"), reason);
        return finish(failure(Fault::Refused, reason));
    }
    if (!read->hasRuns)
        return finish(failure(Fault::NotFound, subId + QStringLiteral(" has no workflow")));

    subLogStatus(QStringLiteral("Producing tracking result"));
    // Only the first run counts: if it is complete the status is "4", even when a later run is
    // still open.
    const QString statusText = read->complete ? QStringLiteral("4") : QStringLiteral("3");
    if (!CreateWebsiteWFXML(*path, submission.KVNRef, submission.SubID, submission.BCREF, statusText, read->states))
        return finish(
            failure(Fault::File, QStringLiteral("The workflow file ") + *path + QStringLiteral(" was not written")));
    // The file must exist by now, as its path goes along with the confirmation. The outcome of
    // that call becomes the outcome of the whole update.
    return finish(
        SendWebsiteConfirmation(submission, {QStringLiteral("Nimbra Workflow")}, nullptr, *path, onNotSent, onceKey));
}

}  // namespace tavro
