// The transport of mailtransport.h: one SMTP exchange a command at a time over VMime's sockets and
// TLS, or the local sendmail program.
#include "platform/mailtransport.h"

#include "platform/durablefile.h"
#include "platform/logger.h"
#include "platform/mailreaderclient.h"
#include "platform/mailsocket.h"
#include "platform/mimemessage.h"
#include "platform/paths.h"
#include "platform/sendmailtransport.h"
#include "platform/smtpanswer.h"

#include <QDateTime>
#include <QDeadlineTimer>
#include <QFile>
#include <QFileInfo>
#include <QHash>
#include <QRegularExpression>
#include <QUrl>

#include <algorithm>
#include <arpa/inet.h>
#include <chrono>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <unistd.h>
#include <utility>
#include <vmime/net/tls/TLSSession.hpp>
#include <vmime/net/tls/TLSSocket.hpp>
#include <vmime/security/cert/certificateIssuerVerificationException.hpp>
#include <vmime/security/cert/certificateNotTrustedException.hpp>
#include <vmime/security/cert/defaultCertificateVerifier.hpp>
#include <vmime/security/cert/serverIdentityException.hpp>
#include <vmime/vmime.hpp>

namespace tavro::platform {

namespace {

std::string wireText(const QString& s)
{
    const QByteArray b = s.toUtf8();
    return std::string(b.constData(), static_cast<size_t>(b.size()));
}

// The wait limit of one transmission, shared by its socket and its reads: the profile's, and a
// longer one for the answer to the end of the mail.
using WaitLimit = std::shared_ptr<int>;

// The caller's stop of a send (MailTransportSettings::stop).
using StopFlag = std::shared_ptr<const std::atomic<bool>>;

[[nodiscard]] bool stopAsked(const StopFlag& stop) { return stop && stop->load(); }

using Roots = std::vector<std::shared_ptr<vmime::security::cert::X509Certificate>>;

Roots parseRoots(const QByteArray& all)
{
    Roots roots;
    static const QByteArray begin("-----BEGIN CERTIFICATE-----");
    static const QByteArray end("-----END CERTIFICATE-----");
    qsizetype from = 0;
    while ((from = all.indexOf(begin, from)) >= 0) {
        const qsizetype stop = all.indexOf(end, from);
        if (stop < 0)
            break;
        const QByteArray pem = all.mid(from, stop + end.size() - from);
        if (auto cert = vmime::security::cert::X509Certificate::import(
                reinterpret_cast<const vmime::byte_t*>(pem.constData()), static_cast<size_t>(pem.size())))
            roots.push_back(cert);
        from = stop + end.size();
    }
    return roots;
}

// The trusted roots of a bundle, parsed once while the file stays as it was: the system's bundle
// holds well over a hundred certificates, and parsing them for every mail sent cost more than
// sending it. A bundle that can't be read is named. The profile's bundle decides whom the
// password goes to: it is taken only where no other account could change or replace it
// (refuseForeignFile), looked at again each time.
Outcome<Roots> loadRoots(const QString& bundle)
{
    if (!bundle.isEmpty()) {
        if (Outcome<void> own = refuseForeignFile(bundle); !own)
            return Failure::of(Fault::Refused, QStringLiteral("the CA bundle %1 that is to vouch for the mail server "
                                                              "can't be trusted: %2")
                                                   .arg(typedWord(bundle), own.error()));
    }
    struct Parsed {
        qint64 size = -1;
        QDateTime modified;
        Roots roots;
    };
    static QHash<QString, Parsed> parsed;
    static std::mutex guard;  // a send may run on a thread of its own while another runs here
    const std::lock_guard<std::mutex> hold(guard);
    const QString path = bundle.isEmpty() ? QStringLiteral("/etc/ssl/certs/ca-certificates.crt") : bundle;
    const QFileInfo info(path);
    const auto known = parsed.constFind(path);
    if (known != parsed.cend() && info.exists() && known->size == info.size() && known->modified == info.lastModified())
        return known->roots;
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        parsed.remove(path);
        return Failure::of(Fault::NotFound, QStringLiteral("the CA bundle %1 that is to vouch for the mail server "
                                                           "can't be read: %2")
                                                .arg(typedWord(path), file.errorString()));
    }
    Parsed now{info.size(), info.lastModified(), parseRoots(file.readAll())};
    parsed.insert(path, now);
    return now.roots;
}

// A server whose certificate could not be verified: nothing goes to it, and the text says what
// mends it.
struct UnverifiedServer : std::runtime_error {
    using std::runtime_error::runtime_error;
};

// The host names the server's certificate carries (its subject's common name and its subject
// alternative DNS names), each once.
QStringList namesCarried(vmime::security::cert::certificateChain& chain, const std::string& host)
{
    QStringList names;
    const auto cert = chain.getCount() > 0
                          ? std::dynamic_pointer_cast<vmime::security::cert::X509Certificate>(chain.getAt(0))
                          : nullptr;
    std::vector<std::string> found;
    if (cert)
        (void)cert->verifyHostName(host, &found);  // known not to match: only the names it lists are wanted
    for (const std::string& name : found) {
        const QString text = QString::fromStdString(name).simplified();
        if (!text.isEmpty() && !names.contains(text, Qt::CaseInsensitive))
            names << text;
    }
    return names;
}

// Why the server's certificate was not taken, and what mends it: the profile's CaBundle holding
// the relay's own certificate or its CA (a relay that signs its own, as a local Postfix does by
// default), and the host name the certificate must carry, which is the profile's as given (the
// names it carries are listed).
[[noreturn]] void throwUnverified(const vmime::security::cert::certificateException& e, const QString& bundle,
                                  const QString& host, const QStringList& carried)
{
    QString why = QString::fromUtf8(e.what()).trimmed();
    while (why.endsWith(QLatin1Char('.')))  // the sentence goes on after it
        why.chop(1);
    const QString roots = bundle.isEmpty() ? QStringLiteral("the system's trusted roots")
                                           : QStringLiteral("the CaBundle %1").arg(typedWord(bundle));
    QString text;
    if (dynamic_cast<const vmime::security::cert::serverIdentityException*>(&e))
        text = QStringLiteral("the mail server's certificate does not carry the host name %1 that the profile's "
                              "Transport names (%2; it carries %3): set the Transport's host to a name the "
                              "certificate carries, or give the relay a certificate for %1")
                   .arg(host, why,
                        carried.isEmpty() ? QStringLiteral("no host name") : carried.join(QStringLiteral(", ")));
    else if (dynamic_cast<const vmime::security::cert::certificateNotTrustedException*>(&e)
             || dynamic_cast<const vmime::security::cert::certificateIssuerVerificationException*>(&e))
        text = QStringLiteral("the mail server's certificate is not vouched for by %1 (%2): for a relay that signs "
                              "its own certificate, set CaBundle in the profile to a PEM file holding the relay's "
                              "certificate or the CA that signed it; the certificate must also carry the host name "
                              "%3 that the profile's Transport names")
                   .arg(roots, why, host);
    else
        text = QStringLiteral("the mail server's certificate can't be verified against %1 for the host name %2 (%3)")
                   .arg(roots, host, why);
    throw UnverifiedServer(text.toStdString());
}

// Reads the roots only when a server starts TLS: a plain session on loopback needs none.
class RootsOnDemand final : public vmime::security::cert::certificateVerifier {
public:
    explicit RootsOnDemand(QString bundle) : m_bundle(std::move(bundle)) {}

