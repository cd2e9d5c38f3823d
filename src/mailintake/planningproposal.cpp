/*
 * Turns a proposal file into values for the mail intake, which reads it and writes nothing back to
 * it. Loading runs over the file twice: once into a document tree, which every later lookup uses,
 * and once as a stream, only to learn which attribute stands first in each ContactDetails element.
 * ReadPlanningXML then goes through the tree in a fixed order: the three proposal values, the
 * document elements, and last the contacts. The reference has to come before the documents because
 * their drawing numbers begin with it. Elements that are missing are logged and do not fail the
 * read; only a file that can't be loaded does.
 */
#include "mailintake/planningproposal.h"

#include "datalayer/texthelpers.h"
#include "platform/durablefile.h"
#include "register/docfields.h"
#include "store/statuslog.h"
#include "submission/packagexml.h"

#include <QFile>
#include <QXmlStreamReader>

namespace tavro {
namespace {

// The first element of the name below parent (exact name); null when none.
QDomElement below(const QDomElement& parent, const QString& name)
{
    // The search covers all descendants, not just direct children. With no match, at(0) gives a
    // null node and toElement a null element, so callers need only test isNull.
    return parent.elementsByTagName(name).at(0).toElement();
}

// A path of elements, each the first of its name below the one before; null when a step fails,
// with the step's name in missing.
QDomElement path(const QDomElement& start, const QStringList& steps, QString& missing)
{
    // Only the first match of each step is followed: if that one lacks the next step, a later
    // element of the same name is not tried. On success missing keeps whatever it held before.
    QDomElement at = start;
    for (const QString& step : steps) {
        at = below(at, step);
        if (at.isNull()) {
            missing = step;
            return {};
        }
    }
    return at;
}

// The direct child of the name, compared without regard to case.
QDomElement childIgnoringCase(const QDomElement& parent, const QString& name)
{
    // Direct children only, so an element of the same name nested deeper is not mistaken for a
    // field of this parent.
    for (QDomElement child = parent.firstChildElement(); !child.isNull(); child = child.nextSiblingElement())
        if (child.tagName().compare(name, Qt::CaseInsensitive) == 0)
            return child;
    return {};
}

using Setter = void (clsContact::*)(const QString&);

// A field whose child is absent keeps its earlier value, while a child that is present but empty
// sets the field to an empty text. The table pairs each element name with the setter that takes
// its text.
void setFromChildren(const QDomElement& parent, const QList<std::pair<const char*, Setter>>& fields, bool ignoreCase,
                     clsContact& contact)
{
    for (const auto& [name, setter] : fields) {
        const QString childName = QString::fromLatin1(name);
        const QDomElement child =
            ignoreCase ? childIgnoringCase(parent, childName) : parent.firstChildElement(childName);
        if (!child.isNull())
            (contact.*setter)(child.text());
    }
}

// Each part is looked up on its own, so a missing one is logged and the next is still tried. The
// name sits beside ContactDetails and is read even without it; e-mail, telephone and address sit
// inside it.
void fillContact(const ProposalDocument& proposal, const QDomElement& element, clsContact& contact)
{
    const QString routine = QStringLiteral("PopulateContacts");
    const auto missingLine = [&](const QString& step) {
        subLogStatus(routine + QLatin1Char(':') + QStringLiteral("No ") + step + QStringLiteral(" element in ")
                         + element.tagName(),
                     StatusWindow::None, true);
    };
    QString missing;

    const QDomElement details = below(element, QStringLiteral("ContactDetails"));
    if (details.isNull()) {
        missingLine(QStringLiteral("ContactDetails"));
    } else {
        // The tree can't say which attribute came first, so the element's position among all
        // ContactDetails is used as the index into contactFirstAttributes. If the applicant's
        // element is the first in the file and the agent's the second, the agent's is found at k =
        // 1 and takes entry 1. Nodes compare equal only when they are the same node, not when
        // their contents match.
        const QDomNodeList all = proposal.doc.elementsByTagName(QStringLiteral("ContactDetails"));
        for (int k = 0; k < all.size(); ++k) {
            if (all.at(k) != details)
                continue;
            // value(k) gives an empty pair when the list is shorter, which matches no name and
            // sets nothing.
            const auto& [name, value] = proposal.contactFirstAttributes.value(k);
            if (name.compare(QLatin1String("PreferredContactMedium"), Qt::CaseInsensitive) == 0)
                contact.setPreferredContactMedium(value);
            break;
        }
    }

    const QDomElement person = path(element, {QStringLiteral("Name"), QStringLiteral("PersonName")}, missing);
    if (person.isNull())
        missingLine(missing);
    else
        setFromChildren(person,
                        {{"pType:PersonTitle", &clsContact::setTitle},
                         {"pType:FirstName", &clsContact::setForeName},
                         {"pType:LastName", &clsContact::setSurName}},
                        true, contact);

    // The three lookups below all start from details, and its absence has been logged already.
    if (details.isNull())
        return;
    // When pType:EmailTelephoneFax itself is missing, it is logged here and again for the
    // telephone, as both paths pass through it.
    const QDomElement email = path(
        details,
        {QStringLiteral("pType:EmailTelephoneFax"), QStringLiteral("apd:Email"), QStringLiteral("apd:EmailAddress")},
        missing);
    if (email.isNull())
        missingLine(missing);
    else
        contact.setEmailAddress(email.text());

    // The telephone parts are matched in exact case, unlike the parts of the name and the address.
    const QDomElement telephone =
        path(details, {QStringLiteral("pType:EmailTelephoneFax"), QStringLiteral("apd:Telephone")}, missing);
    if (telephone.isNull())
        missingLine(missing);
    else
        setFromChildren(telephone,
                        {{"apd:TelCountryCode", &clsContact::setTel_InternationalCode},
                         {"apd:TelNationalNumber", &clsContact::setTel_LocalTelNo},
                         {"apd:TelExtensionNumber", &clsContact::setTel_ExtensionNo}},
                        false, contact);

    const QDomElement address = path(details, {QStringLiteral("pType:ExternalAddress")}, missing);
    if (address.isNull())
        missingLine(missing);
    else
        setFromChildren(address,
                        {{"bs7666:SAON", &clsContact::setSAON},
                         {"bs7666:PAON", &clsContact::setPAON},
                         {"bs7666:StreetDescription", &clsContact::setStreetDescription},
                         {"bs7666:Town", &clsContact::setTown},
                         {"bs7666:Locality", &clsContact::setLocality},
                         {"bs7666:County", &clsContact::setCounty},
                         {"bs7666:Posttown", &clsContact::setPostTown},
                         {"bs7666:Postcode", &clsContact::setPostCode}},
                        true, contact);
}

// One document element's details, written to the entry of its cabinet.
DescribedDocument readDocument(const QDomElement& element, int n, const QString& refNum, clsAttachment& attachments)
{
    // Only the register texts are cleaned. The cabinet and file name stay as read, because they
    // have to match the names of real files.
    const auto clean = [](const QString& text) { return fnCleanDocText(text, true, true); };
    QString cabinet, fileName, dwgNo, sheet, revision, title;
    // The children are taken in file order, and a repeated one replaces the value before it. The
    // defaults below apply to an element that is there but empty; when the element is missing
    // altogether, its text is handed on empty.
    for (QDomElement child = element.firstChildElement(); !child.isNull(); child = child.nextSiblingElement()) {
        const QString name = child.tagName();
        const QString text = child.text();
        const auto is = [&](const char* wanted) {
            return name.compare(QLatin1String(wanted), Qt::CaseInsensitive) == 0;
        };
        if (is("CABFilename")) {
            cabinet = text;
        } else if (is("FileName")) {
            fileName = text;
        } else if (is("DrawingNumber")) {
            // With reference "R7", n = 3 and DrawingNumber "12" this gives "R7-3-12". The counter
            // keeps two documents with the same DrawingNumber apart.
            dwgNo = refNum + QStringLiteral("-%1-").arg(n) + clean(text);
        } else if (is("RevisionNumber")) {
            // "b" becomes "B"; an empty text and "n/a" both become "A".
            revision = fnTrimNoNull(clean(text).toUpper());
            // The cleaning turns the "/" of N/A into a dash, so the text as written is looked at.
            if (revision.isEmpty() || text.trimmed().compare(QLatin1String("N/A"), Qt::CaseInsensitive) == 0)
                revision = QStringLiteral("A");
        } else if (is("SheetNumber")) {
            sheet = clean(text);
            if (sheet.isEmpty())
                sheet = QStringLiteral("01");
        } else if (is("Description")) {
            title = clean(text);
            if (title.isEmpty())
                title = QStringLiteral("Attachment %1").arg(n);
        } else if (is("AssociatedApplication")) {
            // Only the cabinet named so far can take it; before the CABFilename it is dropped.
            attachments.AddApplication(cabinet, 0, text);
        }
    }
    // Without a cabinet there is no entry to write to. The empty result tells ReadPlanningXML to
    // leave the document out of its list.
    if (cabinet.isEmpty())
        return {};
    attachments.Title(cabinet, 0, title);
    attachments.DwgNo(cabinet, 0, dwgNo);
    attachments.ShtNo(cabinet, 0, sheet);
    attachments.Revd(cabinet, 0, revision);
    attachments.FileName(cabinet, 0, fileName);
    attachments.Drgtype(cabinet, 0, element.parentNode().nodeName());
    return DescribedDocument{cabinet, fileName};
}

}  // namespace

// Content that is not accepted comes back as Refused and a file that can't be opened for the
// second pass as File, so the caller can tell the two apart.
Outcome<ProposalDocument> fnLoadProposal(const QString& path)
{
    const PackageXml loaded = fnLoadPackageXml(path);
    if (!loaded.loaded)
        return Failure::of(Fault::Refused, loaded.failure);
    ProposalDocument proposal;
    proposal.doc = loaded.doc;
    QFile file(path);
    if (auto opened = platform::durable::openRegular(file); !opened)
        return Failure::of(Fault::File,
                           QStringLiteral("Unable to open ") + path + QStringLiteral(": ") + opened.error());
    // Namespace processing is off so that names are compared as written, which has to select the
    // same elements as the tree lookup in fillContact.
    QXmlStreamReader reader(&file);
    reader.setNamespaceProcessing(false);
    while (!reader.atEnd()) {
        if (reader.readNext() != QXmlStreamReader::StartElement
            || reader.qualifiedName() != QLatin1String("ContactDetails"))
            continue;
        const QXmlStreamAttributes attributes = reader.attributes();
        // The empty pair holds the place of an element without attributes; without it, every later
        // element would be given the attribute of its neighbour.
        proposal.contactFirstAttributes << (attributes.isEmpty()
                                                ? std::pair<QString, QString>{}
                                                : std::pair{attributes.first().qualifiedName().toString(),
                                                            attributes.first().value().toString()});
    }
    // The loop also ends on a read error, so this check keeps a list that was cut short from being
    // used.
    if (reader.hasError())
        return Failure::of(Fault::Refused, reader.errorString());
    return proposal;
}

// A load failure returns before any output argument is touched. Success does not mean that every
// value was found: callers have to check the values they need.
Outcome<void> ReadPlanningXML(const QString& path, QString& refNum, QString& formattedRefNum, QString& description,
                              clsAttachment& attachments, clsContact& applicant, clsContact& agent,
                              QList<DescribedDocument>* described)
{
    const QString routine = QStringLiteral("ReadPlanningXML");
    const Outcome<ProposalDocument> proposal = fnLoadProposal(path);
    if (!proposal) {
        subLogStatus(routine + QLatin1Char(':') + proposal.error(), StatusWindow::None, true);
        return proposal.failure().within(routine);
    }
    const QDomDocument& doc = proposal->doc;
    for (const auto& [name, value] : {std::pair<const char*, QString*>{"RefNum", &refNum},
                                      {"FormattedRefNum", &formattedRefNum},
                                      {"Description", &description}}) {
        const QDomNodeList found = doc.elementsByTagName(QString::fromLatin1(name));
        if (found.isEmpty())
            subLogStatus(routine + QLatin1Char(':') + QStringLiteral("No ") + QString::fromLatin1(name)
                             + QStringLiteral(" element"),
                         StatusWindow::None, true);
        else
            *value = found.at(0).toElement().text();
    }

    // The counter runs on across the kinds: two FileAttachment elements and one ApplicationForm
    // are numbered 1, 2 and 3. An element without a cabinet uses up its number too.
    int n = 0;
    for (const char* kind : {"FileAttachment", "ApplicationForm", "ProposalXML"}) {
        const QDomNodeList elements = doc.elementsByTagName(QString::fromLatin1(kind));
        for (int k = 0; k < elements.size(); ++k) {
            const DescribedDocument document = readDocument(elements.at(k).toElement(), ++n, refNum, attachments);
            if (described && !document.cabinet.isEmpty())
                *described << document;
        }
    }
    PopulateContacts(*proposal, applicant, agent);
    return {};
}

// Repeated elements add up field by field: if a second ApplicantAddress holds only an e-mail
// address, that address replaces the first one and the name from the first stays.
void PopulateContacts(const ProposalDocument& proposal, clsContact& applicant, clsContact& agent)
{
    for (const auto& [name, contact] :
         {std::pair<const char*, clsContact*>{"ApplicantAddress", &applicant}, {"AgentAddress", &agent}}) {
        const QDomNodeList elements = proposal.doc.elementsByTagName(QString::fromLatin1(name));
        for (int k = 0; k < elements.size(); ++k)
            fillContact(proposal, elements.at(k).toElement(), *contact);
    }
}

}  // namespace tavro
