/*
 * Drives the attachment log through a test database: single records, whole attachment lists,
 * lookups, bulk reads and deletion by submission. Lists built by sampleList go in through
 * SaveAttachLogbyClass and are read back cell by cell with col, while the lookup and read tests
 * seed rows with addRow so that they don't depend on the save path. Some cases first drop the
 * table or rebuild it without a column, then check whether the code mends it or hands the failure
 * to the caller. Where statements are bound to be refused, ExpectStatementFaults has to be in
 * place before the table changes.
 */
#include "datalayer/connections.h"
#include "datalayer/installschema.h"
#include "store/attachlog.h"
#include "support/statementfaults.h"
#include "support/store/serverdb.h"

namespace tavro {
namespace {

using platform::DbKind;

class AttachLogTest : public test::ServerDbTest {
protected:
    // Reads one cell of the row whose ATTACHID equals id, so a test names only the column and the
    // key.
    QVariant col(const QString& column, const QString& id)
    {
        return cell(QStringLiteral("ATTACHLOG"), column, QStringLiteral("ATTACHID"), id);
    }
    // A three-entry list of one submission: a cabinet, a plain file without a document type, and
    // a zip.
    static clsAttachment sampleList()
    {
        clsAttachment list;
        list.Add(QStringLiteral("A1"), QStringLiteral("/in/plans.cab"), QStringLiteral("plans.cab"));
        list.Add(QStringLiteral("A2"), QStringLiteral("/in/form.pdf"), QStringLiteral("form.pdf"));
        list.Add(QStringLiteral("A3"), QStringLiteral("/in/more.zip"), QStringLiteral("more.zip"));
        // Entries are numbered from 1. The empty first argument makes the setters go by that
        // number, as a file name given there would take precedence. For i = 2 the entry gets
        // doc2.pdf, D2, sheet 1 and revision A.
        for (qint16 i = 1; i <= 3; ++i) {
            list.FileName(QString(), i, QStringLiteral("doc%1.pdf").arg(i));
            list.DwgNo(QString(), i, QStringLiteral("D%1").arg(i));
            list.ShtNo(QString(), i, QStringLiteral("1"));
            list.Revd(QString(), i, QStringLiteral("A"));
        }
        // Entry 2 is left without a type, so the tests can see that a missing type neither stops
        // its row nor picks up the type of a neighbour.
        list.Drgtype(QString(), 1, QStringLiteral("PLAN"));
        list.Drgtype(QString(), 3, QStringLiteral("ELEVATION"));
        // Only the cabinet has an expanded file. This path, and not /in/plans.cab, is what the
        // tests expect in ATTACHPATH for A1.
        if (AttachmentEntry* e = list.entry(QString(), 1))
            e->ExpandedFile = QStringLiteral("/in/A1/doc1.pdf");
        return list;
    }
    // Inserts straight into the table, past SaveAttachLog, so that names and types can hold any
    // characters a lookup has to cope with. ATTACHPATH and PROJECT are left unset.
    void addRow(const QString& id, const QString& sub, const QString& name, const QString& dwg, const QString& sheet,
                const QString& rev, const QString& type)
    {
        ASSERT_TRUE(insert(QStringLiteral("ATTACHLOG"), {{QStringLiteral("ATTACHID"), id},
                                                         {QStringLiteral("SUBID"), sub},
                                                         {QStringLiteral("ATTACHNAME"), name},
                                                         {QStringLiteral("DWGNO"), dwg},
                                                         {QStringLiteral("SHEETNO"), sheet},
                                                         {QStringLiteral("REVD"), rev},
                                                         {QStringLiteral("DOCTYPE"), type}}));
    }
};

TEST_P(AttachLogTest, RecordIsUpsertedAndWorkingFieldsStayOut)
{
    AttachLogRecord r;
    r.AttachID = QStringLiteral("A9");
    r.SubID = QStringLiteral("S1");
    r.AttachName = QStringLiteral("plan.pdf");
    // Title is filled to show that a record is still saved when a working field holds something.
    r.Title = QStringLiteral("never stored");
    r.DocType = QStringLiteral("PLAN");
    ASSERT_TRUE(SaveAttachLog(r));
    // The same AttachID with a new revision: the second save has to change the existing row, so
    // the count stays at 1 and REVD reads B.
    r.Revd = QStringLiteral("B");
    ASSERT_TRUE(SaveAttachLog(r));
    EXPECT_EQ(rows(QStringLiteral("ATTACHLOG")), 1);
    EXPECT_EQ(col(QStringLiteral("REVD"), QStringLiteral("A9")).toString(), QStringLiteral("B"));
    // A default record has no AttachID and so no key to be stored under. The save has to fail and
    // add nothing, which leaves the one row from above.
    EXPECT_FALSE(SaveAttachLog(AttachLogRecord{}));
    EXPECT_EQ(rows(QStringLiteral("ATTACHLOG")), 1);
}

TEST_P(AttachLogTest, ListWritesOneRowPerEntryWithTheRightPath)
{
    EXPECT_TRUE(SaveAttachLogbyClass(QStringLiteral("S1"), QStringLiteral("PRJ"), sampleList()));
    EXPECT_EQ(rows(QStringLiteral("ATTACHLOG")), 3);
    // The stored path depends on the entry. A1 is a cabinet with an expanded file, so that file is
    // stored. A2 is no archive, so the path it was added with is stored. A3 is an archive without
    // an expanded file, so its path stays empty and doesn't point at the zip.
    EXPECT_EQ(col(QStringLiteral("ATTACHPATH"), QStringLiteral("A1")).toString(), QStringLiteral("/in/A1/doc1.pdf"));
    EXPECT_EQ(col(QStringLiteral("ATTACHPATH"), QStringLiteral("A2")).toString(), QStringLiteral("/in/form.pdf"));
    EXPECT_EQ(col(QStringLiteral("ATTACHPATH"), QStringLiteral("A3")).toString(),
              QString());  // a zip is never expanded
    // ATTACHNAME takes the name set later through FileName, doc2.pdf, and not form.pdf, under
    // which the entry was added.
    EXPECT_EQ(col(QStringLiteral("ATTACHNAME"), QStringLiteral("A2")).toString(), QStringLiteral("doc2.pdf"));
    EXPECT_EQ(col(QStringLiteral("DOCTYPE"), QStringLiteral("A2")).toString(), QString());
    EXPECT_EQ(col(QStringLiteral("PROJECT"), QStringLiteral("A3")).toString(), QStringLiteral("PRJ"));
    // On SQLite the list save must not leave the shared connection gcnTavro open. The check is
    // limited to that kind.
    if (GetParam() == DbKind::Sqlite) {
        EXPECT_FALSE(connections().gcnTavro.isOpen());
    }
}

TEST_P(AttachLogTest, TableWithoutDoctypeGetsItAndKeepsEveryEntry)
{
    // The table has its key but no DOCTYPE. The save has to add the column itself; otherwise the
    // types of A1 and A3 would have nowhere to go.
    ASSERT_TRUE(recreate(QStringLiteral("ATTACHLOG"),
                         {schema::key(schema::text("AttachID", 50)), schema::text("SubId", 50),
                          schema::text("AttachName"), schema::text("AttachPath"), schema::text("DWGNO"),
                          schema::text("SHEETNO"), schema::text("REVD"), schema::text("PROJECT")}));
    EXPECT_TRUE(SaveAttachLogbyClass(QStringLiteral("S1"), QStringLiteral("PRJ"), sampleList()));
    EXPECT_EQ(rows(QStringLiteral("ATTACHLOG")), 3);
    // A1 is the first entry and A3 the last, so a type lost before or after the column is added
    // would show in one of them.
    EXPECT_EQ(col(QStringLiteral("DOCTYPE"), QStringLiteral("A1")).toString(), QStringLiteral("PLAN"));
    EXPECT_EQ(col(QStringLiteral("DOCTYPE"), QStringLiteral("A3")).toString(), QStringLiteral("ELEVATION"));
    // The added column has to be 50 wide, so its size is read from the database and not inferred
    // from the short sample values, which would fit a narrower one too.
    const auto doctype = db().column(stored(QStringLiteral("ATTACHLOG")), QStringLiteral("DOCTYPE"));
    ASSERT_TRUE(doctype.has_value());
    EXPECT_EQ(doctype->size, 50);
}

TEST_P(AttachLogTest, AListWhoseRowsWereNotWrittenIsAFailure)
{
    // The case's database lacks the column ATTACHID: the statements that need it are refused.
    const test::ExpectStatementFaults refused;
    // No key column: no row can be added. The planning mail must not count as whole on it.
    ASSERT_TRUE(recreate(QStringLiteral("ATTACHLOG"),
                         {schema::text("SubId", 50), schema::text("AttachName"), schema::text("AttachPath"),
                          schema::text("DWGNO"), schema::text("SHEETNO"), schema::text("REVD"), schema::text("PROJECT"),
                          schema::text("DOCTYPE", 50)}));
    // The outcome has to carry a database fault and name A1, an attachment whose row is missing,
    // and the log has to name the routine. The caller can then tell a lost list from a stored one.
    const Outcome<void> saved = SaveAttachLogbyClass(QStringLiteral("S1"), QStringLiteral("PRJ"), sampleList());
    ASSERT_FALSE(saved);
    EXPECT_EQ(saved.kind(), Fault::Database);
    EXPECT_TRUE(saved.error().contains(QStringLiteral("A1"))) << saved.error().toStdString();
    EXPECT_TRUE(allLines().contains(QStringLiteral("SaveAttachLogbyClass:"), Qt::CaseInsensitive))
        << allLines().toStdString();
    EXPECT_EQ(rows(QStringLiteral("ATTACHLOG")), 0);
}

TEST_P(AttachLogTest, LookupsByDrawingNameAndType)
{
    // The rows are chosen to collide if wildcards were honoured: plan_a%.pdf as a pattern would
    // also match planXaYZ.pdf, and P_AN would match PLAN. Row 4 belongs to S2, outside the
    // submission that is searched.
    addRow(QStringLiteral("1"), QStringLiteral("S1"), QStringLiteral("AF{1}.pdf"), QStringLiteral("D-1"),
           QStringLiteral("1"), QStringLiteral("B"), QStringLiteral("FORM"));
    addRow(QStringLiteral("2"), QStringLiteral("S1"), QStringLiteral("plan_a%.pdf"), QStringLiteral("D-2/b"),
           QStringLiteral("1"), QStringLiteral("B"), QStringLiteral("PLAN"));
    addRow(QStringLiteral("3"), QStringLiteral("S1"), QStringLiteral("planXaYZ.pdf"), QStringLiteral("D-3"),
           QStringLiteral("2"), QString(), QStringLiteral("PLANNING"));
    addRow(QStringLiteral("4"), QStringLiteral("S2"), QStringLiteral("other.pdf"), QStringLiteral("D-9"),
           QStringLiteral("1"), QStringLiteral("C"), QStringLiteral("X_Y"));

    // The want fields hold the drawing and type expected after the call, because errReadAttachLog
    // writes its findings into the variables it is given. The sheet is passed in but not compared.
    struct Case {
        const char* dwg;
        const char* sheet;
        const char* type;
        const char* name;
        const char* wantDwg;
        const char* wantType;
    };
    // A revision is appended after a slash: D-1 with revision B comes back as D-1/B, while D-2/b
    // already ends with its revision, case aside, and stays as it is. PLANN has to find PLANNING
    // and pass over PLAN, which is too short to begin with it.
    const Case cases[] = {
        {"d-2/B", "1", "", "ignored.pdf", "D-2/b", "PLAN"},  // by drawing: already ends with its revision
        {"", "", "", "x af{9}", "D-1/B", "FORM"},  // any application form of the submission
        {"", "", "", "plan_a%.pdf", "D-2/b", "PLAN"},  // only itself, "%" and "_" are plain characters
        {"", "", "", "PLANXAYZ.PDF", "D-3", "PLANNING"},  // no revision: nothing appended
        {"", "", "PLANN", "", "D-3", "PLANNING"},  // type beginning with the text
        {"", "", "", "plan%", "", "KEEP"},  // no such name: arguments kept
        {"", "", "P_AN", "", "", "P_AN"},  // "_" is no wildcard
    };
    for (const Case& c : cases) {
        QString dwg = QString::fromLatin1(c.dwg);
        QString sheet = QString::fromLatin1(c.sheet);
        QString type = QString::fromLatin1(c.type);
        // KEEP goes in as the type, and no seeded type begins with it. If it comes back, the
        // argument was left alone; an empty text would mean it had been cleared.
        if (QByteArray(c.wantType) == "KEEP")
            type = QStringLiteral("KEEP");
        errReadAttachLog(QStringLiteral("S1"), dwg, sheet, type, QString::fromLatin1(c.name));
        EXPECT_EQ(dwg, QString::fromLatin1(c.wantDwg)) << c.name << c.type;
        EXPECT_EQ(type, QString::fromLatin1(c.wantType)) << c.name << c.type;
    }
}

TEST_P(AttachLogTest, ReadAllFillsListsFromOneLeavesThemAloneWhenNothingIsFoundAndFailsWhenItCannotRead)
{
    // The case's database lacks the table ATTACHLOG: the statements that need it are refused.
    const test::ExpectStatementFaults refused;
    addRow(QStringLiteral("1"), QStringLiteral("S1"), QStringLiteral(" a.pdf "), QStringLiteral("D-1"),
           QStringLiteral("1"), QStringLiteral("B"), QStringLiteral("FORM"));
    addRow(QStringLiteral("2"), QStringLiteral("S1"), QStringLiteral("b.pdf"), QStringLiteral("D-2"),
           QStringLiteral("1"), QStringLiteral("C"), QStringLiteral("PLAN"));
    QStringList dwg, sheet, type, name, rev;
    const Outcome<qint16> read = fnReadAllAttachLog(QStringLiteral("S1"), dwg, sheet, type, name, rev);
    ASSERT_TRUE(read);
    // Two rows give a count of 2 but lists of 3 items: place 0 is an empty filler, so the entries
    // are numbered from 1.
    ASSERT_EQ(*read, 2);
    ASSERT_EQ(name.size(), 3);
    EXPECT_TRUE(name.at(0).isEmpty());
    // The order of the rows isn't relied on, so the names are sorted before they are compared. The
    // blanks stored around a.pdf have to be gone by then.
    QStringList names = name.mid(1);
    names.sort();
    EXPECT_EQ(names, (QStringList{QStringLiteral("a.pdf"), QStringLiteral("b.pdf")}));

    QStringList untouched{QStringLiteral("x"), QStringLiteral("y")};
    QStringList a = untouched, b = untouched, c = untouched, d = untouched, e = untouched;
    // The fallback of -1 keeps two results apart: 0 is a read that worked and found nothing, while
    // -1 would be a read that failed.
    EXPECT_EQ(fnReadAllAttachLog(QStringLiteral("NONE"), a, b, c, d, e).valueOr(-1), 0);
    EXPECT_EQ(a, untouched);

    // A log that can't be read is no submission without attachments.
    test::RecordingNotifier boxes;
    // The recorder is set up before the table goes, so it catches the message of the read that
    // follows.
    ASSERT_TRUE(db().dropTable(stored(QStringLiteral("ATTACHLOG"))));
    const Outcome<qint16> unread = fnReadAllAttachLog(QStringLiteral("S1"), a, b, c, d, e);
    ASSERT_FALSE(unread);
    EXPECT_EQ(unread.kind(), Fault::Database);
    EXPECT_EQ(a, untouched);
    // The user has to be told exactly once, in a text that starts with the routine's name.
    ASSERT_EQ(boxes.texts().size(), 1);
    EXPECT_TRUE(boxes.texts().first().startsWith(QStringLiteral("fnReadAllAttachLog:")));
}

// The rows of an interrupted registration go, or the caller hears why they stayed.
TEST_P(AttachLogTest, DeletingTheRowsOfASubmissionSaysWhyItFailed)
{
    // The case's database lacks the table ATTACHLOG: the statements that need it are refused.
    const test::ExpectStatementFaults refused;
    AttachLogRecord row;
    row.AttachID = QStringLiteral("A1");
    row.SubID = QStringLiteral("S9");
    ASSERT_TRUE(SaveAttachLog(row));
    ASSERT_TRUE(deleteAttachLog(QStringLiteral("S9")).ok());
    EXPECT_EQ(rows(QStringLiteral("ATTACHLOG")), 0);

    // The table still exists here, so Refused can only come from the blank submission itself. Its
    // kind keeps it apart from the database fault below.
    EXPECT_EQ(deleteAttachLog(QStringLiteral(" ")).kind(), Fault::Refused);
    ASSERT_TRUE(db().dropTable(stored(QStringLiteral("ATTACHLOG"))));
    // S9 has no rows left from the first delete, so this failure is due to the missing table
    // alone. A delete that merely finds nothing must not look the same.
    const Outcome<void> removed = deleteAttachLog(QStringLiteral("S9"));
    ASSERT_FALSE(removed);
    EXPECT_EQ(removed.kind(), Fault::Database);
    EXPECT_FALSE(removed.error().isEmpty());
}

TAVRO_INSTANTIATE_BACKENDS(AttachLogTest);

}  // namespace
}  // namespace tavro