    void verify(std::shared_ptr<vmime::security::cert::certificateChain> chain, const vmime::string& hostname) override
    {
        if (!m_verifier) {
            const Outcome<Roots> roots = loadRoots(m_bundle);
            if (!roots)
                throw std::runtime_error(roots.error().toStdString());
            m_verifier = std::make_shared<vmime::security::cert::defaultCertificateVerifier>();
            m_verifier->setX509RootCAs(*roots);
        }
        try {
            m_verifier->verify(chain, hostname);
        } catch (const vmime::security::cert::certificateException& e) {
            throwUnverified(e, m_bundle, QString::fromStdString(hostname),
                            chain ? namesCarried(*chain, hostname) : QStringList());
        }
    }

private:
    QString m_bundle;
    std::shared_ptr<vmime::security::cert::defaultCertificateVerifier> m_verifier;
};

// The end of one mail handed to the server: the mark before it, the step after it went, the
// waits, and whether it happened.
struct HandOver {
    const std::function<Outcome<void>()>& marking;
    const std::function<void()>& handedOver;
    WaitLimit limit;  // the wait of the step at hand
    int stepSeconds = 0;  // any other step's
    int finalReplySeconds = 0;  // the answer to the end of the mail's
    BeforeRead beforeRead = std::make_shared<std::function<void()>>();
    bool handed = false;
};

// The step after the end of the mail went, when no read of the server's answer ran it (sendmail
// has no socket; a send that broke off before the answer was read).
void finishHandOver(HandOver& handOver)
{
    if (*handOver.beforeRead) {
        const std::function<void()> step = std::exchange(*handOver.beforeRead, {});
        step();
    }
}

// A transport's address, read by one parser for both the plain-login check and the connection.
struct TransportAddress {
    QString scheme;  // "smtp", "smtps" or "sendmail"
    QString host;
    int port = -1;  // -1: the scheme's own
};

// Only "sendmail" or scheme://host[:port][/]: a user part, a query or a fragment could make
// another parser read another host than the one checked.
Outcome<TransportAddress> transportAddress(const QString& text)
{
    const QString url = text.trimmed();
    if (url.compare(QLatin1String("sendmail"), Qt::CaseInsensitive) == 0)
        return TransportAddress{QStringLiteral("sendmail"), QStringLiteral("localhost"), -1};
    const QUrl parsed(url, QUrl::StrictMode);
    const QString scheme = parsed.scheme().toLower();
    if (!parsed.isValid() || (scheme != QLatin1String("smtp") && scheme != QLatin1String("smtps"))
        || parsed.host().isEmpty() || !parsed.userInfo().isEmpty() || parsed.hasQuery() || parsed.hasFragment()
        || (!parsed.path().isEmpty() && parsed.path() != QLatin1String("/")))
        return Failure::of(
            Fault::Refused,
            QStringLiteral("The mail transport \"%1\" is not smtp://host:port, smtps://host:port or sendmail")
                .arg(url));
    return TransportAddress{scheme, parsed.host(), parsed.port(-1)};
}

[[nodiscard]] bool isLoopbackHost(const QString& host)
{
    if (host.compare(QLatin1String("localhost"), Qt::CaseInsensitive) == 0)
        return true;
    const QByteArray text = host.toLatin1();
    in_addr v4{};
    if (::inet_pton(AF_INET, text.constData(), &v4) == 1)
        return (ntohl(v4.s_addr) >> 24) == 127;
    in6_addr v6{};
    if (::inet_pton(AF_INET6, text.constData(), &v6) == 1)
        return IN6_IS_ADDR_LOOPBACK(&v6) || (IN6_IS_ADDR_V4MAPPED(&v6) && v6.s6_addr[12] == 127);
    return false;
}

[[nodiscard]] bool plainLoginAllowedTo(const MailTransportSettings& settings, const TransportAddress& address)
{
    return settings.allowPlainLogin && address.scheme == QLatin1String("smtp") && isLoopbackHost(address.host);
}

// The envelope a send goes to (mailEnvelope).
using Envelope = MailEnvelope;

// The message as it goes out: its bytes in memory, or its file read piece by piece, opened once
// (a rename of the file while it goes changes nothing).
class MessageData {
public:
    explicit MessageData(const QByteArray& raw) : m_raw(&raw) {}
    // The file's first `bytes` alone: what is written to it since never goes.
    MessageData(std::unique_ptr<QFile> file, qint64 bytes) : m_file(std::move(file)), m_fileBytes(bytes) {}
    qint64 size() const { return m_head.size() - m_headBytes + (m_file ? m_fileBytes : m_raw->size()); }
    // What goes in place of the message's first `headBytes` bytes (its header, some lines left out).
    void replaceHead(QByteArray head, qint64 headBytes)
    {
        m_head = std::move(head);
        m_headBytes = headBytes;
    }
    // Hands the message to `take` piece by piece; false when its file could not be read to the end.
    [[nodiscard]] bool eachPiece(const std::function<void(const char* data, qsizetype size)>& take) const
    {
        if (!m_head.isEmpty())
            take(m_head.constData(), m_head.size());
        if (!m_file) {
            take(m_raw->constData() + m_headBytes, m_raw->size() - m_headBytes);
            return true;
        }
        if (!m_file->seek(m_headBytes))
            return false;
        for (qint64 left = m_fileBytes - m_headBytes; left > 0;) {
            const QByteArray piece = m_file->read(std::min(left, kPiece));
            if (piece.isEmpty())
                return false;  // shorter now than when it was taken
            left -= piece.size();
            take(piece.constData(), piece.size());
        }
        return true;
    }

private:
    static constexpr qint64 kPiece = qint64(1) << 18;
    const QByteArray* m_raw = nullptr;
    std::unique_ptr<QFile> m_file;
    qint64 m_fileBytes = 0;
    QByteArray m_head;
    qint64 m_headBytes = 0;
};

// The message's file could not be read to its end while it went out.
struct UnreadMessage : std::runtime_error {
    UnreadMessage() : std::runtime_error("the message's file could not be read") {}
};

// A mail kept for the recipients the server put off goes to those of its recipients alone.
Outcome<Envelope> envelopeForPutOff(const QByteArray& head, Envelope envelope)
{
    if (headerFieldValues(head, kMailPutOffHeader).isEmpty())
        return envelope;
    QStringList putOff;
    for (const QString& address : putOffAddresses(head))
        if (envelope.recipients.contains(address, Qt::CaseInsensitive))
            putOff << address;
    if (putOff.isEmpty())
        return Failure::of(Fault::Undeliverable,
                           QStringLiteral("The message was kept for recipients put off earlier that are none of its "
                                          "recipients"));
    envelope.recipients = putOff;
    return envelope;
}

[[nodiscard]] bool isAscii(const QString& text)
{
    return std::all_of(text.cbegin(), text.cend(), [](QChar c) { return c.unicode() < 0x80; });
}

}  // namespace

