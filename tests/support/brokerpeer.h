#pragma once
// The other end of the folder broker (src/tasks/folderbroker.h) for the tests: a responder that
// answers the broker's requests from a script, the way the broker's own service does (on a thread
// of its own, files written under a temporary name and renamed), and the files it exchanges. Used
// by the broker's tests and by the task list's crash walk, whose peer serves each installation's
// broker folder while its runs go on.

#include <QDir>
#include <QFile>
#include <QList>
#include <QPair>
#include <QString>
#include <QXmlStreamReader>
#include <QXmlStreamWriter>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <deque>
#include <functional>
#include <map>
#include <mutex>
#include <thread>
#include <utility>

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

// A request is taken the way the other end takes it: by one rename out of the outbox, so that one
// the broker took back first (its wait ran out) is never answered.
class TestResponder {
public:
    // The replies of `script` answer the first requests: given here, before the responder looks at
    // the outbox, they also answer a request a crashed run left there (one answer() given after
    // the start may come too late for it; that request then gets the unscripted reply).
    explicit TestResponder(const QString& folder, std::deque<ScriptedReply> script = {})
        : m_folder(folder), m_script(std::move(script))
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
    // The requests answered whose field holds the value: for a registration, how often the
    // application was registered.
    int requestsWith(const QString& field, const QString& value) const
    {
        std::lock_guard lock(m_mutex);
        return int(std::count_if(m_seen.cbegin(), m_seen.cend(),
                                 [&](const SeenRequest& r) { return r.field(field) == value; }));
    }
    // While held, requests are taken from the outbox but their replies wait: the server's limit
    // passes with its request taken and unanswered, and the reply comes once released.
    void holdReplies(bool hold) { m_hold = hold; }
    // Puts each later reply's bytes at its path in place of the rename, on the responder's thread
    // (a back office that writes in place, in pieces, or leaves something else at the name).
    using ReplyWriter = std::function<void(const QString& path, const QByteArray& data)>;
    void writeRepliesWith(ReplyWriter writer)
    {
        std::lock_guard lock(m_mutex);
        m_writer = std::move(writer);
    }

private:
    void run()
    {
        const QDir outbox(QDir(m_folder).filePath(QStringLiteral("outbox")));
        while (!m_stop) {
            for (const QString& name : outbox.entryList({QStringLiteral("*.xml")}, QDir::Files, QDir::Name)) {
                const QString taken = outbox.filePath(name + QStringLiteral(".taken"));
                if (std::rename(QFile::encodeName(outbox.filePath(name)).constData(),
                                QFile::encodeName(taken).constData())
                    != 0)
                    continue;  // taken back by the broker
                QFile file(taken);
                if (!file.open(QIODevice::ReadOnly))
                    continue;
                const SeenRequest request = parse(file.readAll());
                file.close();
                QFile::remove(taken);
                ScriptedReply reply;
                ReplyWriter writer;
                {
                    std::lock_guard lock(m_mutex);
                    m_seen << request;
                    writer = m_writer;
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
                const QString path =
                    QDir(m_folder).filePath(QStringLiteral("inbox/") + request.id + QStringLiteral(".xml"));
                if (writer)
                    writer(path, data);
                else
                    writeRenamed(path, data);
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
    ReplyWriter m_writer;
    QList<SeenRequest> m_seen;
    std::atomic<bool> m_stop{false};
    std::atomic<bool> m_hold{false};
    std::thread m_thread;
};

}  // namespace tavro::test
