/*
 * Checks how ReadPlanningXML turns a planning proposal into a reference, a description, details on
 * the mail's attachment entries and two contacts. The fixture owns all of these outputs, and its
 * read() wraps a body in a root element, writes it to a temporary PLANNING.XML and has it read
 * into them. The attachment entries must exist before the read, because the proposal's documents
 * are matched to them by cabinet name. The tests cover numbering and defaults, several documents
 * in one cabinet, the contacts, and input that is refused.
 */
#include "datalayer/winhelpers.h"
#include "mailintake/planningproposal.h"
#include "store/statuslog.h"
#include "support/store/statuslines.h"
#include "support/testsupport.h"

#include <gtest/gtest.h>

namespace tavro {
namespace {

// A proposal file and the mail's attachment list with the cabinets PLANS.CAB and FORM.CAB.
class PlanningProposalTest : public tavro::test::ProcessStateTest {
protected:
    // Entries are addressed by position from 1 in the order they are added, so below 1 is
    // PLANS.CAB and 2 is FORM.CAB. The tests pass an empty first argument and go by the number.
    void SetUp() override
    {
        test::captureStatusLines(logged);
        attachments.Add(QStringLiteral("A1"), QString(), QStringLiteral("PLANS.CAB"));
        attachments.Add(QStringLiteral("A2"), QString(), QStringLiteral("FORM.CAB"));
    }

    // Reads into the fixture's members without clearing them, so a second call in one test starts
    // from the values of the first. The write is checked with EXPECT because ASSERT cannot be used
    // in a function that returns a value.
    Outcome<void> read(const QString& body)
    {
        // The root declares the prefixes used in the contact test, so a body can be written
        // without declarations of its own.
        const QString xml =
            QStringLiteral("<Proposal xmlns:pType=\"urn:p\" xmlns:apd=\"urn:a\" xmlns:bs7666=\"urn:b\">") + body
            + QStringLiteral("</Proposal>");
        EXPECT_TRUE(folder.write(QStringLiteral("PLANNING.XML"), xml.toUtf8()));
        return ReadPlanningXML(folder.file(QStringLiteral("PLANNING.XML")), ref, formatted, description, attachments,
                               applicant, agent);
    }

