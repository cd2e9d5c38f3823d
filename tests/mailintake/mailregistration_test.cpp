/*
 * Runs the two attachment registration functions against a database and real folders, then checks
 * what they leave behind. Each test writes attachments into the mail's work folder, passes their
 * descriptions with the sheet S101/A to the function, and compares the returned outcome with the
 * register rows, the files in the project folder and the folder links. The fixture sets up the
 * folders, request and sheet that the tests share. One function takes two parallel lists of log
 * records and documents; the other takes a clsAttachment whose entries carry an expanded file.
 * Refusals are checked for what must stay unchanged as well as for their error text.
 */
#include "intake/intakedb.h"
#include "mailintake/mailregistration.h"

#include <QDir>
#include <QFile>

namespace tavro {
namespace {

// A mail's saved attachments in its working folder, a project folder for the register's files and
// the registered submission sheet S101/A.
class MailRegistrationTest : public test::IntakeDbTest {
protected:
    void SetUp() override
    {
        IntakeDbTest::SetUp();
        // A skip or fatal failure in the base SetUp only returns from that function, so it has to
        // be tested here before the folders are used.
        if (IsSkipped() || HasFatalFailure())
            return;
        // The trailing slash matters, because write() and attach() append the bare file name to
        // this path.
        workFolder = central.path() + QStringLiteral("/temp/TAVRO/S101/");
        projectFolder = central.path() + QStringLiteral("/projects/BC");
        ASSERT_TRUE(QDir().mkpath(workFolder));
        request.subId = QStringLiteral("S101");
        request.project = QStringLiteral("BC");
        sheet.DWGNO = QStringLiteral("S101/A");
        sheet.SHEETNO = QStringLiteral("01");
    }

    // Writes relative to the central folder but returns the absolute path, which is the form the
    // attachment records carry.
    QString write(const QString& name, const QByteArray& bytes)
    {
        EXPECT_TRUE(central.write(QStringLiteral("temp/TAVRO/S101/") + name, bytes));
        return workFolder + name;
    }
    QByteArray stored(const QString& name) { return central.read(QStringLiteral("projects/BC/") + name); }
    QStringList projectFiles()
    {
        // Hidden files are listed too, so a leftover of that kind in the project folder would also
        // break the exact comparisons. Sorting makes the result independent of directory order.
        QStringList names = QDir(projectFolder).entryList(QDir::Files | QDir::Hidden | QDir::NoDotAndDotDot);
        names.sort();
        return names;
    }
    QVariantList registered(const char* column)
    {
        // The condition argument also carries the ordering: 1=1 keeps every row, and ORDER BY 1
        // sorts by the requested column so that lists can be compared directly.
        return columnValues(main(QStringLiteral("NEWMAIN")), QString::fromLatin1(column),
                            QStringLiteral("1=1 ORDER BY 1"));
    }

    // A described attachment of a submission mail (number empty: not described).
    void attach(const QString& fileName, const QByteArray& bytes, const QString& number, const char* revision = "a")
    {
        AttachLogRecord a;
        a.OriginalName = fileName;
        // A null QByteArray means that no file is written and the path points at nothing, while
        // empty but non-null content would still create a file.
        a.AttachPath = bytes.isNull() ? workFolder + fileName : write(fileName, bytes);
        a.DwgNo = number;
        a.SheetNo = QStringLiteral("01");
        DocumentRec d;
        d.DWGNO = number;
        d.SHEETNO = QStringLiteral("01");
        d.REVDESCRIPTION = QString::fromLatin1(revision);
        // Both lists grow together, so index i in one and index i in the other describe the same
        // attachment.
        attachments << a;
        documents << d;
    }

