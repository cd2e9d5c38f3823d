#include "tasks/payments.h"

#include "datalayer/connections.h"
#include "datalayer/filehelpers.h"
#include "datalayer/localconfig.h"
#include "datalayer/texthelpers.h"
#include "datalayer/xmlfields.h"
#include "mail/mailsend.h"
#include "mail/mailsession.h"
#include "mail/submissionslogon.h"
#include "platform/clock.h"
#include "platform/durablefile.h"
#include "platform/logger.h"
#include "store/generalsettings.h"
#include "store/recordnumbers.h"
#include "store/statuslog.h"
#include "store/sublog.h"

#include <QDomDocument>
#include <QRegularExpression>
#include <QSqlQuery>

#include <cmath>

namespace tavro {

namespace {

const QStringList kTextColumns = {QStringLiteral("PAYMENTUNIQUEID"), QStringLiteral("CLIENTNAME"),
                                  QStringLiteral("CLIENTEMAIL"),     QStringLiteral("APPTYPENAME"),
                                  QStringLiteral("PAYMENTNAME"),     QStringLiteral("PAYMENTDESC")};

// A step's failure: its number, then what went wrong ("(3)PAYMENTVALUE is not a number").
Failure atStep(int step, const QString& description)
{
    return Failure::of(QStringLiteral("(%1)").arg(step) + description);
}

// The unique id names a file: one plain name, nothing that could leave the RFP folder.
[[nodiscard]] bool fnIsOneFileName(const QString& name)
{
    if (name.trimmed().isEmpty() || name.contains(QLatin1String("..")))
        return false;
    for (const QChar c : name) {
        if (c == QLatin1Char('/') || c == QLatin1Char('\\') || c == QLatin1Char(':')
            || c.category() == QChar::Other_Control)
            return false;
    }
    return true;
}

}  // namespace

std::optional<CurrencyAmount> fnCurrencyFromValue(const QVariant& value)
{
    if (value.isNull())
        return std::nullopt;
    const QString text = value.toString().trimmed();
    // The exact decimal form: whole units and up to four places, further places rounded half away
    // from zero, as the currency column keeps four.
    static const QRegularExpression decimal(QStringLiteral("^([+-]?)(\\d*)(?:\\.(\\d*))?$"));
    const QRegularExpressionMatch m = decimal.match(text);
    if (m.hasMatch() && !(m.captured(2).isEmpty() && m.captured(3).isEmpty()) && m.captured(2).size() <= 15) {
        const QString places = m.captured(3);
        qint64 units = m.captured(2).isEmpty() ? 0 : m.captured(2).toLongLong();
        qint64 fraction = places.left(4).leftJustified(4, QLatin1Char('0')).toLongLong();
        qint64 amount = units * 10000 + fraction;
        if (places.size() > 4 && places.at(4) >= QLatin1Char('5'))
            ++amount;
        return CurrencyAmount{m.captured(1) == QLatin1String("-") ? -amount : amount};
    }
    // A number in another form (an exponent): rounded to the currency's four places.
    bool ok = false;
    const double number = text.toDouble(&ok);
    if (!ok || !std::isfinite(number) || std::fabs(number) > 922337203685477.0)
        return std::nullopt;
    return CurrencyAmount{std::llround(number * 10000.0)};
}

QString fnPaymentAmountText(CurrencyAmount amount)
{
    const qint64 hundredths = amount.tenThousandths;  // the amount times 100, in hundredths of that
    const bool negative = hundredths < 0;
    const quint64 magnitude = negative ? quint64(-(hundredths + 1)) + 1 : quint64(hundredths);
    QString text = QString::number(magnitude / 100);
    const quint64 rest = magnitude % 100;
    if (rest != 0) {
        QString places = QStringLiteral("%1").arg(rest, 2, 10, QLatin1Char('0'));
        while (places.endsWith(QLatin1Char('0')))
            places.chop(1);
        text += QLatin1Char('.') + places;
    }
    return negative ? QLatin1Char('-') + text : text;
}

QString fnPaymentDateText(const QDateTime& requested)
{
    // Kept as the web site's payment system reads it: the minute, then the month once more.
    return requested.toString(QStringLiteral("yyyyMMdd mmMM"));
}

namespace {

// The request's row as stored.
struct PayRequest {
    QVariant storedSubId;
    QStringList values;  // kTextColumns, in order; the first is the payment's unique id
    CurrencyAmount amount;
    QDateTime requested;

