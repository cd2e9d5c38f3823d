/*
 * Answers a loopback request by checking the small request file, writing an XML file that
 * describes this installation, and filling in the mail that carries it back. readLoopbackRequest
 * leads: a refusal by readRequest ends the work before anything is written, and only then are the
 * path, the XML and the mail made. Trouble with the XML does not stop the reply, but goes into
 * xmlMissing, which also decides whether a file is attached. The mail is only prepared here, and
 * sending it is left to the caller. The XML's contents come from the shared settings, mailbox and
 * user objects as they stand at the time of the call.
 */
#include "intake/loopback.h"

#include "datalayer/connections.h"
#include "datalayer/filehelpers.h"
#include "datalayer/localconfig.h"
#include "datalayer/syshelpers.h"
#include "datalayer/users.h"
#include "datalayer/xmlfields.h"
#include "platform/clock.h"
#include "platform/durablefile.h"
#include "platform/version.h"
#include "store/generalsettings.h"
#include "store/mailaccounts.h"
#include "store/recordnumbers.h"
#include "store/statuslog.h"
#include "submission/senders.h"

#include <QDir>
#include <QDomDocument>
#include <QFile>
#include <QFileInfo>

namespace tavro {

namespace {

// A request is two short lines; anything much larger did not come from the mailbox check.
constexpr qint64 kMaxRequestBytes = 8 * 1024;
// A longer id is refused, not cut, so the sender never gets back an id that differs from the one
// it sent by being shortened.
constexpr qsizetype kMaxIdLength = 255;
constexpr qsizetype kMaxAddressLength = 254;  // the longest path an SMTP server takes

const QString kIdKey = QStringLiteral("UNIQUEID=");
// The "=" is part of the key, and one more character is skipped after it. In "EMAILRETURN==x" the
// second "=" is that filler and the address starts at "x".
const QString kReturnKey = QStringLiteral("EMAILRETURN=");

// Filled line by line in readRequest, which returns it only after both values have passed their
// checks. The id may be empty, the address may not.
struct LoopbackRequest {
    QString uniqueId;
    QString replyAddress;
};

// Control characters (line breaks above all) never pass from the request into a file or a header.
QString withoutControls(const QString& text)
{
    QString result;
    result.reserve(text.size());
    for (const QChar c : text) {
        // Drops the characters rather than replacing them, so the text on both sides closes up:
        // "a", tab, "b" becomes "ab".
        if (c.unicode() >= 0x20 && c.unicode() != 0x7F)
            result += c;
    }
    return result;
}

// One plain address: one "@" with text on each side, nothing that would make a list, a display
// name or a second header of it.
[[nodiscard]] bool isOnePlainAddress(const QString& address)
{
    if (address.isEmpty() || address.size() > kMaxAddressLength)
        return false;
    const qsizetype at = address.indexOf(QLatin1Char('@'));
    // The first test covers both a missing "@" (-1) and one at the very start (0). The others
    // refuse a second "@" and one with nothing after it.
    if (at <= 0 || at != address.lastIndexOf(QLatin1Char('@')) || at == address.size() - 1)
        return false;
    // Commas and semicolons separate recipients, while brackets and quotes mark display names,
    // comments or quoted parts. Any of them would let the text mean more than one bare address.
    static const QString forbidden = QStringLiteral("<>()[],;:\"\\");
    for (const QChar c : address) {
        // Blanks around the address were already trimmed by readRequest, so a space met here lies
        // inside it and is refused.
        if (c.isSpace() || c.unicode() < 0x20 || c.unicode() == 0x7F || forbidden.contains(c))
            return false;
    }
    return true;
}

// The checks run from cheap to specific: file, size, keys, lengths, form of the address, accepted
// sender. The first that fails gives the reason that ends up in the log.
Outcome<LoopbackRequest> readRequest(const QString& path)
{
    const auto refuse = [](const QString& reason) { return Failure::of(Fault::Refused, reason); };
    QFile file(path);
    // Gives a missing file its own message. A folder of that name is reported the same way, as it
    // is no file either.
    if (!QFileInfo(path).isFile())
        return Failure::of(Fault::NotFound, QStringLiteral("the request file ") + path + QStringLiteral(" is missing"));
    // The inbound folder is shared: a link or FIFO swapped in at the name is never read or waited on.
    if (const Outcome<void> opened = platform::durable::openRegular(file); !opened)
        return Failure::of(Fault::File, QStringLiteral("the request file can't be read: ") + opened.error());
    // Asks for one byte more than allowed: 8193 bytes read prove the file too large without
    // loading the rest, while exactly 8192 still pass.
    const QByteArray bytes = file.read(kMaxRequestBytes + 1);
    if (bytes.size() > kMaxRequestBytes)
        return refuse(QStringLiteral("the request file is larger than %1 bytes").arg(kMaxRequestBytes));

    LoopbackRequest request;
    bool anyKey = false;
    // Latin-1 turns each byte into one character, so decoding cannot fail. Splitting at the line
    // feed and dropping a closing carriage return accepts both kinds of line end.
    for (QString line : QString::fromLatin1(bytes).split(QLatin1Char('\n'))) {
        if (line.endsWith(QLatin1Char('\r')))
            line.chop(1);
        if (line.startsWith(kIdKey, Qt::CaseInsensitive)) {
            // Unlike the address, the id is not trimmed, so blanks around it are kept and go back
            // to the sender in LOOPBACKID.
            request.uniqueId = withoutControls(line.mid(kIdKey.size()));
            anyKey = true;
        } else if (line.startsWith(kReturnKey, Qt::CaseInsensitive)) {
            // The key is followed by one filler character ("=" from the mailbox check).
            request.replyAddress = withoutControls(line.mid(kReturnKey.size() + 1)).trimmed();
            anyKey = true;
        }
    }
    // Tells a file that is no request at all from a request whose address is empty, which gets its
    // own message below.
    if (!anyKey)
        return refuse(QStringLiteral("the request file holds no UNIQUEID= or EMAILRETURN= line"));
    if (request.uniqueId.size() > kMaxIdLength)
        return refuse(QStringLiteral("the unique id is longer than %1 characters").arg(kMaxIdLength));
    if (request.replyAddress.isEmpty())
        return refuse(QStringLiteral("the request has no reply address"));
    // This address failed its check and may be thousands of characters long, so it is cut before
    // it goes into the message.
    if (!isOnePlainAddress(request.replyAddress))
        return refuse(QStringLiteral("the reply address ") + request.replyAddress.left(kMaxAddressLength)
                      + QStringLiteral(" is not one mail address"));
    // Comes last, so that fnSenderAccepted is asked only about one well-formed address. Without it
    // the server would answer any address a request names.
    if (!fnSenderAccepted(request.replyAddress))
        return refuse(QStringLiteral("the reply address ") + request.replyAddress
                      + QStringLiteral(" is not an accepted sender of the submissions mailbox"));
    return request;
}

// The driver of the register's connection stands where the database provider's name stood.
QString providerName()
{
    // The kind of register decides which of the two open connections is looked at. If that one is
    // not valid, the provider is left empty and the XML is still written.
    const platform::DbConnection& cn = isSqlKind() ? connections().gcnSql : connections().gcnMain;
    if (!cn.isValid())
        return {};
    return cn.handle().driverName();
}

QString loginName()
{
    // The first variable with a value wins, so on a system with USERNAME unset and USER set, USER
    // is taken. The name comes from the process's environment and is information only.
    for (const char* name : {"USERNAME", "USER", "LOGNAME"}) {
        const QString value = qEnvironmentVariable(name);
        if (!value.isEmpty())
            return value;
    }
    return {};
}

}  // namespace

QString fnLoopbackXmlPath()
{
    QString root = generalSettings().gstrSubsRootDir.trimmed();
    if (root.isEmpty() || !QDir::isAbsolutePath(root))
        return {};
    // Adds the separator only when it is missing, so "/srv/subs" and "/srv/subs/" lead to the same
    // file.
    if (!root.endsWith(QLatin1Char('/')))
        root += QLatin1Char('/');
    // The name changes with every second. Take the path once and keep it, as readLoopbackRequest
    // does, or the file written and the file attached may differ.
    return root + QStringLiteral("LOOPBACK") + platform::Clock::now().toString(QStringLiteral("ddMMyyHHmmss"))
           + QStringLiteral(".xml");
}

Outcome<LoopbackReply> readLoopbackRequest(const QString& requestPath)
{
    const Outcome<LoopbackRequest> request = readRequest(requestPath);
    if (!request) {
        subLogStatus(QStringLiteral("subReadLoopbackFile:") + request.error()
                         + QStringLiteral("; no loopback reply is sent"),
                     StatusWindow::None, true);
        // Whatever kind of fault readRequest met, a missing file included, the caller sees
        // Refused. Only the text keeps the difference.
        return Failure::of(Fault::Refused, request.error());
    }

    LoopbackReply reply;
    // The reply tells the sender the road is alive even when the XML can't be written.
    const QString xmlPath = fnLoopbackXmlPath();
    if (xmlPath.isEmpty())
        reply.xmlMissing = QStringLiteral("SUBSROOTDIR of GENERALSETTINGS does not name an absolute folder");
    else if (const Outcome<void> xml = CreateLoopBackXML(xmlPath, request->uniqueId); !xml)
        reply.xmlMissing = QStringLiteral("the loopback XML was not written: ") + xml.error();
    if (!reply.xmlMissing.isEmpty())
        subLogStatus(QStringLiteral("subReadLoopbackFile:") + reply.xmlMissing
                         + QStringLiteral("; the loopback reply goes without it"),
                     StatusWindow::None, true);

    // A reference into reply, so the lines below fill the result itself. toSetting is left empty,
    // which marks ToAddress as a single address and not a setting's list of recipients.
    MailJobRecord& mail = reply.mail;
    mail.ToName = request->replyAddress;
    mail.ToAddress = request->replyAddress;
    mail.Subject = QStringLiteral("TAVRO Loopback reply from ") + generalSettings().gstrOrganisationName;
    mail.Body = QStringLiteral("Tavro Server Loopback reply email\r\n"
                               "This email is sent by Tavro Server to test that replies and inbound "
                               "applications are processing");
    // The path is attached only when the XML was written, so the mail never names a file that
    // could not be made.
    if (reply.xmlMissing.isEmpty())
        mail.AttachmentPath = xmlPath;
    return reply;
}

[[nodiscard]] bool subReadLoopbackFile(const QString& requestPath, MailJobRecord& mail)
{
    const Outcome<LoopbackReply> read = readLoopbackRequest(requestPath);
    // Assigned on failure too, so a job left in mail from an earlier call cannot be sent by
    // mistake. The reason for a missing XML is dropped here and remains in the log.
    mail = read ? read->mail : MailJobRecord{};
    return read.ok();
}

Outcome<void> CreateLoopBackXML(const QString& path, const QString& uniqueId)
{
    // Logs and returns the same reason, so that the steps below report a failure in one statement.
    const auto fail = [](const QString& reason) -> Outcome<void> {
        subLogStatus(QStringLiteral("CreateLoopBackXML:") + reason, StatusWindow::None, true);
        return Failure::of(Fault::File, reason);
    };
    if (path.isEmpty())
        return Failure::of(Fault::NotFound, QStringLiteral("no path for the loopback XML"));

    QString prefix;
    // Needed only as an argument of GetTavroPrefix. The XML carries the prefix and not this
    // number.
    qint32 counter = 0;
    GetTavroPrefix(QStringLiteral("SUB"), prefix, counter);
    // The folder has to exist before the file can be written, and failing here saves building the
    // document.
    if (!subMakePath(path))
        return fail(QStringLiteral("the folder of ") + path + QStringLiteral(" can't be made"));

    const GeneralSettingsValues& gs = generalSettings();
    const LocalConfigValues& lc = localConfig();
    const MailAccount& mailbox = mailAccounts().gudtSubmissionsMailbox;
    // An empty text must stay a value: the field then has no content but is still written.
    const auto text = [](const QString& value) {
        return QVariant(value.isNull() ? QString(QLatin1String("")) : value);
    };
    // The order of this list is the order of the elements in the file, and the names are written
    // exactly as spelled here, so changing one changes what readers of the XML find. The flags
    // skip text() because a bool has no null state. Whatever is added here leaves the server by
    // mail, so keep passwords and the like out.
    const QList<QPair<QString, QVariant>> fields = {
        {QStringLiteral("LOOPBACKID"), text(uniqueId)},
        {QStringLiteral("CreateDate"), text(platform::Clock::today().toString(QStringLiteral("dd-MM-yyyy")))},
        {QStringLiteral("TAVRO-VERSION"), text(platform::versionText())},
        {QStringLiteral("LA-ID"), text(gs.gstrOrganisationName)},
        {QStringLiteral("NOCHASING"), gs.gblnNoChasing},
        {QStringLiteral("CONFIRMWEBSITEEMAIL"), text(gs.gstrConfirmWebsiteEmail)},
        {QStringLiteral("XN-SUBIDFIELD"), text(gs.gstrXnSubIDField)},
        {QStringLiteral("FOWARDRECEIPTS"), text(gs.gstrForwardReceiptsTo)},
        {QStringLiteral("PAYMENTEMAIL"), text(gs.gstrPaymentEmail)},
        {QStringLiteral("PROMPTENABLED"), gs.gblnPromptEnabled},
        {QStringLiteral("REGISTER-IN-XN"), gs.gblnRegisterInNimbra},
        {QStringLiteral("REPORTERRORSTO"), text(gs.gstrReportErrorsTo)},
        {QStringLiteral("SENDRECEIPTS"), gs.gblnSendReceipts},
        {QStringLiteral("SENDRESULTS"), gs.gblnSendResults},
        {QStringLiteral("SENDWEBSITERECEIPTS"), gs.gblnSendWebsiteReceipts},
        {QStringLiteral("SENDWEBSITERESULTS"), gs.gblnSendWebSiteResults},
        {QStringLiteral("APPROVESUBJECT"), text(gs.gstrApproveSubject)},
        {QStringLiteral("XN-BIOD-FIELD"), text(gs.gstrXnBcIDField)},
        {QStringLiteral("MODE"), text(gs.gstrMode)},
        {QStringLiteral("NOTIFYEMAIL"), text(gs.gstrNotify)},
        {QStringLiteral("RECEIPTSUBJECT"), text(gs.gstrReceiptSubject)},
        {QStringLiteral("REJECTSUBJECT"), text(gs.gstrRejectSubject)},
        {QStringLiteral("KVNREFFIELD"), text(gs.gstrKVNREFField)},
        {QStringLiteral("CENTRALPATH"), text(lc.gstrCentralPath)},
        {QStringLiteral("USERPATH"), text(lc.gstrUserPath)},
        {QStringLiteral("DATAPATH"), text(lc.gstrDataPath)},
        {QStringLiteral("COMPUTERNAME"), text(fnComputerName())},
        {QStringLiteral("EMAIL-SUB-PROFILE"), text(mailbox.EmailUserName)},
        {QStringLiteral("EMAIL-SUB-EMAIL"), text(mailbox.EmailAddress)},
        {QStringLiteral("TAVROPREFIX"), text(prefix)},
        {QStringLiteral("USERNAME"), text(currentUser().gstrUserName)},
        {QStringLiteral("WINDOWS-USERNAME"), text(loginName())},
        {QStringLiteral("PROVIDER"), text(providerName())},
    };

    QDomDocument doc;
    QDomElement root = doc.createElement(QStringLiteral("TVQ-LoopBackTest"));
    doc.appendChild(root);
    QDomElement info = doc.createElement(QStringLiteral("System-Information"));
    root.appendChild(info);
    // One element that can't be made abandons the whole document. As writing starts only after the
    // loop, no file with missing fields is left behind.
    for (const auto& [name, value] : fields) {
        if (fnAddXMLField(doc, info, name, value, QStringLiteral("STRING")).isNull())
            return fail(QStringLiteral("the element ") + name + QStringLiteral(" can't be made"));
    }

    // No XML declaration and no added white space, as the readers of these files have them.
    if (const Outcome<void> written = fnWriteFileWhole(path, doc.toByteArray(-1)); !written)
        return fail(path + QStringLiteral(" - ") + written.error());
    return {};
}

}  // namespace tavro