    test::TempDir folder;
    QStringList logged;
    QString ref, formatted, description;
    clsAttachment attachments;
    clsContact applicant, agent;
};

// The form stands first in the file but gets number 2: FileAttachment elements are counted before
// ApplicationForm elements, and the count runs on from one kind to the next. Cabinet names match
// in any case, so form.cab finds FORM.CAB.
TEST_F(PlanningProposalTest, DocumentsAreNumberedAcrossKindsOntoTheirCabinets)
{
    ASSERT_TRUE(
        read(QStringLiteral(
                 "<RefNum>987</RefNum><FormattedRefNum>PP-987</FormattedRefNum>"
                 "<Forms><ApplicationForm><CABFilename>form.cab</CABFilename><DrawingNumber>AF</DrawingNumber>"
                 "<FileName>af.pdf</FileName></ApplicationForm></Forms>"
                 "<Plans><FileAttachment><cabfilename>PLANS.CAB</cabfilename><DrawingNumber>PL/01</DrawingNumber>"
                 "<RevisionNumber>n/a</RevisionNumber><SheetNumber/><Description>Site plan</Description>"
                 "<AssociatedApplication>Householder</AssociatedApplication></FileAttachment></Plans>"
                 "<Description>Extension</Description>"
                 "<ProposalXML><Description/><CABFilename>NONE.CAB</CABFilename></ProposalXML>"))
            .ok());
    EXPECT_EQ(ref, QStringLiteral("987"));
    EXPECT_EQ(formatted, QStringLiteral("PP-987"));
    // The first Description anywhere counts, a document's included.
    EXPECT_EQ(description, QStringLiteral("Site plan"));

    // Made of RefNum, running number and drawing number, with the slash of PL/01 turned into a
    // dash so that the parts give 987-1-PL-01.
    EXPECT_EQ(attachments.DwgNo(QString(), 1), QStringLiteral("987-1-PL-01"));
    // The element says n/a, and A is stored. The empty SheetNumber below likewise gives 01. These
    // defaults need the element to be there, as the second entry shows.
    EXPECT_EQ(attachments.Revd(QString(), 1), QStringLiteral("A"));
    EXPECT_EQ(attachments.ShtNo(QString(), 1), QStringLiteral("01"));
    EXPECT_EQ(attachments.Title(QString(), 1), QStringLiteral("Site plan"));
    // The type is the name of the element around the document: Plans here, Forms for the
    // application form.
    EXPECT_EQ(attachments.Drgtype(QString(), 1), QStringLiteral("Plans"));
    EXPECT_EQ(attachments.Application(QString(), 1), QStringLiteral("Householder"));

    // A child the element lacks is written empty; no default applies to it.
    EXPECT_EQ(attachments.DwgNo(QString(), 2), QStringLiteral("987-2-AF"));
    EXPECT_EQ(attachments.FileName(QString(), 2), QStringLiteral("af.pdf"));
    EXPECT_EQ(attachments.Revd(QString(), 2), QString());
    EXPECT_EQ(attachments.ShtNo(QString(), 2), QString());
    EXPECT_EQ(attachments.Title(QString(), 2), QString());
    EXPECT_EQ(attachments.Drgtype(QString(), 2), QStringLiteral("Forms"));
    EXPECT_EQ(attachments.Count(), 2);  // NONE.CAB chose no entry
}

// Three documents name PLANS.CAB and each overwrites the entry's details, so the third one's
// number and letter remain: 987-3-C. Applications are collected instead, giving F1;F2;F3. The
// value "Dropped" is lost because it stands before its CABFilename, when no entry has been chosen
// yet.
TEST_F(PlanningProposalTest, OneCabinetKeepsTheLastDetailsAndEveryApplication)
{
    ASSERT_TRUE(
        read(QStringLiteral(
                 "<RefNum>987</RefNum>"
                 "<FileAttachment><AssociatedApplication>Dropped</AssociatedApplication><CABFilename>PLANS.CAB</"
                 "CABFilename>"
                 "<DrawingNumber>A</DrawingNumber><AssociatedApplication>F1</AssociatedApplication></FileAttachment>"
                 "<FileAttachment><CABFilename>PLANS.CAB</CABFilename><DrawingNumber>B</DrawingNumber>"
                 "<AssociatedApplication>F2</AssociatedApplication></FileAttachment>"
                 "<FileAttachment><CABFilename>PLANS.CAB</CABFilename><DrawingNumber>C</DrawingNumber>"
                 "<Description></Description><AssociatedApplication>F3</AssociatedApplication></FileAttachment>"
                 "<FileAttachment><DrawingNumber>D</DrawingNumber><AssociatedApplication>F4</AssociatedApplication>"
                 "</FileAttachment>"))
            .ok());
    EXPECT_EQ(attachments.DwgNo(QString(), 1), QStringLiteral("987-3-C"));
    // The third document's Description is there but empty, so the title is made from its running
    // number.
    EXPECT_EQ(attachments.Title(QString(), 1), QStringLiteral("Attachment 3"));
    EXPECT_EQ(attachments.Application(QString(), 1), QStringLiteral("F1;F2;F3"));
    // The fourth document names no cabinet. Its D and F4 must not reach any entry, neither this
    // untouched one nor PLANS.CAB, which was chosen last.
    EXPECT_TRUE(attachments.DwgNo(QString(), 2).isEmpty());
    EXPECT_TRUE(attachments.Application(QString(), 2).isEmpty());
}

// The applicant has a full set of elements and the agent hardly any, which shows both how the
// values are put together and that the two contacts are kept apart. Tags of the name and address
// parts are found in any case, such as PTYPE:FIRSTNAME.
TEST_F(PlanningProposalTest, ApplicantAndAgentFromTheirOwnElements)
{
    ASSERT_TRUE(
        read(QStringLiteral(
                 "<RefNum>1</RefNum><FormattedRefNum/><Description/>"
                 "<ApplicantAddress><Name><PersonName><pType:PersonTitle>Mr</pType:PersonTitle>"
                 "<PTYPE:FIRSTNAME>Jo</PTYPE:FIRSTNAME><pType:LastName>Smith</pType:LastName></PersonName></Name>"
                 "<ContactDetails PreferredContactMedium=\"Email\" Other=\"x\">"
                 "<pType:EmailTelephoneFax><apd:Email><apd:EmailAddress>jo@example.org</apd:EmailAddress></apd:Email>"
                 "<apd:Telephone><apd:TelCountryCode>44</apd:TelCountryCode><apd:TelNationalNumber>1234"
                 "</apd:TelNationalNumber><apd:TelExtensionNumber>12</apd:TelExtensionNumber>"
                 "<APD:TELCOUNTRYCODE>99</APD:TELCOUNTRYCODE></apd:Telephone></pType:EmailTelephoneFax>"
                 "<pType:ExternalAddress><bs7666:PAON>12</bs7666:PAON><BS7666:saon>Flat 2</BS7666:saon>"
                 "<bs7666:StreetDescription>High Street</bs7666:StreetDescription><bs7666:Postcode>AB1 2CD"
                 "</bs7666:Postcode></pType:ExternalAddress></ContactDetails></ApplicantAddress>"
                 "<AgentAddress><ContactDetails Other=\"x\" PreferredContactMedium=\"Post\"/></AgentAddress>"))
            .ok());
    // Title and first name are joined by a dot, first and last name by a space.
    EXPECT_EQ(applicant.Name().toString(), QStringLiteral("Mr.Jo Smith"));
    EXPECT_EQ(applicant.EmailAddress(), QStringLiteral("jo@example.org"));
    // Country code and national number are joined without a space, then the extension follows: 44,
    // 1234 and 12 give "441234 Ext.12".
    EXPECT_EQ(applicant.Telephone(), QStringLiteral("441234 Ext.12"));
    EXPECT_EQ(applicant.Tel_InternationalCode(), QStringLiteral("44"));  // telephone parts are looked up exactly
    EXPECT_EQ(applicant.PreferredContactMedium(), QStringLiteral("Email"));
    EXPECT_EQ(applicant.SAON(), QStringLiteral("Flat 2"));
    EXPECT_EQ(applicant.PAON(), QStringLiteral("12"));
    EXPECT_EQ(applicant.PostCode(), QStringLiteral("AB1 2CD"));
    // The agent's first attribute is not the medium; nothing of the applicant reaches the agent.
    EXPECT_TRUE(agent.PreferredContactMedium().isEmpty());
    EXPECT_TRUE(agent.Name().toString().isEmpty());
    EXPECT_TRUE(agent.EmailAddress().isEmpty());
    EXPECT_TRUE(agent.PAON().isEmpty());
    // A missing name is noted in the log and does not fail the read. The line names the element
    // concerned, so it can be told from one about the applicant.
    EXPECT_TRUE(
        logged.join(QLatin1Char('|')).contains(QStringLiteral("POPULATECONTACTS:NO NAME ELEMENT IN AGENTADDRESS")))
        << logged.join(QLatin1Char('|')).toStdString();
}

// The second input is well-formed XML whose entity would give the RefNum 987. It is refused all
// the same for its document type declaration with an entity, and ref must stay empty.
TEST_F(PlanningProposalTest, AProposalThatIsNotXmlIsNotLoaded)
{
    for (const char* bytes : {"not xml at all", "<!DOCTYPE P [<!ENTITY e \"987\">]><P><RefNum>&e;</RefNum></P>"}) {
        ASSERT_TRUE(folder.write(QStringLiteral("PLANNING.XML"), QByteArray(bytes)));
        const Outcome<void> done = ReadPlanningXML(folder.file(QStringLiteral("PLANNING.XML")), ref, formatted,
                                                   description, attachments, applicant, agent);
        EXPECT_FALSE(done.ok()) << bytes;
        EXPECT_TRUE(ref.isEmpty()) << bytes;
    }
    // A file that does not exist is reported through the same Outcome as one that cannot be
    // parsed.
    EXPECT_FALSE(ReadPlanningXML(folder.file(QStringLiteral("NONE.XML")), ref, formatted, description, attachments,
                                 applicant, agent)
                     .ok());
    // Loaded without a RefNum: a line for it, the rest read.
    logged.clear();
    // A missing RefNum is not a reason to refuse the proposal, unlike the inputs above. The log
    // was emptied just before, so the line looked for can come from this read alone.
    ASSERT_TRUE(read(QStringLiteral("<FormattedRefNum>F</FormattedRefNum>")).ok());
    EXPECT_EQ(formatted, QStringLiteral("F"));
    EXPECT_TRUE(logged.join(QLatin1Char('|')).contains(QStringLiteral("READPLANNINGXML:NO REFNUM ELEMENT")));
}

}  // namespace
}  // namespace tavro
