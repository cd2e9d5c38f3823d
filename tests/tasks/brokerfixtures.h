#pragma once
// Brokers for the tests: a responder that answers the folder broker's requests from a script,
// the way the broker's own service does (on a thread of its own, files written under a temporary
// name and renamed), and a fake broker that answers in memory.

#include "tasks/broker.h"

#include <QDir>
#include <QFile>
#include <QList>
#include <QPair>
#include <QString>
#include <QXmlStreamReader>
#include <QXmlStreamWriter>

#include <atomic>
#include <chrono>
#include <deque>
#include <map>
#include <mutex>
#include <thread>

namespace tavro::test {

using BrokerFields = QList<QPair<QString, QString>>;

// One request as the other end saw it.
struct SeenRequest {
    QString id;
    qint32 kind = 0;
    QString schema;
    std::map<QString, QString> identity;  // attribute name -> value
    BrokerFields fields;  // in index order
    QString field(const QString& name) const
    {
        for (const auto& [n, v] : fields) {
            if (n == name)
                return v;
        }
        return QStringLiteral("<absent>");
    }
};

// How the responder answers the next request: a result with fields (every request field is
// echoed first), or the raw bytes of a reply.
struct ScriptedReply {
    qint32 result = -1;
    BrokerFields fields;
    QByteArray raw;  // not empty: written as it is
    int delayMilliseconds = 0;
};

inline bool writeRenamed(const QString& path, const QByteArray& data)
{
    const QString temporary = path + QStringLiteral(".tmp");
    QFile file(temporary);
    if (!file.open(QIODevice::WriteOnly) || file.write(data) != data.size())
        return false;
    file.close();
    return QFile::rename(temporary, path);
}

inline QByteArray replyXml(const QString& id, qint32 result, const BrokerFields& fields)
{
    QByteArray data;
    QXmlStreamWriter w(&data);
    w.writeStartDocument();
    w.writeStartElement(QStringLiteral("CorvixReply"));
    w.writeAttribute(QStringLiteral("id"), id);
    w.writeAttribute(QStringLiteral("result"), QString::number(result));
    for (const auto& [name, value] : fields) {
        w.writeStartElement(QStringLiteral("Field"));
        w.writeAttribute(QStringLiteral("name"), name);
        w.writeCharacters(value);
        w.writeEndElement();
    }
    w.writeEndElement();
    w.writeEndDocument();
    return data;
}

inline QByteArray updateXml(qint32 kind, const BrokerFields& fields)
{
    QByteArray data = replyXml(QString(), 0, fields);
    data.replace("<CorvixReply id=\"\" result=\"0\"", "<CorvixUpdate kind=\"" + QByteArray::number(kind) + "\"");
    data.replace("</CorvixReply>", "</CorvixUpdate>");
    return data;
}

class TestResponder {
public:
    explicit TestResponder(const QString& folder) : m_folder(folder)
    {
        m_thread = std::thread([this] { run(); });
    }
    ~TestResponder()
    {
        m_stop = true;
        m_thread.join();
    }
    TestResponder(const TestResponder&) = delete;
    TestResponder& operator=(const TestResponder&) = delete;

    void answer(ScriptedReply reply)
    {
        std::lock_guard lock(m_mutex);
        m_script.push_back(std::move(reply));
    }
    QList<SeenRequest> requests() const
    {
        std::lock_guard lock(m_mutex);
        return m_seen;
    }
    // While held, requests are taken from the outbox but their replies wait: the server's limit
    // passes with its request taken and unanswered, and the reply comes once released.
    void holdReplies(bool hold) { m_hold = hold; }

private:
    void run()
    {
        const QDir outbox(QDir(m_folder).filePath(QStringLiteral("outbox")));
        while (!m_stop) {
            for (const QString& name : outbox.entryList({QStringLiteral("*.xml")}, QDir::Files, QDir::Name)) {
                QFile file(outbox.filePath(name));
                if (!file.open(QIODevice::ReadOnly))
                    continue;
                const SeenRequest request = parse(file.readAll());
                file.close();
                QFile::remove(outbox.filePath(name));
                ScriptedReply reply;
                {
                    std::lock_guard lock(m_mutex);
                    m_seen << request;
                    if (!m_script.empty()) {
                        reply = m_script.front();
                        m_script.pop_front();
                    }
                }
                if (reply.delayMilliseconds > 0)
                    std::this_thread::sleep_for(std::chrono::milliseconds(reply.delayMilliseconds));
                while (m_hold && !m_stop)
                    std::this_thread::sleep_for(std::chrono::milliseconds(5));
                BrokerFields fields = request.fields;
                fields += reply.fields;
                const QByteArray data = reply.raw.isEmpty() ? replyXml(request.id, reply.result, fields) : reply.raw;
                writeRenamed(QDir(m_folder).filePath(QStringLiteral("inbox/") + request.id + QStringLiteral(".xml")),
                             data);
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
    }

    static SeenRequest parse(const QByteArray& data)
    {
        SeenRequest request;
        QXmlStreamReader r(data);
        while (!r.atEnd()) {
            if (r.readNext() != QXmlStreamReader::StartElement)
                continue;
            if (r.name() == QLatin1String("CorvixRequest")) {
                request.id = r.attributes().value(QLatin1String("id")).toString();
                request.kind = r.attributes().value(QLatin1String("kind")).toInt();
                request.schema = r.attributes().value(QLatin1String("schema")).toString();
            } else if (r.name() == QLatin1String("Identity")) {
                for (const QXmlStreamAttribute& a : r.attributes())
                    request.identity[a.name().toString()] = a.value().toString();
            } else if (r.name() == QLatin1String("Field")) {
                const QString name = r.attributes().value(QLatin1String("name")).toString();
                request.fields << qMakePair(name, r.readElementText());
            }
        }
        return request;
    }

    QString m_folder;
    mutable std::mutex m_mutex;
    std::deque<ScriptedReply> m_script;
    QList<SeenRequest> m_seen;
    std::atomic<bool> m_stop{false};
    std::atomic<bool> m_hold{false};
    std::thread m_thread;
};

// A broker in memory: schemas by name, answers from a script (default: -1 and nothing more).
class FakeBroker final : public IBroker {
public:
    std::map<QString, QStringList> schemas;
    std::deque<ScriptedReply> script;
    QList<CxXml> sent;
    QList<CallerIdentity> identities;

    qint32 SendRequest(CxXml& xml, qint32) override
    {
        if (xml.LoadState() != CxXml::kSchemaLoaded)
            return corvix::kInvalidRequest;
        sent << xml;
        identities << shownIdentity();
        ScriptedReply reply;
        if (!script.empty()) {
            reply = script.front();
            script.pop_front();
        }
        for (const auto& [name, value] : reply.fields)
            xml.setField(name, value);
        m_current = xml;
        return reply.result;
    }
    const CxXml& CurrentXml() const override { return m_current; }
    CxXml CreateXmlFromSchema(const QString& name) override
    {
        const auto it = schemas.find(name);
        if (it == schemas.end())
            return CxXml::failed(name, name, CxXml::kSchemaNotFound);
        return CxXml::loaded(name, name, it->second);
    }

private:
    CxXml m_current;
};

}  // namespace tavro::test
