#pragma once
// The broker over a shared folder. The other end (the broker's own service) and the server
// exchange files there:
//   schemas/<name>.fields  the field names of a schema, one a line, in index order
//   outbox/<id>.xml        a request: <CorvixRequest id kind schema> with <Identity …/> and one
//                          <Field index name> per field
//   inbox/<id>.xml         its reply: <CorvixReply id result> with <Field name> elements; a reply
//                          read, or one whose request no longer waits, goes to inbox/done/
//   updates/*.xml          the other end's own requests: <CorvixUpdate kind> with fields; a poller
//                          first claims one (renames it to a name of its own, so of two servers
//                          on one folder only one applies it), answers it in
//                          updates/<name>.result and moves it to updates/done/
//   pending/<key>.request  a request written but not yet sent; sending is one rename into outbox/
// The server's own record of each open request is not kept in the shared folder, where another
// account of the installation's group could place or rename a file of the server's into its name,
// but in the account's own folder of records for the broker folder and the data set
// (dataSetMarksFolder, datalayer/datasetidentity.h: refused while it holds records made under
// another data set's id):
//   <key>.xml              the record: its key (the data set's id and the caller's), its id, a
//                          digest of its kind and schema and, once the reply came, the answer
//                          (written before the reply is moved). A request of the key made of
//                          another kind or schema later (the application's type or the schema map
//                          changed) is logged and sends nothing: the record stands until it ends
//                          or the operator removes it
//   <key>.<id>.replaced    a record an earlier version set aside (never read again; its late reply
//                          goes to inbox/done)
// A record found in pending/ (where an older program kept them) is never trusted: it is logged,
// and only keeps its reply from being put aside as a stray one. Another server on the folder can't
// see this server's records, so its sweep may put a reply this server waits for into inbox/done:
// the reply is looked for there too.
// Every file is written under a temporary name and then renamed, by both ends, and only names
// ending in ".xml" are read. A reply is taken only once it can be read whole: a regular file whose
// document ends with its root element closed. One cut short or still being written, or a link,
// FIFO or other file that is not a regular one at its name, is never taken (nor counted as invalid
// XML): it is read again at each look until it is whole or the limit passes, and the request stays
// open as one without a reply. Only the fields the request's schema lists, and APPNO, are taken
// from a reply; any other is logged and ignored. A request waits for its
// reply up to the time limit (the event loop runs meanwhile, the update poll does not). A request
// the other end has not taken by then is withdrawn; one it has taken stays open under its key, so
// a later attempt takes its late reply instead of sending another (sendKeptRequest in broker.h).

#include "platform/outcome.h"
#include "tasks/broker.h"

#include <QSet>
#include <QString>
#include <QTimer>

#include <optional>

namespace tavro {

struct BrokerKeptRecord;
struct BrokerReplyLook;

class FolderBroker final : public IBroker {
    Q_OBJECT
public:
    FolderBroker(const QString& folder, int timeoutSeconds);

    BrokerAnswer SendRequest(CxXml& xml, qint32 requestKind) override;
    BrokerAnswer sendKeptRequest(const QString& key, CxXml& xml, qint32 requestKind) override;
    Outcome<void> endKeptRequest(const QString& key, bool keepAnswer) override;
    [[nodiscard]] bool keptRequestDone(const QString& key) const override;
    int unansweredRequests() const override { return m_unanswered; }
    int answerWaitingUpdates() override { return pollUpdates(); }
    const CxXml& CurrentXml() const override { return m_current; }
    CxXml CreateXmlFromSchema(const QString& schemaName) override;

    // Answers every update waiting in updates/ that this poller claims, in name order, and takes
    // back a claim whose poller died: one of this computer at once (never while it runs), another
    // computer's once the claim has stood kStaleClaimSeconds; the number handled. Does
    // nothing while a request waits for its reply. The poll timer calls it.
    int pollUpdates();
    void startUpdatePolling(int intervalMilliseconds);

    const QString& folder() const { return m_folder; }
    int timeoutSeconds() const { return m_timeoutSeconds; }

    // Makes the folder and its sub-folders and checks that they can be written.
    static Outcome<void> prepareFolder(const QString& folder);
    // A schema name may name a file: letters, digits, "_", "-" and ".", not "..", not empty.
    [[nodiscard]] static bool isSafeSchemaName(const QString& name);

    // A request waits at most a day, whatever the setting.
    static constexpr int kMaxTimeoutSeconds = 24 * 60 * 60;
    // Another computer's claimed update not answered within this time is taken back by the next
    // poll.
    static constexpr int kStaleClaimSeconds = 15 * 60;
    // A kept answer stays this many days after its request ended.
    static constexpr int kDoneRequestDays = 30;

private:
    // The files of one kept request (the key as kept: the data set's id and the caller's key):
    // its record in the account's own folder, its request staged in pending/.
    struct KeptFiles {
        QString key;
        QString base;
        QString record;
        QString staged;
    };

    BrokerAnswer exchange(const QString& key, CxXml& xml, qint32 requestKind, bool kept);
    Outcome<KeptFiles> keptFiles(const QString& key) const;
    // The account's own folder of this broker folder's records for the data set, made when missing;
    // Refused while it holds records made under another data set's id (dataSetMarksFolder).
    Outcome<QString> recordsFolder() const;
    // Logs, once, a record found at `path` in the shared pending/ folder: it is never trusted.
    void saySharedRecord(const QString& path) const;
    // The ids of the requests still open: this server's, and those records in pending/ name
    // (another server's of an older program); "?" among them when a record can't be read.
    QSet<QString> openRequestIds();
    // The answer when the record settles the call (a kept answer, or nothing can be sent);
    // otherwise the record of the request to wait for, written and staged when it is new.
    std::optional<BrokerAnswer> openRecord(const QString& key, const KeptFiles& files, CxXml& xml, qint32 requestKind,
                                           BrokerKeptRecord& record);
    BrokerAnswer keptAnswer(const QString& key, const KeptFiles& files, CxXml& xml, const BrokerKeptRecord& record);
    // Waits up to the broker's limit for a whole reply at one of its places: the place, with what
    // was read there in `found`; TimedOut when none came whole (`found` then says what stands there,
    // if anything: a file cut short or still being written, a link, FIFO or other non-regular file,
    // each read again only once it changed).
    Outcome<QString> waitForReply(const QStringList& places, BrokerReplyLook& found);
    void withdraw(const KeptFiles& files);
    BrokerAnswer noReply(const QString& key, const KeptFiles& files, const BrokerKeptRecord& record,
                         const QString& request, bool kept, const BrokerReplyLook& look);
    BrokerAnswer takeReply(const QString& key, const KeptFiles& files, BrokerKeptRecord& record, const QString& reply,
                           const BrokerReplyLook& look, CxXml& xml, bool kept);
    void sweepInbox();
    Outcome<void> handleUpdate(const QString& claimedPath, const QString& fileName);

    QString m_folder;
    int m_timeoutSeconds;
    CxXml m_current;
    QTimer m_updateTimer;
    bool m_waiting = false;
    bool m_polling = false;
    int m_unanswered = 0;
    mutable QSet<QString> m_sharedRecordsSaid;
};

}  // namespace tavro
