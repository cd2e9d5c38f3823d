/*
 * Tests how attachment descriptions, from a comma-separated list or from XML Document elements,
 * are matched by name to a submission's received attachments. A test fills the attachment and
 * document lists with received(), puts a description file in the work folder, runs the assignment,
 * then inspects the in-memory records, NUMDOCS and the rows written to ERRORLOG and ATTACHLOG.
 * Those tables and the record outlive a single call within a test, so loops reset them before each
 * pass. The last test needs no database and covers copying document values from one record to
 * another.
 */
#include "intake/intakedb.h"
#include "mailintake/attachdescriptions.h"
#include "mailintake/blanks.h"
#include "submission/packagexml.h"

#include <QDir>
#include <QFile>

namespace tavro {
namespace {

// A submission mail's attachments (by their received names) and its working folder; the
// attachment map FILENAME, DWGNO, SHEETNO, REVD, TITLE.
class AttachDescriptionsTest : public test::IntakeDbTest {
protected:
    // The base fixture comes first because the settings, folder and attachment map build on it. A
    // skip or fatal failure raised there only leaves the base function, so it has to be checked
    // again before going on.
    void SetUp() override
    {
        IntakeDbTest::SetUp();
        if (IsSkipped() || HasFatalFailure())
            return;
        // The temp directory is set before the work folder is asked for, and it has to agree with
        // write(), which spells the same folder as temp/TAVRO/S101/ under central.
        generalSettings().gstrTempDir = central.path() + QStringLiteral("/temp");
        record.SubID = QStringLiteral("S101");
        // 99 is a marker no test expects as a result: finding it afterwards shows that a failed
        // call left NUMDOCS alone, while a successful call has to replace it.
        record.NUMDOCS = 99;
        ASSERT_TRUE(QDir().mkpath(fnSubmissionWorkFolder(QStringLiteral("S101"))));
        test::mapDrawingAttachFields();
    }

    // Keeps the two lists parallel: documents.at(i) belongs to attachments.at(i). Both are rebuilt
    // from fresh records, so numbers and titles set by an earlier call cannot leak into the next
    // one.
    void received(const QStringList& names)
    {
        attachments.clear();
        documents.clear();
        for (const QString& name : names) {
            AttachLogRecord a;
            a.OriginalName = name;
            a.AttachName = name;
            attachments << a;
            documents << DocumentRec{};
        }
    }
    void write(const QString& name, const QByteArray& bytes)
    {
        ASSERT_TRUE(central.write(QStringLiteral("temp/TAVRO/S101/") + name, bytes));
    }
    // The file is written as K1.INV but asked for as k1.inv, so each call also relies on the work
    // folder lookup ignoring case, even on a case-sensitive file system.
    Outcome<void> assignInv(const QByteArray& inv)
    {
        write(QStringLiteral("K1.INV"), inv);
        return AssignAttachMents(QStringLiteral("S101"), attachments, QStringLiteral("k1.inv"), documents, record);
    }
    QVariantList errors(const char* column)
    {
        return columnValues(server(QStringLiteral("ERRORLOG")), QString::fromLatin1(column));
    }
    QVariantList attachLog(const char* column)
    {
        return columnValues(server(QStringLiteral("ATTACHLOG")), QString::fromLatin1(column));
    }
    void clearErrors()
    {
        ASSERT_TRUE(db().exec(QStringLiteral("DELETE FROM ") + db().quoteName(server(QStringLiteral("ERRORLOG")))));
    }

