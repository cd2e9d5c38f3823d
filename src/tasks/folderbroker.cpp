#include "tasks/folderbroker.h"

#include "datalayer/datasetidentity.h"
#include "platform/claimant.h"
#include "platform/clock.h"
#include "platform/durablefile.h"
#include "platform/logger.h"
#include "platform/paths.h"
#include "store/statuslog.h"

#include <QCryptographicHash>
#include <QDir>
#include <QEventLoop>
#include <QFileInfo>
#include <QHash>
#include <QSet>
#include <QUuid>
#include <QXmlStreamReader>
#include <QXmlStreamWriter>

#include <optional>
#include <sys/stat.h>

namespace tavro {

namespace durable = platform::durable;

namespace {

const QString kOutbox = QStringLiteral("outbox");
const QString kInbox = QStringLiteral("inbox");
const QString kSchemas = QStringLiteral("schemas");
const QString kUpdates = QStringLiteral("updates");
const QString kDone = QStringLiteral("done");
const QString kPending = QStringLiteral("pending");

// The states of an open request's record.
const QString kSent = QStringLiteral("sent");
const QString kAnswered = QStringLiteral("answered");
const QString kEnded = QStringLiteral("done");

constexpr int kReplyPollMilliseconds = 25;

[[nodiscard]] bool isNameChar(QChar c)
{
    return (c >= QLatin1Char('A') && c <= QLatin1Char('Z')) || (c >= QLatin1Char('a') && c <= QLatin1Char('z'))
           || (c >= QLatin1Char('0') && c <= QLatin1Char('9')) || c == QLatin1Char('_') || c == QLatin1Char('-')
           || c == QLatin1Char('.');
}

QByteArray requestXml(const QString& id, qint32 kind, const CxXml& xml, const CallerIdentity& who)
{
    QByteArray data;
    QXmlStreamWriter w(&data);
    w.setAutoFormatting(true);
    w.writeStartDocument();
    w.writeStartElement(QStringLiteral("CorvixRequest"));
    w.writeAttribute(QStringLiteral("id"), id);
    w.writeAttribute(QStringLiteral("kind"), QString::number(kind));
    w.writeAttribute(QStringLiteral("schema"), xml.schemaName());
    w.writeStartElement(QStringLiteral("Identity"));
    w.writeAttribute(QStringLiteral("exeName"), who.exeName);
    w.writeAttribute(QStringLiteral("legalNotice"), who.legalNotice);
    w.writeAttribute(QStringLiteral("revision"), who.revision);
    w.writeAttribute(QStringLiteral("productName"), who.productName);
    w.writeAttribute(QStringLiteral("companyName"), who.companyName);
    w.writeAttribute(QStringLiteral("majorVersion"), QString::number(who.majorVersion));
    w.writeAttribute(QStringLiteral("minorVersion"), QString::number(who.minorVersion));
    w.writeEndElement();
    for (int i = 1; i <= xml.FieldCount(); ++i) {
        w.writeStartElement(QStringLiteral("Field"));
        w.writeAttribute(QStringLiteral("index"), QString::number(i));
        w.writeAttribute(QStringLiteral("name"), xml.FieldNameAt(i));
        w.writeCharacters(xml.ValueAt(i));
        w.writeEndElement();
    }
    w.writeEndElement();
    w.writeEndDocument();
    return data;
}

// A reply or update: the root's attributes and its fields in document order. Nothing when the
// file is not well-formed, carries a DOCTYPE (nothing is expanded) or has another root; `cutShort`
// then says whether the document merely ends before its root element is closed (a file still being
// written, or cut short).
struct Message {
    QXmlStreamAttributes attributes;
    QList<QPair<QString, QString>> fields;
};

std::optional<Message> readMessage(const QByteArray& data, const QString& rootName, bool* cutShort = nullptr)
{
    QXmlStreamReader r(data);
    Message message;
    bool inRoot = false;
    const auto failed = [&]() -> std::optional<Message> {
        if (cutShort)
            *cutShort = r.error() == QXmlStreamReader::PrematureEndOfDocumentError;
        return std::nullopt;
    };
    while (!r.atEnd()) {
        const QXmlStreamReader::TokenType token = r.readNext();
        if (token == QXmlStreamReader::DTD || token == QXmlStreamReader::EntityReference)
            return std::nullopt;
        if (token != QXmlStreamReader::StartElement)
            continue;
        if (!inRoot) {
            if (r.name() != rootName)
                return std::nullopt;
            message.attributes = r.attributes();
            inRoot = true;
            continue;
        }
        if (r.name() == QLatin1String("Field")) {
            const QString name = r.attributes().value(QLatin1String("name")).toString();
            const QString value = r.readElementText(QXmlStreamReader::IncludeChildElements);
            if (r.hasError())
                return failed();
            if (!name.isEmpty())
                message.fields.append({name, value});
        } else {
            r.skipCurrentElement();
        }
    }
    if (r.hasError())
        return failed();
    if (!inRoot) {
        if (cutShort)
            *cutShort = true;  // nothing but a prolog (or nothing at all) yet
        return std::nullopt;
    }
    return message;
}

}  // namespace

// What a look at a reply's name found. Whole: a regular file that parses to its end with its root
// element closed (`message` the reply, or nothing when that document is no reply: it is answered
// kInvalidXml). NotWhole: a file cut short or still being written, a link, FIFO or other file that
// is not a regular one, or one that can't be read: it is never taken, and `why` says what it is.
struct BrokerReplyLook {
    enum class State { Absent, NotWhole, Whole };
    State state = State::Absent;
    std::optional<Message> message;
    QString why;
};

namespace {

using ReplyLook = BrokerReplyLook;

// A reply of the back office, read only as a regular file (never through a link or from a FIFO).
ReplyLook readReply(const QString& path)
{
    ReplyLook look;
    const Outcome<QByteArray> bytes = durable::readRegular(path);
    if (!bytes) {
        if (bytes.kind() != Fault::NotFound) {
            look.state = ReplyLook::State::NotWhole;
            look.why = bytes.error();
        }
        return look;
    }
    bool cutShort = false;
    look.message = readMessage(*bytes, QStringLiteral("CorvixReply"), &cutShort);
    if (!look.message && cutShort) {
        look.state = ReplyLook::State::NotWhole;
        look.why = path + QStringLiteral(" ends before its reply does (cut short, or still being written)");
        return look;
    }
    look.state = ReplyLook::State::Whole;
    return look;
}

void logFault(const QString& text) { subLogStatus(QStringLiteral("FolderBroker:") + text, StatusWindow::None, true); }

// The answer to a request that was not sent for a reason logged here (logFault).
BrokerAnswer heldBack() { return BrokerAnswer{corvix::kNoListener, true}; }

std::optional<qint32> intAttribute(const QXmlStreamAttributes& attributes, const char* name)
{
    bool ok = false;
    const qint32 value = attributes.value(QLatin1String(name)).toString().trimmed().toInt(&ok);
    return ok ? std::optional<qint32>(value) : std::nullopt;
}

// A name in `folder` that is free: the name itself, else the name with a counter before ".xml".
QString freeName(const QString& folder, const QString& fileName)
{
    const QDir dir(folder);
    if (!QFileInfo::exists(dir.filePath(fileName)))
        return dir.filePath(fileName);
    const QString base = QFileInfo(fileName).completeBaseName();
    for (int n = 2;; ++n) {
        const QString candidate = dir.filePath(QStringLiteral("%1.%2.xml").arg(base).arg(n));
        if (!QFileInfo::exists(candidate))
            return candidate;
    }
}

}  // namespace

// The server's record of one open request.
struct BrokerKeptRecord {
    QString key;
    QString id;
    qint32 kind = 0;
    QString state;  // kSent, kAnswered or kEnded
    qint32 result = 0;
    QList<QPair<QString, QString>> fields;  // the answer's, once it came
    QDateTime ended;
    QString digest;  // what the request carried (requestDigest); empty in a record of the older form
};

namespace {

using KeptRecord = BrokerKeptRecord;

QByteArray recordXml(const KeptRecord& record)
{
    QByteArray data;
    QXmlStreamWriter w(&data);
    w.setAutoFormatting(true);
    w.writeStartDocument();
    w.writeStartElement(QStringLiteral("CorvixKept"));
    w.writeAttribute(QStringLiteral("key"), record.key);
    w.writeAttribute(QStringLiteral("id"), record.id);
    w.writeAttribute(QStringLiteral("kind"), QString::number(record.kind));
    w.writeAttribute(QStringLiteral("state"), record.state);
    w.writeAttribute(QStringLiteral("result"), QString::number(record.result));
    if (record.ended.isValid())
        w.writeAttribute(QStringLiteral("ended"), record.ended.toString(Qt::ISODate));
    if (!record.digest.isEmpty())
        w.writeAttribute(QStringLiteral("digest"), record.digest);
    for (const auto& [name, value] : record.fields) {
        w.writeStartElement(QStringLiteral("Field"));
        w.writeAttribute(QStringLiteral("name"), name);
        w.writeCharacters(value);
        w.writeEndElement();
    }
    w.writeEndElement();
    w.writeEndDocument();
    return data;
}

// The record in the file; nothing when there is none; a failure when it can't be read. Only this
// server writes records, so one that is not a regular file of this account is never trusted
// (`owner` Anyone: a record of the shared folder, read only for the id its reply is kept by).
Outcome<std::optional<KeptRecord>> readRecord(const QString& path, durable::Owner owner = durable::Owner::ThisAccount)
{
    const Outcome<QByteArray> bytes = durable::readRegular(path, owner);
    if (!bytes && bytes.kind() == Fault::NotFound)
        return std::optional<KeptRecord>();
    if (!bytes)
        return Failure::of(Fault::File,
                           QStringLiteral("Unable to read ") + path + QStringLiteral(": ") + bytes.error());
    const std::optional<Message> message = readMessage(*bytes, QStringLiteral("CorvixKept"));
    const std::optional<qint32> kind = message ? intAttribute(message->attributes, "kind") : std::nullopt;
    const std::optional<qint32> result = message ? intAttribute(message->attributes, "result") : std::nullopt;
    if (!kind || !result || message->attributes.value(QLatin1String("id")).isEmpty())
        return Failure::of(Fault::File, QStringLiteral("The record ") + path + QStringLiteral(" can't be read"));
    KeptRecord record;
    record.key = message->attributes.value(QLatin1String("key")).toString();
    record.id = message->attributes.value(QLatin1String("id")).toString();
    record.kind = *kind;
    record.state = message->attributes.value(QLatin1String("state")).toString();
    record.result = *result;
    record.fields = message->fields;
    record.ended = QDateTime::fromString(message->attributes.value(QLatin1String("ended")).toString(), Qt::ISODate);
    record.digest = message->attributes.value(QLatin1String("digest")).toString();
    return std::optional<KeptRecord>(record);
}

// The value of the answer's field (any case; the last of that name wins, as it does in the
// object), or empty.
QString fieldValue(const QList<QPair<QString, QString>>& fields, const QString& name)
{
    QString value;
    for (const auto& [n, v] : fields) {
        if (n.compare(name, Qt::CaseInsensitive) == 0)
            value = v;
    }
    return value;
}

QString answerText(qint32 result, const QList<QPair<QString, QString>>& fields)
{
    QString text = QStringLiteral("Result=") + QString::number(result);
    if (result == corvix::kDone)
        text += QStringLiteral(" APPNO=") + fieldValue(fields, QStringLiteral("APPNO"));
    return text;
}

// The fields of an answer the request takes: those its schema lists and APPNO (the back office's
// id, which every answer may carry). The back office is a peer on a shared folder, so any other
// field is not written anywhere; it is said once, with the reply it came in (`id` and `key`; empty
// for an answer read again from its record, whose reply said it).
QList<QPair<QString, QString>> answerFields(const CxXml& xml, const QList<QPair<QString, QString>>& fields,
                                            const QString& id = {}, const QString& key = {})
{
    QList<QPair<QString, QString>> taken;
    QStringList ignored;
    for (const auto& field : fields) {
        if (xml.FieldIndexOf(field.first) != 0 || field.first.compare(QLatin1String("APPNO"), Qt::CaseInsensitive) == 0)
            taken.append(field);
        else if (!ignored.contains(field.first))
            ignored << field.first;
    }
    if (ignored.isEmpty() || id.isEmpty())
        return taken;
    // The names are the peer's: shown printable and short, and only the first few.
    constexpr qsizetype kShownNames = 10;
    QStringList shown;
    for (const QString& name : ignored.first(qMin(ignored.size(), kShownNames))) {
        QString printable = name.left(60);
        for (QChar& c : printable)
            if (!c.isPrint())
                c = QLatin1Char('?');
        shown << printable;
    }
    if (ignored.size() > kShownNames)
        shown << QStringLiteral("and %1 more").arg(ignored.size() - kShownNames);
    logFault(QStringLiteral("The reply to request ") + id + QStringLiteral(" for ") + key
             + QStringLiteral(" carries fields its schema ") + xml.schemaName()
             + QStringLiteral(" does not list; they are ignored: ") + shown.join(QStringLiteral(", ")));
    return taken;
}

}  // namespace

FolderBroker::FolderBroker(const QString& folder, int timeoutSeconds)
    : m_folder(folder), m_timeoutSeconds(timeoutSeconds > 0 ? qMin(timeoutSeconds, kMaxTimeoutSeconds) : 30)
{
    connect(&m_updateTimer, &QTimer::timeout, this, [this] {
        (void)pollUpdates();  // only a count: each update logs its own failure
    });
}

bool FolderBroker::isSafeSchemaName(const QString& name)
{
    if (name.isEmpty() || name.contains(QLatin1String("..")))
        return false;
    for (const QChar c : name) {
        if (!isNameChar(c))
            return false;
    }
    return true;
}

Outcome<void> FolderBroker::prepareFolder(const QString& folder)
{
    const QDir root(folder);
    for (const QString& sub : {kOutbox, kInbox, kSchemas, kUpdates, kUpdates + QLatin1Char('/') + kDone,
                               kInbox + QLatin1Char('/') + kDone, kPending}) {
        const QString path = root.filePath(sub);
        if (!QDir().mkpath(path))
            return Failure::of(Fault::File, QStringLiteral("Unable to make the broker folder ") + path);
        const QFileInfo info(path);
        if (!info.isDir() || !info.isWritable())
            return Failure::of(Fault::File,
                               QStringLiteral("The broker folder ") + path + QStringLiteral(" can't be written"));
    }
    return {};
}

CxXml FolderBroker::CreateXmlFromSchema(const QString& schemaName)
{
    if (!isSafeSchemaName(schemaName))
        return CxXml::failed(schemaName, schemaName, CxXml::kSchemaNotFound);
    const QString path = QDir(m_folder).filePath(kSchemas + QLatin1Char('/') + schemaName + QStringLiteral(".fields"));
    const Outcome<QByteArray> bytes = durable::readRegular(path);
    if (!bytes && bytes.kind() == Fault::NotFound)
        return CxXml::failed(schemaName, path, CxXml::kSchemaNotFound);
    if (!bytes) {
        logFault(bytes.error());
        return CxXml::failed(schemaName, path, CxXml::kInvalidSchema, bytes.error());
    }
    QString text = QString::fromUtf8(*bytes);
    if (text.startsWith(QChar(0xFEFF)))
        text.remove(0, 1);
    QStringList names;
    const QStringList lines = text.split(QLatin1Char('\n'));
    for (qsizetype i = 0; i < lines.size(); ++i) {
        const QString name = lines.at(i).trimmed();
        if (name.isEmpty())
            continue;
        const QString where = path + QStringLiteral(" line ") + QString::number(i + 1);
        bool valid = true;
        for (const QChar c : name)
            valid = valid && isNameChar(c);
        if (!valid)
            return CxXml::failed(schemaName, path, CxXml::kInvalidSchema,
                                 where + QStringLiteral(" is no field name (letters, digits, _, - and . only): ")
                                     + name.left(80));
        if (names.contains(name, Qt::CaseInsensitive))
            return CxXml::failed(schemaName, path, CxXml::kInvalidSchema,
                                 where + QStringLiteral(" names the field ") + name + QStringLiteral(" a second time"));
        names << name;
    }
    if (names.isEmpty())
        return CxXml::failed(schemaName, path, CxXml::kInvalidSchema, path + QStringLiteral(" names no field"));
    return CxXml::loaded(schemaName, path, names);
}

namespace {

QString keyFileBase(const QString& key)
{
    return QString::fromLatin1(QCryptographicHash::hash(key.toUtf8(), QCryptographicHash::Sha1).toHex());
}

}  // namespace

BrokerAnswer FolderBroker::SendRequest(CxXml& xml, qint32 requestKind)
{
    // Kept too while it waits, so that no other poller takes its reply for a stray one.
    const QString key = QStringLiteral("once ") + QUuid::createUuid().toString(QUuid::WithoutBraces);
    return exchange(key, xml, requestKind, false);
}

BrokerAnswer FolderBroker::sendKeptRequest(const QString& key, CxXml& xml, qint32 requestKind)
{
    return exchange(key, xml, requestKind, true);
}

Outcome<void> FolderBroker::endKeptRequest(const QString& key, bool keepAnswer)
{
    const Outcome<KeptFiles> files = keptFiles(key);
    if (!files)
        return files.failure();
    const QString& path = files->record;
    if (!keepAnswer)
        return durable::remove(path);
    Outcome<std::optional<KeptRecord>> record = readRecord(path);
    if (!record)
        return record.failure();
    if (!record->has_value())
        return Failure::of(Fault::NotFound, QStringLiteral("No request is kept for ") + key);
    KeptRecord ended = **record;
    ended.state = kEnded;
    ended.ended = platform::Clock::now();
    return durable::writeReplace(path, recordXml(ended));
}

bool FolderBroker::keptRequestDone(const QString& key) const
{
    const Outcome<KeptFiles> files = keptFiles(key);
    if (!files)
        return false;
    const Outcome<std::optional<KeptRecord>> record = readRecord(files->record);
    return record && record->has_value() && (*record)->state == kEnded;
}

QSet<QString> FolderBroker::openRequestIds()
{
    QSet<QString> open;
    const Outcome<QString> records = recordsFolder();
    if (!records) {
        logFault(records.error());
        open.insert(QStringLiteral("?"));
        return open;
    }
    const QDir kept(*records);
    const QDateTime now = platform::Clock::now();
    for (const QString& name : kept.entryList({QStringLiteral("*.xml")}, QDir::Files, QDir::Name)) {
        const Outcome<std::optional<KeptRecord>> record = readRecord(kept.filePath(name));
        if (!record || !record->has_value()) {
            if (!record)
                logFault(record.error());
            open.insert(QStringLiteral("?"));  // unreadable: its id is unknown, so no reply is moved
            continue;
        }
        const KeptRecord& found = **record;
        if (found.state == kEnded && found.ended.isValid() && found.ended.daysTo(now) > kDoneRequestDays) {
            if (auto removed = durable::remove(kept.filePath(name)); !removed)
                logFault(removed.error());
            continue;
        }
        open.insert(found.id);
    }
    // Records of the shared folder (an older program's, of this server or another) are trusted for
    // nothing: they only keep their replies where their programs look for them.
    const QDir shared(QDir(m_folder).filePath(kPending));
    for (const QString& name : shared.entryList({QStringLiteral("*.xml")}, QDir::Files, QDir::Name)) {
        const Outcome<std::optional<KeptRecord>> record = readRecord(shared.filePath(name), durable::Owner::Anyone);
        open.insert(record && record->has_value() ? (*record)->id : QStringLiteral("?"));
    }
    return open;
}

void FolderBroker::sweepInbox()
{
    const QDir root(m_folder);
    const QDir inbox(root.filePath(kInbox));
    // The replies are listed before the records: a reply comes only after its record was written.
    const QStringList replies = inbox.entryList({QStringLiteral("*.xml")}, QDir::Files, QDir::Name);
    const QSet<QString> open = openRequestIds();
    if (open.contains(QStringLiteral("?")))
        return;
    for (const QString& name : replies) {
        const QString id = QFileInfo(name).completeBaseName();
        if (open.contains(id))
            continue;
        // A reply no request waits for (it came after its request ended): out of the way, said.
        const std::optional<Message> message = readReply(inbox.filePath(name)).message;
        const std::optional<qint32> result = message ? intAttribute(message->attributes, "result") : std::nullopt;
        const Outcome<void> moved = durable::rename(inbox.filePath(name), freeName(inbox.filePath(kDone), name));
        if (!moved) {
            if (moved.kind() != Fault::NotFound)
                subLogStatus(QStringLiteral("FolderBroker:") + moved.error(), StatusWindow::None, true);
            continue;
        }
        subLogStatus(QStringLiteral("FolderBroker:")
                         + (QStringLiteral("A reply to request ") + id
                            + QStringLiteral(" came after its request ended (")
                            + (result ? answerText(*result, message->fields) : QStringLiteral("unreadable"))
                            + QStringLiteral("); it is kept in inbox/done")),
                     StatusWindow::None, true);
    }
}

namespace {

// A digest of what names a request: its kind and schema (the submission it registers is named by
// the caller's key). Its field values are not part of it: they are read from the tables its own
// write-back changes (an APPNO written, a row added), so a retry of the one request would differ.
QString requestDigest(const CxXml& xml, qint32 kind)
{
    QCryptographicHash hash(QCryptographicHash::Sha256);
    for (const QString& part : {QString::number(kind), xml.schemaName()}) {
        const QByteArray bytes = part.toUtf8();
        hash.addData(QByteArray::number(bytes.size()) + ':' + bytes);
    }
    return QString::fromLatin1(hash.result().toHex());
}

// A kept request whose kind or schema is not what the request at hand is made of now (the
// application's type, or CorvixSchemMap.cfg in the central folder, which the installation's group
// can write, changed since it was sent): it still stands for the task, so no second request goes for
// it; the operator decides whether to withdraw it.
void sayChangedRequest(const KeptRecord& record, const QString& recordPath)
{
    logFault(QStringLiteral("Request ") + platform::typedWord(record.id) + QStringLiteral(" for ") + record.key
             + QStringLiteral(" was made of another kind or schema than the request at hand (the application's type "
                              "or CorvixSchemMap.cfg changed since): it stands as it was sent and no new request is "
                              "sent; once the back office confirms it never took request ")
             + platform::typedWord(record.id) + QStringLiteral(", removing ") + platform::typedWord(recordPath)
             + QStringLiteral(" withdraws it and lets the next run send a new one"));
}

// A done answer without the back office's id: the back office may have registered it, so the
// answer stays kept and no automatic run sends the request again; the operator decides.
void sayKeptWithoutId(const KeptRecord& record, const QString& recordPath)
{
    if (record.result != corvix::kDone || !fieldValue(record.fields, QStringLiteral("APPNO")).trimmed().isEmpty())
        return;
    logFault(QStringLiteral("Request ") + platform::typedWord(record.id) + QStringLiteral(" for ") + record.key
             + QStringLiteral(" was answered done without an APPNO: the answer is kept in ")
             + platform::typedWord(recordPath)
             + QStringLiteral(" and the request is not sent again; once the back office confirms what it registered, "
                              "removing that file lets the next run send a new one"));
}

}  // namespace

Outcome<QString> FolderBroker::recordsFolder() const
{
    const Outcome<QString> identity = dataSetIdentity();
    if (!identity)
        return identity.failure();
    const QString folder = QDir::cleanPath(QDir(m_folder).absolutePath());
    // An earlier version kept the records of every data set of the account for the broker folder
    // together; this data set's are those whose key begins with its id.
    const EarlierMarks earlier{folder, [&identity](const QString& path) {
                                   const Outcome<std::optional<KeptRecord>> record = readRecord(path);
                                   return record && record->has_value()
                                          && (*record)->key.startsWith(*identity + QLatin1Char(' '));
                               }};
    return dataSetMarksFolder(QStringLiteral("Broker"), folder, *identity, earlier);
}

void FolderBroker::saySharedRecord(const QString& path) const
{
    struct stat st {};
    if (m_sharedRecordsSaid.contains(path) || ::lstat(QFile::encodeName(path).constData(), &st) != 0)
        return;
    m_sharedRecordsSaid.insert(path);
    logFault(QStringLiteral("The record ") + platform::typedWord(path)
             + QStringLiteral(" in the shared broker folder is not trusted (this server keeps its records in a folder "
                              "of its own): it is ignored"));
}

Outcome<FolderBroker::KeptFiles> FolderBroker::keptFiles(const QString& key) const
{
    const Outcome<QString> identity = dataSetIdentity();
    if (!identity)
        return identity.failure();
    const Outcome<QString> records = recordsFolder();
    if (!records)
        return records.failure();
    const QDir pending(QDir(m_folder).filePath(kPending));
    KeptFiles files;
    files.key = identity->isEmpty() ? key : *identity + QLatin1Char(' ') + key;
    files.base = keyFileBase(files.key);
    files.record = QDir(*records).filePath(files.base + QStringLiteral(".xml"));
    files.staged = pending.filePath(files.base + QStringLiteral(".request"));
    // A record an older program kept for the key in the shared folder (also of the older form,
    // under the key without the data set's id and without what it is about) is said and left.
    const qsizetype about = key.indexOf(QLatin1String(kKeyAboutMark));
    for (const QString& base : {files.base, keyFileBase(about < 0 ? key : key.left(about))})
        saySharedRecord(pending.filePath(base + QStringLiteral(".xml")));
    return files;
}

std::optional<BrokerAnswer> FolderBroker::openRecord(const QString& key, const KeptFiles& files, CxXml& xml,
                                                     qint32 requestKind, KeptRecord& record)
{
    Outcome<std::optional<KeptRecord>> read = readRecord(files.record);
    if (!read) {
        // Its request may have been sent: nothing new goes until the record is mended.
        logFault(QStringLiteral("No request is sent for ") + key + QStringLiteral(": ") + read.error());
        return heldBack();
    }
    const QString digest = requestDigest(xml, requestKind);
    if (read->has_value()) {
        record = **read;
        if (!record.digest.isEmpty() && record.digest != digest)
            sayChangedRequest(record, files.record);
        if (record.state != kSent)
            return keptAnswer(key, files, xml, record);
        subLogStatus(QStringLiteral("FolderBroker:") + QStringLiteral("Request ") + platform::typedWord(record.id)
                     + QStringLiteral(" for ") + key
                     + QStringLiteral(" is still open: its reply is waited for, no new request is sent (its record is ")
                     + platform::typedWord(files.record) + QLatin1Char(')'));
        return std::nullopt;
    }
    // Written aside first, then recorded, then sent by one rename: after a crash anywhere the
    // record tells whether the request can have gone out.
    record = KeptRecord{files.key, QUuid::createUuid().toString(QUuid::WithoutBraces), requestKind, kSent, 0, {}, {},
                        digest};
    if (auto staged = durable::writeReplace(files.staged, requestXml(record.id, requestKind, xml, shownIdentity()));
        !staged) {
        logFault(staged.error());
        return heldBack();
    }
    if (auto recorded = durable::writeReplace(files.record, recordXml(record)); !recorded) {
        logFault(recorded.error());
        ignoreOutcome(durable::remove(files.staged));  // one left is written anew before it is sent
        return heldBack();
    }
    return std::nullopt;
}

BrokerAnswer FolderBroker::keptAnswer(const QString& key, const KeptFiles& files, CxXml& xml, const KeptRecord& record)
{
    subLogStatus(QStringLiteral("FolderBroker:") + QStringLiteral("Request ") + platform::typedWord(record.id)
                 + QStringLiteral(" for ") + key + QStringLiteral(" was answered before: its kept answer is used (")
                 + answerText(record.result, record.fields) + QLatin1Char(')'));
    sayKeptWithoutId(record, files.record);
    const QDir root(m_folder);
    const QString reply = root.filePath(kInbox + QLatin1Char('/') + record.id + QStringLiteral(".xml"));
    if (QFileInfo::exists(reply)) {  // kept before a crash took the process
        if (auto moved = durable::rename(
                reply, freeName(root.filePath(kInbox + QLatin1Char('/') + kDone), record.id + QStringLiteral(".xml")));
            !moved)
            logFault(moved.error());
    }
    for (const auto& [name, value] : answerFields(xml, record.fields))
        xml.setField(name, value);
    m_current = xml;
    return BrokerAnswer{record.result};
}

namespace {

// What stands at a name now (device, inode, kind, size and times, no link followed); empty when
// nothing does. A reply that could not be read whole is read again only once this changed.
QByteArray fileStamp(const QString& path)
{
    struct stat st {};
    if (::lstat(QFile::encodeName(path).constData(), &st) != 0)
        return {};
    return QByteArray::number(qulonglong(st.st_dev)) + ':' + QByteArray::number(qulonglong(st.st_ino)) + ':'
           + QByteArray::number(uint(st.st_mode)) + ':' + QByteArray::number(qlonglong(st.st_size)) + ':'
           + QByteArray::number(qlonglong(st.st_mtim.tv_sec)) + '.' + QByteArray::number(qlonglong(st.st_mtim.tv_nsec))
           + ':' + QByteArray::number(qlonglong(st.st_ctim.tv_sec)) + '.'
           + QByteArray::number(qlonglong(st.st_ctim.tv_nsec));
}

}  // namespace

Outcome<QString> FolderBroker::waitForReply(const QStringList& places, BrokerReplyLook& found)
{
    // The event loop runs; the update poll stays off meanwhile, so an update never runs in the
    // middle of a request's caller.
    m_waiting = true;
    QString answered;
    QHash<QString, QByteArray> stamps;  // what each place held when it was last read
    const auto look = [&] {
        for (const QString& place : places) {
            const QByteArray stamp = fileStamp(place);
            if (stamp.isEmpty() || stamps.value(place) == stamp)
                continue;
            stamps.insert(place, stamp);
            ReplyLook read = readReply(place);
            if (read.state == ReplyLook::State::Absent)
                continue;
            found = std::move(read);
            if (found.state == ReplyLook::State::Whole) {
                answered = place;
                return true;
            }
        }
        return false;
    };
    if (!look()) {
        QEventLoop loop;
        QTimer poll;
        QTimer limit;
        limit.setSingleShot(true);
        QObject::connect(&poll, &QTimer::timeout, &loop, [&] {
            if (look())
                loop.quit();
        });
        QObject::connect(&limit, &QTimer::timeout, &loop, &QEventLoop::quit);
        poll.start(kReplyPollMilliseconds);
        limit.start(m_timeoutSeconds * 1000);
        loop.exec();
    }
    m_waiting = false;
    if (answered.isEmpty())
        return Failure::of(Fault::TimedOut,
                           QStringLiteral("No reply within %1 seconds: ").arg(m_timeoutSeconds) + places.value(0));
    return answered;
}

BrokerAnswer FolderBroker::exchange(const QString& key, CxXml& xml, qint32 requestKind, bool kept)
{
    if (xml.LoadState() != CxXml::kSchemaLoaded)
        return BrokerAnswer{corvix::kInvalidRequest};
    // The sweep after the files: a request held back for its records' folder says why once, not
    // once more for the sweep that could not read that folder either.
    const Outcome<KeptFiles> files = keptFiles(key);
    if (!files) {
        logFault(QStringLiteral("No request is sent for ") + key + QStringLiteral(": ") + files.error());
        return heldBack();
    }
    sweepInbox();
    KeptRecord record;
    if (const std::optional<BrokerAnswer> settled = openRecord(key, *files, xml, requestKind, record))
        return *settled;
    const QDir root(m_folder);
    const QString request = root.filePath(kOutbox + QLatin1Char('/') + record.id + QStringLiteral(".xml"));
    const QString reply = root.filePath(kInbox + QLatin1Char('/') + record.id + QStringLiteral(".xml"));
    // Where another server's sweep puts it: that server can't see this one's records.
    const QString putAside =
        root.filePath(kInbox + QLatin1Char('/') + kDone + QLatin1Char('/') + record.id + QStringLiteral(".xml"));
    if (QFileInfo::exists(files->staged)) {
        if (auto sent = durable::rename(files->staged, request); !sent) {
            logFault(sent.error());
            if (!QFileInfo::exists(request)) {
                withdraw(*files);
                return heldBack();
            }
        }
    }
    BrokerReplyLook look;
    const Outcome<QString> came = waitForReply({reply, putAside}, look);
    if (!came)
        return noReply(key, *files, record, request, kept, look);
    return takeReply(key, *files, record, *came, look, xml, kept);
}

void FolderBroker::withdraw(const KeptFiles& files)
{
    // The record goes first, so that a record never stands for a request that was neither sent
    // nor staged.
    if (auto removed = durable::remove(files.record); !removed)
        logFault(removed.error());
    if (auto removed = durable::remove(files.staged); !removed)
        logFault(removed.error());
}

BrokerAnswer FolderBroker::noReply(const QString& key, const KeptFiles& files, const KeptRecord& record,
                                   const QString& request, bool kept, const BrokerReplyLook& look)
{
    ++m_unanswered;
    // A reply is there but can't be read whole: it is never taken for an answer (nor for invalid
    // XML), and stays where it is for the next look.
    if (look.state == ReplyLook::State::NotWhole)
        logFault(QStringLiteral("The reply to request ") + record.id + QStringLiteral(" for ") + key
                 + QStringLiteral(" can't be read whole (") + look.why
                 + QStringLiteral("): it is not taken. A reply must be written whole under another name and then "
                                  "renamed to its own"));
    // A request still in the outbox was never taken: taken back (by the rename that sent it,
    // backwards) it is never answered, and the next attempt sends a new one.
    if (QFileInfo::exists(request)) {
        if (auto takenBack = durable::rename(request, files.staged); !takenBack) {
            if (takenBack.kind() != Fault::NotFound)
                logFault(takenBack.error());
        } else {
            withdraw(files);
            return BrokerAnswer{corvix::kNoResponse};
        }
    }
    if (kept) {
        logFault(QStringLiteral("No reply to request ") + platform::typedWord(record.id) + QStringLiteral(" for ") + key
                 + QStringLiteral(" within the limit; it stays open and the next attempt takes its reply"));
    } else if (auto removed = durable::remove(files.record); !removed) {
        logFault(removed.error());
    }
    return BrokerAnswer{corvix::kNoResponse};
}

BrokerAnswer FolderBroker::takeReply(const QString& key, const KeptFiles& files, KeptRecord& record,
                                     const QString& reply, const BrokerReplyLook& look, CxXml& xml, bool kept)
{
    const std::optional<Message>& message = look.message;
    std::optional<qint32> answer;
    if (message && message->attributes.value(QLatin1String("id")) == record.id)
        answer = intAttribute(message->attributes, "result");
    const qint32 result = answer ? *answer : corvix::kInvalidXml;
    const QList<QPair<QString, QString>> fields =
        answer ? answerFields(xml, message->fields, record.id, key) : QList<QPair<QString, QString>>();
    subLogStatus(QStringLiteral("FolderBroker:") + QStringLiteral("Reply to request ") + platform::typedWord(record.id)
                 + QStringLiteral(" for ") + key + QStringLiteral(": ") + answerText(result, fields));

    // What the back office registered is kept with the key before the reply leaves the inbox, so
    // that a caller whose write-back fails takes it again rather than registering anew.
    bool keptAnswer = true;
    if (kept && result == corvix::kDone) {
        record.state = kAnswered;
        record.result = result;
        record.fields = fields;
        if (auto recorded = durable::writeReplace(files.record, recordXml(record)); !recorded) {
            logFault(recorded.error());
            keptAnswer = false;  // the reply stays in the inbox and is read again next time
        } else {
            sayKeptWithoutId(record, files.record);
        }
    } else if (auto removed = durable::remove(files.record); !removed) {
        logFault(removed.error());
    }
    // A reply another server's sweep put aside is in inbox/done already.
    const QDir root(m_folder);
    const bool inInbox = QFileInfo(reply).absolutePath() == QFileInfo(root.filePath(kInbox)).absoluteFilePath();
    if (keptAnswer && inInbox) {
        if (auto moved = durable::rename(
                reply, freeName(root.filePath(kInbox + QLatin1Char('/') + kDone), record.id + QStringLiteral(".xml")));
            !moved)
            logFault(moved.error());
    }
    if (!answer)
        return BrokerAnswer{corvix::kInvalidXml};
    for (const auto& [name, value] : fields)
        xml.setField(name, value);
    m_current = xml;
    return BrokerAnswer{result};
}

void FolderBroker::startUpdatePolling(int intervalMilliseconds) { m_updateTimer.start(intervalMilliseconds); }

namespace {

const QString kClaimSuffix = QStringLiteral(".claim");

// A claim's name: the update's own name, the time of the claim (seconds since the epoch, by the
// claimer's clock: for the reader only) and the claimer (platform/claimant.h; a random tag where
// /proc can't name it).
QString claimName(const QString& fileName)
{
    const QString claimant = platform::claimantName();
    return fileName + QLatin1Char('.') + QString::number(platform::Clock::now().toSecsSinceEpoch()) + QLatin1Char('.')
           + (claimant.isEmpty() ? QUuid::createUuid().toString(QUuid::Id128).left(12) : claimant) + kClaimSuffix;
}

// The update's own name and the claimer, or nothing for a name that is no claim.
std::optional<QPair<QString, QString>> parseClaim(const QString& name)
{
    if (!name.endsWith(kClaimSuffix))
        return std::nullopt;
    const QStringList parts = name.left(name.size() - kClaimSuffix.size()).split(QLatin1Char('.'));
    if (parts.size() < 4)
        return std::nullopt;
    bool ok = false;
    parts.at(parts.size() - 2).toLongLong(&ok);
    if (!ok)
        return std::nullopt;
    return qMakePair(parts.mid(0, parts.size() - 2).join(QLatin1Char('.')), parts.last());
}

// True when a claim is taken back: never while its claimer runs on this computer; at once when
// that claimer has ended; another computer's (or a claimer that can't be judged) once the file
// has stood the limit, by its own time (the claim's rename) as this poller's clock sees it, not
// by a time the claimer's clock wrote.
[[nodiscard]] bool claimTakenBack(const QFileInfo& claim, const QString& claimant)
{
    switch (platform::claimantState(claimant)) {
    case platform::ClaimantState::AliveHere:
        return false;
    case platform::ClaimantState::EndedHere:
        return true;
    case platform::ClaimantState::Elsewhere:
        break;
    }
    return claim.metadataChangeTime().secsTo(platform::Clock::now()) > FolderBroker::kStaleClaimSeconds;
}

}  // namespace

int FolderBroker::pollUpdates()
{
    if (m_waiting || m_polling)
        return 0;
    m_polling = true;
    const QDir updates(QDir(m_folder).filePath(kUpdates));
    // Waiting updates, and claims whose poller has not answered them within the limit.
    QList<QPair<QString, QString>> work;  // file now, the update's own name
    for (const QString& name : updates.entryList({QStringLiteral("*.xml")}, QDir::Files, QDir::Name))
        work.append({name, name});
    for (const QString& name : updates.entryList({QLatin1Char('*') + kClaimSuffix}, QDir::Files, QDir::Name)) {
        const auto claim = parseClaim(name);
        if (claim && claimTakenBack(QFileInfo(updates.filePath(name)), claim->second))
            work.append({name, claim->first});
    }
    int handled = 0;
    for (const auto& [current, fileName] : work) {
        const QString claimed = updates.filePath(claimName(fileName));
        if (auto taken = durable::rename(updates.filePath(current), claimed); !taken) {
            if (taken.kind() != Fault::NotFound)  // another poller has it
                subLogStatus(QStringLiteral("FolderBroker:") + taken.error(), StatusWindow::None, true);
            continue;
        }
        if (auto done = handleUpdate(claimed, fileName); !done)
            subLogStatus(QStringLiteral("FolderBroker:") + done.error(), StatusWindow::None, true);
        else
            ++handled;
    }
    m_polling = false;
    return handled;
}

Outcome<void> FolderBroker::handleUpdate(const QString& path, const QString& fileName)
{
    const QDir updates(QFileInfo(path).dir());
    const QString resultPath = updates.filePath(QFileInfo(fileName).completeBaseName() + QStringLiteral(".result"));
    const QString doneFolder = updates.filePath(kDone);
    if (!QDir().mkpath(doneFolder))
        return Failure::of(Fault::File, QStringLiteral("Unable to make ") + doneFolder);
    const Outcome<QByteArray> bytes = durable::readRegular(path);
    if (!bytes)
        return Failure::of(Fault::File,
                           QStringLiteral("Unable to read ") + path + QStringLiteral(": ") + bytes.error());
    const std::optional<Message> message = readMessage(*bytes, QStringLiteral("CorvixUpdate"));

    BrokerAnswer result{corvix::kInvalidXml};
    const std::optional<qint32> kind = message ? intAttribute(message->attributes, "kind") : std::nullopt;
    if (kind) {
        CxXml xml = CxXml::loaded(QStringLiteral("CorvixUpdate"), path, {});
        for (const auto& [name, value] : message->fields)
            xml.setField(name, value);
        result = BrokerAnswer{corvix::kNoListener};
        Q_EMIT dataWrite(&xml, *kind, &result);
    }

    // The answer is durable before the update leaves the folder; a crash between the two answers
    // the update once more when its claim is taken back, and a number already changed is then
    // not found again.
    if (auto written = durable::writeReplace(resultPath, QByteArray::number(result.code)); !written)
        return written;
    return durable::move(path, freeName(doneFolder, fileName));
}

}  // namespace tavro
