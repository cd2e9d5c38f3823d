#include "tasks/folderbroker.h"

#include "platform/durablefile.h"
#include "store/statuslog.h"

#include <QDir>
#include <QEventLoop>
#include <QFile>
#include <QFileInfo>
#include <QUuid>
#include <QXmlStreamReader>
#include <QXmlStreamWriter>

#include <optional>

namespace tavro {

namespace durable = platform::durable;

namespace {

const QString kOutbox = QStringLiteral("outbox");
const QString kInbox = QStringLiteral("inbox");
const QString kSchemas = QStringLiteral("schemas");
const QString kUpdates = QStringLiteral("updates");
const QString kDone = QStringLiteral("done");

constexpr int kReplyPollMilliseconds = 25;

bool isNameChar(QChar c)
{
    return (c >= QLatin1Char('A') && c <= QLatin1Char('Z')) || (c >= QLatin1Char('a') && c <= QLatin1Char('z'))
           || (c >= QLatin1Char('0') && c <= QLatin1Char('9')) || c == QLatin1Char('_') || c == QLatin1Char('-')
           || c == QLatin1Char('.');
}

void logBrokerError(const QString& description)
{
    subLogStatus(QStringLiteral("FolderBroker:") + description, StatusWindow::None, true);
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
    w.writeAttribute(QStringLiteral("schema"), xml.SchemaName());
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
// file is not well-formed, carries a DOCTYPE (nothing is expanded) or has another root.
struct Message {
    QXmlStreamAttributes attributes;
    QList<QPair<QString, QString>> fields;
};

std::optional<Message> readMessage(const QByteArray& data, const QString& rootName)
{
    QXmlStreamReader r(data);
    Message message;
    bool inRoot = false;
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
                return std::nullopt;
            if (!name.isEmpty())
                message.fields.append({name, value});
        } else {
            r.skipCurrentElement();
        }
    }
    if (r.hasError() || !inRoot)
        return std::nullopt;
    return message;
}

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

FolderBroker::FolderBroker(const QString& folder, int timeoutSeconds)
    : m_folder(folder), m_timeoutSeconds(timeoutSeconds > 0 ? timeoutSeconds : 30)
{
    connect(&m_updateTimer, &QTimer::timeout, this, [this] { (void)pollUpdates(); });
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
                               kInbox + QLatin1Char('/') + kDone}) {
        const QString path = root.filePath(sub);
        if (!QDir().mkpath(path))
            return Failure::of(Fault::File, QStringLiteral("Unable to make the broker folder ") + path);
        const QFileInfo info(path);
        if (!info.isDir() || !info.isWritable())
            return Failure::of(Fault::File, QStringLiteral("The broker folder ") + path
                                                + QStringLiteral(" can't be written"));
    }
    return {};
}

CxXml FolderBroker::CreateXmlFromSchema(const QString& schemaName)
{
    if (!isSafeSchemaName(schemaName))
        return CxXml::failed(schemaName, schemaName, CxXml::kSchemaNotFound);
    const QString path = QDir(m_folder).filePath(kSchemas + QLatin1Char('/') + schemaName + QStringLiteral(".fields"));
    QFile file(path);
    if (!file.exists())
        return CxXml::failed(schemaName, path, CxXml::kSchemaNotFound);
    if (!file.open(QIODevice::ReadOnly))
        return CxXml::failed(schemaName, path, CxXml::kInvalidSchema);
    QString text = QString::fromUtf8(file.readAll());
    if (text.startsWith(QChar(0xFEFF)))
        text.remove(0, 1);
    QStringList names;
    for (const QString& line : text.split(QLatin1Char('\n'))) {
        const QString name = line.trimmed();
        if (name.isEmpty())
            continue;
        bool valid = true;
        for (const QChar c : name)
            valid = valid && isNameChar(c);
        if (!valid || names.contains(name, Qt::CaseInsensitive))
            return CxXml::failed(schemaName, path, CxXml::kInvalidSchema);
        names << name;
    }
    if (names.isEmpty())
        return CxXml::failed(schemaName, path, CxXml::kInvalidSchema);
    return CxXml::loaded(schemaName, path, names);
}