Outcome<MailEnvelope> mailEnvelope(const MimeMessage& read, const QByteArray& head)
{
    MailEnvelope envelope;
    envelope.sender = wireAddress(read.envelope.from);
    if (envelope.sender.isEmpty())
        return Failure::of(Fault::Mail, QStringLiteral("The message has no sender address"));
    for (const QStringList* field : {&read.envelope.to, &read.envelope.cc, &read.envelope.bcc}) {
        for (const QString& text : *field) {
            const QString address = wireAddress(text);
            if (address.isEmpty())
                return Failure::of(Fault::Mail,
                                   QStringLiteral("The message has a recipient that is not a mail address"));
            if (!envelope.recipients.contains(address, Qt::CaseInsensitive))
                envelope.recipients << address;
        }
    }
    if (envelope.recipients.isEmpty())
        return Failure::of(Fault::Mail, QStringLiteral("The message has no recipient"));
    return envelopeForPutOff(head, envelope);
}

[[nodiscard]] bool plainLoginAllowed(const MailTransportSettings& settings)
{
    const Outcome<TransportAddress> address = transportAddress(settings.url);
    return address && plainLoginAllowedTo(settings, *address);
}

// ---- SMTP -----------------------------------------------------------------------------------

namespace {

// A stop of the exchange on an answer of the server: what it becomes.
struct SmtpStop {
    Failure failure;
};

// The hand-over mark refused: the connection was dropped before the server was told the mail is
// complete.
struct NotHandedOver {
    Failure failure;
};

[[nodiscard]] bool positive(const SmtpAnswer& answer) { return answer.code / 100 == 2; }

// The answer to one of the mail's own commands (MAIL FROM, DATA, the end of its data) that did
// not take it: a refusal for good (5xx); the whole mail put off for now (4xx), as a 4xx to RCPT
// puts off its recipient: it is kept and goes at a later check (RFC 5321, 4.2.5); any other answer
// a failure of the server.
SmtpStop refusal(const QString& what, const QString& command, const SmtpAnswer& answer)
{
    if (answer.code / 100 == 4)
        return {Failure::of(Fault::Deferred, QStringLiteral("The mail server put off the mail for now (its answer to "
                                                            "%1): %2")
                                                 .arg(command, answerText(answer)))};
    return {Failure::of(answer.code / 100 == 5 ? Fault::Undeliverable : Fault::Mail,
                        QStringLiteral("The mail server refused %1: %2").arg(what, answerText(answer)))};
}

// Why the session may not go on without TLS, when it may not: the profile insists on TLS, names
// the roots that are to vouch for the server, or has a login that goes only over TLS.
std::optional<QString> tlsInsistedOn(const MailTransportSettings& settings, const TransportAddress& address,
                                     bool loginNeedsTls)
{
    if (settings.requireTls)
        return QStringLiteral("the profile insists on TLS (RequireTls=true), so the mail does not go in the clear");
    if (!settings.caBundle.isEmpty())
        return QStringLiteral("the profile names the CaBundle %1 to verify the server, so the mail does not go in "
                              "the clear")
            .arg(typedWord(settings.caBundle));
    if (loginNeedsTls && settings.allowPlainLogin)
        return QStringLiteral("the login goes only over TLS: AllowPlainLogin=true allows a login without it only to "
                              "a mail server on loopback, and %1 is not one")
            .arg(address.host);
    if (loginNeedsTls)
        return QStringLiteral("the login goes only over TLS; AllowPlainLogin=true in the profile allows it without, "
                              "for a server on loopback");
    return std::nullopt;
}

// Whether the exchange ended because a wait for the server ran out: the connection, an answer
// that did not come whole, or a piece of the mail the server did not take.
[[nodiscard]] bool waitRanOut(const std::exception& e)
{
    return dynamic_cast<const LateAnswer*>(&e) || dynamic_cast<const vmime::exceptions::operation_timed_out*>(&e);
}

// One exchange with an SMTP server: a command, then its answer, in the order RFC 5321 gives.
class SmtpExchange {
public:
    SmtpExchange(const MailTransportSettings& settings, const TransportAddress& address, bool loginNeedsTls,
                 HandOver& handOver)
        : m_settings(settings), m_address(address), m_tlsInsistedOn(tlsInsistedOn(settings, address, loginNeedsTls)),
          m_handOver(handOver), m_timeout(std::make_shared<LimitTimeout>(handOver.limit, settings.stop))
    {
    }

