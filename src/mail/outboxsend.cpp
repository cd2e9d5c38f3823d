#include "datalayer/xntavro.h"
#include "mail/mailsession.h"
#include "mail/serverhold.h"
#include "platform/clock.h"
#include "platform/logger.h"
#include "platform/mimebuild.h"
#include "platform/mimemessage.h"
#include "store/errorlog.h"
#include "store/statuslog.h"

#include <QDateTime>
#include <QFile>
#include <QFileInfo>
#include <QHash>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <sys/stat.h>
#include <thread>

// The Outbox send: a new mail built into the Outbox and transmitted (MailMessage::Send), a queued
// one claimed and transmitted (MailSession::transmitQueued, DeliverNow), and every end a
// transmission comes to (sent, unconfirmed, put off, refused, unreadable, withdrawn, left queued),
// with the run's counts of them. The hold of slow servers is serverhold.cpp's.

namespace tavro {

using platform::Maildir;

namespace {

// Seconds the receive step's start command may run.
constexpr int kReceiveCommandSeconds = 120;

}  // namespace

SendOutcome MailMessage::Send(bool /*saveCopy: always kept*/, bool /*showDialog: never shown*/)
{
    if (!m_session)
        return MailSession::notStoredOrNew();
    MailSession& s = *m_session;
    if (!s.loggedOn())
        return MailSession::notLoggedOn();

    // A profile that gives no sender is the settings' fault, named with its key: no mail is made,
    // so what was to go stays due until the From is mended.
    if (platform::wireAddress(s.profile().fromAddress).isEmpty())
        return Failure::of(Fault::Mail,
                           QStringLiteral("The mail profile %1 gives no sender address: its setting %2From holds %3")
                               .arg(s.profile().name, mailProfilesKey() + s.profile().name + QLatin1Char('/'),
                                    platform::typedWord(s.profile().fromAddress)));
    platform::MimeDraft draft;
    draft.from = {s.profile().fromName, s.profile().fromAddress};
    for (const MailRecipientEntry& r : std::as_const(m_recipients)) {
        if (r.Type == 2)
            draft.cc << platform::MailRecipient{r.Name, r.Address};
        else
            draft.to << platform::MailRecipient{r.Name, r.Address};
    }
    draft.subject = Subject;
    draft.text = Text;
    draft.key = key;
    draft.reference = reference;
    QList<MailAttachmentEntry> ordered = m_attachments;
    std::stable_sort(ordered.begin(), ordered.end(), [](const MailAttachmentEntry& a, const MailAttachmentEntry& b) {
        return a.Position < b.Position;
    });
    for (const MailAttachmentEntry& a : std::as_const(ordered)) {
        platform::MimeAttachmentSource src;
        src.name = !a.Name.isEmpty() ? a.Name : (!a.longName.isEmpty() ? a.longName : a.shortName);
        src.path = a.Source;
        src.data = a.data;
        src.charset = a.charset;
        draft.attachments << src;
    }

    // Built into the Outbox as it is generated: an attachment is read from its file as it goes in.
    const Outcome<QString> id = s.store()->addMessageFrom(
        kOutboxName, [&draft](const platform::MimeDataSink& sink) { return platform::writeMimeMessage(draft, sink); });
    if (!id)
        return id.failure();
    m_queued = true;
    m_folder = kOutboxName;
    m_id = *id;
    const SendOutcome sent = s.heldBackMarked(s.transmit(*id, onNotSent, MailSession::Transmission::First));
    // A mail the server put off for some recipients stays queued as a copy of its own.
    if (platform::fateOf(sent) != SendFate::Queued || s.store()->messagePath(kOutboxName, *id).isEmpty()) {
        m_folder.clear();
        m_id.clear();
    }
    return sent;
}

qsizetype MailSession::outboxCount() const
{
    if (!m_store || heldBackThisRun())
        return 0;
    const QStringList ids = m_store->messageIds(kOutboxName);
    return std::count_if(ids.cbegin(), ids.cend(), [this](const QString& id) { return !waitsAfterPutOff(id); });
}

qsizetype MailSession::outboxToTry() const
{
    if (!m_store || heldBackThisRun())
        return 0;
    const QStringList ids = m_store->messageIds(kOutboxName);
    return std::count_if(ids.cbegin(), ids.cend(),
                         [this](const QString& id) { return !waitsAfterPutOff(id) && !failedEarlierThisRun(id); });
}

QStringList MailSession::leftByWait(const WatchedDelivery& watch) const
{
    if (!m_store)
        return {};
    const bool mayTry = !heldBackThisRun();
    QStringList left;
    for (const QString& id : m_store->messageIds(kOutboxName)) {
        if (watch.held.contains(id) || (mayTry && !waitsAfterPutOff(id) && !failedEarlierThisRun(id)))
            left << id;
    }
    return left;
}

namespace {

// What this process's sends learnt: how many mails were left unconfirmed, how many addresses or
// mails were refused, and when each mail of a store (its root and id) was last put off for now.
// The servers it holds back are the hold's (serverhold.h).
struct MailRunState {
    int unconfirmed = 0;
    int refusals = 0;
    QHash<QString, QDateTime> putOff;
    QHash<QString, QDateTime> failed;  // tried and left queued (MailSession::failedThisRun), as putOff
    quint64 number = 0;  // which run of the process this is (resetMailRunState counts one more)
};

MailRunState& mailRunState()
{
    static MailRunState state;
    return state;
}

// The Subject the header lines hold (all of them that were read: a long line before it does not
// hide it), unfolded and not decoded, at most 200 characters; empty when they hold none.
QString headSubject(const QByteArray& lines)
{
    const QList<QByteArray> subjects = platform::headerFieldValues(lines, "Subject");
    return subjects.isEmpty() ? QString() : QString::fromUtf8(subjects.first()).simplified().left(200);
}

// How many times the sendmail program was stopped after it had read the whole mail.
int programTries(const QByteArray& lines)
{
    const QList<QByteArray> tries = platform::headerFieldValues(lines, platform::kMailProgramTriesHeader);
    return tries.isEmpty() ? 0 : std::max(0, tries.first().toInt());
}

// Why a mail of `bytes` is not sent, when it is larger than a mail may be.
std::optional<Failure> overMailSize(qint64 bytes)
{
    const qint64 most = platform::mailReadLimits().mailBytes;
    if (bytes <= most)
        return std::nullopt;
    return Failure::of(Fault::OverLimit, QStringLiteral("the mail is %1 bytes, more than the %2 MB a mail may be "
                                                        "(Limits/%3)")
                                             .arg(bytes)
                                             .arg(most >> 20)
                                             .arg(QLatin1String(platform::kMailSizeLimit)));
}

// The size of a message file (not followed through a link); -1 when it can't be read.
qint64 claimedBytes(const QString& claimed)
{
    struct stat st {};
    if (::lstat(QFile::encodeName(claimed).constData(), &st) != 0 || !S_ISREG(st.st_mode))
        return -1;
    return qint64(st.st_size);
}

// Who a queued mail is for, for the log: its To and Cc addresses; for a copy kept for recipients
// the server put off, those alone (the others had the mail).
// A header no reader could read is named by what the server knows of its own mail without one:
// its Subject line as it stands and the reference the server wrote in it, and that its recipients
// could not be read.
QString recipientsOf(const QueuedHead& head)
{
    QStringList addresses = platform::putOffAddresses(head.lines);
    if (addresses.isEmpty()) {
        for (const auto& r : head.read.to + head.read.cc)
            addresses << r.address;
    }
    const QString subject = head.read.subject.isEmpty() ? headSubject(head.lines) : head.read.subject;
    if (!addresses.isEmpty())
        return QStringLiteral("\"%1\" to %2").arg(subject, addresses.join(QStringLiteral(", ")));
    const QList<QByteArray> reference = platform::headerFieldValues(head.lines, platform::kMailReferenceHeader);
    return QStringLiteral("\"%1\"%2 (its recipients could not be read from its header)")
        .arg(subject, reference.isEmpty() ? QString()
                                          : QStringLiteral(" for ") + QString::fromUtf8(reference.first()).trimmed());
}

// The name the log gives a queued mail not being sent (recipientsOf), its header read by a reader
// apart: one whose header can't be read is named by its Subject line as it stands.
QString queuedName(const QString& path)
{
    const QByteArray lines = platform::readMimeHead(path);
    return recipientsOf({lines, platform::readHeaderInReader(lines).valueOr(platform::MimeMessage())});
}

// The wait for the answer to the end of a mail that tests set (0: kFinalReplySecs).
int& finalReplyWaitSet()
{
    static int seconds = 0;
    return seconds;
}

// One header line's worth of text: control characters become blanks, and it stays well inside
// a line's limit.
QString headerLineText(const QString& text)
{
    QString out = text.left(900);
    for (QChar& c : out)
        if (c.unicode() < 0x20 || c.unicode() == 0x7f)
            c = QLatin1Char(' ');
    return out;
}

}  // namespace

void setFinalReplyWait(int seconds) { finalReplyWaitSet() = std::max(0, seconds); }

int fnUnconfirmedMails() { return mailRunState().unconfirmed; }

int fnMailRefusals() { return mailRunState().refusals; }

void fnNoteMailRefusal() { ++mailRunState().refusals; }

void resetMailRunState()
{
    mailRunState() = MailRunState{{}, {}, {}, {}, mailRunState().number + 1};
    resetServerHolds();
}

void forgetFailedMails() { mailRunState().failed.clear(); }

platform::MailTransportSettings MailSession::transportSettings() const
{
    platform::MailTransportSettings settings;
    settings.url = m_profile->transport;
    settings.login = m_profile->login;
    settings.password = m_password;
    settings.timeoutSeconds = m_profile->timeoutSeconds;
    settings.finalReplySeconds = finalReplyWaitSet() > 0 ? finalReplyWaitSet() : kFinalReplySecs;
    settings.caBundle = m_profile->caBundle;
    settings.allowPlainLogin = m_profile->allowPlainLogin;
    settings.requireTls = m_profile->requireTls;
    settings.heloName = m_profile->heloName;
    settings.sendmailProgram = m_profile->sendmailProgram;
    return settings;
}

QString MailSession::putOffKey(const QString& id) const { return m_store->root() + QLatin1Char('/') + id; }

bool MailSession::waitsAfterPutOff(const QString& id) const
{
    const auto at = mailRunState().putOff.constFind(putOffKey(id));
    return at != mailRunState().putOff.cend() && platform::Clock::now() < at->addSecs(kPutOffRetrySecs);
}

namespace {

// The send on a thread of its own while the calling thread watches: it asks keepWaiting every few
// milliseconds and, once that answers false, stops the send, which ends at its next wait (within
// milliseconds; a name look-up under way finishes first). This thread leaves only once the send
// has ended, so what the send was handed stays valid and the outcome is dealt with here.
Outcome<platform::MailHandedOver> transmitApart(platform::MailTransportSettings settings, const QString& path,
                                                qint64 bytes, const platform::MailEnvelope& envelope,
                                                const std::function<Outcome<void>()>& handing,
                                                const std::function<void()>& handedOver, WatchedDelivery& watch)
{
    const auto stop = std::make_shared<std::atomic<bool>>(false);
    settings.stop = stop;
    std::atomic<bool> handed{false};
    const std::function<Outcome<void>()> marking = [&]() -> Outcome<void> {
        Outcome<void> marked = handing ? handing() : Outcome<void>();
        handed = marked.ok();
        return marked;
    };
    std::optional<Outcome<platform::MailHandedOver>> sent;
    std::atomic<bool> done{false};
    std::thread sender([&] {
        try {
            sent.emplace(platform::transmitMimeFile(settings, path, bytes, envelope, marking, handedOver));
        } catch (...) {
            // Once marked as handed the server may have it: never a second send.
            sent.emplace(
                Failure::of(handed ? Fault::Unanswered : Fault::Mail, QStringLiteral("The sending broke off")));
        }
        done = true;
    });
    // Whatever ends the watch (a stop, or a throw from the window's events), the send ends first.
    struct EndsFirst {
        std::thread& sender;
        std::atomic<bool>& stop;
        ~EndsFirst()
        {
            stop = true;
            sender.join();
        }
    } endsFirst{sender, *stop};
    while (!done) {
        if (!watch.stopped && !watch.keepWaiting()) {
            watch.stopped = true;
            stop->store(true);
        }
        if (!done)
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return std::move(*sent);
}

}  // namespace

Outcome<platform::MailHandedOver> MailSession::transmitClaimed(const QString& claimed, qint64 bytes,
                                                               const platform::MailEnvelope& envelope,
                                                               const std::function<Outcome<void>()>& handing,
                                                               const std::function<void()>& handedOver)
{
    platform::MailTransportSettings settings = transportSettings();
    const auto quitUnanswered = std::make_shared<std::atomic<bool>>(false);
    settings.quitUnanswered = quitUnanswered;
    settings.quitUnawaited = quitLeftUnanswered();
    const auto asksLater = std::make_shared<std::atomic<bool>>(false);
    settings.programAsksLater = asksLater;
    const auto outlasted = std::make_shared<std::atomic<bool>>(false);
    settings.programOutlasted = outlasted;
    Outcome<platform::MailHandedOver> sent =
        m_watch ? transmitApart(settings, claimed, bytes, envelope, handing, handedOver, *m_watch)
                : platform::transmitMimeFile(settings, claimed, bytes, envelope, handing, handedOver);
    if (*quitUnanswered)
        noteQuitUnanswered(std::clamp(settings.timeoutSeconds, 1, platform::kQuitAnswerSeconds));
    if (*asksLater)
        holdBack(QStringLiteral("asked to be tried later earlier in this run (%1)").arg(sent.error()));
    m_programOutlasted = *outlasted;
    return sent;
}

Outcome<platform::MailEnvelope> MailSession::envelopeFrom(const Outcome<platform::MimeMessage>& read,
                                                          const QByteArray& lines) const
{
    if (!read)
        return read.failure();
    Outcome<platform::MailEnvelope> envelope = platform::mailEnvelope(*read, lines);
    // The profile's From goes as the sender, whatever the queued mail says: a relay that checks
    // senders against its logins expects it, and a mail planted in the Outbox can't choose it.
    if (const QString sender = platform::wireAddress(m_profile->fromAddress); envelope && !sender.isEmpty())
        envelope->sender = sender;
    return envelope;
}

SendOutcome MailSession::programMayHaveIt(const QString& claimed, const QString& id, const QueuedHead& head,
                                          const Failure& error)
{
    // One that did not end in time is held back as a server that did not answer; one ended by a
    // signal is not: it read the mail and ended, and the next mail may go.
    if (m_programOutlasted)
        holdBackAfterTimeOut(error);
    const int tries = programTries(head.lines) + 1;
    const QByteArray counted =
        QByteArray(platform::kMailProgramTriesHeader) + ": " + QByteArray::number(tries) + "\r\n";
    const Outcome<void> noted = m_store->rewriteClaimed(claimed, counted, {platform::kMailProgramTriesHeader});
    if (tries >= kProgramTriesLimit || !noted) {
        // Tried again it could go once more each time: the operator checks instead. A try that
        // can't be counted is settled so too, at once: left queued with its old count it could
        // go again at every check, without a bound.
        toSentItems(claimed, id);
        const bool stopped = m_programOutlasted || (m_watch && m_watch->stopped);
        noticeUnconfirmed(
            noted ? QStringLiteral("The sendmail program was %1 %2 times after it had read the whole mail %3, and "
                                   "may have passed it on each time: it is taken as sent and is not tried again. Check "
                                   "in the program's own log or queue that it arrived; if it did not, send it again "
                                   "from Sent Items of %4 (the last time: %5)")
                        .arg(stopped ? QStringLiteral("stopped") : QStringLiteral("stopped or ended by a signal"))
                        .arg(tries)
                        .arg(recipientsOf(head), m_profile->name, error.text)
                  : QStringLiteral("The sendmail program may have passed on the mail %1 (%2), and this try can't be "
                                   "counted in the mail (%3): rather than go again uncounted, it is taken as sent and "
                                   "is not tried again. Check in the program's own log or queue that it arrived; if it "
                                   "did not, send it again from Sent Items of %4")
                        .arg(recipientsOf(head), error.text, noted.error(), m_profile->name),
            head);
        return SendFate::Unconfirmed;
    }
    // A program that outlasted the profile's Timeout is told how to end by itself first.
    const QString advice =
        m_programOutlasted
            ? QStringLiteral("; give the program a timeout of its own of at most a third of the profile's Timeout "
                             "(%1 seconds), so that it ends by itself and says why")
                  .arg(m_profile->timeoutSeconds)
            : QString();
    // Its caller can't tell whether it went: it is never withdrawn, so no one sends it a second way.
    return notTransmitted(id, claimed, head,
                          Failure::of(Fault::Deferred, QStringLiteral("%1; it is tried again at a later check, after "
                                                                      "the mails not yet tried (try %2 of %3)%4")
                                                           .arg(error.text)
                                                           .arg(tries)
                                                           .arg(kProgramTriesLimit)
                                                           .arg(advice)),
                          OnNotSent::StayQueued);
}

SendOutcome MailSession::transmitQueued(const QString& id, OnNotSent onNotSent)
{
    return heldBackMarked(transmit(id, onNotSent, Transmission::Later));
}

SendOutcome MailSession::heldBackMarked(const SendOutcome& sent) const
{
    return sent.markedHeldBack(!sent && sent.kind() == Fault::Deferred && serverHeldBack());
}

SendOutcome MailSession::transmit(const QString& id, OnNotSent onNotSent, Transmission transmission)
{
    if (transmission == Transmission::Later && waitsAfterPutOff(id))
        return Failure::of(Fault::Deferred, QStringLiteral("The mail server put off the mail %1 for now: it is "
                                                           "tried again at a later check")
                                                .arg(platform::typedWord(id)));
    // No more goes than it held when it was claimed (a mail is whole once it stands in the folder):
    // what is written to it since never goes.
    qint64 bytes = claimedBytes(m_store->messagePath(kOutboxName, id));
    const Outcome<QString> claim =
        m_store->claim(kOutboxName, id, std::max<qint64>(kMailClaimLimitSecs, 20LL * m_profile->timeoutSeconds));
    if (!claim)
        return claim.failure();  // Busy: another sender holds it, so it stays queued
    QString claimed = *claim;
    if (bytes < 0)
        bytes = claimedBytes(claimed);
    // Its header alone, read by a reader apart for the envelope and the lines that name it: the
    // message goes from its file piece by piece, and no byte of it is parsed in this process.
    const QByteArray lines = platform::readMimeHead(claimed);
    if (const std::optional<Failure> over = overMailSize(bytes); over && !Maildir::beingHanded(claimed))
        return unreadable(claimed, id, {lines, {}}, *over);
    const Outcome<platform::MimeMessage> read = platform::readHeaderInReader(lines);
    const QueuedHead head{lines, read.valueOr(platform::MimeMessage())};
    if (Maildir::beingHanded(claimed))
        return handedEarlier(claimed, id, head);
    if (!read && platform::mailItselfAtFault(read.failure()))
        return unreadable(claimed, id, head, read.failure());
    // A copy kept for recipients put off earlier is the rest of a mail that went: its caller can't
    // send it to them alone, so it is never withdrawn.
    if (!platform::headerFieldValues(head.lines, platform::kMailPutOffHeader).isEmpty())
        onNotSent = OnNotSent::StayQueued;
    if (const std::optional<Failure> held = heldBackThisRun())
        return notTransmitted(id, claimed, head, *held, onNotSent);
    // Just before the server is told the mail is complete, the claim says so; a run killed after
    // that point never sends the mail again (handedEarlier). The mark is made durable while the
    // server answers.
    const auto handing = [&]() -> Outcome<void> {
        const Outcome<QString> marked = m_store->markHanding(claimed);
        if (!marked)
            return marked.failure();
        claimed = *marked;
        return {};
    };
    // Logged once the send is over: the send may run on a thread of its own.
    std::optional<QString> notDurable;
    const auto handedOver = [&] {
        if (auto synced = m_store->syncHanding(claimed); !synced)
            notDurable = synced.error();
    };
    // A header that can't be read now (a fault of the machine) or names no envelope is the send's failure.
    const Outcome<platform::MailEnvelope> envelope = envelopeFrom(read, lines);
    const Outcome<platform::MailHandedOver> sent =
        envelope ? transmitClaimed(claimed, bytes, *envelope, handing, handedOver) : envelope.failure();
    if (notDurable)
        subLogStatus(*notDurable, StatusWindow::None, true);
    // Tried: whatever it comes to, it is not tried again this run. A send the wait stopped before
    // the mail was handed over whole was no try.
    if (!sent && sent.kind() != Fault::Busy && (!m_watch || !m_watch->stopped || sent.kind() == Fault::Unanswered))
        failedThisRun(id);
    if (sent)
        return delivered(claimed, id, head, *sent, transmission);
    if (sent.kind() == Fault::Unanswered && sendsThroughSendmail(*m_profile))
        return programMayHaveIt(claimed, id, head, sent.failure());
    if (sent.kind() == Fault::Unanswered)
        return unanswered(claimed, id, head, sent.failure());
    if (sent.kind() == Fault::Undeliverable)
        return refused(claimed, id, head, sent.failure(), onNotSent);
    if (sent.kind() == Fault::Deferred)
        return putOffWhole(claimed, id, head, sent.failure(), onNotSent);
    if (sent.kind() == Fault::WrongPassword)
        holdBackLogin();
    // A server that did not answer within its limit would cost each further mail that limit again:
    // it is left alone for kSlowServerHoldSecs, so a process that goes on (the window)
    // tries it again at a later check. The mail's own line says why.
    if (sent.kind() == Fault::TimedOut && (!m_watch || !m_watch->stopped))
        holdBackAfterTimeOut(sent.failure());
    return notTransmitted(id, claimed, head, sent.failure(), onNotSent);
}

Outcome<void> MailSession::keepClaimed(const QString& claimed, const QString& id, const QString& folder,
                                       const QStringList& refusals)
{
    if (refusals.isEmpty())
        return m_store->moveClaimed(claimed, id, folder);
    QByteArray noted;
    for (const QString& refusal : refusals)
        noted += QByteArray(platform::kMailRefusedHeader) + ": " + headerLineText(refusal).toUtf8() + "\r\n";
    const Outcome<QString> kept = m_store->copyFile(claimed, folder, noted);
    if (!kept)
        return kept.failure();
    return m_store->removeFile(claimed);
}

void MailSession::toSentItems(const QString& claimed, const QString& id, const QStringList& refusals)
{
    // It goes to Sent Items, the first step after the server took it. A failure here is logged
    // and never turns the sent mail into a failure (sending it again would send it twice); a
    // plain copy kept and the claim removed instead, so it can't go again.
    if (auto moved = keepClaimed(claimed, id, kSentItemsName, refusals); !moved) {
        subLogStatus(QStringLiteral("A sent mail could not be moved to Sent Items: %1").arg(moved.error()),
                     StatusWindow::None, true);
        if (!QFileInfo::exists(claimed))
            return;  // its copy is there; only the claim's removal said otherwise
        const Outcome<QString> copied = m_store->copyFile(claimed, kSentItemsName);
        const Outcome<void> kept = copied ? m_store->removeFile(claimed) : Outcome<void>(copied.failure());
        if (!kept)
            subLogStatus(QStringLiteral("A sent mail could not be taken out of the Outbox: %1").arg(kept.error()),
                         StatusWindow::None, true);
    }
}

namespace {

// When the mail was first queued: the time its kMailPutOffSinceHeader line keeps (written when it
// was first put off); else, for a mail never put off or one an older program put off, its file's
// delivery time (which its claims and copies keep).
QDateTime queuedSince(const QByteArray& head, const QString& claimed)
{
    const QList<QByteArray> noted = platform::headerFieldValues(head, platform::kMailPutOffSinceHeader);
    if (!noted.isEmpty()) {
        const QDateTime since = QDateTime::fromString(QString::fromLatin1(noted.first()), Qt::ISODateWithMs);
        if (since.isValid())
            return since;
    }
    return QFileInfo(claimed).lastModified();
}

QByteArray putOffSinceLine(const QDateTime& since)
{
    return QByteArray(platform::kMailPutOffSinceHeader) + ": " + since.toUTC().toString(Qt::ISODate).toLatin1()
           + "\r\n";
}

// True when the mail was first queued longer ago than recipients may put it off.
[[nodiscard]] bool putOffTooLong(const QByteArray& head, const QString& claimed)
{
    return queuedSince(head, claimed).addDays(kPutOffLimitDays) <= platform::Clock::now();
}

}  // namespace

QString MailSession::noteRefusedAddress(const QueuedHead& head, const platform::RefusedRecipient& r, bool putOff)
{
    // The others have it: this address alone is the operator's to mend, and the run says so.
    ++mailRunState().refusals;
    const QString how = putOff ? QStringLiteral("put off the address %1 for the mail %2 for more than %4 days (%3), so "
                                                "it is taken as refused")
                                     .arg(r.address, recipientsOf(head), r.answer)
                                     .arg(kPutOffLimitDays)
                               : QStringLiteral("refused the address %1 for the mail %2 (%3)")
                                     .arg(r.address, recipientsOf(head), r.answer);
    subLogStatus(QStringLiteral("The mail server %1: the mail went to the other recipients, and its copy in Sent Items "
                                "of %2 names the refusal")
                     .arg(how, m_profile->name),
                 StatusWindow::None, true, true);
    return QStringLiteral("%1 refused: %2").arg(r.address, r.answer);
}

QStringList MailSession::keepForPutOff(const QString& claimed, const QueuedHead& head,
                                       const QList<platform::RefusedRecipient>& putOff, QStringList& refusals)
{
    if (putOff.isEmpty())
        return {};
    const bool tooLong = putOffTooLong(head.lines, claimed);
    Outcome<QString> kept = Failure::of(Fault::Mail, QString());
    if (!tooLong) {
        // Written before the mail leaves its claim: a run ended in between sends the copy to them
        // alone and takes the mail itself as sent (it was being handed over). The copy keeps when
        // the mail was first queued.
        QByteArray lines = putOffSinceLine(queuedSince(head.lines, claimed));
        for (const platform::RefusedRecipient& r : putOff)
            lines += QByteArray(platform::kMailPutOffHeader) + ": <" + headerLineText(r.address).toUtf8() + "> "
                     + headerLineText(r.answer).toUtf8() + "\r\n";
        kept = m_store->copyFile(
            claimed, kOutboxName, lines,
            {platform::kMailPutOffHeader, platform::kMailPutOffSinceHeader, platform::kMailRefusedHeader});
        if (kept)
            mailRunState().putOff.insert(putOffKey(*kept), platform::Clock::now());
        else
            subLogStatus(QStringLiteral("The mail %1 could not be kept in the Outbox of %2 for the recipients the mail "
                                        "server put off: %3")
                             .arg(recipientsOf(head), m_profile->name, kept.error()),
                         StatusWindow::None, true);
    }
    QStringList waiting;
    for (const platform::RefusedRecipient& r : putOff) {
        if (!kept) {
            refusals << noteRefusedAddress(head, r, tooLong);
            continue;
        }
        waiting << r.address;
        subLogStatus(QStringLiteral("The mail server put off the address %1 for the mail %2 for now (%3): the mail "
                                    "went to the other recipients and waits in the Outbox of %4 for it, to go at a "
                                    "later check (after %5 days, it is taken as refused)")
                         .arg(r.address, recipientsOf(head), r.answer, m_profile->name)
                         .arg(kPutOffLimitDays));
    }
    return waiting;
}

namespace {

// The bare addresses of the mail's main recipients (its To).
QStringList mainRecipientsOf(const QueuedHead& head)
{
    QStringList addresses;
    for (const QString& to : head.read.envelope.to)
        addresses << platform::wireAddress(to);
    return addresses;
}

[[nodiscard]] bool anyOf(const QStringList& addresses, const QStringList& among)
{
    return std::any_of(addresses.cbegin(), addresses.cend(),
                       [&](const QString& a) { return among.contains(a, Qt::CaseInsensitive); });
}

}  // namespace

SendOutcome MailSession::mainRecipientsOutcome(const QueuedHead& head, const QStringList& main,
                                               const platform::MailHandedOver& handed, const QStringList& waiting) const
{
    if (anyOf(main, handed.accepted))
        return SendFate::Sent;
    QStringList refusedMain;
    QStringList waitingMain;
    for (const QString& address : main) {
        for (const platform::RefusedRecipient& r : handed.refused + handed.putOff) {
            // An address not asked for now took an earlier copy of the mail.
            if (r.address.compare(address, Qt::CaseInsensitive) == 0)
                (waiting.contains(address, Qt::CaseInsensitive) ? waitingMain : refusedMain)
                    << QStringLiteral("%1 (%2)").arg(address, r.answer);
        }
    }
    if (!waitingMain.isEmpty())
        return Failure::of(Fault::Deferred,
                           QStringLiteral("The mail server put off %1 for now: the mail %2 went only to its other "
                                          "recipients and waits in the Outbox of %3 for the rest")
                               .arg(waitingMain.join(QStringLiteral(", ")), recipientsOf(head), m_profile->name));
    if (!refusedMain.isEmpty())
        return Failure::of(Fault::Undeliverable,
                           QStringLiteral("The mail server refused %1: the mail %2 went only to its other recipients")
                               .arg(refusedMain.join(QStringLiteral(", ")), recipientsOf(head)));
    return SendFate::Sent;
}

void MailSession::noteSentLater(const QString& claimed, const QueuedHead& head, const QStringList& accepted,
                                bool mainTookIt)
{
    const QString text =
        QStringLiteral("The mail \"%1\" queued in the Outbox of %2 since %3 went to %4 now")
            .arg(head.read.subject, m_profile->name,
                 queuedSince(head.lines, claimed).toLocalTime().toString(QStringLiteral("dd/MM/yyyy hh:mm")),
                 accepted.join(QStringLiteral(", ")));
    subLogStatus(text);
    // Its "not sent" row named what it is for: the row of the delivery to its main recipient does too.
    const QList<QByteArray> reference = platform::headerFieldValues(head.lines, platform::kMailReferenceHeader);
    if (mainTookIt && !reference.isEmpty())
        subLogError(QStringLiteral("Mail sent later"), text, platform::Clock::now(),
                    QString::fromUtf8(reference.first()), QStringLiteral("Sent later"));
}

SendOutcome MailSession::delivered(const QString& claimed, const QString& id, const QueuedHead& head,
                                   const platform::MailHandedOver& handed, Transmission transmission)
{
    QStringList refusals;
    for (const platform::RefusedRecipient& r : handed.refused)
        refusals << noteRefusedAddress(head, r, false);
    const QStringList waiting = keepForPutOff(claimed, head, handed.putOff, refusals);
    const QStringList main = mainRecipientsOf(head);
    const SendOutcome outcome = mainRecipientsOutcome(head, main, handed, waiting);
    if (transmission == Transmission::Later)
        noteSentLater(claimed, head, handed.accepted, anyOf(main, handed.accepted));
    toSentItems(claimed, id, refusals);
    return outcome;
}

SendOutcome MailSession::putOffWhole(const QString& claimed, const QString& id, const QueuedHead& head,
                                     const Failure& error, OnNotSent onNotSent)
{
    if (putOffTooLong(head.lines, claimed))
        return refused(claimed, id, head, Failure::of(Fault::Undeliverable, error.text), onNotSent,
                       RefusedBy::PutOffLimit);
    mailRunState().putOff.insert(putOffKey(id), platform::Clock::now());
    if (onNotSent == OnNotSent::Withdraw)
        return notTransmitted(id, claimed, head, error, onNotSent);
    // It stays: from now on its own header keeps when it was first queued, not its file's time.
    if (platform::headerFieldValues(head.lines, platform::kMailPutOffSinceHeader).isEmpty()) {
        if (auto noted = m_store->rewriteClaimed(claimed, putOffSinceLine(queuedSince(head.lines, claimed)), {});
            !noted)
            subLogStatus(QStringLiteral("When the mail %1 was first queued can't be noted in it (its file's time is "
                                        "read instead): %2")
                             .arg(recipientsOf(head), noted.error()),
                         StatusWindow::None, true);
    }
    return notTransmitted(id, claimed, head,
                          Failure::of(error.kind, QStringLiteral("%1 (it waits for a later check; after %2 days it is "
                                                                 "taken as refused)")
                                                      .arg(error.text)
                                                      .arg(kPutOffLimitDays)),
                          onNotSent);
}

void MailSession::noticeUnconfirmed(const QString& notice, const QueuedHead& head)
{
    ++mailRunState().unconfirmed;
    subLogStatus(notice, StatusWindow::None, true, true);
    // The day's log is the group's to write: the notice stays where no member can erase it, as a
    // row of what the mail is for (a receipt's submission) when it names it.
    const QList<QByteArray> reference = platform::headerFieldValues(head.lines, platform::kMailReferenceHeader);
    subLogError(QStringLiteral("Unconfirmed mail"), notice, platform::Clock::now(),
                reference.isEmpty() ? QString() : QString::fromUtf8(reference.first()),
                QStringLiteral("Check that it arrived"));
}

SendOutcome MailSession::unreadable(const QString& claimed, const QString& id, const QueuedHead& head,
                                    const Failure& error)
{
    const QString subject = headSubject(head.lines);
    const QString named =
        subject.isEmpty()
            ? QStringLiteral("The mail %1 in the Outbox of %2 (no Subject could be read in its header lines) can't be "
                             "read: %3")
                  .arg(platform::typedWord(id), m_profile->name, error.text)
            : QStringLiteral("The mail \"%1\" (%2) in the Outbox of %3 can't be read: %4")
                  .arg(subject, platform::typedWord(id), m_profile->name, error.text);
    // Never sent and never deleted: it waits, with the others the server would not send, for the operator.
    if (auto kept = m_store->moveClaimed(claimed, id, kUndeliverableName); !kept) {
        subLogStatus(named + QStringLiteral("; it stays claimed in the Outbox, as it can't be set aside: ")
                         + kept.error(),
                     StatusWindow::None, true, true);
        return Failure::of(Fault::Mail, named);
    }
    subLogStatus(named
                     + QStringLiteral("; it is set aside in the folder %1 of %2 and not sent")
                           .arg(platform::typedWord(kUndeliverableName), m_profile->name),
                 StatusWindow::None, true, true);
    return Failure::of(Fault::Mail, named);
}

SendOutcome MailSession::handedEarlier(const QString& claimed, const QString& id, const QueuedHead& head)
{
    // The server may have it, or not: sending it again could send it twice, so it is taken as sent
    // and the operator is told to check.
    toSentItems(claimed, id);
    noticeUnconfirmed(QStringLiteral("The mail %1 was being handed to the mail server when an earlier run ended: it "
                                     "is taken as sent and is not sent again. Check that it arrived; if it did not, "
                                     "send it again from Sent Items of %2")
                          .arg(recipientsOf(head), m_profile->name),
                      head);
    return SendFate::Unconfirmed;
}

SendOutcome MailSession::unanswered(const QString& claimed, const QString& id, const QueuedHead& head,
                                    const Failure& error)
{
    // The server had the whole mail: sending it again could send it twice. A send the wait
    // stopped says nothing of the server.
    toSentItems(claimed, id);
    if (!m_watch || !m_watch->stopped)
        holdBackForRun();
    noticeUnconfirmed(QStringLiteral("The mail %1 was handed to the mail server but its answer never came: it is "
                                     "taken as sent and is not sent again. Check that it arrived; if it did not, send "
                                     "it again from Sent Items of %2 (%3)")
                          .arg(recipientsOf(head), m_profile->name, error.text),
                      head);
    return SendFate::Unconfirmed;
}

SendOutcome MailSession::notTransmitted(const QString& id, const QString& claimed, const QueuedHead& head,
                                        const Failure& error, OnNotSent onNotSent)
{
    if (onNotSent == OnNotSent::StayQueued) {
        if (auto released = m_store->release(kOutboxName, id, claimed); !released)
            subLogStatus(released.error(), StatusWindow::None, true);  // it goes once this process has ended
        if (m_watch)
            m_watch->held.insert(id, error.text);  // the wait's one line names it
        else
            subLogStatus(QStringLiteral("A mail stays in the Outbox of %1: %2 (the mail %3)")
                             .arg(m_profile->name, error.text, recipientsOf(head)),
                         StatusWindow::None, true);
        return Failure::of(Fault::Deferred, error.text);
    }
    return withdrawn(claimed, head, QStringLiteral("did not reach the server"), error);
}

SendOutcome MailSession::withdrawn(const QString& claimed, const QueuedHead& head, const QString& why,
                                   const Failure& error)
{
    const QString what = recipientsOf(head);
    if (auto removed = m_store->removeFile(claimed); !removed) {
        // Left claimed, it would go once its claim runs out: a mail counted as failed must never go.
        subLogStatus(QStringLiteral("A mail %1 that was not sent could not be taken out of the Outbox of %2: %3")
                         .arg(what, m_profile->name, removed.error()),
                     StatusWindow::None, true);
    }
    subLogStatus(QStringLiteral("The mail %1 %2 and is taken out of the Outbox of %3 (its task sends it again): %4")
                     .arg(what, why, m_profile->name, error.text),
                 StatusWindow::None, true);
    return Failure::of(Fault::Mail, error.text);
}

SendOutcome MailSession::refused(const QString& claimed, const QString& id, const QueuedHead& head,
                                 const Failure& error, OnNotSent onNotSent, RefusedBy by)
{
    ++mailRunState().refusals;
    // The server's last answer put the mail off; the limit, not the server, refused it.
    const QString refuser =
        sendsThroughSendmail(*m_profile) ? QStringLiteral("the sendmail program") : QStringLiteral("the mail server");
    const QString why = by == RefusedBy::Server
                            ? QStringLiteral("was refused by %1").arg(refuser)
                            : QStringLiteral("was refused by the limit on a mail put off (put off for more than %1 "
                                             "days since it was first queued)")
                                  .arg(kPutOffLimitDays);
    // A caller that sends it again itself keeps its work: a kept copy could go a second time.
    if (onNotSent == OnNotSent::Withdraw)
        return withdrawn(claimed, head, why, error);
    const QString what = recipientsOf(head);
    // Nothing that was not sent is deleted: it waits, its refusal noted, for the operator.
    const QString note = by == RefusedBy::Server
                             ? QStringLiteral("the mail refused: ")
                             : QStringLiteral("the mail refused after %1 days put off: ").arg(kPutOffLimitDays);
    if (auto kept = keepClaimed(claimed, id, kUndeliverableName, {note + error.text}); !kept)
        subLogStatus(
            QStringLiteral("A refused mail %1 could not be moved to %2 of %3 and stays claimed in the Outbox: %4")
                .arg(what, platform::typedWord(kUndeliverableName), m_profile->name, kept.error()),
            StatusWindow::None, true);
    const QString said = by == RefusedBy::Server ? QStringLiteral("T%1 refused the mail %2").arg(refuser.mid(1), what)
                                                 : QStringLiteral("The mail %1 %2").arg(what, why);
    subLogStatus(QStringLiteral("%1; it is kept in the folder %2 of %3 and not sent again unless it is moved back "
                                "into the Outbox: %4")
                     .arg(said, platform::typedWord(kUndeliverableName), m_profile->name, error.text),
                 StatusWindow::None, true, true);
    return Failure::of(Fault::Mail,
                       by == RefusedBy::Server ? error.text : QStringLiteral("The mail %1: %2").arg(why, error.text));
}

Outcome<void> MailSession::DeliverNow(const QString& receiveCommand)
{
    if (!m_store)
        return notLoggedOn();
    std::optional<Failure> firstError;
    QSet<QString> tried;
    for (const QString& id : queuedInTurn()) {
        if (m_watch && m_watch->stopped)
            break;  // the wait is over: the rest stay queued
        // A mail put off for now waits for a later check: its deferral was said when it happened;
        // one that failed this run was said once, and goes at a later check (the spooler wait
        // included: it never hands a mail over twice).
        if (waitsAfterPutOff(id) || failedEarlierThisRun(id))
            continue;
        if (heldBackThisRun())
            break;  // the rest stay queued, named in one line below
        // A mail another sender holds or has sent since the look is on its way: not this run's failure.
        const SendOutcome sent = transmitQueued(id);
        if (sent || sent.kind() != Fault::Busy)
            tried.insert(id);  // its own line (or the wait's) named it
        if (!sent && sent.kind() != Fault::Busy && sent.kind() != Fault::NotFound && !firstError)
            firstError = sent.failure();
    }
    if (const std::optional<Failure> held = heldBackThisRun()) {
        if (const std::optional<Failure> left = leftForNextRun(*held, tried); left && !firstError)
            firstError = left;
    }
    if (!receiveCommand.trimmed().isEmpty()) {
        XnTavro runner;
        const XnRunResult result =
            runner.RunapCompletelySilentTimeOut(receiveCommand, receiveCommand, kReceiveCommandSeconds);
        if (result != XnRunResult::Finished) {
            const QString why =
                result == XnRunResult::TimedOut ? QStringLiteral("The mail receive command was ended at its time limit")
                : result == XnRunResult::FailedToStart ? QStringLiteral("The mail receive command could not be started")
                                                       : QStringLiteral("The mail receive command failed");
            subLogStatus(why, StatusWindow::None, true);
            if (!firstError)
                firstError = Failure::of(Fault::Mail, why);
        }
    }
    if (firstError)
        return *firstError;
    return {};
}

QStringList MailSession::queuedInTurn() const
{
    QStringList ids = m_store->messageIds(kOutboxName);
    if (!sendsThroughSendmail(*m_profile))
        return ids;
    // A mail the program was stopped with after it read it goes after the mails not yet tried, the
    // fewest tries first: one that stops the program each time starves none behind it.
    QList<std::pair<int, QString>> turns;
    for (const QString& id : std::as_const(ids))
        turns.append({programTries(platform::readMimeHead(m_store->messagePath(kOutboxName, id))), id});
    std::stable_sort(turns.begin(), turns.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
    ids.clear();
    for (const auto& turn : std::as_const(turns))
        ids << turn.second;
    return ids;
}

void MailSession::failedThisRun(const QString& id)
{
    mailRunState().failed.insert(putOffKey(id), platform::Clock::now());
}

bool MailSession::failedEarlierThisRun(const QString& id) const
{
    const auto at = mailRunState().failed.constFind(putOffKey(id));
    return at != mailRunState().failed.cend() && platform::Clock::now() < at->addSecs(kSlowServerHoldSecs);
}

std::optional<Failure> MailSession::leftForNextRun(const Failure& why, const QSet<QString>& namedAlready) const
{
    constexpr qsizetype kMailsNamed = 10;
    QStringList named;
    qsizetype left = 0;
    for (const QString& id : m_store->messageIds(kOutboxName)) {
        if (waitsAfterPutOff(id) || namedAlready.contains(id))
            continue;
        if (++left <= kMailsNamed)
            named << queuedName(m_store->messagePath(kOutboxName, id));
    }
    if (left == 0)
        return std::nullopt;
    if (left > named.size())
        named << QStringLiteral("%1 more").arg(left - named.size());
    const QString line = QStringLiteral("%1 mail(s) stay in the Outbox of %2: %3: %4")
                             .arg(QString::number(left), m_profile->name, why.text, named.join(QStringLiteral("; ")));
    // Said once a hold: a later Send/Receive of the run (the close of the Inbox, the next send)
    // finds the same mails, and each mail queued since was named as it stayed.
    const QString hold = m_profile->name + QLatin1Char('\n') + why.text;
    if (firstNamingOfHold(hold))
        subLogStatus(line, StatusWindow::None, true);
    return Failure::of(Fault::Deferred, line);
}

QList<std::pair<QString, QString>> MailSession::queuedMails(const QStringList& ids) const
{
    QList<std::pair<QString, QString>> mails;
    if (!m_store)
        return mails;
    for (const QString& id : ids)
        mails.append({id, queuedName(m_store->messagePath(kOutboxName, id))});
    return mails;
}

Outcome<void> MailSession::deliverWatched(WatchedDelivery& watch)
{
    // Unwatched again however the delivery ends (a throw from the window's events included).
    struct Watching {
        WatchedDelivery*& slot;
        ~Watching() { slot = nullptr; }
    } watching{m_watch};
    m_watch = &watch;
    return DeliverNow();
}

}  // namespace tavro
