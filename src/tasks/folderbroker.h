#pragma once
// The broker over a shared folder. The other end (the broker's own service) and the server
// exchange files there:
//   schemas/<name>.fields  the field names of a schema, one a line, in index order
//   outbox/<id>.xml        a request: <CorvixRequest id kind schema> with <Identity …/> and one
//                          <Field index name> per field
//   inbox/<id>.xml         its reply: <CorvixReply id result> with <Field name> elements
//   updates/*.xml          the other end's own requests: <CorvixUpdate kind> with fields; the
//                          server answers each in updates/<name>.result and moves it to
//                          updates/done/
// Every file is written under a temporary name and then renamed, by both ends, and only names
// ending in ".xml" are read, so neither end reads a file half written. A request waits for its
// reply up to the time limit (the event loop runs meanwhile, the update poll does not); a
// request the other end has not taken by then is withdrawn.

#include "platform/outcome.h"
#include "tasks/broker.h"

#include <QString>
#include <QTimer>

namespace tavro {

class FolderBroker final : public IBroker {
    Q_OBJECT
public:
    FolderBroker(const QString& folder, int timeoutSeconds);

    qint32 SendRequest(CxXml& xml, qint32 requestKind) override;
    const CxXml& CurrentXml() const override { return m_current; }
    CxXml CreateXmlFromSchema(const QString& schemaName) override;

    // Answers every update waiting in updates/, in name order; the number handled. Does nothing
    // while a request waits for its reply. The poll timer calls it.
    int pollUpdates();
    void startUpdatePolling(int intervalMilliseconds);

    const QString& folder() const { return m_folder; }

    // Makes the folder and its sub-folders and checks that they can be written.
    static Outcome<void> prepareFolder(const QString& folder);
    // A schema name may name a file: letters, digits, "_", "-" and ".", not "..", not empty.
    static bool isSafeSchemaName(const QString& name);

private:
    Outcome<void> handleUpdate(const QString& fileName);

    QString m_folder;
    int m_timeoutSeconds;
    CxXml m_current;
    QTimer m_updateTimer;
    bool m_waiting = false;
    bool m_polling = false;
};

}  // namespace tavro
