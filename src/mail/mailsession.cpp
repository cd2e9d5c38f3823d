#include "mail/mailsession.h"

#include "datalayer/syshelpers.h"
#include "platform/clock.h"
#include "platform/durablefile.h"
#include "platform/logger.h"
#include "platform/paths.h"
#include "platform/settingsfile.h"
#include "store/generalsettings.h"
#include "store/mailclient.h"
#include "store/statuslog.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <limits>
#include <sys/stat.h>

// The session: a logon to a mail profile, the folders and messages of its store, a stored mail
// read in a reader apart. Sending is outboxsend.cpp's; the run's hold of slow servers
// serverhold.cpp's.

namespace tavro {

using platform::Maildir;
using platform::SettingsFile;

namespace {

QString profileKey(const QString& name, const char* value)
{
    return mailProfilesKey() + name + QLatin1Char('/') + QLatin1String(value);
}

std::optional<MailProfile> readProfileGroup(const QString& name)
{
    if (name.trimmed().isEmpty() || name.contains(QLatin1Char('/')) || name.contains(QLatin1Char('\\')))
        return std::nullopt;
    const QVariant store = SettingsFile::value(profileKey(name, "Store"));
    if (!store.isValid() || store.toString().trimmed().isEmpty())
        return std::nullopt;
    MailProfile p;
    p.name = name;
    p.store = store.toString().trimmed();
    p.transport = SettingsFile::value(profileKey(name, "Transport")).toString().trimmed();
    p.login = SettingsFile::value(profileKey(name, "Login")).toString().trimmed();
    p.fromAddress = SettingsFile::value(profileKey(name, "From")).toString().trimmed();
    p.fromName = SettingsFile::value(profileKey(name, "FromName")).toString();
    p.caBundle = SettingsFile::value(profileKey(name, "CaBundle")).toString().trimmed();
    // A word that is no yes/no is refused at the start-up (fnMailProfileFlagFaults); read later
    // (the file changed meanwhile) it takes the safer side.
    p.allowPlainLogin = SettingsFile::flag(profileKey(name, "AllowPlainLogin"), false).valueOr(false);
    p.requireTls = SettingsFile::flag(profileKey(name, "RequireTls"), false).valueOr(true);
    p.heloName = SettingsFile::value(profileKey(name, "HeloName")).toString().trimmed();
    p.sendmailProgram = SettingsFile::value(profileKey(name, "Sendmail")).toString().trimmed();
    p.timeoutSeconds =
        int(SettingsFile::boundedNumber(profileKey(name, "Timeout"), p.timeoutSeconds, 1, platform::kMaxLimitSeconds));
    return p;
}

// The profile's mailbox: its Store as a folder setting (`~/` the account's home), a folder that is
// there. Never made: a Store that names no mailbox would read an empty one while the mail waits in
// the real one.
Outcome<QString> profileStoreFolder(const QString& name)
{
    const Outcome<QString> folder = SettingsFile::folder(profileKey(name, "Store"));
    if (!folder)
        return Failure::of(Fault::Refused,
                           QStringLiteral("The mail profile %1 can't be used: ").arg(name) + folder.error());
    const QFileInfo info(*folder);
    if (!info.isDir())
        return Failure::of(Fault::Refused,
                           QStringLiteral("The mail profile %1 can't be used: the folder %2 its setting %3 names is "
                                          "not there (no mailbox is made for it)")
                               .arg(name, platform::typedWord(*folder), profileKey(name, "Store")));
    return *folder;
}

// The mails read from the store and still held, and the most held at once.
struct MailsHeld {
    int now = 0;
    int peak = 0;
};

MailsHeld& heldMailCount()
{
    static MailsHeld held;
    return held;
}

// Counts a mail read from the store until its last copy goes, and keeps `copy` (the bytes it was
// read from) until then.
std::shared_ptr<const void> holdMail(std::shared_ptr<const void> copy)
{
    MailsHeld& held = heldMailCount();
    held.peak = std::max(held.peak, ++held.now);
    return std::shared_ptr<const void>(nullptr, [copy = std::move(copy)](const void*) { --heldMailCount().now; });
}

}  // namespace

MailError mailErrorOf(const Failure& failure)
{
    switch (failure.kind) {
    case Fault::NotFound:
        return {MailErrorKind::NotFound, failure.text};
    case Fault::Refused:
        return {MailErrorKind::LogonFailed, failure.text};
    case Fault::Busy:
        return {MailErrorKind::Busy, failure.text};
    default:
        return {MailErrorKind::Failed, failure.text};
    }
}

int fnMailsHeldPeak() { return heldMailCount().peak; }

void resetMailsHeldPeak() { heldMailCount().peak = heldMailCount().now; }

QString mailProfilesKey()
{
    return QStringLiteral("Software\\Microsoft\\Windows NT\\CurrentVersion\\Windows Messaging Subsystem\\Profiles\\");
}

QStringList fnMailProfileFlagFaults()
{
    QStringList faults;
    for (const QString& name : SettingsFile::childGroups(mailProfilesKey()))
        for (const char* key : {"AllowPlainLogin", "RequireTls"})
            if (const Outcome<bool> flag = SettingsFile::flag(profileKey(name, key), false); !flag)
                faults << flag.error();
    return faults;
}

QList<MailProfile> fnMailProfiles()
{
    QList<MailProfile> profiles;
    for (const QString& name : SettingsFile::childGroups(mailProfilesKey())) {
        if (auto p = readProfileGroup(name))
            profiles << *p;
    }
    return profiles;
}

std::optional<MailProfile> fnReadMailProfile(const QString& name)
{
    if (!name.trimmed().isEmpty()) {
        if (auto p = readProfileGroup(name))
            return p;
    }
    const QString fallback = fnReturnDefaultProfile();
    if (!name.trimmed().isEmpty())
        subLogStatus(QStringLiteral("Mail profile %1 is not set up: using the default profile %2").arg(name, fallback));
    return readProfileGroup(fallback);
}

[[nodiscard]] bool fnSaveMailProfile(const MailProfile& p)
{
    return SettingsFile::setValue(profileKey(p.name, "Store"), p.store)
           && SettingsFile::setValue(profileKey(p.name, "Transport"), p.transport)
           && SettingsFile::setValue(profileKey(p.name, "Login"), p.login)
           && SettingsFile::setValue(profileKey(p.name, "From"), p.fromAddress)
           && SettingsFile::setValue(profileKey(p.name, "FromName"), p.fromName)
           && SettingsFile::setValue(profileKey(p.name, "Timeout"), p.timeoutSeconds)
           && SettingsFile::setValue(profileKey(p.name, "CaBundle"), p.caBundle)
           && SettingsFile::setValue(profileKey(p.name, "AllowPlainLogin"), p.allowPlainLogin)
           && SettingsFile::setValue(profileKey(p.name, "RequireTls"), p.requireTls)
           && SettingsFile::setValue(profileKey(p.name, "HeloName"), p.heloName)
           && SettingsFile::setValue(profileKey(p.name, "Sendmail"), p.sendmailProgram);
}

std::optional<QString> fnSafeAttachmentName(const QString& name)
{
    const qsizetype cut = std::max(name.lastIndexOf(QLatin1Char('/')), name.lastIndexOf(QLatin1Char('\\')));
    const QString last = name.mid(cut + 1);
    if (last.isEmpty() || last == QLatin1String(".") || last == QLatin1String(".."))
        return std::nullopt;
    for (const QChar c : last)
        if (c.unicode() < 0x20 || c.unicode() == 0x7f)
            return std::nullopt;
    return last;
}

// ---- MailMessage ----------------------------------------------------------------------------

MailRecipientEntry& MailMessage::addRecipient()
{
    m_recipients.append(MailRecipientEntry{});
    return m_recipients.last();
}

void MailMessage::addAttachment(const QString& name, qint32 position, const QString& sourcePath, const QString& charset)
{
    MailAttachmentEntry a;
    a.Index = static_cast<qint32>(m_attachments.size()) + 1;
    a.Name = name;
    a.Position = position;
    a.Source = sourcePath;
    a.charset = charset;
    m_attachments.append(a);
}

namespace {

// A tag's low 16 bits are its type: 001E 8-bit text, 001F Unicode text.
constexpr quint32 kUnicodeForm = 0x0000001F;
constexpr quint32 kDisplayName = 0x3001001E;
constexpr quint32 kSentRepresentingEmailAddress = 0x0065001E;
constexpr quint32 kSenderSmtpAddress = 0x5D01001E;
constexpr quint32 kSentRepresentingSmtpAddress = 0x5D02001E;

// Each tag in its 8-bit and its Unicode form.
QList<quint32> bothForms(std::initializer_list<quint32> tags)
{
    QList<quint32> all;
    for (const quint32 tag : tags)
        all << tag << ((tag & 0xFFFF0000) | kUnicodeForm);
    return all;
}

[[nodiscard]] bool isShortNameTag(quint32 tag) { return (tag & 0xFFFF0000) == (PR_ATTACH_FILENAME & 0xFFFF0000); }

// The refusal of a tag option whose value is none of `wanted`.
std::optional<QString> refusedTag(const char* option, double value, const QList<quint32>& wanted, const char* what)
{
    if (value >= 0 && value <= 0xFFFFFFFF && value == std::floor(value) && wanted.contains(quint32(value)))
        return std::nullopt;
    QStringList taken;
    for (const quint32 tag : wanted)
        taken << fnTagText(tag);
    const QString shown =
        value >= std::numeric_limits<qint32>::min() && value <= 0xFFFFFFFF && value == std::floor(value)
            ? fnTagText(quint32(qint64(value)))
            : QString::number(value, 'g', 17);
    return QStringLiteral("%1 %2 names no %3: it takes %4")
        .arg(QLatin1String(option), shown, QLatin1String(what), taken.join(QStringLiteral(", ")));
}

}  // namespace

const QList<quint32>& attachNameTags()
{
    static const QList<quint32> tags = bothForms({PR_ATTACH_LONG_FILENAME, PR_ATTACH_FILENAME, kDisplayName});
    return tags;
}

const QList<quint32>& senderAddressTags()
{
    static const QList<quint32> tags = bothForms(
        {PR_SENDER_EMAIL_ADDRESS, kSentRepresentingEmailAddress, kSenderSmtpAddress, kSentRepresentingSmtpAddress});
    return tags;
}

QString fnTagText(quint32 tag) { return QStringLiteral("&H%1").arg(tag, 8, 16, QLatin1Char('0')).toUpper(); }

std::optional<QString> fnRefusedMailClientTag()
{
    const MailClientSettingsValues& options = mailClientSettings();
    if (auto refused = refusedTag("[ATTACHLONGNAME]", options.gdblAttachLongName, attachNameTags(), "attachment name"))
        return refused;
    return refusedTag("[SENDEREMAIL]", options.gdblSenderEmail, senderAddressTags(), "sender's address");
}

Outcome<QString> MailMessage::Fields(quint32 tag) const
{
    if (attachNameTags().contains(tag))
        return attachmentField(1, tag);
    if (!m_session)
        return MailSession::notStoredOrNew();
    QString value;
    if (senderAddressTags().contains(tag))
        value = m_from.address;
    else if (tag == PR_SENDER_NAME)
        value = m_from.name;
    if (value.isEmpty())
        return Failure::of(Fault::NotFound,
                           QStringLiteral("The message has no property 0x%1").arg(tag, 8, 16, QLatin1Char('0')));
    return value;
}

Outcome<QString> MailMessage::attachmentField(qint32 index, quint32 tag) const
{
    if (!m_session)
        return MailSession::notStoredOrNew();
    QString value;
    if (index >= 1 && index <= m_attachments.size() && attachNameTags().contains(tag)) {
        const MailAttachmentEntry& a = m_attachments.at(index - 1);
        value = isShortNameTag(tag) && !a.shortName.isEmpty() ? a.shortName : a.longName;
    }
    if (value.isEmpty())
        return Failure::of(
            Fault::NotFound,
            QStringLiteral("Attachment %1 has no property 0x%2").arg(index).arg(tag, 8, 16, QLatin1Char('0')));
    return value;
}

Outcome<QString> MailMessage::attachmentName(qint32 index, quint32 tag) const
{
    Outcome<QString> name = attachmentField(index, tag);
    for (const quint32 fallBack : {PR_ATTACH_LONG_FILENAME, PR_ATTACH_FILENAME}) {
        if (name && !name->trimmed().isEmpty())
            return name;
        if (!name && name.kind() != Fault::NotFound)
            return name;
        name = attachmentField(index, fallBack);
    }
    return name;
}

namespace {

// A name a write must never go through or replace: anything but a regular file (a link, a FIFO,
// a device, a folder), which the program does not make.
Outcome<void> refuseNonFile(const QString& path)
{
    struct stat st {};
    if (::lstat(QFile::encodeName(path).constData(), &st) != 0) {
        if (errno == ENOENT)
            return {};
        return Failure::of(
            Fault::Mail,
            QStringLiteral("%1 can't be looked at: %2").arg(platform::typedWord(path), qt_error_string(errno)));
    }
    if (S_ISREG(st.st_mode))
        return {};
    return Failure::of(Fault::Mail,
                       QStringLiteral("%1 is a link, FIFO, device or folder the program did not make: nothing is "
                                      "written there")
                           .arg(platform::typedWord(path)));
}

}  // namespace

Outcome<qint64> MailMessage::decodeAttachment(qint32 index, const platform::MimeDataSink& sink) const
{
    const MailAttachmentEntry& a = m_attachments.at(index - 1);
    if (!a.inMessage) {
        if (auto taken = sink(a.data.constData(), a.data.size()); !taken)
            return taken.failure();
        return a.data.size();
    }
    if (m_readFrom.isEmpty())
        return Failure::of(Fault::NotFound, QStringLiteral("The message was not read from the store"));
    // From the very bytes the reader read, never from the store again.
    platform::MimeAttachment stored;
    stored.size = a.size;
    stored.place = a.place;
    const Outcome<qint64> decoded = platform::decodeMimeAttachment(m_readFrom, stored, sink);
    if (decoded && *decoded != a.size)
        return Failure::of(Fault::Mail, QStringLiteral("Attachment %1 gave %2 bytes, not the %3 it had when read")
                                            .arg(index)
                                            .arg(*decoded)
                                            .arg(a.size));
    return decoded;
}

void MailMessage::takeRead(const platform::MimeMessage& mime)
{
    m_from = mime.from;
    Subject = mime.subject;
    Text = mime.text;
    key = mime.key;
    for (const auto& r : mime.to)
        m_recipients << MailRecipientEntry{r.name, r.address, 1};
    for (const auto& r : mime.cc)
        m_recipients << MailRecipientEntry{r.name, r.address, 2};
    for (const auto& a : mime.attachments) {
        MailAttachmentEntry e;
        e.Index = static_cast<qint32>(m_attachments.size()) + 1;
        e.Position = e.Index;
        e.longName = a.longName;
        e.shortName = a.shortName;
        e.size = a.size;
        e.place = a.place;
        e.inMessage = true;
        m_attachments << e;
    }
}

Outcome<QString> MailMessage::WriteToFile(qint32 index, const QString& folder, const QString& fileName) const
{
    if (!m_session)
        return MailSession::notStoredOrNew();
    if (index < 1 || index > m_attachments.size())
        return Failure::of(Fault::NotFound, QStringLiteral("The message has no attachment %1").arg(index));
    const auto safe = fnSafeAttachmentName(fileName);
    if (!safe || *safe != fileName)
        return Failure::of(Fault::Mail, QStringLiteral("\"%1\" is not a file name").arg(fileName));
    const QString target = QDir(folder).filePath(*safe);
    // The temporary name is drawn afresh and made exclusively (durable::Writer): only the name
    // itself can be taken already.
    if (auto free = refuseNonFile(target); !free)
        return free.failure();
    const auto failed = [&target](const Failure& why) {
        return Failure::of(why.kind == Fault::NotFound ? Fault::NotFound : Fault::Mail,
                           QStringLiteral("%1 can't be written: %2").arg(target, why.text));
    };
    platform::durable::Writer out(target);
    if (auto opened = out.open(); !opened)
        return failed(opened.failure());
    const Outcome<qint64> written =
        decodeAttachment(index, [&out](const char* data, qint64 size) { return out.write(data, size); });
    if (!written)
        return failed(written.failure());
    if (auto placed = out.placeReplace(); !placed)
        return failed(placed.failure());
    return target;
}

Outcome<void> MailMessage::Delete()
{
    if (!m_session)
        return MailSession::notStoredOrNew();
    if (m_folder.isEmpty())
        return Failure::of(Fault::NotFound, QStringLiteral("The message is not stored"));
    if (auto removed = m_session->store()->remove(m_folder, m_id); !removed)
        return removed;
    m_folder.clear();
    m_id.clear();
    return {};
}

namespace {

const QString kForwardPrefix = QStringLiteral(".forward.");
const QString kReadingPrefix = QStringLiteral(".reading.");

// A folder of the account's own for what the program makes of a stored mail: a fresh one in a
// folder ownFolder made ready, where no other account can place a name or swap the folder for a
// link. It goes with its last holder, removed from the folder that holds it and never through a
// link. One of the prefix a run left when it ended goes at the next one made once a day old (a
// forward takes minutes, a reading less).
class ScratchFolder {
public:
    explicit ScratchFolder(QString path) : m_path(std::move(path)) {}
    ~ScratchFolder()
    {
        ignoreOutcome(platform::durable::removeFolder(m_path));  // what stays goes at a later one
    }
    ScratchFolder(const ScratchFolder&) = delete;
    ScratchFolder& operator=(const ScratchFolder&) = delete;
    const QString& path() const { return m_path; }

private:
    QString m_path;
};

Outcome<std::shared_ptr<ScratchFolder>> scratchFolder(const QString& root, const QString& prefix)
{
    const Outcome<QString> made = platform::freshOwnFolder(root, prefix);
    if (!made)
        return made.failure();
    const QDateTime old = platform::Clock::now().addDays(-1);
    for (const QFileInfo& left : QDir(root).entryInfoList(
             {prefix + QLatin1Char('*')}, QDir::Dirs | QDir::Hidden | QDir::NoSymLinks | QDir::NoDotAndDotDot))
        if (left.fileName().size() == prefix.size() + platform::kFreshFolderDigits && left.lastModified() < old)
            ignoreOutcome(platform::durable::removeFolder(left.filePath()));  // tried again at the next one
    return std::make_shared<ScratchFolder>(*made);
}

// A folder of the account's own for the copy of a stored mail that is read (`.reading.<16 random
// hex digits>` in its own working folder, whatever working folder the settings name): the reader
// reads that copy and the attachments are decoded from it, so what another account writes into the
// store meanwhile is never read or decoded. File when none can be made.
Outcome<std::shared_ptr<ScratchFolder>> readingFolder(const QString& path)
{
    const Outcome<std::shared_ptr<ScratchFolder>> folder = scratchFolder(platform::defaultWorkFolder(), kReadingPrefix);
    if (!folder)
        return Failure::of(
            Fault::File,
            QStringLiteral("no folder to read the mail %1 in: %2").arg(platform::typedWord(path), folder.error()));
    return *folder;
}

// The Subject the first bytes of a copy hold, not decoded; empty when there is no copy.
QString rawSubjectOf(const QString& copy)
{
    QFile file(copy);
    if (!platform::durable::openRegular(file))
        return {};
    return platform::rawMimeSubject(file);
}

}  // namespace

MailMessage MailMessage::Forward() const
{
    if (!m_session)
        return {};
    MailMessage fwd = m_session->newMessage();
    fwd.Text = Text;
    fwd.Subject = Subject;
    // A received attachment is decoded piece by piece into a file of a folder of the account's
    // own (`.forward.<random>` in "<working folder>/TAVRO/", a scratchFolder), which the new
    // message is built from and which goes with the last copy of it: neither is ever held whole in
    // memory.
    std::optional<Outcome<std::shared_ptr<ScratchFolder>>> files;
    for (const MailAttachmentEntry& a : m_attachments) {
        MailAttachmentEntry copy = a;
        if (a.inMessage) {
            if (!files) {
                const Outcome<QString> work = fnAbsoluteWorkFolder();
                files = work ? scratchFolder(*work + QStringLiteral("TAVRO"), kForwardPrefix)
                             : Outcome<std::shared_ptr<ScratchFolder>>(work.failure());
            }
            const Outcome<QString> written =
                *files ? WriteToFile(a.Index, (**files)->path(), QString::number(a.Index))
                       : Outcome<QString>(Failure::of(Fault::File, QStringLiteral("No folder for the forward's "
                                                                                  "attachments: %1")
                                                                       .arg(files->error())));
            if (!written)
                subLogStatus(QStringLiteral("Forward:") + written.error(), StatusWindow::None, true);
            copy.Source = written.valueOr(QString());
            copy.inMessage = false;
        }
        copy.Index = static_cast<qint32>(fwd.m_attachments.size()) + 1;
        copy.Position = copy.Index;
        fwd.m_attachments.append(copy);
    }
    if (files && *files)
        fwd.m_held = **files;
    return fwd;
}

Outcome<MailMessage> MailMessage::MoveTo(const QString& folderName)
{
    if (!m_session)
        return MailSession::notStoredOrNew();
    MailSession& s = *m_session;
    if (m_folder.isEmpty())
        return Failure::of(Fault::NotFound, QStringLiteral("The message is not stored"));
    if (s.store()->folderPath(folderName).isEmpty())
        return Failure::of(Fault::NotFound, QStringLiteral("The folder %1 does not exist").arg(folderName));
    const Outcome<QString> newId = s.store()->copy(m_folder, m_id, folderName);
    if (!newId)
        return newId.failure();
    // The copy is in place (written, flushed, renamed): only now the original goes.
    if (auto removed = s.store()->remove(m_folder, m_id); !removed)
        return removed.failure();
    MailMessage moved = *this;
    moved.m_folder = folderName;
    moved.m_id = *newId;
    m_folder.clear();
    m_id.clear();
    return moved;
}

// ---- MailSession ----------------------------------------------------------------------------

Failure MailSession::notLoggedOn()
{
    return Failure::of(Fault::Refused, QStringLiteral("The mail session is not logged on"));
}

Failure MailSession::notStoredOrNew()
{
    return Failure::of(Fault::NotFound, QStringLiteral("The message belongs to no mail session"));
}

MailSession::MailSession() = default;
MailSession::~MailSession() { Logoff(); }

const MailProfile& MailSession::profile() const
{
    static const MailProfile none;
    return m_profile ? *m_profile : none;
}

Outcome<void> MailSession::Logon(const QString& profileName, const QString& password)
{
    Logoff();
    auto p = fnReadMailProfile(profileName);
    if (!p)
        return Failure::of(Fault::Refused, QStringLiteral("No mail profile %1 and no default profile is set up")
                                               .arg(profileName.isEmpty() ? fnReturnDefaultProfile() : profileName));
    const Outcome<QString> folder = profileStoreFolder(p->name);
    if (!folder)
        return folder.failure();
    p->store = *folder;
    auto store = std::make_unique<Maildir>(p->store);
    if (auto opened = store->open(); !opened)
        return Failure::of(Fault::Refused, opened.error());
    m_profile = std::move(p);
    m_password = password;
    m_store = std::move(store);
    return {};
}

void MailSession::Logoff()
{
    m_profile.reset();
    m_password.fill(QLatin1Char(' '));
    m_password.clear();
    m_store.reset();
}

QString MailSession::Name() const { return m_profile ? m_profile->name : QString(); }

QStringList MailSession::Folders() const
{
    if (!m_store)
        return {};
    QStringList names{Maildir::inboxName()};
    names << m_store->folderNames();
    return names;
}

Outcome<void> MailSession::addFolder(const QString& name)
{
    if (!m_store)
        return notLoggedOn();
    if (auto made = m_store->ensureFolder(name); !made)
        return made.failure();
    return {};
}

Outcome<MailMessage> MailSession::readInReader(const QString& folder, const QString& id)
{
    return readInReaderNamed(folder, id).mail;
}

LoadedMail MailSession::readInReaderNamed(const QString& folder, const QString& id)
{
    const QString path = m_store ? m_store->messagePath(folder, id) : QString();
    const auto gone = [&folder] {
        return LoadedMail{
            Failure::of(Fault::NotFound,
                        QStringLiteral("The message is no longer in %1").arg(platform::typedWord(folder))),
            {}};
    };
    if (path.isEmpty())
        return gone();
    // Read apart from this process, from a copy of the account's own: the attachments stay in the
    // copy until they are written.
    const Outcome<std::shared_ptr<ScratchFolder>> copy = readingFolder(path);
    if (!copy)
        return {copy.failure(), {}};
    const QString readFrom = (*copy)->path() + QStringLiteral("mail");
    const Outcome<void> copied = platform::copyMessageFile(path, readFrom, platform::mailReadLimits().mailBytes);
    const Outcome<platform::MimeMessage> read =
        copied ? platform::readMailInReader(readFrom) : Outcome<platform::MimeMessage>(copied.failure());
    if (!read) {
        // A message that is there but can't be read says why (over the reader's bounds, damaged),
        // named by what was copied of it.
        if (read.kind() == Fault::NotFound)
            return gone();
        return {read.failure(), platform::mailItselfAtFault(read.failure()) ? rawSubjectOf(readFrom) : QString()};
    }
    MailMessage m;
    m.m_session = this;
    m.m_held = holdMail(*copy);
    m.m_readFrom = readFrom;
    m.m_folder = folder;
    m.m_id = id;
    m.m_received = QFileInfo(path).lastModified();
    m.takeRead(*read);
    return {m, {}};
}

QList<MailMessage> MailSession::Messages(const QString& folder)
{
    QList<MailMessage> out;
    if (!m_store)
        return out;
    for (const QString& id : m_store->messageIds(folder)) {
        // One gone since the look is not listed.
        if (Outcome<MailMessage> m = readInReader(folder, id))
            out << *m;
    }
    return out;
}

QStringList MailSession::messageIds(const QString& folder) const
{
    return m_store ? m_store->messageIds(folder) : QStringList();
}

MailMessage MailSession::newMessage()
{
    MailMessage m;
    m.m_session = this;
    return m;
}

}  // namespace tavro
