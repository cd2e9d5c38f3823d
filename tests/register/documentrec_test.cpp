/*
 * Checks the document record, the reading of its fields by column name, and the filling of a
 * database row from it. One sample record feeds both the reader's table of cases and the row test,
 * which creates a table on the backend under test and fills a row with that table's columns. The
 * fill goes through the same reader, so a column the record lacks produces the reader's warning
 * there as well. A recording notifier collects the warnings, and has to exist before the calls
 * whose messages are checked.
 */
#include "datalayer/connections.h"
#include "datalayer/localconfig.h"
#include "datalayer/schemaupkeep.h"
#include "register/documentrec.h"
#include "support/testsupport.h"

namespace tavro {
using platform::ColumnDef;
using platform::ColumnType;
using platform::DbConnection;
using tavro::test::BackendTest;

namespace {

// Fields such as ISSDATE and MOD1 stay unset on purpose of the cases below, which expect the zero
// date and an empty text for them.
DocumentRec sampleDoc()
{
    DocumentRec doc;
    doc.UI = 9;
    doc.DWGNO = QStringLiteral("BC/2024/0001");
    doc.TITLE = QStringLiteral("Ground floor plan");  // 17 characters
    doc.REV = 123;
    doc.NOSHEET = 2;
    doc.IREV = 4;
    doc.DATE = QDateTime(QDate(2024, 5, 17), QTime(10, 30));
    doc.ARCHIVE = true;
    doc.TIMETAKEN = 0.5;
    doc.XNUSER10 = QStringLiteral("user ten");
    doc.ACTIVEWFID = QStringLiteral("12;15");
    return doc;
}

TEST(DocumentRec, NewRecordIsEmpty)
{
    const DocumentRec doc;
    EXPECT_EQ(doc.UI, 0);
    EXPECT_TRUE(doc.DWGNO.isEmpty());
    EXPECT_EQ(doc.DATE, DocumentRec::zeroDate());
    // An unset date is not a null QDateTime but 30 December 1899, the day zero of Automation
    // dates.
    EXPECT_EQ(doc.ISSDATE.date(), QDate(1899, 12, 30));
    EXPECT_FALSE(doc.ARCHIVE);
    EXPECT_EQ(doc.TIMETAKEN, 0.0);
}

TEST(DocumentRec, FieldValuesByColumnName)
{
    tavro::test::RecordingNotifier boxes;
    const DocumentRec doc = sampleDoc();
    struct Case {
        const char* column;
        int size;
        QVariant expected;
    };
    // The size limits text only, and 0 means no limit: TITLE has 17 characters, so size 10 gives
    // "Ground flo" while 0 and 40 give all of it. Column names match in any case.
    const Case cases[] = {
        {"TITLE", 10, QStringLiteral("Ground flo")},
        {"title", 0, QStringLiteral("Ground floor plan")},
        {"Title", 40, QStringLiteral("Ground floor plan")},
        {"REV", 2, 123},  // numbers come back whole
        {"UI", 1, 9},
        {"NOSHEET", 0, 2},
        {"IREV", 0, 4},
        {"DATE", 5, QDateTime(QDate(2024, 5, 17), QTime(10, 30))},
        {"ISSDATE", 0, DocumentRec::zeroDate()},
        {"ARCHIVE", 1, true},
        {"TIMETAKEN", 1, 0.5},
        {"xnuser10", 4, QStringLiteral("user")},
        {"ACTIVEWFID", 0, QStringLiteral("12;15")},
        {"MOD1", 10, QString()},
    };
    for (const Case& c : cases) {
        const QVariant value = fnSetFieldValueByRec(QString::fromLatin1(c.column), c.size, doc);
        EXPECT_EQ(value, c.expected) << c.column;
        // QVariant compares numbers across types, so true would equal 1; the type is therefore
        // checked on its own.
        EXPECT_EQ(value.typeId(), c.expected.typeId()) << c.column;
    }
    EXPECT_TRUE(boxes.asked().isEmpty());
}

TEST(DocumentRec, UnknownColumnWarnsAndGivesNothing)
{
    tavro::test::RecordingNotifier boxes;
    for (const char* name : {"FILEPATH", "REVD"}) {
        EXPECT_TRUE(fnSetFieldValueByRec(QString::fromLatin1(name), 0, sampleDoc()).isNull()) << name;
    }
    // One warning for each unknown name, in the order of the calls.
    ASSERT_EQ(boxes.asked().size(), 2);
    EXPECT_EQ(boxes.asked().front().text, "FILEPATH is not recognised by fnSetFieldValueByRec");
    EXPECT_EQ(boxes.asked().front().icon, platform::MsgIcon::Exclamation);
    EXPECT_TRUE(boxes.asked().front().title.isEmpty());
}

// A document row filled from the record, as the register's save does it, on both backends.
class DocumentRowTest : public BackendTest {};

TEST_P(DocumentRowTest, RecordFillsARegisterRow)
{
    tavro::test::RecordingNotifier boxes;
    // TITLE is narrower than the sample's 17 characters, UI is a counter, and EXTRA has no
    // counterpart in the record; each takes its own path through the fill.
    ASSERT_TRUE(db().createTable(
        platform::TableDef{"NEWMAIN-ARCH",
                           {ColumnDef{"UI", ColumnType::Counter, 0, false, true},
                            ColumnDef{"DWGNO", ColumnType::Text, 50}, ColumnDef{"TITLE", ColumnType::Text, 10},
                            ColumnDef{"NOTES", ColumnType::Memo}, ColumnDef{"REV", ColumnType::Integer},
                            ColumnDef{"DATE", ColumnType::DateTime}, ColumnDef{"ARCHIVE", ColumnType::Boolean},
                            ColumnDef{"TIMETAKEN", ColumnType::Double}, ColumnDef{"EXTRA", ColumnType::Text, 20}}}));
    DocumentRec doc = sampleDoc();
    doc.NOTES = QStringLiteral("  notes  ");
    // A text with a NUL character inside is stored as empty, not cut to "BC".
    doc.DWGNO = QStringLiteral("BC") + QChar(0) + QStringLiteral("1");

    QSqlRecord row = fnRowForTable(db(), "newmain-arch");
    ASSERT_TRUE(subFillRecordFromDoc(row, doc));

    // The record's UI is 9, but the counter column is left null so that the database can number
    // the row.
    EXPECT_TRUE(row.value("UI").isNull());
    EXPECT_EQ(row.value("DWGNO").toString(), "");
    EXPECT_EQ(row.value("TITLE").toString(), "Ground flo");
    EXPECT_EQ(row.value("NOTES").toString(), "  notes  ");
    EXPECT_EQ(row.value("REV").toInt(), 123);
    // True is written as -1 in a yes/no column.
    EXPECT_EQ(row.value("ARCHIVE").toInt(), -1);
    EXPECT_EQ(row.value("EXTRA").toString(), "");
    // An unknown column costs one warning and stays empty; the fill still succeeds and the other
    // columns get their values.
    EXPECT_EQ(boxes.texts(), QStringList{"EXTRA is not recognised by fnSetFieldValueByRec"});
}

TAVRO_INSTANTIATE_BACKENDS(DocumentRowTest);

}  // namespace
}  // namespace tavro
