#pragma once
// The proposal a Planning Portal mail carries as PLANNING.XML: the portal's reference, the
// formatted reference and the description, the details of each document of the application
// (written into the mail's attachment list, on the entry of the cabinet that holds it), and the
// applicant and the agent. The file is only read.
//
// Names are matched as written, prefixes included ("pType:", "apd:", "bs7666:"): the file is
// read without namespace processing. A proposal that declares a document type is refused
// unread, so nothing from outside expands into the values.

#include "mail/contact.h"
#include "platform/outcome.h"
#include "store/attachmentlist.h"

#include <QDomDocument>
#include <QList>
#include <QString>

#include <utility>

namespace tavro {

struct ProposalDocument {
    QDomDocument doc;
    // The first attribute (name, value) of every ContactDetails element, in document order; the
    // document tree keeps no order of attributes. An element without attributes has an empty pair.
    QList<std::pair<QString, QString>> contactFirstAttributes;
};

// A document the proposal describes: the attachment (cabinet) that should hold it and its file
// name there, as read.
struct DescribedDocument {
    QString cabinet;
    QString fileName;
};

// Loads the proposal; a file that can't be read, is not well-formed XML or declares a document
// type is a failure.
[[nodiscard]] Outcome<ProposalDocument> fnLoadProposal(const QString& path);

// Reads the proposal at path. The three proposal values are the texts of the first element of
// that name anywhere (RefNum, FormattedRefNum, Description). Every FileAttachment, then
// ApplicationForm, then ProposalXML element describes one document, numbered n from 1 across the
// kinds; its type is its parent's name and its details go to the attachment-list entry of its
// CABFilename: number "<ref>-<n>-<DrawingNumber>", sheet ("01" for an empty one), revision ("A"
// for an empty one or N/A), title ("Attachment <n>" for an empty one), file name, and the
// AssociatedApplication references that follow the CABFilename. Then the contacts are filled.
// A value or step that finds nothing is logged ("ReadPlanningXML:") and left as it was. A proposal
// that can't be loaded fills nothing and is returned as the failure. `described`, when given,
// receives every document element that names a cabinet, in reading order, whether or not the
// mail has an attachment of that name.
[[nodiscard]] Outcome<void> ReadPlanningXML(const QString& path, QString& refNum, QString& formattedRefNum,
                                            QString& description, clsAttachment& attachments, clsContact& applicant,
                                            clsContact& agent, QList<DescribedDocument>* described = nullptr);

// Every ApplicantAddress element fills the applicant and every AgentAddress element the agent,
// in document order (a later element replaces what it sets): preferred contact medium, name
// parts, e-mail address, telephone parts and address parts. A path that finds nothing is logged
// ("PopulateContacts:") and its fields are left.
void PopulateContacts(const ProposalDocument& proposal, clsContact& applicant, clsContact& agent);

}  // namespace tavro
