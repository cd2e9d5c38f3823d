#pragma once
// The back-office broker (Corvix) as the server sees it: requests that carry a CxXml object to
// the Building Control or Planning back office and come back with a result code and the answer's
// fields, and the broker's own events. One broker object serves the whole run (GetCorvix in
// corvix.h); its events arrive on the main thread whenever the event loop runs.

#include "platform/outcome.h"
#include "tasks/cxxml.h"

#include <QObject>
#include <QString>

#include <memory>

namespace tavro {

// The broker's result codes (32-bit).
namespace corvix {
inline constexpr qint32 kDone = -1;
inline constexpr qint32 kNoListener = 0;
inline constexpr qint32 kFailed = 1;
inline constexpr qint32 kCancelled = 2;
inline constexpr qint32 kInvalidRequest = 3;
inline constexpr qint32 kResend = 4;
inline constexpr qint32 kNoResponse = 5;
inline constexpr qint32 kUnknownApplicationType = 6;
inline constexpr qint32 kInvalidXml = 7;
inline constexpr qint32 kUniqueIdNotFound = 8;
inline constexpr qint32 kPlanningXmlNotFound = 9;
inline constexpr qint32 kInvalidPlanningXml = 10;

// Request kinds: 1 a registration; 3 (an event of the broker) an application-number update.
inline constexpr qint32 kRegisterRequest = 1;
inline constexpr qint32 kUpdateRequest = 3;
}  // namespace corvix

// The broker's answer to a request: the result code the other end gave (corvix::k...), kept as
// the code because it is what the peer speaks and what the logs and result files show.
struct BrokerAnswer {
    qint32 code = corvix::kNoListener;
    // Nothing was sent because the server's own records of the request could not be read or
    // written, or are another data set's: the broker has logged why, and the caller adds no line
    // of its own about the other end (the code is kNoListener).
    bool heldBack = false;

    [[nodiscard]] bool done() const { return code == corvix::kDone; }
    friend bool operator==(const BrokerAnswer&, const BrokerAnswer&) = default;
};

// Who is calling: the seven values the broker shows its other end.
struct CallerIdentity {
    QString exeName;
    QString legalNotice;
    QString revision;
    QString productName;
    QString companyName;
    qint32 majorVersion = 0;
    qint32 minorVersion = 0;
};

class IBroker : public QObject {
    Q_OBJECT
public:
    ~IBroker() override = default;

    // Sends the object; on kDone the object carries the answer's fields (the back-office id in
    // APPNO). An object whose schema did not load is answered kInvalidRequest and nothing is sent.
    virtual BrokerAnswer SendRequest(CxXml& xml, qint32 requestKind) = 0;
    CallerIdentity& SetCallerIdentity() { return m_identity; }
    const CallerIdentity& shownIdentity() const { return m_identity; }
    // A request kept under the caller's key (the task or submission it registers) until the caller
    // ends it, so that nothing is registered twice: the first call sends it; while it is kept, a
    // later call sends nothing new but takes the reply of the one sent (waiting for it again) or,
    // once that came, the answer stored under the key (a kDone without APPNO too: the back office
    // may have registered it). An answer other than kDone ends the request at once, so the next
    // call sends a new one. A kept request of the key stands even when the request at hand is made
    // of another kind or schema (the change is logged; nothing new is sent until the operator
    // removes its record). A broker that keeps nothing just sends.
    // A key may end with what it is about after kKeyAboutMark (a task's submission: "BC-SYNC 12 /
    // S1"), so that a task number issued again for another submission names another request; a
    // record kept by an older server under the key before the mark is still read.
    static constexpr const char* kKeyAboutMark = " / ";
    virtual BrokerAnswer sendKeptRequest(const QString& key, CxXml& xml, qint32 requestKind)
    {
        (void)key;
        return SendRequest(xml, requestKind);
    }
    // The caller has written back what the kept answer carried. keepAnswer: later calls with the
    // key get that answer again and keptRequestDone says so (for a task whose row may outlive a
    // crash); otherwise the key is forgotten and a later call sends a new request.
    virtual Outcome<void> endKeptRequest(const QString& key, bool keepAnswer)
    {
        (void)key;
        (void)keepAnswer;
        return {};
    }
    [[nodiscard]] virtual bool keptRequestDone(const QString& key) const
    {
        (void)key;
        return false;
    }
    // Answers the other end's own requests that wait (the updates, through dataWrite); the number
    // answered. A broker that takes no requests answers none.
    virtual int answerWaitingUpdates() { return 0; }
    // How many requests have waited out the time limit without a reply since the broker was made.
    virtual int unansweredRequests() const { return 0; }
    // The object of the last request sent (or an empty one).
    virtual const CxXml& CurrentXml() const = 0;
    // A new object of the schema; a schema that can't be loaded gives an object that says so.
    virtual CxXml CreateXmlFromSchema(const QString& schemaName) = 0;

Q_SIGNALS:
    // The broker asks the server for something (kind 3: an application-number update); the
    // handler sets *result.
    void dataWrite(CxXml* xml, qint32 requestKind, BrokerAnswer* result);
    // The broker's own failures; the server takes no action on them.
    void error(const QString& date, const QString& time, const QString& value, const QString& description,
               const QString& procedure);

private:
    CallerIdentity m_identity;
};

// Overwrites the identity the registrations present: product and executable "TavroServer",
// company "Halvern Ltd", major version 6.
void subSetRegistrationIdentity(IBroker& broker);

}  // namespace tavro