    const QString& paymentId() const { return values.at(0); }
};

// The row of the request and its values; a Null text, amount or date stops the
// request. A request that is not there fails as NotFound.
Outcome<PayRequest> readPayRequest(const DbTableAccess& access, const QString& subId, const QString& uniqueId)
{
    const platform::DbConnection& db = access.connection();
    platform::Query q(db);
    q.raw().setNumericalPrecisionPolicy(QSql::HighPrecision);  // the amount as its exact decimal text
    QStringList columns = {QStringLiteral("KVN_SUBID")};
    columns << kTextColumns << QStringLiteral("PAYMENTVALUE") << QStringLiteral("REQUESTDATE");
    QStringList quoted;
    for (const QString& c : columns)
        quoted << db.quoteName(c);
    if (!q.exec(QStringLiteral("SELECT %1 FROM %2 WHERE %3 AND %4")
                    .arg(quoted.join(QStringLiteral(", ")), access.quotedTable(),
                         db.textEquals(QStringLiteral("KVN_SUBID")), db.textEquals(QStringLiteral("PAYMENTUNIQUEID"))),
                {subId, uniqueId}))
        return atStep(1, q.error().text);
    if (!q.next())
        return Failure::of(Fault::NotFound, QStringLiteral("Unable to find request in pay request log"));

    PayRequest request;
    request.storedSubId = q.value(0);
    for (qsizetype i = 0; i < kTextColumns.size(); ++i) {
        const QVariant v = q.value(int(i) + 1);
        if (v.isNull())
            return atStep(3, QStringLiteral("%1 holds no value").arg(kTextColumns.at(i)));
        request.values << v.toString();
    }
    const std::optional<CurrencyAmount> amount = fnCurrencyFromValue(q.value(7));
    if (!amount)
        return atStep(3, QStringLiteral("PAYMENTVALUE is not a number"));
    request.amount = *amount;
    request.requested = q.value(8).toDateTime();
    if (q.value(8).isNull() || !request.requested.isValid())
        return atStep(3, QStringLiteral("REQUESTDATE is not a date"));
    if (!fnIsOneFileName(request.paymentId()))
        return atStep(3, QStringLiteral("The payment id %1 can't name a file")
                             .arg(platform::typedWord(fnLogSafeText(request.paymentId()))));
    return request;
}

// The submission. A row that is missing, or a read that failed, stops the request: its
// reference would go out empty.
Outcome<SubLogRecord> readSubmission(const QString& subId, const QString& paymentId)
{
    subLogStatus(QStringLiteral("Payment ID is ") + paymentId);
    subLogStatus(QStringLiteral("Reading submission details for ") + subId);
    const Outcome<std::optional<SubLogRecord>> read = LoadSubLog(subId);
    if (!read)
        return atStep(4, read.error());
    if (!read->has_value() || fnTrimNoNull((*read)->SubID).isEmpty())
        return atStep(4, QStringLiteral("The submission %1 is not in the submission log").arg(subId));
    return **read;
}

// Where the XML goes, its folder made.
Outcome<QString> payXmlPath(const QString& paymentId)
{
    const QString central = localConfig().gstrCentralPath.trimmed();
    if (central.isEmpty())
        return atStep(5, QStringLiteral("The central folder is not known"));
    const QString path = central + QStringLiteral("/RFP/") + paymentId + QStringLiteral(".XML");
    subLogStatus(QStringLiteral("Creating Payment XML"));
    if (!subMakePath(path))
        return atStep(5, QStringLiteral("The folder of %1 can't be made").arg(platform::typedWord(path)));
    return path;
}

// The document, with the council's id; answers its text.
Outcome<QString> writePayXml(const QString& path, const PayRequest& request, const SubLogRecord& submission)
{
    QString councilId;
    qint32 counter = 0;
    GetTavroPrefix(QStringLiteral("SUB"), councilId, counter);

    QDomDocument doc;
    QDomNode root = doc.appendChild(doc.createElement(QStringLiteral("NimbraRFP")));
    const QStringList& values = request.values;
    const QList<std::pair<const char*, QString>> fields = {
        {"CouncilID", councilId},
        {"PaymentRequestID", request.paymentId()},
        {"NimbraSubmissionID", submission.KVNRef},
        {"Description", values.at(5)},
        {"ApplicationType", values.at(3)},
        {"PaymentType", values.at(4)},
        {"PaymentAmount", fnPaymentAmountText(request.amount)},
        {"SendRequestTo", values.at(1)},
        {"SendRequestToEmail", values.at(2)},
        {"DateOfRequest", fnPaymentDateText(request.requested)},
    };
    for (const auto& [name, value] : fields) {
        if (fnAddXMLField(doc, root, QString::fromLatin1(name), QVariant(value.isNull() ? QStringLiteral("") : value),
                          QStringLiteral("STRING"))
                .isNull())
            return atStep(6, QStringLiteral("The element %1 can't be made").arg(QLatin1String(name)));
    }
    const QString text = doc.toString(-1);
    if (const Outcome<void> written = platform::durable::writeReplace(path, text.toUtf8()); !written)
        return atStep(6, written.error());
    return text;
}

// The payment request mail, through the submissions profile or the default one. Under the task's
// key the mail is the request's document (`xml`, all of it the request's own values): a request
// issued again under a reused task id with other values is another mail, and goes.
Outcome<void> mailPayRequest(const QString& path, const QString& xml, const QString& paymentId, const QString& taskId)
{
    const QString paymentEmail = generalSettings().gstrPaymentEmail;
    subLogStatus(QStringLiteral("Creating Email to send payment XML to ") + paymentEmail);
    MailSession session;
    const Outcome<void> loggedOn = logOnToSubmissions(session);
    if (!loggedOn)
        return atStep(8, loggedOn.error());
    const QString profileName = session.Name();
    subLogStatus(QStringLiteral("Logged into mail Profile:") + profileName);
    CdoSendArgs args;
    args.name = paymentEmail;
    args.address = paymentEmail;
    args.addressSetting = QStringLiteral("PaymentEmail");
    args.subject = QStringLiteral("Payment Request (") + paymentId + QLatin1Char(')');
    args.attachments = {path};
    args.body = generalSettings().gstrOrganisationName;
    args.onNotSent = OnNotSent::Withdraw;  // the task stays and its retry sends it
    if (!taskId.isEmpty()) {
        args.onceKey = taskId + QStringLiteral("-payment");
        args.onceContent = args.subject + QLatin1Char('\n') + xml;
    }
    const SendOutcome sent = SendCdoMessageBySession(session, args);
    subLogStatus(QStringLiteral("Logging off profile:") + profileName);
    session.Logoff();
    if (!sent) {
        // The mail's own lines said why (each failed step, or the held-back mail): not said twice.
        const bool said = sent.heldBack() || sent.error().startsWith(QLatin1String("SendCdoMessageBySession:"));
        return atStep(9, sent.error().isEmpty() || said
                             ? QStringLiteral("The payment request was not sent (the lines above say why)")
                             : sent.error());
    }
    return {};
}

// The request marked processed.
Outcome<void> markPayRequestProcessed(const DbTableAccess& access, const PayRequest& request)
{
    const platform::DbConnection& db = access.connection();
    platform::Query mark(db);
    if (!mark.exec(QStringLiteral("UPDATE %1 SET %2 = ?, %3 = ? WHERE %4 = ? AND %5 = ?")
                       .arg(access.quotedTable(), db.quoteName(QStringLiteral("PROCESSSTATUS")),
                            db.quoteName(QStringLiteral("PROCESSEDDATE")), db.quoteName(QStringLiteral("KVN_SUBID")),
                            db.quoteName(QStringLiteral("PAYMENTUNIQUEID"))),
                   {QStringLiteral("Y"), platform::Clock::now(), request.storedSubId, request.paymentId()}))
        return atStep(11, mark.error().text);
    return {};
}

}  // namespace

Outcome<void> errfnCreatePayRequest(const QString& subId, const QString& uniqueId, const QString& taskId)
{
    const Outcome<void> done = [&]() -> Outcome<void> {
        DbTableAccess access(QStringLiteral("TAVRODB"), QStringLiteral("PAYREQUESTLOG"));
        if (!access.ok())
            return atStep(1, QStringLiteral("The pay request log can't be opened"));
        const Outcome<PayRequest> request = readPayRequest(access, subId, uniqueId);
        if (!request)
            return request.failure();
        const Outcome<SubLogRecord> submission = readSubmission(subId, request->paymentId());
        if (!submission)
            return submission.failure();
        const Outcome<QString> path = payXmlPath(request->paymentId());
        if (!path)
            return path.failure();
        const Outcome<QString> xml = writePayXml(*path, *request, *submission);
        if (!xml)
            return xml.failure();
        if (Outcome<void> sent = mailPayRequest(*path, *xml, request->paymentId(), taskId); !sent)
            return sent;
        if (Outcome<void> marked = markPayRequestProcessed(access, *request); !marked)
            return marked;
        return {};
    }();
    if (done)
        subLogStatus(QStringLiteral("Finished processing payment request"));
    // A request that is not there is said plainly; every other stop names its step.
    else if (done.kind() == Fault::NotFound)
        subLogStatus(done.error());
    else
        subLogStatus(QStringLiteral("errfnCreatePayRequest:") + done.error(), StatusWindow::None, /*isError=*/true);
    return done;
}

}  // namespace tavro
