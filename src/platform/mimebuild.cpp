#include "platform/mimebuild.h"

#include "platform/durablefile.h"
#include "platform/logger.h"
#include "platform/vmimestreams.h"

#include <QFile>
#include <QFileInfo>
#include <QRandomGenerator>
#include <QTimeZone>
#include <QUrl>

#include <algorithm>
#include <memory>
#include <string>
#include <utility>
#include <vmime/config.hpp>
#include <vmime/contentTypeField.hpp>
#include <vmime/vmime.hpp>

namespace tavro::platform {

namespace {

std::string toUtf8(const QString& s)
{
    const QByteArray b = s.toUtf8();
    return std::string(b.constData(), static_cast<size_t>(b.size()));
}

// One line's worth of header text: CR and LF (and other controls but TAB) become blanks.
QString headerSafe(const QString& text)
{
    QString out = text;
    for (QChar& c : out)
        if (c.unicode() < 0x20 || c.unicode() == 0x7f)
            c = QLatin1Char(' ');
    return out;
}

vmime::text utf8Text(const QString& s)
{
    return vmime::text(vmime::word(toUtf8(headerSafe(s)), vmime::charsets::UTF_8));
}

}  // namespace

namespace {

// The media type an attachment goes out as, by its name's extension; anything else is bytes. A
// text type is still sent in base64, so its bytes (its line ends) arrive as they were.
std::string attachmentMediaType(const QString& name)
{
    static const std::pair<const char*, const char*> kTypes[] = {
        {"htm", "text/html"},   {"html", "text/html"}, {"pdf", "application/pdf"}, {"xml", "application/xml"},
        {"txt", "text/plain"},  {"csv", "text/csv"},   {"zip", "application/zip"}, {"jpg", "image/jpeg"},
        {"jpeg", "image/jpeg"}, {"png", "image/png"},  {"tif", "image/tiff"},      {"tiff", "image/tiff"},
    };
    const QString extension = QFileInfo(name).suffix().toLower();
    for (const auto& [known, type] : kTypes)
        if (extension == QLatin1String(known))
            return type;
    return "application/octet-stream";
}

// A Message-ID of its own for every mail (RFC 5322, 3.6.4): 128 random bits under the sender's
// domain (in its ASCII form), so the copy in Sent Items can be matched to what arrived.
vmime::messageId newMessageId(const vmime::mailbox& from)
{
    const QString domain = fromUtf8(from.getEmail().getDomainName().getBuffer());
    QByteArray ascii = QUrl::toAce(domain);
    if (ascii.isEmpty())
        ascii = "localhost";
    quint32 bits[4];
    QRandomGenerator::system()->fillRange(bits);
    const QByteArray left = QByteArray(reinterpret_cast<const char*>(bits), sizeof bits).toHex();
    return vmime::messageId(left.toStdString(), ascii.toStdString());
}

// True when every address of the draft is ASCII.
[[nodiscard]] bool wholeAscii(const MimeDraft& draft)
{
    QStringList addresses{draft.from.address};
    for (const MailRecipient& r : draft.to + draft.cc)
        addresses << r.address;
    return std::all_of(addresses.cbegin(), addresses.cend(), [](const QString& address) {
        return std::all_of(address.cbegin(), address.cend(), [](QChar c) { return c.unicode() < 0x80; });
    });
}

}  // namespace

namespace {

// An attachment's content as the builder reads it: from its file as it goes out (a regular file,
// never through a link or from a FIFO: attachments may lie in shared folders, a package's lines in
// FAILED), or from the draft's bytes.
Outcome<std::shared_ptr<vmime::contentHandler>> attachmentContent(const MimeAttachmentSource& a)
{
    if (a.path.isEmpty())
        return std::shared_ptr<vmime::contentHandler>(std::make_shared<vmime::stringContentHandler>(
            std::string(a.data.constData(), static_cast<size_t>(a.data.size()))));
    auto file = std::make_unique<QFile>(a.path);
    if (auto opened = durable::openRegular(*file); !opened)
        return Failure::of(
            Fault::NotFound,
            QStringLiteral("The attachment %1 can't be read: %2").arg(typedWord(a.path), opened.error()));
    const auto size = static_cast<size_t>(file->size());
    return std::shared_ptr<vmime::contentHandler>(std::make_shared<vmime::streamContentHandler>(
        std::make_shared<RegularFileInput>(a.path, std::move(file)), size));
}

// A recipient's mailbox: "Name <address>", or the bare address when it has no display name (none,
// or its own address again, as a copy address a caller knows only by its address has).
Outcome<std::shared_ptr<vmime::mailbox>> mailboxOf(const MailRecipient& r)
{
    const QString bare = wireAddress(r.address);
    if (bare.isEmpty())
        return Failure::of(Fault::Mail, QStringLiteral("\"%1\" is not a mail address").arg(headerSafe(r.address)));
    const vmime::emailAddress address(toUtf8(bare));
    if (r.name.trimmed().isEmpty() || wireAddress(r.name).compare(bare, Qt::CaseInsensitive) == 0)
        return std::make_shared<vmime::mailbox>(address);
    return std::make_shared<vmime::mailbox>(utf8Text(r.name), address);
}

// The draft's addresses, subject and text; answers the sender.
Outcome<std::shared_ptr<vmime::mailbox>> addAddressesAndText(vmime::messageBuilder& mb, const MimeDraft& draft)
{
    const auto from = mailboxOf(draft.from);
    if (!from)
        return from.failure();
    mb.setExpeditor(**from);
    for (const MailRecipient& r : draft.to) {
        const auto box = mailboxOf(r);
        if (!box)
            return box.failure();
        mb.getRecipients().appendAddress(*box);
    }
    for (const MailRecipient& r : draft.cc) {
        const auto box = mailboxOf(r);
        if (!box)
            return box.failure();
        mb.getCopyRecipients().appendAddress(*box);
    }
    if (draft.to.isEmpty() && draft.cc.isEmpty())
        return Failure::of(Fault::Mail, QStringLiteral("The message has no recipient"));
    mb.setSubject(utf8Text(draft.subject));
    mb.getTextPart()->setCharset(vmime::charsets::UTF_8);
    mb.getTextPart()->setText(std::make_shared<vmime::stringContentHandler>(toUtf8(draft.text)));
    return *from;
}

// The charset of each attachment that names one, in its part's Content-Type: the builder puts the
// attachments' parts after the text's, in their order.
void nameCharsets(vmime::message& msg, const QList<MimeAttachmentSource>& attachments)
{
    const auto body = msg.getBody();
    const size_t first = body->getPartCount() - size_t(attachments.size());
    for (qsizetype i = 0; i < attachments.size(); ++i) {
        if (attachments.at(i).charset.isEmpty())
            continue;
        const auto type = body->getPartAt(first + size_t(i))
                              ->getHeader()
                              ->findField<vmime::contentTypeField>(vmime::fields::CONTENT_TYPE);
        if (type)
            type->setCharset(vmime::charset(toUtf8(attachments.at(i).charset)));
    }
}

// The draft as a message, ready to be generated; its attachments' files are open, not yet read.
Outcome<std::shared_ptr<vmime::message>> constructMessage(const MimeDraft& draft)
{
    vmime::messageBuilder mb;
    const auto from = addAddressesAndText(mb, draft);
    if (!from)
        return from.failure();
    for (const MimeAttachmentSource& a : draft.attachments) {
        const auto content = attachmentContent(a);
        if (!content)
            return content.failure();
        mb.appendAttachment(std::make_shared<vmime::fileAttachment>(
            *content, vmime::word(toUtf8(headerSafe(a.name)), vmime::charsets::UTF_8),
            vmime::mediaType(attachmentMediaType(a.name)), vmime::text(),
            vmime::encoding(vmime::encodingTypes::BASE64)));
    }
    auto msg = mb.construct();
    msg->getHeader()->MessageId()->setValue(newMessageId(**from));
    for (const auto& [name, value] : {std::pair{kMailKeyHeader, draft.key}, {kMailReferenceHeader, draft.reference}})
        if (!value.isEmpty())
            msg->getHeader()->appendField(
                vmime::headerFieldFactory::getInstance()->create(name, toUtf8(headerSafe(value))));
    nameCharsets(*msg, draft.attachments);
    if (draft.date.isValid()) {
        const QDateTime d = draft.date;
        msg->getHeader()->Date()->setValue(vmime::datetime(d.date().year(), d.date().month(), d.date().day(),
                                                           d.time().hour(), d.time().minute(), d.time().second(),
                                                           d.offsetFromUtc() / 60));
    }
    return msg;
}

}  // namespace

Outcome<void> writeMimeMessage(const MimeDraft& draft, const MimeDataSink& sink)
{
    try {
        const Outcome<std::shared_ptr<vmime::message>> msg = constructMessage(draft);
        if (!msg)
            return msg.failure();
        // An address that is not ASCII goes as itself (RFC 6532), for a server that takes SMTPUTF8;
        // every other mail's header stays ASCII.
        vmime::generationContext context(vmime::generationContext::getDefaultContext());
        context.setInternationalizedEmailSupport(!wholeAscii(draft));
        SinkStream out(&sink);
        (*msg)->generate(context, out);
        out.finish();
        if (out.failure())
            return *out.failure();
        return {};
    } catch (const vmime::exception& e) {
        return Failure::of(Fault::Mail,
                           QStringLiteral("The message can't be built: %1").arg(QString::fromUtf8(e.what())));
    }
}

Outcome<QByteArray> buildMimeMessage(const MimeDraft& draft)
{
    QByteArray raw;
    const Outcome<void> written = writeMimeMessage(draft, [&raw](const char* data, qint64 size) -> Outcome<void> {
        raw.append(data, size);
        return {};
    });
    if (!written)
        return written.failure();
    return raw;
}

QString mimeLibraryVersion() { return QStringLiteral("VMime ") + QLatin1String(VMIME_VERSION); }

}  // namespace tavro::platform
