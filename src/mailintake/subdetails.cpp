/*
 * Carries a description file's items, or a Planning Portal mail's two contacts, into the shared
 * rows of fieldMaps().gudtSubFields. The two file readers also pass each row they use through
 * applyRow, which spreads one value over the submission record and the register record. They find
 * their file through record.SubID, set the id fields first and apply the rows last, because a row
 * may overwrite what was set before it. The rows outlive a mail, so subClearSubFieldValues has to
 * run before any of the readers.
 */
#include "mailintake/subdetails.h"

#include "datalayer/texthelpers.h"
#include "mailintake/blanks.h"
#include "mailintake/descriptionfile.h"
#include "platform/clock.h"
#include "register/docfields.h"
#include "store/errorlog.h"
#include "store/fieldmaps.h"
#include "store/generalsettings.h"
#include "store/statuslog.h"
#include "submission/packagexml.h"
#include "submission/values.h"

#include <QHash>

namespace tavro {
namespace {

enum class DetailsFile { Csv, Xml };

// The address with the mail system's prefix; one that holds it anywhere is taken as it is.
QString withSmtp(const QString& address)
{
    return address.contains(QLatin1String("SMTP:"), Qt::CaseInsensitive) ? address : QStringLiteral("SMTP:") + address;
}

void setEmail(QString& field, const QString& address, DetailsFile kind, const QString& warning)
{
    field = withSmtp(address);
    // The prefix counts towards the length: a bare address of 45 characters is stored as 50 and
    // passes, one of 46 is stored as 51 and is reported.
    if (kind == DetailsFile::Csv && field.size() > 50)
        subLogStatus(warning);
}

// A row's role, its site address line and its register field. The address of an e-mail role is
// taken before the cleaning, which would turn the prefix's colon into a blank.
void applyRow(const SubFieldRecord& row, const QString& value, const QString& address, DetailsFile kind,
              SubLogRecord& record, DocumentRec& doc, const QString& subId, const QString& bcId)
{
    // Role, site address line and register field are three separate steps, so one row can feed all
    // three. APPNO takes a number from the arguments and ignores the row's value.
    const QString role = row.SYSFIELD.toUpper();
    if (role == QLatin1String("KVNREF"))
        record.KVNRef = value;
    else if (role == QLatin1String("APPNO"))
        record.SubID = bcId.isEmpty() ? subId : bcId;
    else if (role == QLatin1String("APPNAME"))
        record.MailFrom = value;
    else if (role == QLatin1String("APPEMAIL"))
        setEmail(record.MailAddress, address, kind, QStringLiteral("ERROR: Applicant email address too long"));
    else if (role == QLatin1String("AGENTEMAIL") && kind == DetailsFile::Csv)
        setEmail(record.AgentEmail, address, kind, QStringLiteral("ERROR: Agent email address too long"));

    const QString location = row.APPFIELD.toUpper();
    if (location == QLatin1String("LOC_ADD1"))
        record.LOC_ADD1 = value;
    else if (location == QLatin1String("LOC_ADD2"))
        record.LOC_ADD2 = value;
    else if (location == QLatin1String("LOC_ADD3"))
        record.LOC_ADD3 = value;
    else if (location == QLatin1String("LOC_ADD4"))
        record.LOC_ADD4 = value;
    else if (location == QLatin1String("LOC_POSTCODE"))
        record.LOC_POSTCODE = value;

    // Runs after setIdFields, so a row naming one of the id fields has the last word on it.
    if (!row.XNFIELD.isEmpty())
        SetDocValue(doc, row.XNFIELD, value);
}

// Both callers run this before any row is applied, so the KVNREF field gets the reference the
// record arrived with, not one read from the file. A setting left empty skips its field.
void setIdFields(const SubLogRecord& record, DocumentRec& doc, const QString& subId, const QString& bcId)
{
    const GeneralSettingsValues& settings = generalSettings();
    if (!settings.gstrXnSubIDField.isEmpty())
        SetDocValue(doc, settings.gstrXnSubIDField, subId);
    if (!settings.gstrXnBcIDField.isEmpty())
        SetDocValue(doc, settings.gstrXnBcIDField, bcId);
    if (!settings.gstrKVNREFField.isEmpty())
        SetDocValue(doc, settings.gstrKVNREFField, record.KVNRef);
}

// Called only before rows are applied, while record.SubID is still the number the submission came
// in under; the error log row is filed under that number.
Failure badSubmission(const QString& routine, const QString& errorType, const SubLogRecord& record,
                      const Failure& failure)
{
    subLogStatus(routine + QLatin1Char(':') + failure.text, StatusWindow::None, true);
    subLogError(errorType, QStringLiteral("The attached submission detail file is invalid-") + failure.text,
                platform::Clock::now(), record.SubID, QStringLiteral("Submission Aborted"));
    return failure.within(routine);
}

}  // namespace

void subClearSubFieldValues()
{
    // Only the values are emptied. The rows and their order stay, because RegisterSubDetails
    // matches items to rows by position.
    for (SubFieldRecord& field : fieldMaps().gudtSubFields)
        field.Value = QString();
}

Outcome<void> RegisterSubDetails(SubLogRecord& record, const QString& fileName, DocumentRec& doc, const QString& subId,
                                 const QString& bcId)
{
    const QString routine = QStringLiteral("RegisterSubDetails");
    // Worked out before the rows are applied, since an APPNO row may replace record.SubID, which
    // names the folder.
    const QString folder = fnSubmissionWorkFolder(record.SubID);
    if (fnPackageFilePath(folder, fileName).isEmpty())
        return badSubmission(routine, routine, record,
                             Failure::of(Fault::NotFound, QStringLiteral("The file ") + fileName
                                                              + QStringLiteral(" is not in the working folder")));
    setIdFields(record, doc, subId, bcId);

    ItemReading reading;
    reading.skipHeading = generalSettings().gblnSubFileHasDesc;
    reading.trimTrailing = true;
    const Outcome<QStringList> items = fnReadDescriptionItems(folder, fileName, reading);
    if (!items)
        return badSubmission(routine, routine, record, items.failure());

    QList<SubFieldRecord>& rows = fieldMaps().gudtSubFields;
    // Surplus on either side is ignored: 12 items for 10 rows drop the last two, and 8 items leave
    // the last two rows as they were, with no role applied.
    const qsizetype used = std::min(items->size(), rows.size());
    for (qsizetype k = 0; k < used; ++k) {
        const QString value = fnCleanDocText(items->at(k), false, true);
        rows[k].Value = value;
        applyRow(rows.at(k), value, items->at(k).trimmed(), DetailsFile::Csv, record, doc, subId, bcId);
    }
    return {};
}

Outcome<void> RegisterSubDetailsXML(SubLogRecord& record, const QString& fileName, DocumentRec& doc,
                                    const QString& subId, const QString& bcId, QDomDocument& description)
{
    const QString routine = QStringLiteral("RegisterSubDetailsXML");
    const QString errorType = QStringLiteral("SUBMISSION DETAILS");
    const QString path = fnPackageFilePath(fnSubmissionWorkFolder(record.SubID), fileName);
    if (path.isEmpty())
        return badSubmission(routine, errorType, record,
                             Failure::of(Fault::NotFound, QStringLiteral("The file ") + fileName
                                                              + QStringLiteral(" is not in the working folder")));
    PackageXml loaded = fnLoadPackageXml(path);
    if (!loaded.loaded) {
        // The caller's document is emptied so that it can't go on with content from before the
        // failed load.
        description = QDomDocument();
        return badSubmission(routine, errorType, record, Failure::of(Fault::Refused, loaded.failure));
    }
    // Handed over before the Details check, because the caller goes on to assign attachments from
    // this document even when this method fails.
    description = loaded.doc;
    // Finds the element at any depth and by exact case; only the direct child elements of the
    // first one are read below.
    const QDomNodeList details = description.elementsByTagName(QStringLiteral("Details"));
    if (details.isEmpty())
        return badSubmission(routine, errorType, record,
                             Failure::of(Fault::NotFound, QStringLiteral("No Details element in ") + fileName));

    // The addresses as written, by name: the value list keeps them cleaned.
    QHash<QString, QString> addresses;
    for (QDomElement child = details.at(0).firstChildElement(); !child.isNull(); child = child.nextSiblingElement()) {
        subSetSubValueByName(child.nodeName(), child.text(), false);
        // Keyed in upper case, as the look-up below is, so the case of element and row names
        // doesn't matter.
        addresses.insert(child.nodeName().toUpper(), child.text().trimmed());
    }
    setIdFields(record, doc, subId, bcId);
    // Unlike the CSV form, this applies every row, also one without an element in the file: a
    // cleared APPNAME row sets MailFrom to the empty text.
    for (const SubFieldRecord& row : fieldMaps().gudtSubFields) {
        const QString value = row.Value.toString();
        // A row whose name had no element falls back to its value from the list.
        applyRow(row, value, addresses.value(row.FIELDNAME.toUpper(), value), DetailsFile::Xml, record, doc, subId,
                 bcId);
    }
    return {};
}

[[nodiscard]] bool RegisterSubDetailsPlanning(SubLogRecord&, const clsContact& applicant, const clsContact& agent,
                                              DocumentRec&, const QString&, const QString&)
{
    // Nothing here can fail: every row is handled.
    using Getter = QString (clsContact::*)() const;
    // ADD1 is absent because it is put together from several parts below. Member pointers let one
    // table serve both contacts.
    static const QList<QPair<QString, Getter>> properties = {
        {QStringLiteral("TITLE"), &clsContact::Title},        {QStringLiteral("FORENAME"), &clsContact::ForeName},
        {QStringLiteral("SURNAME"), &clsContact::SurName},    {QStringLiteral("ADD2"), &clsContact::Locality},
        {QStringLiteral("ADD3"), &clsContact::Town},          {QStringLiteral("ADD4"), &clsContact::County},
        {QStringLiteral("POSTCODE"), &clsContact::PostCode},  {QStringLiteral("TEL"), &clsContact::Telephone},
        {QStringLiteral("EMAIL"), &clsContact::EmailAddress},
    };
    for (SubFieldRecord& row : fieldMaps().gudtSubFields) {
        const QString name = row.FIELDNAME.toUpper();
        const bool isApplicant = name.startsWith(QLatin1String("APP_"));
        if (!isApplicant && !name.startsWith(QLatin1String("AGE_")))
            continue;
        const clsContact& contact = isApplicant ? applicant : agent;
        // Both prefixes are four characters long, so "APP_POSTCODE" and "AGE_POSTCODE" both give
        // "POSTCODE".
        const QString part = name.mid(4);
        if (part == QLatin1String("ADD1")) {
            // Starts from the row's present value, which stays in front when the contact's first
            // part is empty. Without the clearing beforehand, an earlier mail's address would lead
            // the line.
            QString line = row.Value.toString();
            if (isApplicant) {
                if (!contact.PAON().isEmpty())
                    line = contact.PAON();
                if (!contact.SAON().isEmpty())
                    line += QLatin1Char(' ') + contact.SAON();
                // The comma separates the building from the street and is added even when the
                // street is empty.
                line += QLatin1Char(',') + contact.StreetDescription();
            } else {
                if (!contact.SAON().isEmpty())
                    line = contact.SAON();
                if (!contact.PAON().isEmpty())
                    line += QLatin1Char(' ') + contact.PAON();
                line += QLatin1Char(' ') + contact.StreetDescription();
            }
            row.Value = line;
            continue;
        }
        for (const auto& [property, getter] : properties) {
            if (part == property) {
                // An empty property still replaces the row's value, whereas a row whose part is
                // not in the table keeps what it had.
                row.Value = (contact.*getter)();
                break;
            }
        }
    }
    return true;
}

}  // namespace tavro