    // Connects, greets, and makes the session ready for a mail: STARTTLS when the server
    // offers it, the login when the profile has one.
    void open();
    // Sends the mail: its sender, each recipient, its data and its end.
    MailHandedOver transfer(const Envelope& envelope, const MessageData& message);
    // Ends the session with QUIT and its answer; a failure here is no failure of the mail.
    void quit();
    // Closes the connection without a word: no command may follow data that did not end.
    void drop();

private:
    SmtpAnswer command(const std::string& line);
    SmtpAnswer answer() { return m_reader.read(*m_socket, *m_timeout); }
    std::string heloName(const vmime::net::socket& plain) const;
    void greet();
    void startTls();
    void login();
    [[nodiscard]] bool offers(const char* extension) const { return m_extensions.contains(QLatin1String(extension)); }
    MailHandedOver sendEnvelope(const Envelope& envelope, qsizetype size);
    void sendData(const MessageData& message);

    const MailTransportSettings& m_settings;
    const TransportAddress& m_address;
    std::optional<QString> m_tlsInsistedOn;  // why the session goes on only over TLS
    HandOver& m_handOver;
    std::shared_ptr<LimitTimeout> m_timeout;
    std::shared_ptr<vmime::net::socket> m_socket;
    SmtpAnswerReader m_reader;
    std::string m_heloName;
    QHash<QString, QStringList> m_extensions;  // of the last EHLO answer, upper case
    bool m_secured = false;
};

SmtpAnswer SmtpExchange::command(const std::string& line)
{
    m_socket->send(line + "\r\n");
    return answer();
}

void SmtpExchange::open()
{
    const auto plain = heldWritesSocketFactory(plainSocketFactory(), m_handOver.beforeRead)->create(m_timeout);
    m_socket = plain;
    const bool smtps = m_address.scheme == QLatin1String("smtps");
    if (smtps) {
        const auto tls = vmime::net::tls::TLSSession::create(std::make_shared<RootsOnDemand>(m_settings.caBundle),
                                                             std::make_shared<vmime::net::tls::TLSProperties>());
        m_socket = tls->getSocket(plain);
        m_secured = true;
    }
    m_socket->connect(wireText(m_address.host),
                      static_cast<vmime::port_t>(m_address.port < 0 ? (smtps ? 465 : 25) : m_address.port));
    m_heloName = heloName(*plain);
    if (const SmtpAnswer greeting = answer(); greeting.code != 220)
        throw SmtpStop{
            Failure::of(Fault::Mail, QStringLiteral("The mail server did not greet: %1").arg(answerText(greeting)))};
    greet();
    if (!smtps)
        startTls();
    login();
}

// The name the client greets with (RFC 5321, 4.1.4): the profile's, else the machine's fully
// qualified name, else the address literal of this end of the connection; a relay may refuse a
// bare host name.
std::string SmtpExchange::heloName(const vmime::net::socket& plain) const
{
    if (!m_settings.heloName.isEmpty())
        return wireText(m_settings.heloName);
    if (const std::string name = fullyQualifiedHostName(); !name.empty())
        return name;
    const std::string local = localAddressOf(plain);
    if (local.empty())
        throw std::runtime_error("this end of the connection has no address to greet the mail server with");
    return local.find(':') == std::string::npos ? "[" + local + "]" : "[IPv6:" + local + "]";
}

// EHLO, and HELO for a server that does not know EHLO (500 or 502); the extensions the answer
// lists. Any other answer (a 421, a 504 for the name) is not taken for an old server.
void SmtpExchange::greet()
{
    m_extensions.clear();
    const SmtpAnswer ehlo = command("EHLO " + m_heloName);
    if (ehlo.code == 250) {
        for (qsizetype i = 1; i < ehlo.lines.size(); ++i) {
            QStringList words = QString::fromUtf8(ehlo.lines.at(i))
                                    .toUpper()
                                    .split(QRegularExpression(QStringLiteral("[ =]")), Qt::SkipEmptyParts);
            if (!words.isEmpty())
                m_extensions.insert(words.takeFirst(), words);
        }
        return;
    }
    if (ehlo.code != 500 && ehlo.code != 502)
        throw SmtpStop{Failure::of(Fault::Mail, QStringLiteral("The mail server refused the greeting EHLO %1: %2")
                                                    .arg(QString::fromStdString(m_heloName), answerText(ehlo)))};
    if (const SmtpAnswer helo = command("HELO " + m_heloName); helo.code != 250)
        throw SmtpStop{Failure::of(Fault::Mail, QStringLiteral("The mail server refused the greeting HELO %1: %2")
                                                    .arg(QString::fromStdString(m_heloName), answerText(helo)))};
}

// TLS over the plain connection when the server offers it; without it the session goes on only
// when nothing insists on TLS (the profile, or a login that may not go in the clear).
void SmtpExchange::startTls()
{
    if (!offers("STARTTLS")) {
        if (m_tlsInsistedOn)
            throw SmtpStop{Failure::of(
                Fault::Mail, QStringLiteral("The mail server offers no STARTTLS (%1)").arg(*m_tlsInsistedOn))};
        return;
    }
    if (const SmtpAnswer ready = command("STARTTLS"); ready.code != 220) {
        if (m_tlsInsistedOn)
            throw SmtpStop{Failure::of(
                Fault::Mail,
                QStringLiteral("The mail server refused STARTTLS: %1 (%2)").arg(answerText(ready), *m_tlsInsistedOn))};
        return;  // RFC 3207: the session goes on as it was
    }
    // Whatever came before TLS begins is no answer of the server's: read after the switch it would
    // be taken for one (RFC 3207, 6).
    if (m_reader.holdsUnread())
        throw std::runtime_error("more came after the mail server's answer to STARTTLS, before TLS began (someone "
                                 "on the way may have put it there), so the connection was dropped");
    const auto tls = vmime::net::tls::TLSSession::create(std::make_shared<RootsOnDemand>(m_settings.caBundle),
                                                         std::make_shared<vmime::net::tls::TLSProperties>());
    const auto secured = tls->getSocket(m_socket);
    secured->handshake();
    m_socket = secured;
    m_secured = true;
    greet();  // RFC 3207, 4.2: what the server offers is asked again
}

// AUTH PLAIN, or AUTH LOGIN for a server that offers only that. A login the server refuses for
// good (5xx) is WrongPassword: trying it again this run would only count against the account.
void SmtpExchange::login()
{
    if (m_settings.login.isEmpty())
        return;
    const QStringList mechanisms = m_extensions.value(QStringLiteral("AUTH"));
    const QByteArray user = m_settings.login.toUtf8();
    const QByteArray password = m_settings.password.toUtf8();
    SmtpAnswer done;
    if (mechanisms.contains(QLatin1String("PLAIN"))) {
        done = command("AUTH PLAIN "
                       + (QByteArray(1, '\0') + user + QByteArray(1, '\0') + password).toBase64().toStdString());
    } else if (mechanisms.contains(QLatin1String("LOGIN"))) {
        for (const QByteArray& step : {QByteArray("AUTH LOGIN"), user.toBase64(), password.toBase64()}) {
            done = command(step.toStdString());
            if (done.code != 334)
                break;
        }
    } else {
        throw SmtpStop{Failure::of(Fault::Mail, QStringLiteral("The mail server offers no login this program can use "
                                                               "(AUTH PLAIN or LOGIN)"))};
    }
    if (done.code != 235)
        throw SmtpStop{Failure::of(done.code / 100 == 5 ? Fault::WrongPassword : Fault::Mail,
                                   QStringLiteral("The mail server refused the login: %1").arg(answerText(done)))};
}

// MAIL FROM and a RCPT TO for each recipient; the recipients the server took, refused for good
// (5xx) and put off for now (any other answer), with its answers.
MailHandedOver SmtpExchange::sendEnvelope(const Envelope& envelope, qsizetype size)
{
    // SMTPUTF8 only for a mail whose addresses need it (RFC 6531), and never to a server without it.
    const bool utf8 = !isAscii(envelope.sender)
                      || std::any_of(envelope.recipients.cbegin(), envelope.recipients.cend(),
                                     [](const QString& r) { return !isAscii(r); });
    if (utf8 && !offers("SMTPUTF8"))
        throw SmtpStop{Failure::of(Fault::Undeliverable, QStringLiteral("The mail has an address that is not ASCII "
                                                                        "and the mail server can't take it (no "
                                                                        "SMTPUTF8)"))};
    std::string from = "MAIL FROM:<" + wireText(envelope.sender) + ">";
    if (offers("SIZE"))
        from += " SIZE=" + std::to_string(size);
    if (utf8)
        from += " SMTPUTF8";
    if (const SmtpAnswer taken = command(from); !positive(taken))
        throw refusal(QStringLiteral("the sender %1").arg(envelope.sender), QStringLiteral("MAIL FROM"), taken);
    MailHandedOver answered;
    for (const QString& recipient : envelope.recipients) {
        const SmtpAnswer taken = command("RCPT TO:<" + wireText(recipient) + ">");
        if (positive(taken))
            answered.accepted << recipient;
        else
            (taken.code / 100 == 5 ? answered.refused : answered.putOff)
                << RefusedRecipient{recipient, answerText(taken)};
    }
    return answered;
}

// The message as DATA carries it: CRLF line ends only (RFC 5321, 2.3.8: a CR or an LF alone ends a
// line too, and a CR before an LF is one line end with it), a line that starts with '.' doubled
// (4.5.2); all but the end-of-data line. It goes in pieces as it is read, however long a line.
void SmtpExchange::sendData(const MessageData& message)
{
    std::string out;
    out.reserve(64 * 1024);
    bool lineStart = true;
    bool pendingCr = false;
    const bool read = message.eachPiece([&](const char* data, qsizetype size) {
        for (qsizetype i = 0; i < size; ++i) {
            if (out.size() >= 60 * 1024) {
                m_socket->send(out);
                out.clear();
            }
            const char c = data[i];
            const bool afterCr = std::exchange(pendingCr, c == '\r');
            if (c == '\n' && afterCr)
                continue;  // the CR before it ended the line
            if (c == '\r' || c == '\n') {
                out += "\r\n";
                lineStart = true;
                continue;
            }
            if (lineStart && c == '.')
                out += '.';
            out += c;
            lineStart = false;
        }
    });
    if (!read)
        throw UnreadMessage();
    if (!lineStart)
        out += "\r\n";
    m_socket->send(out);
}

MailHandedOver SmtpExchange::transfer(const Envelope& envelope, const MessageData& message)
{
    MailHandedOver handed = sendEnvelope(envelope, message.size());
    if (handed.accepted.isEmpty()) {
        // No transaction is left open: RSET, and the mail is failed with every answer; for now
        // when the server put off a recipient, who may take it later.
        QStringList answers;
        for (const RefusedRecipient& r : handed.refused + handed.putOff)
            answers << QStringLiteral("%1 (%2)").arg(r.address, r.answer);
        try {
            (void)command("RSET");  // its answer changes nothing: the session ends next
        } catch (const std::exception&) {
            drop();  // no answer, or not one in step: the refusals stand all the same
        }
        const QString took = handed.putOff.isEmpty()    ? QStringLiteral("refused every recipient")
                             : handed.refused.isEmpty() ? QStringLiteral("put off every recipient for now")
                                                        : QStringLiteral("took no recipient: it put off some for now "
                                                                         "and refused the others");
        throw SmtpStop{
            Failure::of(handed.putOff.isEmpty() ? Fault::Undeliverable : Fault::Deferred,
                        QStringLiteral("The mail server %1: %2").arg(took, answers.join(QStringLiteral(", "))))};
    }
    if (const SmtpAnswer ready = command("DATA"); ready.code != 354)
        throw refusal(QStringLiteral("the mail's data"), QStringLiteral("DATA"), ready);
    sendData(message);
    if (m_handOver.marking) {
        if (const Outcome<void> marked = m_handOver.marking(); !marked) {
            drop();  // the end never goes, so the server discards what it has
            throw NotHandedOver{marked.failure()};
        }
    }
    m_handOver.handed = true;
    *m_handOver.limit = m_handOver.finalReplySeconds;
    if (m_handOver.handedOver)
        *m_handOver.beforeRead = m_handOver.handedOver;
    const SmtpAnswer taken = command(".");
    *m_handOver.limit = m_handOver.stepSeconds;
    if (!positive(taken))
        throw refusal(QStringLiteral("the mail"), QStringLiteral("the end of its data"), taken);
    return handed;
}

// The mail's fate is settled before QUIT: its answer is waited for briefly, and a server that
// leaves it unanswered is said to be slow (MailTransportSettings::quitUnanswered).
void SmtpExchange::quit()
{
    if (!m_socket)
        return;
    *m_handOver.limit = std::min(m_handOver.stepSeconds, kQuitAnswerSeconds);
    try {
        if (m_settings.quitUnawaited)
            m_socket->send("QUIT\r\n");  // it left QUIT unanswered before: not waited for again
        else
            (void)command("QUIT");  // whatever it answers, the session ends
    } catch (const std::exception& e) {
        if (m_settings.quitUnanswered && !stopAsked(m_settings.stop) && waitRanOut(e))
            m_settings.quitUnanswered->store(true);
    } catch (...) {
    }
    *m_handOver.limit = m_handOver.stepSeconds;
    drop();
}

void SmtpExchange::drop()
{
    if (!m_socket)
        return;
    try {
        m_socket->disconnect();
    } catch (...) {
    }
    m_socket.reset();
}

// What a failure of the exchange becomes: its text without the password.
Failure smtpFailure(Failure failure, const MailTransportSettings& settings)
{
    if (!settings.password.isEmpty())
        failure.text.replace(settings.password, QStringLiteral("****"));
    return failure;
}

Outcome<MailHandedOver> sendOverSmtp(const MailTransportSettings& settings, const TransportAddress& address,
                                     const Envelope& envelope, const MessageData& message, HandOver& handOver)
{
    const bool loginNeedsTls =
        address.scheme == QLatin1String("smtp") && !settings.login.isEmpty() && !plainLoginAllowedTo(settings, address);
    // A named bundle is needed whenever the mail goes (it asks for verified TLS): one that can't be
    // read stops the mail, named, before anything connects.
    if (!settings.caBundle.isEmpty()) {
        if (const Outcome<Roots> roots = loadRoots(settings.caBundle); !roots)
            return Failure::of(Fault::Mail,
                               QStringLiteral("The mail can't go over verified TLS: %1").arg(roots.error()));
    }
    SmtpExchange smtp(settings, address, loginNeedsTls, handOver);
    const auto failed = [&](Failure failure) -> Outcome<MailHandedOver> {
        finishHandOver(handOver);
        return smtpFailure(std::move(failure), settings);
    };
    try {
        smtp.open();
        const MailHandedOver handed = smtp.transfer(envelope, message);
        finishHandOver(handOver);
        smtp.quit();
        return handed;
    } catch (const SmtpStop& stop) {
        smtp.quit();  // an answer came: the session is in step, and ends properly
        return failed(stop.failure);
    } catch (const NotHandedOver& stop) {
        return failed(stop.failure);
    } catch (const UnverifiedServer& e) {
        smtp.drop();
        return failed(Failure::of(Fault::Mail, QStringLiteral("The mail is not sent to a mail server that is not "
                                                              "verified: %1")
                                                   .arg(QString::fromUtf8(e.what()))));
    } catch (const std::exception& e) {
        // No answer (a wait ran out or was stopped, the connection broke, TLS failed): nothing
        // more is said.
        smtp.drop();
        const QString what = stopAsked(settings.stop)
                                 ? QStringLiteral("the sending was stopped before the server answered")
                                 : QString::fromUtf8(e.what());
        if (handOver.handed)
            return failed(Failure::of(
                Fault::Unanswered,
                QStringLiteral("The mail server was handed the whole message but did not answer: %1").arg(what)));
        if (!stopAsked(settings.stop) && waitRanOut(e))
            return failed(Failure::of(Fault::TimedOut, QStringLiteral("The mail server did not answer within the "
                                                                      "profile's Timeout of %1 seconds: %2")
                                                           .arg(std::max(1, settings.timeoutSeconds))
                                                           .arg(what)));
        return failed(
            Failure::of(Fault::Mail, QStringLiteral("The mail server did not take the message: %1").arg(what)));
    }
}

}  // namespace