    SubLogRecord record;
    QList<AttachLogRecord> attachments;
    QList<DocumentRec> documents;
};

TEST_P(AttachDescriptionsTest, ListRowGivesItsAttachmentNumberSheetRevisionAndLogRow)
{
    received({QStringLiteral("cover.doc"), QStringLiteral("plan1.tif")});
    // PLAN1.PDF finds plan1.tif, since case and extension do not count. The number is built from
    // the submission, the row's position in the list and the cleaned value: S101, row 1 and P/1
    // give S101-1-P-1, although the attachment itself is second.
    ASSERT_TRUE(assignInv("PLAN1.PDF,P/1,,n/a,Site plan\r\n").ok());
    const AttachLogRecord& plan = attachments.at(1);
    EXPECT_EQ(plan.DwgNo, QStringLiteral("S101-1-P-1"));
    // The empty sheet becomes 01 and the revision n/a becomes A on the attachment only; the
    // document record below keeps an empty sheet and n-a.
    EXPECT_EQ(plan.SheetNo, QStringLiteral("01"));
    EXPECT_EQ(plan.Revd, QStringLiteral("A"));
    EXPECT_EQ(plan.Title, QStringLiteral("Site plan"));
    EXPECT_TRUE(attachments.at(0).DwgNo.isEmpty());
    // The register values reach the attachment's record cleaned, not defaulted.
    EXPECT_EQ(documents.at(1).DWGNO, QStringLiteral("S101-1-P-1"));
    EXPECT_EQ(documents.at(1).TITLE, QStringLiteral("Site plan"));
    EXPECT_EQ(documents.at(1).REVDESCRIPTION, QStringLiteral("n-a"));
    EXPECT_TRUE(documents.at(1).SHEETNO.isEmpty());
    EXPECT_EQ(record.NUMDOCS, 1);
    EXPECT_EQ(attachLog("DWGNO"), QVariantList{QStringLiteral("S101-1-P-1")});
    EXPECT_EQ(attachLog("SUBID"), QVariantList{QStringLiteral("S101")});
    EXPECT_TRUE(errors("ERRORTYPE").isEmpty());
}

TEST_P(AttachDescriptionsTest, MatchingAndTheCountCheck)
{
    struct Case {
        const char* name;
        QStringList received;
        const char* inv;
        int numDocs;
        const char* message;  // of the ATTACHMENT row; "" for none
        const char* secondNumber;  // DwgNo of attachment 2 ("" when untouched)
    };
    // NUMDOCS counts matched rows, not attachments: two rows on plan1.pdf give 2 and no message,
    // though x.y stays undescribed. A shortfall is reported as matched/listed, so one hit among
    // two rows reads 1/2. The row cut short still matches, and its missing fields do not stop it
    // from getting S101-2-P2.
    const Case cases[] = {
        {"no dot in the name",
         {"PLAN1.PDF", "x.y"},
         "PLAN1,P1,01,A,T\n",
         0,
         "The number of attachments is less then the attributed ones(0/1)",
         ""},
        {"two rows on one attachment", {"plan1.pdf", "x.y"}, "PLAN1.TIF,P1,01,A,T\nplan1.pdf,P2,02,B,U\n", 2, "", ""},
        {"fewer matched",
         {"a.pdf", "c.pdf"},
         "A.PDF,P1,01,A,T\nB.PDF,P2,01,A,T\n",
         1,
         "The number of attachments is less then the attributed ones(1/2)",
         ""},
        {"a row cut short", {"a.pdf", "b.pdf"}, "A.PDF,P1,01,A,T\nB.PDF,P2", 2, "", "S101-2-P2"},
    };
    for (const Case& c : cases) {
        clearErrors();
        received(c.received);
        record.NUMDOCS = 99;
        logged.clear();
        // A shortfall is only recorded in the error table; the call itself still succeeds.
        ASSERT_TRUE(assignInv(c.inv).ok()) << c.name;
        EXPECT_EQ(record.NUMDOCS, c.numDocs) << c.name;
        const QString message = QString::fromUtf8(c.message);
        // Comparing the whole column also proves that no second error row was written.
        EXPECT_EQ(errors("ERRORDESCRIPTION"), message.isEmpty() ? QVariantList{} : QVariantList{message}) << c.name;
        if (!message.isEmpty()) {
            EXPECT_EQ(errors("ERRORTYPE"), QVariantList{QStringLiteral("ATTACHMENT")}) << c.name;
            EXPECT_EQ(errors("ERRORACTION"), QVariantList{QStringLiteral("n/a")}) << c.name;
        }
        EXPECT_EQ(attachments.at(1).DwgNo, QString::fromUtf8(c.secondNumber)) << c.name;
    }
    // The second row on one attachment leaves its values, on the one log row.
    received({QStringLiteral("plan1.pdf")});
    ASSERT_TRUE(assignInv("PLAN1.TIF,P1,01,A,T\nplan1.pdf,P2,02,B,U\n").ok());
    EXPECT_EQ(attachments.at(0).DwgNo, QStringLiteral("S101-2-P2"));
    EXPECT_EQ(attachments.at(0).SheetNo, QStringLiteral("02"));
    EXPECT_EQ(documents.at(0).TITLE, QStringLiteral("U"));
    // Filtered by ATTACHID because the log still holds rows from the cases above.
    EXPECT_EQ(columnValues(server(QStringLiteral("ATTACHLOG")), QStringLiteral("DWGNO"),
                           db().textEquals(QStringLiteral("ATTACHID")), {attachments.at(0).AttachID}),
              QVariantList{QStringLiteral("S101-2-P2")});

    // The rows are told apart by name: a blank number fails its row (and so the list, before any
    // match), whatever it would have matched; a row whose file did not come is missing.
    for (const char* inv : {"A.PDF,,01,A,T\n", "A.PDF,P1,01,A,T\nB.PDF, ,01,A,T\nC.PDF,P3,01,A,T\n"}) {
        SCOPED_TRACE(inv);
        received({QStringLiteral("a.pdf"), QStringLiteral("b.pdf")});
        clearErrors();
        // Earlier calls in this test left log rows, which would spoil the check below that nothing
        // was logged.
        ASSERT_TRUE(db().exec(QStringLiteral("DELETE FROM ") + db().quoteName(server(QStringLiteral("ATTACHLOG")))));
        record.NUMDOCS = 99;
        logged.clear();
        const Outcome<void> assigned = assignInv(inv);
        ASSERT_FALSE(assigned.ok());
        // The error has to name the offending row: B.PDF for the second list, A.PDF for the first.
        EXPECT_TRUE(assigned.error().contains(QByteArray(inv).contains("B.PDF") ? QStringLiteral("B.PDF")
                                                                                : QStringLiteral("A.PDF")));
        EXPECT_TRUE(logged.contains(QStringLiteral("ERROR: Blank document number detected")))
            << loggedText().toStdString();
        EXPECT_EQ(record.NUMDOCS, 99);
        EXPECT_EQ(errors("ERRORACTION"), QVariantList{QStringLiteral("Submission Aborted")});
        EXPECT_TRUE(attachLog("DWGNO").isEmpty());
    }
    // The log is cleared on each pass, so this looks at what the second list left behind.
    EXPECT_TRUE(logged.contains(QStringLiteral("S101Set Doc Number for Att -1 as S101-1-")))
        << loggedText().toStdString();
    received({QStringLiteral("a.pdf"), QStringLiteral("b.pdf")});
    QStringList missing;
    // Both A.PDF rows match the same file, so neither is missing. C.PDF has no received file and
    // is returned as the list spells it; b.pdf, received but not listed, is not reported.
    write(QStringLiteral("K1.INV"), "A.PDF,P1,01,A,T\nA.PDF,P2,01,A,T\nC.PDF,P3,01,A,T\n");
    ASSERT_TRUE(
        AssignAttachMents(QStringLiteral("S101"), attachments, QStringLiteral("k1.inv"), documents, record, &missing)
            .ok());
    EXPECT_EQ(missing, QStringList{QStringLiteral("C.PDF")});
}

TEST_P(AttachDescriptionsTest, ListThatCannotBeReadMakesTheSubmissionBad)
{
    received({QStringLiteral("a.pdf")});
    // The heading-only list is read with the heading setting on, which leaves it no data rows; the
    // last one ends inside an open quote. Unlike a shortfall, these fail the call, leave NUMDOCS
    // at 99 and are logged under the routine's own name.
    for (const char* inv : {"", "heading only\r\n", "A.PDF,\"open"}) {
        clearErrors();
        generalSettings().gblnAttachFileHasDesc = QByteArray(inv).startsWith("heading");
        record.NUMDOCS = 99;
        EXPECT_FALSE(assignInv(inv).ok()) << inv;
        EXPECT_EQ(record.NUMDOCS, 99) << inv;
        EXPECT_EQ(errors("ERRORTYPE"), QVariantList{QStringLiteral("AssignAttachMents")}) << inv;
        EXPECT_EQ(errors("ERRORACTION"), QVariantList{QStringLiteral("Submission Aborted")}) << inv;
    }
    clearErrors();
    // A named list that is not in the folder is treated like an unreadable one, in contrast to
    // passing no name at all.
    EXPECT_FALSE(
        AssignAttachMents(QStringLiteral("S101"), attachments, QStringLiteral("K9.INV"), documents, record).ok());
    EXPECT_EQ(errors("ERRORTYPE"), QVariantList{QStringLiteral("AssignAttachMents")});

    // No list at all: nothing described, nothing matched, no message.
    clearErrors();
    EXPECT_TRUE(AssignAttachMents(QStringLiteral("S101"), attachments, QString(), documents, record).ok());
    EXPECT_EQ(record.NUMDOCS, 0);
    EXPECT_TRUE(errors("ERRORTYPE").isEmpty());
}

TEST_P(AttachDescriptionsTest, DocumentElementsOfTheFormsInfoFile)
{
    // The tags vary in case (FileName and FILENAME, revisionnumber) to show that element names are
    // matched without regard to it. The second element carries a file name only.
    write(QStringLiteral("K1.XML"),
          "<Form><Details/>"
          "<Document><FileName>a.pdf</FileName><DrawingNumber>p/1</DrawingNumber><revisionnumber>n/a</revisionnumber>"
          "<SheetNumber></SheetNumber><Description></Description></Document>"
          "<Document><FileName>b.pdf</FileName></Document>"
          "<Document><FILENAME>c.pdf</FILENAME><DrawingNumber>C</DrawingNumber><Description>Elevations</Description></"
          "Document>"
          "</Form>");
    const PackageXml loaded =
        fnLoadPackageXml(fnSubmissionWorkFolder(QStringLiteral("S101")) + QStringLiteral("K1.XML"));
    ASSERT_TRUE(loaded.loaded);
    received({QStringLiteral("A.TIF"), QStringLiteral("b.pdf"), QStringLiteral("c.pdf")});
    // The drawing number p/1 is cleaned and upper-cased to P-1, and a.pdf finds A.TIF as in the
    // list form. An empty title falls back to Attachment 1.
    ASSERT_TRUE(AssignAttachMentsXML(QStringLiteral("S101"), attachments, documents, record, loaded.doc).ok());
    EXPECT_EQ(attachments.at(0).DwgNo, QStringLiteral("S101-1-P-1"));
    EXPECT_EQ(attachments.at(0).Revd, QStringLiteral("A"));
    EXPECT_EQ(attachments.at(0).SheetNo, QStringLiteral("01"));
    EXPECT_EQ(attachments.at(0).Title, QStringLiteral("Attachment 1"));
    // Here the default sheet reaches the document record too, whereas the list form leaves it
    // empty there.
    EXPECT_EQ(documents.at(0).SHEETNO, QStringLiteral("01"));
    // No children but the name: every value stays empty, and v is used up.
    EXPECT_TRUE(attachments.at(1).DwgNo.isEmpty());
    EXPECT_TRUE(attachments.at(1).SheetNo.isEmpty());
    EXPECT_TRUE(attachments.at(1).Title.isEmpty());
    // The element for b.pdf used number 2, so this one is S101-3-C. That element also counts
    // towards NUMDOCS and gets its own log row.
    EXPECT_EQ(attachments.at(2).DwgNo, QStringLiteral("S101-3-C"));
    EXPECT_EQ(documents.at(2).TITLE, QStringLiteral("Elevations"));
    EXPECT_EQ(record.NUMDOCS, 3);
    EXPECT_EQ(attachLog("ATTACHID").size(), 3);

    // Fewer matched: the message without counts; no Document elements: NUMDOCS 0.
    received({QStringLiteral("a.pdf")});
    // The same three elements now meet one received file, so one match remains. The single message
    // expected below also shows that the full match before it recorded no error.
    ASSERT_TRUE(AssignAttachMentsXML(QStringLiteral("S101"), attachments, documents, record, loaded.doc).ok());
    EXPECT_EQ(record.NUMDOCS, 1);
    EXPECT_EQ(errors("ERRORDESCRIPTION"),
              QVariantList{QStringLiteral("The number of attachments is less then the attributed ones")});
    QDomDocument none;
    none.setContent(QByteArray("<Form><Details/></Form>"));
    ASSERT_TRUE(AssignAttachMentsXML(QStringLiteral("S101"), attachments, documents, record, none).ok());
    EXPECT_EQ(record.NUMDOCS, 0);
}

// Text fields are copied when the source holds more than blanks; the revision and date are copied
// regardless.
TEST(CopySetDocValuesTest, FilledTextsAndAlwaysRevisionAndDates)
{
    DocumentRec source;
    source.TITLE = QStringLiteral("Plan");
    // Spaces alone count as empty, so the target's note survives, just as its sheet number
    // survives a source field that was never set.
    source.NOTES = QStringLiteral("   ");
    source.XNUSER7 = QStringLiteral("x");
    DocumentRec target;
    target.NOTES = QStringLiteral("kept");
    target.SHEETNO = QStringLiteral("kept");
    // The target starts with a non-default revision and date so that overwriting them with the
    // source's defaults is visible: 4 becomes 0 and the 2020 date becomes the zero date.
    target.REV = 4;
    target.DATE = QDateTime(QDate(2020, 1, 1), QTime(0, 0));
    target.APP = QStringLiteral("not copied");
    subCopySetDocValues(source, target);
    EXPECT_EQ(target.TITLE, QStringLiteral("Plan"));
    EXPECT_EQ(target.XNUSER7, QStringLiteral("x"));
    EXPECT_EQ(target.NOTES, QStringLiteral("kept"));
    EXPECT_EQ(target.SHEETNO, QStringLiteral("kept"));
    EXPECT_EQ(target.REV, 0);
    EXPECT_EQ(target.DATE, DocumentRec::zeroDate());
    EXPECT_EQ(target.APP, QStringLiteral("not copied"));
}

// The parameterised tests need this instantiation to run; the plain copy test above does not
// depend on it.
TAVRO_INSTANTIATE_BACKENDS(AttachDescriptionsTest);

}  // namespace
}  // namespace tavro
