#include "mailintake/loopbackmail.h"

#include "platform/durablefile.h"

#include <QRegularExpression>

namespace tavro {

Outcome<void> subWriteLoopbackFile(const QString& path, const QString& subject, const QString& mailText)
{
    QString uniqueId;
    const qsizetype idAt = subject.indexOf(QStringLiteral("]]="), 0, Qt::CaseInsensitive);
    if (idAt >= 0)
        uniqueId = subject.mid(idAt + 3);

    QString replyTo;
    const QString marker = QStringLiteral("[EMAILRETURN=");
    const qsizetype at = mailText.indexOf(marker, 0, Qt::CaseInsensitive);
    if (at >= 0) {
        const qsizetype valueAt = at + marker.size();
        const qsizetype close = mailText.indexOf(QLatin1Char(']'), valueAt);
        if (close >= 0)
            replyTo = mailText.mid(valueAt - 1, close - valueAt + 1).trimmed();  // from the "="
    }
    // A line break the sender put into either value must not start a line of the request.
    static const QRegularExpression lineBreaks(QStringLiteral("[\r\n]"));
    uniqueId.remove(lineBreaks);
    replyTo.remove(lineBreaks);
    if (uniqueId.isEmpty())
        return Failure::of(Fault::Refused, QStringLiteral("the loopback mail's subject carries no unique id"));
    if (replyTo.isEmpty())
        return Failure::of(Fault::Refused, QStringLiteral("the loopback mail's text carries no [EMAILRETURN=...]"));

    const QByteArray text =
        (QStringLiteral("UNIQUEID=") + uniqueId + QStringLiteral("\r\nEMAILRETURN=") + replyTo + QStringLiteral("\r\n"))
            .toLatin1();
    // Written exclusively: a request still waiting at the name (or whatever stands there) is never
    // replaced, whoever put it there since the check began.
    const Outcome<void> written = platform::durable::writeNew(path, text);
    if (!written && written.kind() == Fault::Refused)
        return Failure::of(Fault::Busy,
                           QStringLiteral("a loopback request is still waiting (%1)").arg(written.error()));
    return written;
}

}  // namespace tavro
