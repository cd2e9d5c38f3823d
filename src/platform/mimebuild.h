#pragma once
// MIME messages built through VMime (which no header of the platform shows to other libraries).

#include "platform/mimemessage.h"
#include "platform/outcome.h"

#include <QByteArray>
#include <QDateTime>
#include <QList>
#include <QString>

namespace tavro::platform {

struct MimeAttachmentSource {
    QString name;  // the name the recipient sees
    QString path;  // file to attach; or
    QByteArray data;  // its content, when path is empty
    // The charset of a text attachment the server wrote ("utf-8", "windows-1252"), named in its
    // Content-Type; empty: none is named (a file of unknown charset goes as its bytes alone).
    QString charset = {};
};

struct MimeDraft {
    MailRecipient from;
    QList<MailRecipient> to;
    QList<MailRecipient> cc;
    QString subject;
    QString text;
    QList<MimeAttachmentSource> attachments;
    QDateTime date;  // invalid: now
    QString key;  // empty: none; else one line of plain text (kMailKeyHeader)
    QString reference;  // empty: none; else one line of plain text (kMailReferenceHeader)
};

// Builds the message through VMime's typed header objects: CR and LF in the subject and in names
// become blanks; an address that is not one plain mailbox (after a leading "SMTP:" is removed) is
// refused (a Mail failure; an attachment that can't be read, NotFound). Bodies go out in UTF-8 with
// their leading blanks kept. Every message gets a Message-ID of its own under the From address's
// domain; an attachment's type follows its name's extension (.htm text/html, .pdf
// application/pdf, .xml application/xml …; application/octet-stream for any other).
Outcome<QByteArray> buildMimeMessage(const MimeDraft& draft);
// Builds the message as buildMimeMessage does, into the sink piece by piece: an attachment from a
// file is read and encoded as it goes out, never held whole. A refused address or an attachment
// that can't be opened fails before the first piece.
Outcome<void> writeMimeMessage(const MimeDraft& draft, const MimeDataSink& sink);

// The name and version of the MIME library the mail is built and read with ("VMime 0.9.2").
QString mimeLibraryVersion();

}  // namespace tavro::platform