qint32 FolderBroker::SendRequest(CxXml& xml, qint32 requestKind)
{
    if (xml.LoadState() != CxXml::kSchemaLoaded)
        return corvix::kInvalidRequest;
    const QDir root(m_folder);
    const QString id = QUuid::createUuid().toString(QUuid::WithoutBraces);
    const QString request = root.filePath(kOutbox + QLatin1Char('/') + id + QStringLiteral(".xml"));
    const QString reply = root.filePath(kInbox + QLatin1Char('/') + id + QStringLiteral(".xml"));
    if (auto written = durable::writeNew(request, requestXml(id, requestKind, xml, callerIdentity())); !written) {
        logBrokerError(written.error());
        return corvix::kNoListener;
    }

    // Wait for the reply with the event loop running; the update poll stays off meanwhile, so an
    // update never runs in the middle of a request's caller.
    m_waiting = true;
    bool answered = QFileInfo::exists(reply);
    if (!answered) {
        QEventLoop loop;
        QTimer poll;
        QTimer limit;
        limit.setSingleShot(true);
        QObject::connect(&poll, &QTimer::timeout, &loop, [&] {
            if (QFileInfo::exists(reply)) {
                answered = true;
                loop.quit();
            }
        });
        QObject::connect(&limit, &QTimer::timeout, &loop, &QEventLoop::quit);
        poll.start(kReplyPollMilliseconds);
        limit.start(m_timeoutSeconds * 1000);
        loop.exec();
    }
    m_waiting = false;

    // A request still in the outbox was never taken: withdraw it, so it is not answered later.
    if (QFileInfo::exists(request)) {
        if (auto withdrawn = durable::remove(request); !withdrawn)
            logBrokerError(withdrawn.error());
    }
    if (!answered)
        return corvix::kNoResponse;

    QFile file(reply);
    std::optional<Message> message;
    if (file.open(QIODevice::ReadOnly))
        message = readMessage(file.readAll(), QStringLiteral("CorvixReply"));
    file.close();
    std::optional<qint32> result;
    if (message && message->attributes.value(QLatin1String("id")) == id)
        result = intAttribute(message->attributes, "result");
    // The reply is kept (in inbox/done) rather than deleted: what it carried is not stored yet.
    if (auto kept = durable::move(reply, freeName(root.filePath(kInbox + QLatin1Char('/') + kDone), id + QStringLiteral(".xml")));
        !kept)
        logBrokerError(kept.error());
    if (!result)
        return corvix::kInvalidXml;
    for (const auto& [name, value] : message->fields)
        xml.setField(name, value);
    m_current = xml;
    return *result;
}

void FolderBroker::startUpdatePolling(int intervalMilliseconds)
{
    m_updateTimer.start(intervalMilliseconds);
}

int FolderBroker::pollUpdates()
{
    if (m_waiting || m_polling)
        return 0;
    m_polling = true;
    const QDir updates(QDir(m_folder).filePath(kUpdates));
    const QStringList names = updates.entryList({QStringLiteral("*.xml")}, QDir::Files, QDir::Name);
    int handled = 0;
    for (const QString& name : names) {
        if (auto done = handleUpdate(updates.filePath(name)); !done)
            logBrokerError(done.error());
        else
            ++handled;
    }
    m_polling = false;
    return handled;
}

Outcome<void> FolderBroker::handleUpdate(const QString& path)
{
    const QFileInfo info(path);
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return Failure::of(Fault::File, QStringLiteral("Unable to read ") + path);
    const std::optional<Message> message = readMessage(file.readAll(), QStringLiteral("CorvixUpdate"));
    file.close();

    qint32 result = corvix::kInvalidXml;
    const std::optional<qint32> kind = message ? intAttribute(message->attributes, "kind") : std::nullopt;
    if (kind) {
        CxXml xml = CxXml::loaded(QStringLiteral("CorvixUpdate"), path, {});
        for (const auto& [name, value] : message->fields)
            xml.setField(name, value);
        result = corvix::kNoListener;
        Q_EMIT dataWrite(&xml, *kind, &result);
    }

    // The answer is durable before the update leaves the folder; a crash between the two answers
    // the update once more, and a number already changed is then not found again.
    const QString resultPath = info.dir().filePath(info.completeBaseName() + QStringLiteral(".result"));
    if (auto written = durable::writeReplace(resultPath, QByteArray::number(result)); !written)
        return written;
    const QString doneFolder = info.dir().filePath(kDone);
    if (!QDir().mkpath(doneFolder))
        return Failure::of(Fault::File, QStringLiteral("Unable to make ") + doneFolder);
    return durable::move(path, freeName(doneFolder, info.fileName()));
}

}  // namespace tavro
