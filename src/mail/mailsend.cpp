#include "mail/mailsend.h"

#include "datalayer/datasetidentity.h"
#include "datalayer/filehelpers.h"
#include "datalayer/syshelpers.h"
#include "datalayer/texthelpers.h"
#include "datalayer/users.h"
#include "datalayer/xntavro.h"
#include "mail/mailaddress.h"
#include "mail/outboxsend.h"
#include "mail/spooler.h"
#include "platform/clock.h"
#include "platform/durablefile.h"
#include "platform/logger.h"
#include "platform/mimemessage.h"
#include "platform/notifier.h"
#include "platform/paths.h"
#include "platform/settingsfile.h"
#include "store/errorlog.h"
#include "store/generalsettings.h"
#include "store/mailclient.h"
#include "store/statuslog.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <functional>
#include <sys/stat.h>
#include <unistd.h>

namespace tavro {

namespace {

// Seconds a mailbox's start command may run before a send.
constexpr int kStartCommandSeconds = 120;

RecipientServices& services()
{
    static RecipientServices s;
    return s;
}

QString fileNameOf(const QString& path)
{
    const qsizetype cut = std::max(path.lastIndexOf(QLatin1Char('/')), path.lastIndexOf(QLatin1Char('\\')));
    return path.mid(cut + 1);
}

// The user's mail type and address: through the register's users when the start-up installed
// them, else through the address book as a mail user.
void lookUpName(const QString& name, QString& mailType, QString& address)
{
    if (services().getEmailProps) {
        services().getEmailProps(name, mailType, address);
        return;
    }
    address = fnAddressBookLookup(name);
    mailType = address.isEmpty() ? QString() : QStringLiteral("EMAIL");
}

// Runs a mailbox's start command before a logon by name; the command is started without a
// shell and ended at its time limit.
Outcome<void> runStartCommand(const QString& command)
{
    XnTavro runner;
    const XnRunResult result = runner.RunapCompletelySilentTimeOut(command, command, kStartCommandSeconds);
    if (result != XnRunResult::Finished)
        return Failure::of(Fault::Failed, QStringLiteral("The mailbox start command failed"));
    return {};
}

// Marks of keyed mails older than this are removed when a new mark is written.
constexpr qint64 kMarkKeptDays = 90;
// A mail of the key counts when it was stored no earlier than this before its mark (file times of
// one file system, a coarse clock on some).
constexpr qint64 kMarkSlackSecs = 2;

QString markName(const QString& key)
{
    QString name = key;
    for (QChar& c : name)
        if (!(c.isLetterOrNumber() && c.unicode() < 0x80) && c != QLatin1Char('-') && c != QLatin1Char('_'))
            c = QLatin1Char('_');
    return name;
}

// The marks are the account's own, in a folder of its own for the store and the data set (an
// older program kept them in the shared store's marks/, where another account can place or rename
// a file); refused while it holds marks made under another data set's id.
Outcome<QString> markFolder(MailSession& session, const QString& identity)
{
    const QString store = QDir::cleanPath(QDir(session.profile().store).absolutePath());
    // An earlier version kept the marks of every data set of the account for the store together;
    // this data set's are named by its id first (keyedMailOf).
    const QString ours = markName(identity + QLatin1Char('-'));
    const EarlierMarks earlier{store,
                               [&ours](const QString& path) { return QFileInfo(path).fileName().startsWith(ours); }};
    return dataSetMarksFolder(QStringLiteral("Mail"), store, identity, earlier);
}

// The mail of the header key in the Outbox (still queued) or Sent Items (gone), stored since
// `since`, with the mail itself.
std::optional<std::pair<QString, MailMessage>> keyedMail(MailSession& session, const QString& header,
                                                         const QDateTime& since)
{
    for (const QString& folder : {kOutboxName, kSentItemsName}) {
        const QStringList ids = session.messageIds(folder);
        for (auto id = ids.crbegin(); id != ids.crend(); ++id) {
            if (QFileInfo(session.store()->messagePath(folder, *id)).lastModified() < since)
                break;  // oldest delivery first: the rest are older still
            if (const Outcome<MailMessage> mail = session.readInReader(folder, *id); mail && mail->key == header)
                return std::pair{folder, *mail};
        }
    }
    return std::nullopt;
}

// A keyed mail as it is marked: the key (the data set's id and the caller's key) and a digest of
// what makes it this mail: its recipients, attachment names and the caller's content
// (CdoSendArgs::onceContent), or without content its subject. The body and the attachments' bytes
// are left out: a task's re-run builds them anew with the moment it runs (a notice's date, its
// decision document), and that re-run's mail is still the same mail; the caller's content holds
// what they are built from. The mail carries key and digest, so that a mail of the key made for
// another mail is never taken for this one. `namesDigest` is the digest of the previous form
// (recipients, subject and attachment names), still read in marks written for a mail without the
// caller's content.
struct KeyedMail {
    QString key;
    QString digest;
    QString namesDigest;
    QString header() const { return key + QLatin1Char('/') + digest; }
};

QStringList recipientKeys(const MailMessage& message)
{
    QStringList list;
    for (const MailRecipientEntry& r : message.Recipients())
        list << QString::number(r.Type) + QLatin1Char(' ') + r.Address.trimmed().toLower();
    list.sort();
    return list;
}

// The digest of the recipients and attachment names, then the subject (`content` null) or the
// caller's content.
QString mailDigest(const MailMessage& message, const CdoSendArgs& args, const QString& content)
{
    QCryptographicHash hash(QCryptographicHash::Sha256);
    const auto add = [&hash](const QString& text) {
        const QByteArray bytes = text.toUtf8();
        hash.addData(QByteArray::number(bytes.size()) + ':' + bytes);
    };
    for (const QString& recipient : recipientKeys(message))
        add(recipient);
    if (content.isNull())
        add(QStringLiteral("subject ") + message.Subject);
    for (const QString& path : args.attachments)
        add(QStringLiteral("attachment ") + fileNameOf(path));
    if (!content.isNull())
        add(QStringLiteral("content ") + content);
    return QString::fromLatin1(hash.result().toHex());
}

KeyedMail keyedMailOf(const QString& identity, const MailMessage& message, const CdoSendArgs& args)
{
    const QString names = mailDigest(message, args, QString());
    return {identity.isEmpty() ? args.onceKey : identity + QLatin1Char('-') + args.onceKey,
            args.onceContent.isEmpty() ? names : mailDigest(message, args, args.onceContent), names};
}

void logClash(const CdoSendArgs& args, const QString& why)
{
    subLogStatus(QStringLiteral("The mail key %1 of \"%2\" to %3 was used before for another mail (%4): this mail is "
                                "sent")
                     .arg(args.onceKey, args.subject, args.address, why),
                 StatusWindow::None, true);
}

// What became of the found mail of an earlier run.
SendOutcome earlierOutcome(MailSession& session, const CdoSendArgs& args, const std::pair<QString, MailMessage>& found)
{
    subLogStatus(QStringLiteral("The mail %1 of an earlier run is not sent again").arg(args.onceKey));
    if (found.first == kSentItemsName)
        return SendOutcome(SendFate::Sent);
    return session.transmitQueued(found.second.id(), args.onNotSent);
}

// The mark of a keyed mail, held (locked) by this run from the moment it is taken until the send
// has ended: another run that meets it meanwhile sends nothing (the mail is being sent now).
class HeldMark {
public:
    HeldMark() = default;
    ~HeldMark() { hold(-1); }
    HeldMark(const HeldMark&) = delete;
    HeldMark& operator=(const HeldMark&) = delete;
    // Holds `fd` instead of the mark held so far (which is let go only now).
    void hold(int fd)
    {
        if (m_fd >= 0)
            ::close(m_fd);
        m_fd = fd;
    }

private:
    int m_fd = -1;
};

// What a mark held when it was taken: the digest of its mail (empty: the older form) and when it
// was written.
struct FoundMark {
    QString digest;
    QDateTime written;
};

FoundMark readMark(int fd)
{
    char bytes[128];
    const ssize_t n = ::pread(fd, bytes, sizeof bytes, 0);
    struct stat st {};
    FoundMark mark;
    mark.digest = QString::fromLatin1(bytes, n > 0 ? n : 0).trimmed();
    if (::fstat(fd, &st) == 0)
        mark.written = QDateTime::fromMSecsSinceEpoch(qint64(st.st_mtim.tv_sec) * 1000 + st.st_mtim.tv_nsec / 1000000);
    return mark;
}

// Takes the mark at `path` for this run: an earlier run's mark, held and read, or, where there is
// none, a new one written exclusively with the digest and held (nothing found then). Of two
// senders at once exactly one takes it; the other meets it held (Busy) or finds it written. A link,
// FIFO or device at the name, or a mark another account made, is refused: never read, followed or
// waited on.
Outcome<std::optional<FoundMark>> takeMark(const QString& path, const KeyedMail& keyed, HeldMark& held)
{
    for (int attempt = 0; attempt < 3; ++attempt) {
        const Outcome<int> found = platform::durable::openLocked(path, platform::durable::MadeBy::ThisAccount);
        if (found) {
            held.hold(*found);
            return std::optional<FoundMark>(readMark(*found));
        }
        if (found.kind() != Fault::NotFound)
            return found.failure();
        const Outcome<int> made = platform::durable::writeNewLocked(path, keyed.digest.toLatin1() + '\n');
        if (made) {
            held.hold(*made);
            return std::optional<FoundMark>();
        }
        if (made.kind() != Fault::Refused)
            return made.failure();
        // Refused: another sender wrote it first; it is met held or written at the next look.
    }
    return Failure::of(Fault::Busy, path + QStringLiteral(" was written and removed by other runs meanwhile"));
}

// What became of the mail an earlier run of the key sent, when its mark (`found`) was made for this
// mail and its mail was found; nothing when this run must send it. A mark made for another mail is
// a clash: logged, and this mail is sent.
std::optional<SendOutcome> earlierKeyedMail(MailSession& session, const CdoSendArgs& args, const KeyedMail& keyed,
                                            const std::optional<FoundMark>& found)
{
    if (!found)
        return std::nullopt;
    // A mark of the previous form (the digest of the names alone) can't tell content: it holds for
    // a mail of its recipients, subject and attachment names, as when it was written.
    if (found->digest != keyed.digest && found->digest != keyed.namesDigest) {
        logClash(args, QStringLiteral("its mark holds another digest"));
        return std::nullopt;
    }
    const QString header = keyed.key + QLatin1Char('/') + found->digest;
    const auto mail = keyedMail(session, header, found->written.addSecs(-kMarkSlackSecs));
    if (!mail)
        return std::nullopt;
    return earlierOutcome(session, args, *mail);
}

// A mark an older program left for the key (or for the caller's key alone, its older form) in the
// shared store is never trusted: it is only looked at (never opened) and logged.
void saySharedMarks(MailSession& session, const KeyedMail& keyed, const CdoSendArgs& args)
{
    const QString shared = session.profile().store + QStringLiteral("/marks/");
    for (const QString& key : {keyed.key, args.onceKey}) {
        const QString path = shared + markName(key);
        struct stat st {};
        if (::lstat(QFile::encodeName(path).constData(), &st) == 0)
            subLogStatus(QStringLiteral("The mark %1 of the mail %2 in the shared mail store is not trusted (this "
                                        "account keeps its marks in a folder of its own): it is ignored")
                             .arg(platform::typedWord(path), args.onceKey),
                         StatusWindow::None, true);
    }
}

// The folder of the marks, made when missing; marks older than kMarkKeptDays go (the folder's
// own id, a hidden file, stays).
Outcome<QString> readyMarkFolder(MailSession& session, const QString& identity)
{
    const Outcome<QString> folder = markFolder(session, identity);
    if (!folder)
        return folder.failure();
    const QDateTime old = platform::Clock::now().addDays(-kMarkKeptDays);
    for (const QFileInfo& f : QDir(*folder).entryInfoList(QDir::Files))
        if (f.lastModified() < old)
            ignoreOutcome(platform::durable::remove(f.filePath()));  // only a look saved; removed next time
    return folder;
}

SendOutcome markNotTaken(const CdoSendArgs& args, const Failure& why)
{
    if (why.kind == Fault::Busy)
        return Failure::of(Fault::Busy, QStringLiteral("The mail %1 is being sent by another run now (%2): it is not "
                                                       "sent here")
                                            .arg(args.onceKey, why.text));
    if (why.kind == Fault::Refused)  // a mark or folder of marks that can't be trusted
        return Failure::of(Fault::File, QStringLiteral("The mail %1 is not sent: %2").arg(args.onceKey, why.text));
    return Failure::of(Fault::File,
                       QStringLiteral("The mark of the mail %1 can't be written: %2").arg(args.onceKey, why.text));
}

// A keyed mail (args.onceKey): the outcome when an earlier run's mail of the key settles it, or
// when its mark can't be taken (nothing is sent then: Busy while another run sends it). Otherwise
// the mark is held for this mail in `held` and the message carries the key and digest: send it,
// holding the mark until the send has ended.
std::optional<SendOutcome> settleKeyedMail(MailSession& session, const CdoSendArgs& args, MailMessage& message,
                                           HeldMark& held)
{
    if (args.onceKey.isEmpty())
        return std::nullopt;
    const Outcome<QString> identity = dataSetIdentity();
    if (!identity)
        return markNotTaken(args, identity.failure());
    const KeyedMail keyed = keyedMailOf(*identity, message, args);
    const Outcome<QString> folder = readyMarkFolder(session, *identity);
    if (!folder)
        return markNotTaken(args, folder.failure());
    saySharedMarks(session, keyed, args);
    const QString path = platform::joinPath(*folder, markName(keyed.key));
    const Outcome<std::optional<FoundMark>> taken = takeMark(path, keyed, held);
    if (!taken)
        return markNotTaken(args, taken.failure());
    const std::optional<FoundMark>& found = *taken;
    if (auto earlier = earlierKeyedMail(session, args, keyed, found))
        return earlier;
    if (found && found->digest != keyed.digest) {
        const Outcome<int> marked = platform::durable::writeReplaceLocked(path, keyed.digest.toLatin1() + '\n');
        if (!marked)
            return markNotTaken(args, marked.failure());
        held.hold(*marked);
    }
    message.key = keyed.header();
    return std::nullopt;
}

// The recipients an address names: with its setting given, each address of the setting's list
// (fnAddressList) under its own name (one alone keeps a name of its own the caller gives);
// otherwise the one recipient, name and address as given.
QList<std::pair<QString, QString>> recipientsNamed(const QString& name, const QString& address, const QString& setting)
{
    QList<std::pair<QString, QString>> recipients;
    if (setting.isEmpty()) {
        recipients.append({name, address});
        return recipients;
    }
    const QStringList pieces = fnAddressList(address);
    const bool ownName = pieces.size() == 1 && !name.trimmed().isEmpty() && name.trimmed() != address.trimmed();
    for (const QString& piece : pieces)
        recipients.append({ownName ? name : piece, piece});
    return recipients;
}

// Adds a recipient of the type (1 To, 2 Cc) whose address the naming rule builds. One of which
// no mail address can be built is left out of the mail: an error line and row of its own say so,
// the run counts it as a refused address, and the mail goes to the others. False then.
[[nodiscard]] bool addBuiltRecipient(MailMessage& message, int type, const QString& name, const QString& address,
                                     const QString& label)
{
    MailRecipientEntry entry;
    entry.Type = type;
    if (fnApplyNamingRule(entry, name, address, label) && !platform::wireAddress(entry.Address).isEmpty()) {
        if (entry.Name.isEmpty())
            entry.Name = entry.Address;
        message.Recipients().append(entry);
        return true;
    }
    const QString what = type == 2 ? QStringLiteral("Copy recipient") : QStringLiteral("Recipient");
    const QString description =
        QStringLiteral("\"%1\" is not a mail address: it is left out of the mail \"%2\"").arg(address, message.Subject);
    subLogStatus(QStringLiteral("SendCdoMessage:") + what + QStringLiteral(": ") + description, StatusWindow::None,
                 true);
    subLogError(QStringLiteral("SendCdoMessage"), description, platform::Clock::now(), message.reference, what);
    fnNoteMailRefusal();
    return false;
}

// The copy recipients of a mail: each address a list (';' and ','), each piece a copy under its
// own name; an address empty after trimming is no copy; one that is no address is left out
// (addBuiltRecipient).
void addCopies(MailMessage& message, const CdoSendArgs& args, const QString& nameLine, const QString& label)
{
    for (qsizetype i = 0; i < args.ccNames.size(); ++i) {
        const QString ccAddress = i < args.ccAddresses.size() ? args.ccAddresses.at(i) : QString();
        const QStringList pieces = fnAddressList(ccAddress);
        const bool listed =
            pieces.size() > 1 || ccAddress.contains(QLatin1Char(';')) || ccAddress.contains(QLatin1Char(','));
        for (const QString& piece : pieces) {
            const QString name = listed ? piece : args.ccNames.at(i);
            subLogStatus(nameLine + name);
            if (!addBuiltRecipient(message, 2, name, piece, label))
                continue;
            subLogStatus(QStringLiteral("Setting CC Addr ") + message.Recipients().last().Address);
            subLogStatus(QStringLiteral("Setting CC Type 2"));
        }
    }
}

// The main recipients of a mail whose address is a setting's list (args.addressSetting); false
// with a line naming the setting when none of them is a mail address.
[[nodiscard]] bool addListedRecipients(MailMessage& message, const CdoSendArgs& args, const QString& nameLine,
                                       const QString& label)
{
    const auto recipients = recipientsNamed(args.name, args.address, args.addressSetting);
    if (recipients.isEmpty()) {
        subLogStatus(QStringLiteral("SendCdoMessage:Recipient: ")
                         + QStringLiteral("%1 names no mail address: the mail \"%2\" is not sent")
                               .arg(args.addressSetting, message.Subject),
                     StatusWindow::None, true);
        fnNoteMailRefusal();
        return false;
    }
    int added = 0;
    for (const auto& [name, address] : recipients) {
        subLogStatus(nameLine + name);
        if (addBuiltRecipient(message, 1, name, address, label)) {
            ++added;
            subLogStatus(QStringLiteral("Setting recip Address ") + message.Recipients().last().Address);
        }
    }
    return added > 0;
}

// The one main recipient of a mail sent by session; one whose address can't be built is reported
// through `failed`.
void addOneRecipient(MailMessage& message, const CdoSendArgs& args,
                     const std::function<void(const QString&, const QString&)>& failed)
{
    MailRecipientEntry& to = message.addRecipient();
    subLogStatus(QStringLiteral("Setting Recip. Name ") + args.name);
    subLogStatus(QStringLiteral("Setting Recip Type1"));
    to.Type = 1;
    if (fnApplyNamingRule(to, args.name, args.address, QStringLiteral(" cdoMessage to Anyone")))
        subLogStatus(QStringLiteral("Setting recip Address ") + to.Address);
    else
        failed(QStringLiteral("Recipient"), QStringLiteral("The address of %1 can't be built").arg(args.name));
}

struct LineStyle {
    QString recipName;
    QString recipType;
    QString recipAddr;
    QString ccName;
    QString label;
    QString ccLabel;
    bool aboutToSend;
};

const LineStyle kByAddress{QStringLiteral("Setting Recip Name "),
                           QStringLiteral("Setting Recip Type "),
                           QStringLiteral("Setting recip Addr "),
                           QStringLiteral("Setting CC Recip Name "),
                           QStringLiteral(" sendcdomessagetoanyone"),
                           QStringLiteral(" ccSendCdoMessageToAnyone"),
                           true};
const LineStyle kByName{QStringLiteral("Setting Recip. Name "),
                        QStringLiteral("Setting Recip Type"),
                        QStringLiteral("Setting recip Address "),
                        QStringLiteral("Setting CC Name "),
                        QStringLiteral(" cdoMessage to Anyone"),
                        QStringLiteral(" CC in cdo message to any one"),
                        false};

// Builds and sends the mail on a logged-on session (the steps shared by the senders that log
// on themselves). Answers the outcome; the session stays logged on.
SendOutcome buildAndSend(MailSession& session, const CdoSendArgs& args, const QString& address, const LineStyle& style)
{
    MailMessage message = session.newMessage();
    message.Subject = args.subject;
    message.reference = args.reference;
    if (!args.addressSetting.isEmpty()) {
        if (!addListedRecipients(message, args, style.recipName, style.label))
            return Failure::of(
                Fault::Refused,
                QStringLiteral("%1 names no mail address: the mail is not sent").arg(args.addressSetting));
    } else {
        MailRecipientEntry& to = message.addRecipient();
        subLogStatus(style.recipName + args.name);
        subLogStatus(style.recipType + QStringLiteral("1"));
        to.Type = 1;
        if (!fnApplyNamingRule(to, args.name, address, style.label))
            return Failure::of(Fault::Refused,
                               QStringLiteral("The recipient address of %1 can't be built").arg(args.name));
        subLogStatus(style.recipAddr + to.Address);
    }
    addCopies(message, args, style.ccName, style.ccLabel);

    const qsizetype n = args.attachments.size();
    message.Text = QString(n + 1, QLatin1Char(' ')) + args.body;
    for (qsizetype i = 0; i < n; ++i) {
        const QString& path = args.attachments.at(i);
        subLogStatus(style.aboutToSend ? QStringLiteral("Adding attachment ") + path
                                       : QStringLiteral("Adding Attachments ") + fileNameOf(path));
        message.addAttachment(fileNameOf(path), static_cast<qint32>(i + 1), path, args.attachmentCharsets.value(i));
    }

    const bool testing = statusLog().gblnTestingMode;
    if (!testing && style.aboutToSend)
        subLogStatus(QStringLiteral("About to send"));
    HeldMark held;
    if (auto settled = settleKeyedMail(session, args, message, held))
        return *settled;
    message.onNotSent = args.onNotSent;
    const SendOutcome sent = message.Send(true, false);
    if (!sent)
        return sent;
    if (!testing && mailClientSettings().gblnRunDelivery)
        ignoreOutcome(session.DeliverNow());  // the other queued mails: what becomes of them is logged, not this mail's
    return sent;  // Sent, or Unconfirmed
}

}  // namespace

void setRecipientServices(RecipientServices s) { services() = std::move(s); }

QString fnAutoMailFooter()
{
    return platform::SettingsFile::value(QStringLiteral("Software/Tavro/Mail/AutoMailFooter"),
                                         QStringLiteral("This message was sent by Tavro Server"))
        .toString();
}

SendOutcome SendCdoMessageToAnyone(CdoSendArgs& args)
{
    args.address = fnTrimNoNull(args.address);
    const MailClientSettingsValues& mc = mailClientSettings();

    if (!args.address.isEmpty() || !args.addressSetting.isEmpty()) {
        MailSession session;
        if (auto logon = session.Logon(args.profile, args.profile.isEmpty() ? QString() : args.password); !logon)
            return logon.failure();
        SendOutcome result = buildAndSend(session, args, args.address, kByAddress);
        if (!result)
            return result;
        subLogStatus(QStringLiteral("logging off"));
        if (!args.noSpoolerWait && mc.gblnCheckSpooler)
            ignoreOutcome(subSpoolerWait(session));  // a mail left queued is logged by the wait and goes later
        session.Logoff();
        return result;
    }

    QString mailType;
    QString address;
    lookUpName(args.name, mailType, address);
    if (mailType == QLatin1String("NIMBRA")) {
        if (!services().saveInternalMessage)
            return Failure::of(Fault::Failed, QStringLiteral("Internal register messages can't be written here"));
        const QStringList files = args.mailKind == QLatin1String("NIMBRA") ? args.attachments : QStringList();
        if (!services().saveInternalMessage(args.name, args.profile, args.subject, args.body, files))
            return Failure::of(Fault::Database,
                               QStringLiteral("The internal message to %1 could not be written").arg(args.name));
        args.address = QStringLiteral("NIMBRA:") + args.name;
        return SendFate::Sent;
    }
    // Nothing to send: no address and no mail user of the name (a failure without a reason).
    if (mailType != QLatin1String("EMAIL") || address.trimmed().isEmpty())
        return Failure::of(Fault::NotFound, QString());

    const QString upperProfile = args.profile.toUpper();
    bool ranCommand = false;
    const std::pair<const char*, QString> commands[] = {
        {"SUBMISSIONS", mc.gstrSubInit}, {"INFORMATION", mc.gstrInfoInit}, {"TRACKING", mc.gstrTrackInit}};
    for (const auto& [word, command] : commands) {
        if (upperProfile.contains(QLatin1String(word)) && !command.trimmed().isEmpty()) {
            // The logon below still tries the mailbox: the command only fetched its mail early.
            if (auto started = runStartCommand(command); !started)
                subLogStatus(started.error(), StatusWindow::None, true);
            ranCommand = true;
        }
    }
    // The old client needed a pause after its start commands; without one there is nothing to wait for.
    if (ranCommand)
        subWaitSeconds(3);

    MailSession session;
    if (auto logon = session.Logon(args.profile, args.profile.isEmpty() ? QString() : args.password); !logon)
        return logon.failure();
    if (mc.gblnCheckSpooler)
        ignoreOutcome(subSpoolerWait(session));  // a mail left queued is logged by the wait and goes later
    SendOutcome result = buildAndSend(session, args, address, kByName);
    if (result && !args.noSpoolerWait && mc.gblnCheckSpooler)
        ignoreOutcome(subSpoolerWait(session));  // a mail left queued is logged by the wait and goes later
    session.Logoff();
    return result;
}

SendOutcome SendCdoMessageBySession(MailSession& session, CdoSendArgs& args)
{
    args.queued = false;
    QStringList failures;
    auto failed = [&](const QString& step, const QString& description) {
        const QString text = QStringLiteral("SendCdoMessageBySession:") + step + QStringLiteral(": ") + description;
        subLogStatus(text, StatusWindow::None, true);
        subLogError(QStringLiteral("SendCdoMessageBySession"), description, platform::Clock::now(), QString(), step);
        failures << text;
    };

    args.address = fnTrimNoNull(args.address);
    if (args.address.isEmpty() && args.addressSetting.isEmpty()) {
        QString mailType;
        lookUpName(args.name, mailType, args.address);
        args.address = fnTrimNoNull(args.address);
    }
    // A mail with nobody to go to can't go: said here, for a caller that only fails its run.
    if (args.address.isEmpty() && args.addressSetting.isEmpty()) {
        failed(QStringLiteral("Recipient"),
               QStringLiteral("No mail address for %1: the mail \"%2\" is not sent").arg(args.name, args.subject));
        return Failure::of(Fault::NotFound, failures.join(QLatin1Char('\n')));
    }

    if (!session.loggedOn()) {
        failed(QStringLiteral("Logon"), QStringLiteral("The mail session is not logged on"));
        return Failure::of(Fault::Refused, failures.join(QLatin1Char('\n')));
    }

    MailMessage message = session.newMessage();
    message.Subject = args.subject;
    message.reference = args.reference;
    if (!args.addressSetting.isEmpty()) {
        if (!addListedRecipients(message, args, QStringLiteral("Setting Recip. Name "),
                                 QStringLiteral(" cdoMessage to Anyone")))
            return Failure::of(
                Fault::Refused,
                QStringLiteral("%1 names no mail address: the mail is not sent").arg(args.addressSetting));
    } else {
        addOneRecipient(message, args, failed);
    }

    addCopies(message, args, QStringLiteral("Setting CC Name "), QStringLiteral(" CC in cdo message to any one"));
    // A mail reported as failed must not go: one without its recipient is not sent at all.
    if (!failures.isEmpty())
        return Failure::of(Fault::Refused, failures.join(QLatin1Char('\n')));

    const qsizetype n = args.attachments.size();
    message.Text = QString(n + 1, QLatin1Char(' ')) + args.body;
    for (qsizetype i = 0; i < n; ++i) {
        subLogStatus(QStringLiteral("Adding Attachments ") + fileNameOf(args.attachments.at(i)));
        message.addAttachment(fileNameOf(args.attachments.at(i)), static_cast<qint32>(i + 1), args.attachments.at(i),
                              args.attachmentCharsets.value(i));
    }

    // A failure keeps its kind (and so its fate) with the logged lines as its text.
    const auto failedSend = [&](const SendOutcome& sent) -> SendOutcome {
        if (sent.heldBack())
            return sent;  // the session's line named it
        failed(QStringLiteral("Send"), sent.error());
        return sent.retold(failures.join(QLatin1Char('\n')));
    };
    HeldMark held;
    if (auto settled = settleKeyedMail(session, args, message, held))
        return *settled ? *settled : failedSend(*settled);
    message.onNotSent = args.onNotSent;
    const SendOutcome sent = message.Send(true, false);
    args.queued = message.queued();
    if (sent && !statusLog().gblnTestingMode && mailClientSettings().gblnRunDelivery) {
        // A mail it leaves queued is named by the session.
        if (auto delivered = session.DeliverNow(); !delivered && delivered.kind() != Fault::Deferred)
            subLogStatus(QStringLiteral("SendCdoMessageBySession:DeliverNow: ") + delivered.error(), StatusWindow::None,
                         true);
    }
    // Logged before the spooler wait, as the step happened.
    const std::optional<SendOutcome> notSent = sent ? std::nullopt : std::optional<SendOutcome>(failedSend(sent));

    if (!args.noSpoolerWait && mailClientSettings().gblnCheckSpooler)
        ignoreOutcome(subSpoolerWait(session));  // a mail left queued is logged by the wait and goes later
    if (notSent)
        return session.heldBackMarked(*notSent);  // as the session stands after the wait
    return sent;  // Sent, or Unconfirmed
}

Outcome<QString> SendCdoMessageNow(MailSession& session, const QString& name, const QString& address,
                                   const QString& subject, const QString& body, const QStringList& attachments,
                                   bool showDialog)
{
    const MailClientSettingsValues& mc = mailClientSettings();
    MailMessage message = session.newMessage();
    message.Subject = subject;
    const qsizetype n = attachments.isEmpty() ? -1 : attachments.size() - 1;
    message.Text = QString(n + 2, QLatin1Char(' ')) + QStringLiteral("\r\n\r\n") + body + QStringLiteral("\r\n\r\n\r\n")
                   + generalSettings().gstrOrganisationName + QStringLiteral("\r\n") + fnAutoMailFooter()
                   + QStringLiteral(" - AutoMail");
    qint32 position = 0;
    for (const QString& path : attachments) {
        if (path.isEmpty())
            continue;
        const qsizetype cut = path.lastIndexOf(QLatin1Char('/'));
        message.addAttachment(cut < 0 ? QString() : path.mid(cut + 1).toUpper(), position++, path);
    }
    const auto notSent = [&subject](const Failure& failure) -> Outcome<QString> {
        const QString text = QStringLiteral("Unable to send message ") + subject + QStringLiteral("-\n") + failure.text;
        platform::msgBox(text, platform::MsgButtons::Ok, platform::MsgIcon::Exclamation);
        return Failure::of(failure.kind, text);
    };

    MailRecipientEntry& to = message.addRecipient();
    QString built;
    if (fnDefineMailAddress(mc.gstrInternetMail, mc.gblnSmtp, address, built, QStringLiteral(" SendCdoMessageNow")))
        subWriteErrorLog(QStringLiteral("SendCDOMessagenow"), std::nullopt,
                         QStringLiteral("Mail Address used:") + built);
    // A mail without its recipient's address is not sent at all. An address the address book
    // resolves below need not be one as built; what is still no address after it is refused by the
    // send.
    const bool resolves = mc.gstrInternetMail.contains(QLatin1String("INTERNET"));
    if (!fnApplyNamingRule(to, name.isEmpty() ? address : name, address, QStringLiteral(" SendCdoMessageNow"), true,
                           !resolves))
        return notSent(Failure::of(Fault::Refused, QStringLiteral("The recipient address can't be built")));
    to.Type = 1;
    if (resolves) {
        // The mail system's address book resolves the recipient; a name it does not know, or
        // knows twice, keeps the address built above.
        const Outcome<std::optional<QString>> resolved = fnMailSystemAddress(to.Name);
        if (resolved && resolved->has_value())
            to.Address = **resolved;
        else if (!resolved)
            subWriteErrorLog(QStringLiteral("SendCDOMessageNow"), std::nullopt, resolved.error());
        subWriteErrorLog(QStringLiteral("SendCDOMessageNow"), std::nullopt,
                         QStringLiteral("Used resolve on email address"));
        subWriteErrorLog(QStringLiteral("SendCDOMessageNow"), std::nullopt, to.Address);
    }

    const SendOutcome sent = message.Send(true, showDialog);
    if (!sent)
        return notSent(sent.failure());
    return QStringLiteral("Sent by AutoMail:") + platform::Clock::now().toString(QStringLiteral("hh:mm:ss dd-MM-yyyy"));
}

namespace {

// The process's sender for the lower libraries: one session of the mail's profile per mail, and
// the spooler wait after it when the mail asks for one, whatever the outcome of sending it.
class CdoMailSender final : public platform::MailSender {
public:
    // A mail that can't go (not even queued) is a failure of the run: the lower libraries' mails
    // (the error report, the support mail) have no check of their own to fail.
    SendOutcome send(const platform::OutgoingMail& mail) override
    {
        SendOutcome sent = sendOnce(mail);
        if (sent.fate() == SendFate::NotSent)
            fnNoteMailRefusal();
        return sent;
    }

private:
    static SendOutcome sendOnce(const platform::OutgoingMail& mail)
    {
        if (mail.to.isEmpty() && mail.cc.isEmpty())
            return Failure::of(Fault::Refused, QStringLiteral("The mail has no recipient"));
        MailSession session;
        if (auto logon = session.Logon(mail.profile, mail.profile.isEmpty() ? QString() : mail.password); !logon)
            return logon.failure();
        MailMessage message = session.newMessage();
        const auto add = [&](const platform::MailRecipient& r, int type) {
            MailRecipientEntry& entry = message.addRecipient();
            entry.Type = type;
            return fnApplyNamingRule(entry, r.name, r.address, QStringLiteral(" sendcdomessagetoanyone"));
        };
        for (const auto& r : mail.to)
            if (!add(r, 1))
                return Failure::of(Fault::Refused,
                                   QStringLiteral("The recipient address of %1 can't be built").arg(r.name));
        for (const auto& r : mail.cc)
            if (!add(r, 2))
                return Failure::of(Fault::Refused, QStringLiteral("The copy address of %1 can't be built").arg(r.name));
        const qsizetype n = mail.attachments.size();
        message.Text = QString(n + 1, QLatin1Char(' ')) + mail.body;
        message.Subject = mail.subject;
        for (qsizetype i = 0; i < n; ++i)
            message.addAttachment(fileNameOf(mail.attachments.at(i)), static_cast<qint32>(i + 1),
                                  mail.attachments.at(i));
        const SendOutcome sent = message.Send(true, false);
        // Whatever became of this mail: one left queued is what the wait is for.
        if (mail.spoolerWait && mailClientSettings().gblnCheckSpooler)
            ignoreOutcome(subSpoolerWait(session));  // a mail left queued is logged by the wait and goes later
        return sent;
    }
};

}  // namespace

void installMailSender()
{
    platform::setMailSender(std::make_unique<CdoMailSender>());
    setAddressResolver(subResolveCDOAddress);  // GetEmailProps asks the address book for users the register lacks
}

}  // namespace tavro
