/*
 * Reads a proposal XML file and asks the planning back office, through the broker, to register one
 * application from it. The function at the end runs the steps in order: broker, proposal file,
 * schema request, application position, field values, send. A failure in one of the first three
 * ends the run before anything is sent. The reader fills its members in one load call and its
 * getters hand out what that load left. The reader factory and the site switches are process-wide
 * and are read at each registration.
 */
#include "tasks/ppregister.h"

#include "datalayer/filehelpers.h"
#include "platform/clock.h"
#include "platform/durablefile.h"
#include "platform/settingsfile.h"
#include "register/workflows.h"
#include "store/statuslog.h"
#include "tasks/corvix.h"
#include "tasks/registerlookups.h"

#include <QDomDocument>
#include <QTextStream>
#include <QXmlStreamReader>

namespace tavro {

namespace {

// Every element below the node whose local name is `name`, in document order.
QDomElement firstDescendant(const QDomNode& node, const QString& name)
{
    // Depth first: a child is tested before its own descendants, and those before its next
    // sibling. If A holds an X and another X follows A, the one inside A is returned. The starting
    // node itself is not tested.
    for (QDomElement child = node.firstChildElement(); !child.isNull(); child = child.nextSiblingElement()) {
        // The local name lets a prefixed element match its bare name; the tag name serves elements
        // that have no local name.
        if (child.localName() == name || child.tagName() == name)
            return child;
        const QDomElement below = firstDescendant(child, name);
        if (!below.isNull())
            return below;
    }
    return {};
}

// Direct children only, in document order, unlike firstDescendant, which searches every level.
QList<QDomElement> childrenNamed(const QDomElement& parent, const QString& name)
{
    QList<QDomElement> result;
    for (QDomElement child = parent.firstChildElement(); !child.isNull(); child = child.nextSiblingElement()) {
        if (child.localName() == name || child.tagName() == name)
            result << child;
    }
    return result;
}

// True when the file declares a document type: such a file is refused before anything in it is
// expanded.
[[nodiscard]] bool hasDoctype(const QByteArray& data)
{
    // A document type can only stand before the root element, so the scan ends at the first start
    // tag and the body is not read here.
    QXmlStreamReader r(data);
    while (!r.atEnd()) {
        const QXmlStreamReader::TokenType token = r.readNext();
        if (token == QXmlStreamReader::DTD)
            return true;
        // A parse error also gives false: whether the data is well-formed is decided by setContent
        // afterwards.
        if (token == QXmlStreamReader::StartElement || r.hasError())
            return false;
    }
    return false;
}

// The getters are meaningful only after LoadPlanningFile has returned 1. A load that fails late
// leaves some members filled: with -7 the applications are already set but the reference numbers
// are not.
class DomPlanningFileReader final : public IPlanningFileReader {
public:
    // The checks run from the file inwards and the first that fails decides the code.
    qint32 LoadPlanningFile(const QString& path, const QDateTime&) override
    {
        // The proposal lies in a shared folder: read only as a regular file, never through a link.
        const Outcome<QByteArray> read = platform::durable::readRegular(path);
        if (!read)
            return read.kind() == Fault::NotFound ? -2 : -1;
        const QByteArray& data = *read;
        if (hasDoctype(data))
            return -4;
        // The second argument turns on namespace processing, which fills the local names that the
        // searches compare.
        if (!m_doc.setContent(data, true))
            return -4;
        const QDomElement root = m_doc.documentElement();
        const QString rootName = root.localName().isEmpty() ? root.tagName() : root.localName();
        if (!fnProposalRootNames().contains(rootName))
            return -3;
        // Applications may stand at any depth, but each Application must be its direct child; one
        // nested deeper does not count and can lead to -6.
        const QDomElement applications = firstDescendant(root, QStringLiteral("Applications"));
        if (applications.isNull())
            return -5;
        m_applications = childrenNamed(applications, QStringLiteral("Application"));
        if (m_applications.isEmpty())
            return -6;
        const QDomElement refNum = firstDescendant(root, QStringLiteral("RefNum"));
        // Only the element's presence is tested: an empty RefNum passes and gives an empty
        // reference. The same holds for FormattedRefNum below.
        if (refNum.isNull())
            return -7;
        const QDomElement formatted = firstDescendant(root, QStringLiteral("FormattedRefNum"));
        if (formatted.isNull())
            return -8;
        m_refNum = refNum.text().trimmed();
        m_formattedRefNum = formatted.text().trimmed();
        // The portal's submission date is a date: the day it was submitted, at midnight.
        const QDateTime submitted =
            QDateTime::fromString(firstDescendant(root, QStringLiteral("DateSubmitted")).text().trimmed(), Qt::ISODate);
        // A missing or unreadable date does not fail the load; an invalid QDateTime is kept
        // instead. The calendar day is taken as written: "2024-03-05T23:30:00Z" becomes midnight
        // on 2024-03-05, with no time zone conversion.
        m_dateSubmitted = submitted.isValid() ? QDateTime(submitted.date(), QTime(0, 0)) : QDateTime();
        return 1;
    }