    QString workFolder;
    QString projectFolder;
    RegistrationRequest request;
    DocumentRec sheet;
    QList<AttachLogRecord> attachments;
    QList<DocumentRec> documents;
};

TEST_P(MailRegistrationTest, DescribedAttachmentsAreRegisteredAndFiledUnderTheSheet)
{
    attach(QStringLiteral("plan1.PDF"), "plan 1", QStringLiteral("S101-1-P1"));
    attach(QStringLiteral("K1.INV"), "PLAN1.PDF,P1", QStringLiteral("S101-9-INV"));
    // The blanks are deliberate: the register gets S101-2-P3/B and the file S101-2-P3_01_B.PDF,
    // trimmed and in upper case, while the attachment log keeps the number with its blanks.
    attach(QStringLiteral("plan3.pdf"), "plan 3", QStringLiteral(" S101-2-P3 "), " b ");
    attach(QStringLiteral("notes.txt"), "notes", QStringLiteral(" "));
    DescriptionPositions descriptions;
    // Counted from one, this is K1.INV, the second attachment. It gets neither a register row nor
    // a project file.
    descriptions.inv = 2;

    for (int run = 1; run <= 2; ++run) {  // a second run registers nothing twice
        SCOPED_TRACE(run);
        // Without clearing, messages from the first run would satisfy the log checks of the
        // second.
        logged.clear();
        // The call fills in fields of the documents it is given, so each run starts from a fresh
        // copy.
        QList<DocumentRec> docs = documents;
        const Outcome<Registered> result =
            subRegisterAttachMents(request, descriptions, sheet, attachments, docs, projectFolder);
        ASSERT_TRUE(result) << result.error().toStdString();
        // The count stays 2 in the second run although no row is added, so it does not mean newly
        // inserted rows.
        EXPECT_EQ(result->saved, 2);
        EXPECT_EQ(registered("DWGNO"), (QVariantList{QStringLiteral("S101-1-P1/A"), QStringLiteral("S101-2-P3/B")}));
        EXPECT_EQ(projectFiles(),
                  (QStringList{QStringLiteral("S101-1-P1_01_A.PDF"), QStringLiteral("S101-2-P3_01_B.PDF")}));
        EXPECT_EQ(folderLinks(),
                  (QStringList{QStringLiteral("S101/A>S101-1-P1/A"), QStringLiteral("S101/A>S101-2-P3/B")}));
        EXPECT_TRUE(
            logged.contains(QStringLiteral("S101:Doc 4 has no doc number - It may not be part of the submission")));
        EXPECT_TRUE(logged.contains(QStringLiteral("Attachment filename is ")
                                    + (workFolder + QStringLiteral("K1.INV")).toUpper()));
        EXPECT_EQ(docs.at(0).ISSUEBY, QStringLiteral("[REMOTE USER]"));
        EXPECT_EQ(docs.at(0).EXT, QStringLiteral(".PDF"));
        EXPECT_EQ(docs.at(2).EXT, QStringLiteral(".PDF"));
        EXPECT_EQ(docs.at(3).PROJECT, QStringLiteral("BC"));
    }
    EXPECT_EQ(stored(QStringLiteral("S101-1-P1_01_A.PDF")), "plan 1");
    // The log keeps the numbers without their revision; the undescribed attachment has no row.
    EXPECT_EQ(
        columnValues(server(QStringLiteral("ATTACHLOG")), QStringLiteral("DWGNO"), QStringLiteral("1=1 ORDER BY 1")),
        (QVariantList{QStringLiteral(" S101-2-P3 "), QStringLiteral("S101-1-P1")}));
    // Two rows after two runs show that the log is not duplicated either.
    EXPECT_EQ(columnValues(server(QStringLiteral("ATTACHLOG")), QStringLiteral("PROJECT")),
              (QVariantList{QStringLiteral("BC"), QStringLiteral("BC")}));
}

TEST_P(MailRegistrationTest, RefusedOrMissingDocumentsAreNotFiled)
{
    // Another submission's document holds the first number, with its file.
    ASSERT_TRUE(insert(main(QStringLiteral("NEWMAIN")), {{QStringLiteral("DWGNO"), QStringLiteral("S101-1-P1/A")},
                                                         {QStringLiteral("SHEETNO"), QStringLiteral("01")},
                                                         {QStringLiteral("DBSOURCE"), QStringLiteral("MAIN")}}));
    // The content differs from the new attachment's, so an overwrite would show in the check of
    // the stored file.
    ASSERT_TRUE(central.write(QStringLiteral("projects/BC/S101-1-P1_01_A.PDF"), "another plan"));
    attach(QStringLiteral("plan1.PDF"), "new plan", QStringLiteral("S101-1-P1"));
    attach(QStringLiteral("gone.pdf"), QByteArray(), QStringLiteral("S101-2-P2"));

    const Outcome<Registered> result =
        subRegisterAttachMents(request, {}, sheet, attachments, documents, projectFolder);
    ASSERT_FALSE(result);
    // Each document's own line, in order, naming the document.
    const QStringList lines = result.error().split(QStringLiteral("; "));
    // Fatal on purpose, since the at() calls below need both lines to exist.
    ASSERT_EQ(lines.size(), 2) << result.error().toStdString();
    EXPECT_TRUE(lines.at(0).contains(QStringLiteral("S101-1-P1/A: not saved")));
    EXPECT_TRUE(lines.at(1).contains(QStringLiteral("attachment is not in place")));
    EXPECT_EQ(stored(QStringLiteral("S101-1-P1_01_A.PDF")), "another plan");
    EXPECT_EQ(projectFiles(), QStringList{QStringLiteral("S101-1-P1_01_A.PDF")});
    EXPECT_EQ(registered("DWGNO"), QVariantList{QStringLiteral("S101-1-P1/A")});
    EXPECT_TRUE(folderLinks().isEmpty());

    // No project folder: nothing at all.
    attachments.clear();
    documents.clear();
    attach(QStringLiteral("plan5.pdf"), "plan 5", QStringLiteral("S101-5-P5"));
    const Outcome<Registered> refused =
        subRegisterAttachMents(request, {}, sheet, attachments, documents, QStringLiteral(" "));
    EXPECT_FALSE(refused);
    EXPECT_FALSE(refused.error().isEmpty());
    // The one remaining row is the one inserted at the start of the test.
    EXPECT_EQ(registered("DWGNO").size(), 1);
}

TEST_P(MailRegistrationTest, PlanningDocumentsAreFiledUnderTheirForms)
{
    clsAttachment list;
    const auto entry = [&](const char* cabinet, const char* number, const char* fileName, const char* type,
                           const char* application, const char* expanded) {
        // The keys become A1, A2 and so on from the count before adding; the returned index
        // addresses the entry in the setters that follow.
        const qint16 i = list.Add(QStringLiteral("A%1").arg(list.Count() + 1), QString(), QString::fromLatin1(cabinet));
        list.DwgNo(QString(), i, QString::fromLatin1(number));
        list.FileName(QString(), i, QString::fromLatin1(fileName));
        list.Drgtype(QString(), i, QString::fromLatin1(type));
        list.ShtNo(QString(), i, QStringLiteral("01"));
        list.Revd(QString(), i, QStringLiteral("a"));
        if (*application)
            list.AddApplication(QString(), i, QString::fromLatin1(application));
        if (expanded)
            list.entry(QString(), i)->ExpandedFile =
                write(QString::fromLatin1(expanded), "content of " + QByteArray(expanded));
    };
    entry("PLANNING.XML", "987-9-X", "PLANNING.XML", "Proposal", "", "PLANNING.XML");
    // The plan comes before its form and spells the application in lower case, yet it must still
    // be linked under the form whose type is Householder.
    entry("PLANS.CAB", "987-1-PL-01", "plan.pdf", "Plans", "householder", "plan.pdf");
    entry("FORM.CAB", "987-2-AF", "form.pdf", "Householder", "", "form.pdf");
    // No entry has the type Listed, so this plan is registered but gets no link.
    entry("OTHER.CAB", "987-3-OT", "other.pdf", "Plans", "Listed", "other.pdf");
    entry("EXTRA.ZIP", "", "extra.pdf", "Plans", "", "extra.pdf");
    // The expanded file does exist as bad.pdf; only the recorded name holds a folder part, so the
    // refusal comes from the name and not from a missing file.
    entry("BAD.CAB", "987-4-BD", "..\\bad.pdf", "Plans", "", "bad.pdf");

    const Outcome<Registered> result = subRegisterAttachMentClasses(request, projectFolder, sheet, list);
    // One refused entry makes the whole outcome a failure, yet the three good documents stay
    // registered.
    ASSERT_FALSE(result);
    // A single message means that PLANNING.XML and the entry without a number are passed over
    // without an error.
    EXPECT_EQ(result.error().split(QStringLiteral("; ")).size(), 1) << result.error().toStdString();
    EXPECT_TRUE(result.error().contains(QStringLiteral("names a folder")));
    EXPECT_EQ(registered("DWGNO"),
              (QVariantList{QStringLiteral("S101/987-1-PL-01/A"), QStringLiteral("S101/987-2-AF/A"),
                            QStringLiteral("S101/987-3-OT/A")}));
    EXPECT_EQ(registered("ISSUEBY"),
              (QVariantList{QStringLiteral("[UNKNOWN]"), QStringLiteral("[UNKNOWN]"), QStringLiteral("[UNKNOWN]")}));
    EXPECT_EQ(columnValues(main(QStringLiteral("NEWMAIN")), QStringLiteral("APP"),
                           db().textEquals(QStringLiteral("DWGNO")), {QStringLiteral("S101/987-2-AF/A")}),
              QVariantList{QStringLiteral("[INTERNAL]")});
    EXPECT_EQ(columnValues(main(QStringLiteral("NEWMAIN")), QStringLiteral("NOTES"),
                           db().textEquals(QStringLiteral("DWGNO")), {QStringLiteral("S101/987-2-AF/A")}),
              QVariantList{QStringLiteral("Householder")});
    // The slash in the registered number S101/987-2-AF becomes a dash in the file name, followed
    // by sheet 01 and revision A.
    EXPECT_EQ(stored(QStringLiteral("S101-987-2-AF_01_A.PDF")), "content of form.pdf");
    // The form under the sheet, the plan under the form only, the other plan nowhere.
    EXPECT_EQ(folderLinks(), (QStringList{QStringLiteral("S101/987-2-AF/A>S101/987-1-PL-01/A"),
                                          QStringLiteral("S101/A>S101/987-2-AF/A")}));
}

// TEST_P bodies only run once the fixture is instantiated with parameters.
TAVRO_INSTANTIATE_BACKENDS(MailRegistrationTest);

}  // namespace
}  // namespace tavro
