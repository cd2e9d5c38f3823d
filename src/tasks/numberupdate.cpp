/*
 * Moves a submission from an old back-office number to a new one, for the broker in
 * eCorvix_DataWrite and by request word in fnUpdateID. Both find the submission by its BCREF, then
 * change the submission table row, then each listed document, and save BCREF last. That order
 * matters because BCREF is the key of the search: while it holds the old number, the same request
 * can be sent again. Failures met on the way are logged and end as result 1 in the two entry
 * functions, so their callers see only a code. The two paths differ in what they write and in
 * which problems stop them.
 */
#include "tasks/numberupdate.h"

#include "datalayer/connections.h"
#include "datalayer/localconfig.h"
#include "platform/clock.h"
#include "platform/durablefile.h"
#include "register/docfields.h"
#include "register/readdoc.h"
#include "store/errorlog.h"
#include "store/generalsettings.h"
#include "store/statuslog.h"
#include "store/sublog.h"
#include "tasks/broker.h"
#include "tasks/writeback.h"

#include <QDir>

namespace tavro {

namespace {

// The submission whose BCREF is the number; its SubID is empty when there is none. A submission
// log that can't be read is the failure (answered 1), never an unknown number (8).
Outcome<SubLogRecord> submissionOf(const QString& backOfficeId)
{
    // An empty number would read the row of an empty SubID instead: there is none to find.
    if (backOfficeId.isEmpty())
        return SubLogRecord{};
    const Outcome<std::optional<SubLogRecord>> read = LoadSubLog(QString(), backOfficeId);
    if (!read)
        return read.failure();
    return read->value_or(SubLogRecord{});
}

// The broker's update once its request is read; the result code, or the failure that answers 1.
Outcome<qint32> applyBrokerUpdate(CxXml& xml, const QString& oldId, const QString& newId)
{
    Outcome<SubLogRecord> found = submissionOf(oldId);
    if (!found)
        return found.failure();
    SubLogRecord& record = *found;
    // submissionOf answers a default record when no row matches, so an empty SubID is the sign of
    // "not found" here, apart from a log that couldn't be read, which has already returned above.
    if (record.SubID.isEmpty()) {
        subLogStatus(QStringLiteral("Couldnt find old id of ") + oldId, StatusWindow::Main, true);
        return corvix::kUniqueIdNotFound;
    }
    const QString subId = record.SubID;
    if (newId.isEmpty()) {
        subLogStatus(QStringLiteral("No new id given for ") + oldId, StatusWindow::Main, true);
        return corvix::kFailed;
    }
    subLogStatus(QStringLiteral("Old ID relates to subid of ") + subId);
    // A failed write to the submission table stops the update before any document is touched, and
    // BCREF still holds the old number.
    if (auto written = subUpdateSubTable(subId, xml, true); !written)
        return written.failure();
    const Outcome<SubDocList> documents = subGetSubDocList(subId);
    if (!documents)
        return documents.failure();
    // The list is read from index 1 up to upperBound(), so an upper bound of 0 means no documents.
    // BCREF is then left on the old number and the answer is 1.
    if (documents->upperBound() == 0) {
        subLogStatus(QStringLiteral("No documents found relating to ") + subId, StatusWindow::Main, true);
        return corvix::kFailed;
    }
    subLogStatus(QStringLiteral("Attachments to update =") + QString::number(documents->upperBound()));
    bool allSaved = true;
    // One document's failure doesn't end the loop. With three documents and the second failing,
    // the first and third are written, BCREF keeps the old number and the answer is 1; a resend
    // under the old number goes through all three again.
    for (int i = 1; i <= documents->upperBound(); ++i) {
        if (auto saved = subUpdateSubDocValues(documents->dwgNos.at(i), documents->sheetNos.at(i),
                                               documents->registers.at(i), subId, newId, xml, true);
            !saved) {
            subLogStatus(QStringLiteral("Error in Corvix DataWrite request ") + saved.error(), StatusWindow::Main,
                         true);
            allSaved = false;
        }
    }
    // With a document left on the old number, BCREF keeps it too, so that a resend finds it.
    if (!allSaved)
        return corvix::kFailed;
    // Once this is saved, the old number no longer leads to this submission: a repeat of the
    // request answers 8 unless another submission holds that number.
    record.BCREF = newId;
    if (!subSaveSubLog(record))
        return corvix::kFailed;
    return corvix::kDone;
}

// The counterpart of applyBrokerUpdate for fnUpdateID. It has no request document to copy values
// from, so it writes only the ids. The new number is trimmed just for the emptiness test and is
// stored as given.
Outcome<qint32> applyUpdateId(const QString& oldId, const QString& newId)
{
    Outcome<SubLogRecord> found = submissionOf(oldId);
    if (!found)
        return found.failure();
    SubLogRecord& record = *found;
    subLogStatus(QStringLiteral("ID=") + record.SubID);
    if (record.SubID.isEmpty()) {
        subLogStatus(QStringLiteral("Couldnt find old id of ") + oldId, StatusWindow::Main, true);
        return corvix::kUniqueIdNotFound;
    }
    const QString subId = record.SubID;
    if (newId.trimmed().isEmpty()) {
        subLogStatus(QStringLiteral("No new id given for ") + oldId, StatusWindow::Main, true);
        return corvix::kFailed;
    }
    subLogStatus(QStringLiteral("Old ID relates to subid of ") + subId);
    // This step returns nothing: its failures go to the error log, and the documents and BCREF are
    // still updated after it.
    subUpdateSubTableID(subId, newId);
    const Outcome<SubDocList> documents = subGetSubDocList(subId);
    if (!documents)
        return documents.failure();
    qint32 result = corvix::kDone;
    if (documents->upperBound() > 0) {
        subLogStatus(QStringLiteral("Attachments to update =") + QString::number(documents->upperBound()));
        bool allSaved = true;
        for (int i = 1; i <= documents->upperBound(); ++i) {
            if (auto saved = subUpdateSubDocID(documents->dwgNos.at(i), documents->sheetNos.at(i),
                                               documents->registers.at(i), subId, newId);
                !saved) {
                subLogStatus(QStringLiteral("Error in FnUpdateID  ") + saved.error(), StatusWindow::Main, true);
                allSaved = false;
            }
        }
        if (!allSaved)
            return corvix::kFailed;
    } else {
        subLogStatus(QStringLiteral("No documents found relating to ") + subId, StatusWindow::Main, true);
        // Unlike the broker's path, having no documents doesn't return here: the result becomes 1,
        // but BCREF still moves to the new number below.
        result = corvix::kFailed;
    }
    record.BCREF = newId;
    if (!subSaveSubLog(record))
        return corvix::kFailed;
    return result;
}

}  // namespace

// Checks the kind before it reads any field, so a request of another kind answers 3 and changes
// nothing. Both numbers are trimmed here, which is why applyBrokerUpdate can test them with
// isEmpty() alone.
BrokerAnswer eCorvix_DataWrite(CxXml& xml, qint32 requestKind)
{
    subLogStatus(QStringLiteral("Request received from Corvix:") + QString::number(requestKind));
    if (requestKind != corvix::kUpdateRequest)
        return BrokerAnswer{corvix::kInvalidRequest};
    subLogStatus(QStringLiteral("Request received from Corvix for an ID Update"), StatusWindow::Main);
    const QString oldId = xml.ValueAt(xml.FieldIndexOf(QStringLiteral("SubID"))).trimmed();
    const QString newId = xml.ValueAt(xml.FieldIndexOf(QStringLiteral("APPNO"))).trimmed();
    subLogStatus(QStringLiteral("Old ID=") + oldId + QStringLiteral(" New ID=") + newId);
    const Outcome<qint32> applied = applyBrokerUpdate(xml, oldId, newId);
    if (!applied) {
        subLogStatus(QStringLiteral("Error in Corvix DataWrite request ") + applied.error(), StatusWindow::Main, true);
        return BrokerAnswer{corvix::kFailed};
    }
    return BrokerAnswer{*applied};
}

void eCorvix_Error(const QString&, const QString&, const QString&, const QString&, const QString&) {}

// The request word only chooses the log line; a word other than these two is carried out just the
// same. The numbers are passed on untrimmed.
BrokerAnswer fnUpdateID(const QString& requestType, const QString& originalId, const QString& updatedId)
{
    if (requestType == QLatin1String("CORVIX"))
        subLogStatus(QStringLiteral("Request received from Corvix for an ID Update"), StatusWindow::Main);
    else if (requestType == QLatin1String("COMM-LINE"))
        subLogStatus(QStringLiteral("Request received via listener for an ID Update"), StatusWindow::Main);
    subLogStatus(QStringLiteral("Old ID=") + originalId + QStringLiteral(" New ID=") + updatedId);
    const Outcome<qint32> applied = applyUpdateId(originalId, updatedId);
    if (!applied) {
        subLogStatus(QStringLiteral("Error in FnUpdateID  ") + applied.error(), StatusWindow::Main, true);
        return BrokerAnswer{corvix::kFailed};
    }
    return BrokerAnswer{*applied};
}

Outcome<void> subSaveUpdateResult(BrokerAnswer result)
{
    // The sign is written apart from the digits so that the code starts in the second column
    // either way: -1 gives "-1 " and 8 gives " 8 ". Widening to 64 bits before qAbs keeps the
    // lowest 32-bit value from overflowing.
    const QString text = (result.code < 0 ? QStringLiteral("-") : QStringLiteral(" "))
                         + QString::number(qAbs(qint64(result.code))) + QStringLiteral(" \r\n")
                         + platform::Clock::now().toString(QStringLiteral("dd/MM/yy hh:mm:ss"))
                         + QStringLiteral("\r\n");
    const QString folder = localConfig().gstrUserPath.trimmed();
    if (folder.isEmpty())
        return Failure::of(Fault::NotFound, QStringLiteral("The local folder is not known"));
    return platform::durable::writeReplace(QDir(folder).filePath(QStringLiteral("UpdateResult.txt")), text.toUtf8());
}

void subUpdateSubTableID(const QString& subId, const QString& newId)
{
    subLogStatus(QStringLiteral("Updating Subtable with new ID :") + newId);
    // Every failure in this function is reported through here, under the submission's id, since
    // the caller gets no result.
    auto record = [&subId](const QString& why) {
        subLogError(QStringLiteral("subUpdateSubTableID"), QStringLiteral("Unable to Update ID") + why,
                    platform::Clock::now(), subId, QStringLiteral("None"));
    };
    const QString tableName = generalSettings().gstrTavroSubTable.trimmed();
    DbTableAccess table(QStringLiteral("TAVRODB"), tableName);
    if (tableName.isEmpty() || !table.ok()) {
        record(QStringLiteral("The submission table could not be reached"));
        return;
    }
    const platform::DbConnection& db = table.connection();
    // The column is looked up first, so that a table without APPNO gets its own message, and the
    // statement quotes the name as the database reports it.
    const std::optional<platform::ColumnInfo> appNo = db.column(table.table(), QStringLiteral("APPNO"));
    if (!appNo) {
        record(QStringLiteral("The table has no column APPNO"));
        return;
    }
    // The new number and the SubID are bound as values in the order of their placeholders. An
    // update that matches no row isn't an error.
    platform::Query q(db);
    if (!q.exec(QStringLiteral("UPDATE %1 SET %2 = ? WHERE %3")
                    .arg(table.quotedTable(), db.quoteName(appNo->name), db.textEquals(QStringLiteral("SUBID"))),
                {newId, subId}))
        record(q.error().text);
    subLogStatus(QStringLiteral("Completed Updating Subtable"));
}

Outcome<void> subUpdateSubDocID(const QString& dwgNo, const QString& sheetNo, const QString& registerName,
                                const QString& subId, const QString& newId)
{
    QString registerIn = registerName;
    // A register that can't be read fails the update: only a document that is not there is passed over.
    const Outcome<std::optional<DocumentRec>> read = ReadRdb(dwgNo, sheetNo, registerIn);
    if (!read)
        return read.failure().within(QStringLiteral("D=") + dwgNo + QStringLiteral(" Sht=") + sheetNo);
    // Passing over a missing document counts as success, so it doesn't stop applyUpdateId from
    // moving BCREF.
    if (!read->has_value()) {
        subLogStatus(QStringLiteral("Couldn't find record for D=") + dwgNo + QStringLiteral(" Sht=") + sheetNo
                     + QStringLiteral("\r\nin Nimbra"));
        return {};
    }
    DocumentRec doc = **read;
    // The field names come from the general settings. Both values change only in this local copy
    // until fnSaveOldDoc writes it, so a failed save is returned and the caller counts the
    // document as not saved.
    SetDocValue(doc, generalSettings().gstrXnSubIDField, subId);
    SetDocValue(doc, generalSettings().gstrXnBcIDField, newId);
    if (auto saved = fnSaveOldDoc(dwgNo, sheetNo, registerIn, doc); !saved)
        return saved;
    subLogStatus(QStringLiteral("Updating D=") + dwgNo + QStringLiteral(" Sht=") + sheetNo);
    return {};
}

}  // namespace tavro
