#pragma once
// The working state of one inbound folder scan, shared by its passes (inboundfolder.cpp), its
// sending step (inboundsending.h) and its failure handling (inboundfailure.h): the lists of the
// current pass, what the scan met, the lines logged for the package in hand, and the scan's log
// line.

#include "intake/mailjob.h"
#include "intake/package.h"
#include "mail/mailsession.h"
#include "platform/clock.h"
#include "store/statuslog.h"
#include "store/sublog.h"

#include <QList>
#include <QString>
#include <QStringList>

#include <memory>

namespace tavro::intake {

inline void logInbound(const QString& text, bool isError = false) { subLogStatus(text, StatusWindow::None, isError); }

// Collects the lines logged while one package is handled, for its problem mail.
class PackageLines {
public:
    PackageLines()
    {
        setStatusLineTap([this](const QString& line) {
            m_lines << platform::Clock::now().toString(QStringLiteral("HH:mm:ss")) + QLatin1Char('\t') + line;
        });
    }
    ~PackageLines() { setStatusLineTap({}); }
    PackageLines(const PackageLines&) = delete;
    PackageLines& operator=(const PackageLines&) = delete;
    const QStringList& lines() const { return m_lines; }

private:
    QStringList m_lines;
};

// One scan's working state: the lists of the current pass and what the scan met.
struct Scan {
    QString inbound;  // ends with '/'
    QList<SubLogRecord> receipts;  // the delayed-receipt list
    MailJobList mails;  // the queued-mail list
    bool loopbackSeen = false;
    bool sessionOpened = false;
    bool failed = false;
    MailSession* session = nullptr;
    std::unique_ptr<MailSession> ownSession;
    const PackageLines* lines = nullptr;  // the lines of the package in hand
};

// Removes the package's registering mark (Package::mark), once its registration returned or the
// package went to FAILED.
void removeRegisteringMark(const Package& package);

}  // namespace tavro::intake