namespace {

// The header of a raw message as readMimeHead reads a file's: its lines up to the first empty one.
QByteArray headOf(const QByteArray& raw)
{
    qsizetype from = 0;
    while (from < raw.size() && from < kMimeHeadBytes) {
        const qsizetype newline = raw.indexOf('\n', from);
        const qsizetype end = newline < 0 ? raw.size() : newline + 1;
        const QByteArrayView line(raw.constData() + from, end - from);
        if (line == "\r\n" || line == "\n")
            break;
        from = end;
    }
    return raw.left(from);
}

// The address literal of an address written bare ("127.0.0.1" -> "[127.0.0.1]", "::1" ->
// "[IPv6:::1]"); empty when the text is no address.
QString addressLiteralOf(const QString& text)
{
    const QByteArray bare = text.toLatin1();
    in_addr v4{};
    in6_addr v6{};
    if (::inet_pton(AF_INET, bare.constData(), &v4) == 1)
        return QLatin1Char('[') + text + QLatin1Char(']');
    if (::inet_pton(AF_INET6, bare.constData(), &v6) == 1)
        return QStringLiteral("[IPv6:") + text + QLatin1Char(']');
    return {};
}

// A profile's HeloName that is no greeting name (a bare host name, an address without its
// brackets among them), refused before anything connects: the line says what to set, with an
// example under the sender's domain, or the address literal of an address given bare.
Failure heloNameRefused(const QString& heloName, const QString& sender)
{
    const QString shown = heloName.simplified();
    const QString domain = sender.section(QLatin1Char('@'), -1);
    const QString fuller = shown + QLatin1Char('.') + domain;
    const QString example = !shown.contains(QLatin1Char('.')) && isGreetingName(wireText(fuller))
                                ? fuller
                                : QStringLiteral("mail-client.council.example");
    if (const QString literal = addressLiteralOf(shown); !literal.isEmpty())
        return Failure::of(Fault::Refused,
                           QStringLiteral("The profile's HeloName \"%1\" is an address, which a mail server is "
                                          "greeted with only as an address literal in brackets (a host name is never "
                                          "an address), and a mail server may refuse every recipient of a mail greeted "
                                          "so: set HeloName in the profile to %2, or to this machine's full name (such "
                                          "as %3), or leave it out to greet with the machine's own name")
                               .arg(shown, literal, example));
    return Failure::of(Fault::Refused,
                       QStringLiteral("The profile's HeloName \"%1\" is neither a fully qualified domain name (one "
                                      "with a dot, its last label not all digits) nor an address literal, and a mail "
                                      "server may refuse every recipient of a mail greeted so: set HeloName in the "
                                      "profile to this machine's full name (such as %2) or an address literal (such "
                                      "as [192.0.2.7]), or leave it out to greet with the machine's own name")
                           .arg(shown, example));
}

Outcome<MailHandedOver> transmit(const MailTransportSettings& settings, const QByteArray& head,
                                 const Outcome<Envelope>& envelope, MessageData message,
                                 const std::function<Outcome<void>()>& handing, const std::function<void()>& handedOver)
{
    // The server's own notes on the stored mail stay in the store.
    if (QByteArray sent = withoutHeaderFields(head, ownHeaderFields()); sent.size() != head.size())
        message.replaceHead(std::move(sent), head.size());
    const Outcome<TransportAddress> address = transportAddress(settings.url);
    if (!address)
        return address.failure();
    if (!envelope)
        return envelope.failure();
    HandOver handOver{handing, handedOver, std::make_shared<int>(settings.timeoutSeconds), settings.timeoutSeconds,
                      std::max(settings.finalReplySeconds, settings.timeoutSeconds)};
    if (address->scheme == QLatin1String("sendmail")) {
        // The program greets no server: the profile's HeloName is not its to use.
        if (settings.requireTls)
            return Failure::of(Fault::Refused, QStringLiteral("The profile insists on TLS (RequireTls=true), which the "
                                                              "sendmail transport can't give"));
        return sendOverSendmail(
            settings, *envelope, [&](const auto& take) { return message.eachPiece(take); }, handing, handedOver);
    }
    if (!settings.heloName.isEmpty() && !isGreetingName(wireText(settings.heloName)))
        return heloNameRefused(settings.heloName, envelope->sender);
    return sendOverSmtp(settings, *address, *envelope, message, handOver);
}

}  // namespace

