#include "tasks/bcregister.h"

#include "datalayer/connections.h"
#include "datalayer/filehelpers.h"
#include "datalayer/localconfig.h"
#include "platform/durablefile.h"
#include "store/generalsettings.h"
#include "store/statuslog.h"
#include "store/sublog.h"
#include "submission/subtable.h"
#include "tasks/corvix.h"
#include "tasks/registerlookups.h"
#include "tasks/writeback.h"

#include <QDir>

namespace tavro {

namespace {

// The items of the map file in order.
QStringList mapItems(const QString& text)
{
    QStringList items;
    for (const QString& line : text.split(QLatin1Char('\n'))) {
        if (line.trimmed().isEmpty())
            continue;
        QString item;
        bool quoted = false;
        bool wasQuoted = false;
        for (const QChar c : line) {
            if (quoted) {
                if (c == QLatin1Char('"'))
                    quoted = false;
                else
                    item += c;
            } else if (c == QLatin1Char('"') && item.trimmed().isEmpty()) {
                quoted = wasQuoted = true;
                item.clear();
            } else if (c == QLatin1Char(',')) {
                items << (wasQuoted ? item : item.trimmed());
                item.clear();
                wasQuoted = false;
            } else if (!wasQuoted) {
                item += c;
            }
        }
        items << (wasQuoted ? item : item.trimmed());
    }
    return items;
}

// The submission table's column names, so that names from the broker's schema reach a
// statement only as columns the table has.
QStringList subTableColumns()
{
    const QString tableName = generalSettings().gstrTavroSubTable.trimmed();
    if (tableName.isEmpty())
        return {};
    DbTableAccess table(QStringLiteral("TAVRODB"), tableName);
    if (!table.ok())
        return {};
    QStringList names;
    for (const platform::ColumnInfo& column : table.connection().columns(table.table()))
        names << column.name;
    return names;
}

QString resultLine(qint32 code, bool& isError)
{
    isError = true;
    switch (code) {
    case 0:
        return QStringLiteral(" Corvix did not find a listening Application");
    case 1:
        return QStringLiteral(" Corvix returned RESULT FAILED");
    case 2:
        return QStringLiteral(" Corvix returned RESULT CANCEL");
    case 4:
        return QStringLiteral(" Corvix returned RESENED REQUEST");
    case 5:
        return QStringLiteral(" Corvix returned NO CLIENT RESPONSE");
    case 6:
        return QStringLiteral(" Corvix returned UNKNOWN APPLICATION TYPE");
    case 7:
        return QStringLiteral(" Corvix returned INVALID XML");
    case 8:
        return QStringLiteral(" Corvix returned UNIQUE ID NOT FOUND");
    default:
        isError = false;
        return QStringLiteral(" Corvix Failed To Register with BOS App");
    }
}

// The request of the schema, each field filled with the submission table's value of the column
// of that name as it is stored (the broker escapes it once on its way out), empty when the table
// has none.
CxXml requestOf(IBroker& broker, const QString& schema, const QString& subId)
{
    CxXml xml = broker.CreateXmlFromSchema(schema);
    subLogStatus(QStringLiteral("Populating Values"));
    // A schema file that is there but can't be used says what is wrong in it.
    if (xml.LoadState() != CxXml::kSchemaLoaded && xml.LoadError() == CxXml::kInvalidSchema)
        subLogStatus(QStringLiteral("ER:Invalid schema - ") + schema + QStringLiteral(": ") + xml.loadFault());
    else if (xml.FieldCount() == 1)
        subLogStatus(QStringLiteral("ER:Unable to find schema - ") + schema);
    const QStringList columns = subTableColumns();
    for (int i = 1; i <= xml.FieldCount(); ++i) {
        const QString name = xml.FieldNameAt(i);
        QString value;
        for (const QString& column : columns) {
            if (column.compare(name, Qt::CaseInsensitive) == 0)
                value = fnGetSubTableValue(subId, column);
        }
        (void)xml.SetValueAt(i, value);  // i counts the request's own fields: always set
    }
    return xml;
}

// The answer written back: the submission table, each document (one that could not be saved is
// reported, the registration stands) and the submission log's BCREF. A submission sheet workbook
// that could not be filled fails the write-back once everything else is written, so that the answer
// stays kept and a later attempt fills it without a new request.
Outcome<void> writeBack(const QString& subId, const QString& backOfficeId, const CxXml& xml)
{
    subLogStatus(QStringLiteral("Updating Submission Values"));
    if (auto written = subUpdateSubTable(subId, xml, false); !written)
        return written;
    subLogStatus(QStringLiteral("Updating Document Values"));
    const Outcome<SubDocList> documents = subGetSubDocList(subId);
    if (!documents)
        return documents.failure();
    subLogStatus(QStringLiteral("Attachments to update =") + QString::number(documents->upperBound()));
    std::optional<Failure> unfilled;
    for (int i = 1; i <= documents->upperBound(); ++i) {
        if (auto saved = subUpdateSubDocValues(documents->dwgNos.at(i), documents->sheetNos.at(i),
                                               documents->registers.at(i), subId, backOfficeId, xml, false);
            !saved) {
            if (saved.kind() == Fault::Deferred && !unfilled)
                unfilled = saved.failure();
            else if (saved.kind() != Fault::Deferred)
                subLogStatus(subId + QStringLiteral(" ") + saved.error(), StatusWindow::None, true);
        }
    }
    // A submission log that can't be read fails the write-back: the answer stays kept, and the
    // next attempt writes the BCREF.
    const Outcome<std::optional<SubLogRecord>> read = LoadSubLog(subId);
    if (!read)
        return read.failure();
    if (read->has_value() && !(*read)->SubID.isEmpty()) {
        SubLogRecord record = **read;
        record.BCREF = backOfficeId;
        if (!subSaveSubLog(record))
            return Failure::of(Fault::Database, QStringLiteral("Unable to keep the BCREF ") + backOfficeId);
    }
    if (unfilled)
        return *unfilled;
    return {};
}

// The routine's error line, and the id the back office gave when it has one: that answer stays
// kept, so the next attempt writes it back without a new request.
Failure registrationFailed(const QString& subId, const Failure& failure, const QString& registeredId = {})
{
    subLogStatus(subId + QStringLiteral(" Failed to get BOS_ID from Corvix ") + failure.text, StatusWindow::None, true);
    if (!registeredId.isEmpty())
        subLogStatus(subId + QStringLiteral(" The back office registered it as ") + registeredId
                         + QStringLiteral(": kept, the next attempt writes it back without a new request"),
                     StatusWindow::None, true);
    return failure;
}

// Sends the registration request under its key and waits for the answer: the answer with its
// APPNO, or a failure that is logged here (a broker missing or an answer other than done is a
// status line, not the routine's error).
Outcome<CxXml> requestRegistration(IBroker* broker, const QString& subId, const QString& key)
{
    subLogStatus(QStringLiteral("Initialising Corvix"));
    const SubRegisterDocType type = fnFindSubRegisterDoc(subId);
    if (!type.failure.isEmpty())
        return registrationFailed(subId, Failure::of(Fault::Database, type.failure));
    const QString schema = fnChooseBcSchema(type.docType);
    subLogStatus(QStringLiteral("About to call Corvix using Schema:") + schema);
    if (!broker) {
        subLogStatus(subId + QStringLiteral(" Failed to get a response from Corvix"));
        return Failure::of(Fault::NotFound, QStringLiteral("No broker"));
    }
    CxXml xml = requestOf(*broker, schema, subId);
    subSetRegistrationIdentity(*broker);
    subLogStatus(QStringLiteral("About to send request to BOS System with SUBID=")
                 + xml.ValueAt(xml.FieldIndexOf(QStringLiteral("SUBID"))));
    subLogStatus(QStringLiteral("Waiting for response from BOS System"));
    const BrokerAnswer result = broker->sendKeptRequest(key, xml, corvix::kRegisterRequest);
    // Held back, nothing went to the back office: the broker's own line says why, and no other.
    if (result.heldBack)
        return Failure::of(Fault::Refused, QStringLiteral("The request was not sent (the broker's line says why)"));
    subLogStatus(QStringLiteral("Result=") + QString::number(result.code));
    if (!result.done()) {
        bool isError = false;
        const QString line = resultLine(result.code, isError);
        subLogStatus(subId + line, StatusWindow::None, isError);
        return Failure::of(Fault::Refused, line.trimmed());
    }
    // A success without its id would blank the ids stored so far: it is a failure. The back office
    // may have registered it all the same, so its kept answer stays and no later attempt sends
    // the request again (the broker's log line tells the operator how to let one go).
    if (xml.ValueAt(xml.FieldIndexOf(QStringLiteral("APPNO"))).trimmed().isEmpty()) {
        subLogStatus(subId + QStringLiteral(" Corvix returned success without an APPNO: nothing is stored"),
                     StatusWindow::None, true);
        return Failure::of(Fault::Refused, QStringLiteral("Corvix returned success without an APPNO"));
    }
    return xml;
}

}  // namespace

QString fnGetSchemaMap(const QString& applicationType)
{
    const QString path = QDir(localConfig().gstrCentralPath).filePath(QStringLiteral("CorvixSchemMap.cfg"));
    QString message;
    if (!fnFileExists(path, message))
        return {};
    // The central folder is shared: the map is read only as a regular file, no link followed.
    const Outcome<QByteArray> bytes = platform::durable::readRegular(path);
    if (!bytes) {
        subLogStatus(QStringLiteral("fnGetSchemaMap:") + bytes.error(), StatusWindow::None, true);
        return {};
    }
    const QStringList items = mapItems(QString::fromUtf8(*bytes).remove(QLatin1Char('\r')));
    for (int i = 0; i + 1 < items.size(); i += 2) {
        if (items.at(i) == applicationType)
            return items.at(i + 1);
    }
    return {};
}

QString fnChooseBcSchema(const QString& applicationType)
{
    QString name = applicationType;
    const QString mapped = fnGetSchemaMap(applicationType);
    if (!mapped.isEmpty() && mapped != applicationType) {
        subLogStatus(QStringLiteral("Mapping from:") + applicationType + QStringLiteral(" to ") + mapped);
        name = mapped;
    }
    if (name.isEmpty() || !name.contains(QLatin1String("KVN"), Qt::CaseInsensitive))
        return QStringLiteral("XMLSchema");
    if (name.contains(QLatin1String("FullPlansSubmission")))
        return QStringLiteral("XMLSchema");
    if (name == QLatin1String("KVNReplacementDoorsAndWindows1"))
        name = QStringLiteral("KVNReplacementDoorsAndWindows1_0");
    else if (name == QLatin1String("KVNRegularisationCertificate1_"))
        name = QStringLiteral("KVNRegularisationCertificate1_0");
    return QStringLiteral("CX") + name;
}

Outcome<QString> subBC_RegisterApp(const QString& subId, const QString& requestKey)
{
    IBroker* broker = eCorvix();
    const QString key = requestKey.isEmpty() ? QStringLiteral("BC-REG ") + subId : requestKey;
    const Outcome<CxXml> answer = requestRegistration(broker, subId, key);
    if (!answer)
        return answer.failure();
    const QString backOfficeId = answer->ValueAt(answer->FieldIndexOf(QStringLiteral("APPNO")));
    if (auto written = writeBack(subId, backOfficeId, *answer); !written)
        return registrationFailed(subId, written.failure(), backOfficeId);
    // The caller's own key ends with its task; the one made here ends now.
    if (requestKey.isEmpty()) {
        if (auto ended = broker->endKeptRequest(key, false); !ended)
            subLogStatus(subId + QStringLiteral(" ") + ended.error(), StatusWindow::None, true);
    }
    return backOfficeId;
}

}  // namespace tavro