    qint32 ApplicationCount() const override { return qint32(m_applications.size()); }

    QString ApplicationTypeName(qint32 index) const override
    {
        if (index < 1 || index > m_applications.size())
            return {};
        const QDomElement application = m_applications.at(index - 1);
        // The attribute wins by being there, even when it is empty; the ApplicationType element is
        // then not looked at.
        if (application.hasAttribute(QStringLiteral("typeName")))
            return application.attribute(QStringLiteral("typeName"));
        return firstDescendant(application, QStringLiteral("ApplicationType")).text().trimmed();
    }

    QString ApplicationXml(qint32 index) const override
    {
        if (index < 1 || index > m_applications.size())
            return {};
        QString text;
        QTextStream out(&text);
        // An indent of -1 adds no whitespace, so the application's text content is not altered by
        // formatting.
        m_applications.at(index - 1).save(out, -1);
        return text;
    }

    QString PortalRefNum() const override { return m_refNum; }
    QString PortalFormattedRefNum() const override { return m_formattedRefNum; }
    QDateTime PortalDateSubmitted() const override { return m_dateSubmitted; }

private:
    QDomDocument m_doc;
    // These are handles to nodes of m_doc, not copies; a change to the document's nodes would show
    // through them.
    QList<QDomElement> m_applications;
    QString m_refNum;
    QString m_formattedRefNum;
    QDateTime m_dateSubmitted;
};

// Returns a reference so that the setter can assign through it. The function is empty until one is
// set, which loadProposalFile takes to mean the QtXml reader.
PlanningFileReaderFactory& readerFactory()
{
    static PlanningFileReaderFactory factory;
    return factory;
}

// The default branch also serves code 0, which loadProposalFile uses when the factory gave no
// reader: "PP XML Extract Error(0)".
QString loadCodeLine(qint32 code)
{
    switch (code) {
    case -1:
        return QStringLiteral("PP XML Extract Error - General Error");
    case -2:
        return QStringLiteral("PP XML Extract Error - File Not Found");
    case -3:
        return QStringLiteral("PP XML Extract Error - Not a PP XML");
    case -4:
        return QStringLiteral("PP XML Extract Error - Failed to Load");
    case -5:
        return QStringLiteral("PP XML Extract Error - Applications node not found");
    case -6:
        return QStringLiteral("PP XML Extract Error - No Applications");
    case -7:
        return QStringLiteral("PP XML Extract Error - Ref Num Not Found");
    case -8:
        return QStringLiteral("PP XML Extract Error - Formatted Ref Num Not Found");
    default:
        return QStringLiteral("PP XML Extract Error(%1)").arg(code);
    }
}

// Called only for an answer that is not done; codes outside 1 to 10 share the last text.
QString sendResultText(qint32 code)
{
    switch (code) {
    case 1:
        return QStringLiteral("Corvix Session Failed");
    case 2:
        return QStringLiteral("Corvix Session Cancelled");
    case 3:
        return QStringLiteral("Corvix Session Invalid Request");
    case 4:
        return QStringLiteral("Corvix Session Resend Request");
    case 5:
        return QStringLiteral("Corvix Session No Response");
    case 6:
        return QStringLiteral("Corvix Session Unknown Application Type");
    case 7:
        return QStringLiteral("Corvix Session Invalid XML");
    case 8:
        return QStringLiteral("Corvix Session Unique ID Not Found");
    case 9:
        return QStringLiteral("Corvix Session PP XML Not Found");
    case 10:
        return QStringLiteral("Corvix Session Invalid PP XML");
    default:
        return QStringLiteral("Corvix Request Error Unknown or Unable to find Planning System");
    }
}

}  // namespace

QStringList fnProposalRootNames()
{
    const QString setting =
        platform::SettingsFile::value(QStringLiteral("Software/Tavro/Planning/ProposalRoots")).toString();
    QStringList names;
    // Blank names are dropped: "A, ,B" gives A and B, and a setting of nothing but commas falls
    // back to the built-in names.
    for (const QString& name : setting.split(QLatin1Char(','))) {
        if (!name.trimmed().isEmpty())
            names << name.trimmed();
    }
    if (names.isEmpty())
        names = {QStringLiteral("XnPlanningPortalProposal1_1"), QStringLiteral("PlanningPortalProposal"),
                 QStringLiteral("AllPlanningApplications")};
    return names;
}

std::unique_ptr<IPlanningFileReader> newPlanningFileReader() { return std::make_unique<DomPlanningFileReader>(); }

void setPlanningFileReaderFactory(PlanningFileReaderFactory factory) { readerFactory() = std::move(factory); }

PlanningSiteSwitches& planningSwitches()
{
    static PlanningSiteSwitches switches;
    return switches;
}

void setPlanningSwitches(bool forceDcPlanning, bool forceDcUpdateRef)
{
    planningSwitches().gblnForceDCPlanning = forceDcPlanning;
    planningSwitches().gblnForceDCUpdateRef = forceDcUpdateRef;
}

namespace {

// Logs the line as an error and hands it on as the failure.
Failure logged(Fault kind, const QString& line)
{
    subLogStatus(line, StatusWindow::None, true);
    return Failure::of(kind, line);
}

Outcome<IBroker*> planningBroker()
{
    IBroker* broker = eCorvix();
    if (!broker)
        return logged(Fault::NotFound, QStringLiteral("subPP_RegisterApp:The broker is not available"));
    // The identity is set on each call, before the request is created or sent.
    subSetRegistrationIdentity(*broker);
    return broker;
}

Outcome<std::unique_ptr<IPlanningFileReader>> loadProposalFile(const QString& fullPPFile)
{
    std::unique_ptr<IPlanningFileReader> reader = readerFactory() ? readerFactory()() : newPlanningFileReader();
    QString message;
    // Checked before the reader is used, so a missing file gets this line in the log. Code -2 is
    // left for a file that is found here but not when the reader opens it.
    if (!fnFileExists(fullPPFile, message))
        return logged(Fault::NotFound, QStringLiteral("The full Planning Reference file was not found"));
    // A null reader counts as 0. Since only 1 means loaded, it fails below like the negative
    // codes, and the caller never receives a null pointer.
    const qint32 loaded = reader ? reader->LoadPlanningFile(fullPPFile, platform::Clock::now()) : 0;
    if (loaded != 1)
        return logged(Fault::Refused, loadCodeLine(loaded));
    return reader;
}

Outcome<CxXml> requestFromSchema(IBroker& broker, const QString& applicationName)
{
    // The application name becomes part of the schema name: "Householder" gives
    // "CXPPHouseholder1_0". With the switch on, the name plays no part in the choice.
    const QString schema = planningSwitches().gblnForceDCPlanning
                               ? QStringLiteral("CXPPPlanningApplication1_0")
                               : QStringLiteral("CXPP") + applicationName + QStringLiteral("1_0");
    subLogStatus(QStringLiteral("About to create CorvixXML from Schema"));
    CxXml xml = broker.CreateXmlFromSchema(schema);
    // The state decides success; the error code is consulted only when the schema did not load.
    if (xml.LoadState() == CxXml::kSchemaLoaded)
        return xml;
    if (xml.LoadError() == CxXml::kInvalidSchema)
        return logged(Fault::Refused, QStringLiteral("Invalid Schema"));
    if (xml.LoadError() == CxXml::kSchemaNotFound)
        return logged(Fault::NotFound, QStringLiteral("Schema not found path") + xml.SchemaPath());
    return logged(Fault::Failed, QStringLiteral("Error setting CXXML Error ") + QString::number(xml.LoadError()));
}

// The position of the first application of that type, 0 when there is none.
qint32 applicationIndex(const IPlanningFileReader& reader, qint32 count, const QString& applicationName)
{
    for (qint32 i = 1; i <= count; ++i) {
        // The comparison is exact, including case, and the first of several applications of one
        // type wins.
        if (reader.ApplicationTypeName(i) == applicationName) {
            subLogStatus(QStringLiteral("App Form Index =") + QString::number(i));
            return i;
        }
    }
    return 0;
}

// A field the schema lacks is logged and left; the request still goes.
void fillRequest(CxXml& xml, const IPlanningFileReader& reader, qint32 index, const QString& applicationName,
                 const QString& fullPPRef)
{
    subLogStatus(QStringLiteral("Setting Planning Request Values"));
    auto set = [&xml](const QString& name, const QString& value) {
        if (!xml.SetValueAt(xml.FieldIndexOf(name), value))
            subLogStatus(QStringLiteral("subPP_RegisterApp:The schema has no field ") + name, StatusWindow::None, true);
    };
    QString refNum = reader.PortalRefNum();
    QString formattedRefNum = reader.PortalFormattedRefNum();
    bool setIds = true;
    if (planningSwitches().gblnForceDCUpdateRef) {
        // There are three outcomes. "PP-00123" gives "123", sent as both SubID and RefNum; a
        // reference without "PP-" gives empty text and the file's RefNum stays; a number out of
        // range gives nothing and neither field is set.
        const std::optional<QString> shortRef = fnStripPPRef(fullPPRef);
        if (!shortRef) {
            subLogStatus(QStringLiteral("subPP_RegisterApp:The Planning Portal reference is out of range"),
                         StatusWindow::None, true);
            setIds = false;
        } else if (!shortRef->isEmpty()) {
            refNum = *shortRef;
        }
        // With the switch on, the full reference replaces the file's formatted one in all three
        // cases, even when the short form could not be made.
        formattedRefNum = fullPPRef;
    }
    if (setIds) {
        set(QStringLiteral("SubID"), refNum);
        set(QStringLiteral("RefNum"), refNum);
    }
    set(QStringLiteral("FormattedRefNum"), formattedRefNum);
    // The general date form: the date alone at midnight.
    set(QStringLiteral("DateSubmittedToPortal"), fnRegisterDateText(reader.PortalDateSubmitted()));
    set(QStringLiteral("Description"), applicationName);
    set(QStringLiteral("PlanningPortalXML"), reader.ApplicationXml(index));
}

Outcome<QString> sendRegisterRequest(IBroker& broker, CxXml& xml, const QString& requestKey)
{
    subLogStatus(QStringLiteral("Requesting Unique ID from Planning System"));
    // With a key the broker keeps the request under it, so a caller's later attempt can take the
    // kept answer instead of registering again. Without one it is a plain send.
    const BrokerAnswer result = requestKey.isEmpty()
                                    ? broker.SendRequest(xml, corvix::kRegisterRequest)
                                    : broker.sendKeptRequest(requestKey, xml, corvix::kRegisterRequest);
    // Held back, nothing went to the planning system: the broker's own line says why, and no other.
    if (result.heldBack)
        return Failure::of(Fault::Refused,
                           QStringLiteral("subPP_RegisterApp:The request was not sent (the broker's line says why)"));
    if (!result.done())
        return logged(Fault::Failed, QStringLiteral("subPP_RegisterApp:") + sendResultText(result.code));
    // The reply is read from the same object that was sent, hence the non-const parameter. An
    // empty APPNO is still returned as a success, so the caller must test for it.
    const QString uniqueId = xml.ValueAt(xml.FieldIndexOf(QStringLiteral("APPNO")));
    subLogStatus(QStringLiteral("Got Unique ID ='") + uniqueId + QStringLiteral("'"));
    return uniqueId;
}

}  // namespace

Outcome<QString> subPP_RegisterApp(const QString& fullPPFile, const QString& applicationName, const QString& fullPPRef,
                                   const QString& requestKey)
{
    subLogStatus(QStringLiteral("Initialising Corvix for Planning"));
    const Outcome<IBroker*> broker = planningBroker();
    if (!broker)
        return broker.failure();
    subLogStatus(QStringLiteral("Extracting from file:") + fullPPFile);
    subLogStatus(QStringLiteral("About to Register App Type:") + applicationName);

    Outcome<std::unique_ptr<IPlanningFileReader>> reader = loadProposalFile(fullPPFile);
    if (!reader)
        return reader.failure();
    // Borrowed from reader, which owns the object until this function returns; reader must not be
    // moved from or reset before then.
    const IPlanningFileReader& proposal = **reader;
    const qint32 count = proposal.ApplicationCount();
    subLogStatus(QStringLiteral("Sending Register Request To Planning"));

    Outcome<CxXml> xml = requestFromSchema(**broker, applicationName);
    if (!xml)
        return xml.failure();
    // A position of 0 does not stop the request; ApplicationXml(0) then gives empty text for
    // PlanningPortalXML.
    const qint32 index = applicationIndex(proposal, count, applicationName);
    fillRequest(*xml, proposal, index, applicationName, fullPPRef);
    return sendRegisterRequest(**broker, *xml, requestKey);
}

}  // namespace tavro