Outcome<MailHandedOver> transmitMimeMessage(const MailTransportSettings& settings, const QByteArray& raw,
                                            const std::function<Outcome<void>()>& handing,
                                            const std::function<void()>& handedOver)
{
    const QByteArray head = headOf(raw);
    const Outcome<MimeMessage> read = readHeaderInReader(head);
    const Outcome<Envelope> envelope = read ? mailEnvelope(*read, head) : Outcome<Envelope>(read.failure());
    return transmit(settings, head, envelope, MessageData(raw), handing, handedOver);
}

Outcome<MailHandedOver> transmitMimeFile(const MailTransportSettings& settings, const QString& path, qint64 bytes,
                                         const MailEnvelope& envelope, const std::function<Outcome<void>()>& handing,
                                         const std::function<void()>& handedOver)
{
    auto file = std::make_unique<QFile>(path);
    if (auto opened = durable::openRegular(*file); !opened)
        return Failure::of(Fault::Mail, QStringLiteral("The message can't be read: %1").arg(opened.error()));
    // The server's notes to leave out, from the file that goes, within the bytes that go.
    const QByteArray head = readMimeHead(*file).left(bytes);
    return transmit(settings, head, envelope, MessageData(std::move(file), bytes), handing, handedOver);
}

}  // namespace tavro::platform
