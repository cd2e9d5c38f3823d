/*
 * Exercises the routines that bring an existing database up to the shape the program needs: adding
 * missing columns and tables, widening, renaming and copying columns, and filling a row from a
 * document. The SchemaUpkeepTest cases call them by database and table name, then read the result
 * back through m_live, the fixture's connection to the server database. Where the database kinds
 * differ, sqlKind() picks the expected outcome. The plain tests after them check which names close
 * their connection again, the question asked about an unpopulated server database, and the text
 * helpers.
 */
#include "datalayer/connections.h"
#include "datalayer/localconfig.h"
#include "datalayer/schemaupkeep.h"
#include "support/data/workstation.h"
#include "support/statementfaults.h"
#include "support/testsupport.h"

#include <QSqlField>

namespace tavro {
using platform::ColumnDef;
using platform::ColumnType;
using platform::DbConnection;
using platform::DbKind;
using platform::Query;
using tavro::test::WorkstationTest;

namespace {

// The server database of one backend: an SQLite Tavro.mdb under the file kind, the test's
// PostgreSQL database under the server kind (tables named "<TABLE>-TAVRO").
class SchemaUpkeepTest : public WorkstationTest {
protected:
    void SetUp() override
    {
        BackendTest::SetUp();
        if (IsSkipped() || HasFatalFailure())
            return;
        // Under the file kind the server database is left to be prepared on first use.
        tavro::test::useTestDatabase(backendDb(), m_central.path(), std::nullopt);
        // The file kind needs two databases: the server database at gstrTavroDbPath and the
        // archive. ARCHDB.MDB is written empty, which SQLite opens as a database without tables.
        if (!sqlKind()) {
            connections().gstrTavroDbPath = backendDb().sqliteFile();
            ASSERT_TRUE(m_data.write(QStringLiteral("ARCHDB.MDB"), {}));
            prepareConnection(Conn::Arch, m_data.file(QStringLiteral("ARCHDB.MDB")));
        }
        QString table = QStringLiteral("GENERALSETTINGS");
        int alreadyOpen = 0;
        // GENERALSETTINGS doesn't exist yet, as makeSettings creates it later. The call is made
        // for the connection it puts into m_live.
        OpenDBTable(table, QStringLiteral("TAVRO"), m_live, alreadyOpen);
        ASSERT_TRUE(m_live.isOpen());
    }
    // Gives up the fixture's hold on the connection before the base class takes its database down.
    void TearDown() override
    {
        m_live = DbConnection{};
        BackendTest::TearDown();
    }

    bool sqlKind() const { return GetParam() == DbKind::Postgres; }
    // The name of a server-database table as stored.
    QString stored(const QString& table) const { return ReturnSQLTableName(QStringLiteral("TAVRO"), table); }
    DbConnection& live() { return m_live; }
    QString errorFile() const { return QString::fromUtf8(m_central.read(QStringLiteral("ErrorLog.txt"))); }

    // Creates the table most tests work on and numbers the rows from 1 in the order given.
    // columnValues sorts by that ID, so it returns the values in the same order. The NOTIFY size
    // is the starting width for the resize tests.
    void makeSettings(int notifySize, const QStringList& values)
    {
        ASSERT_TRUE(live().createTable(platform::TableDef{
            stored("GENERALSETTINGS"),
            {ColumnDef{"ID", ColumnType::Long}, ColumnDef{"NOTIFY", ColumnType::Text, notifySize}}}));
        int id = 0;
        for (const QString& v : values)
            ASSERT_TRUE(insert({"ID", "NOTIFY"}, {++id, v}));
    }
    // Returns whether the insert went through instead of asserting it, because some tests expect a
    // refusal. Names are quoted and values are bound, one mark for each column.
    bool insert(const QStringList& columns, const QVariantList& values)
    {
        QStringList quoted;
        QStringList marks;
        for (const QString& c : columns) {
            quoted << live().quoteName(c);
            marks << QStringLiteral("?");
        }
        return live()
            .exec(QStringLiteral("INSERT INTO %1 (%2) VALUES (%3)")
                      .arg(live().quoteName(stored("GENERALSETTINGS")), quoted.join(','), marks.join(',')),
                  values)
            .ok();
    }
    // Reads one column in ID order. A failed query comes back as a single entry with the error
    // text, so a comparison fails visibly instead of looking like an empty table. Null and empty
    // text both read as "".
    QStringList columnValues(const QString& column)
    {
        QStringList out;
        Query q(live());
        if (!q.exec(QStringLiteral("SELECT %1 FROM %2 ORDER BY %3")
                        .arg(live().quoteName(column), live().quoteName(stored("GENERALSETTINGS")),
                             live().quoteName("ID"))))
            return {QStringLiteral("<failed: %1>").arg(q.error().text)};
        while (q.next())
            out << q.value(0).toString();
        return out;
    }
    // Asks the database itself, so a check doesn't rest on what the routine under test reported.
    // The result is empty when the column isn't there.
    std::optional<platform::ColumnInfo> column(const QString& name)
    {
        return live().column(stored("GENERALSETTINGS"), name);
    }

    tavro::test::TempDir m_central;
    tavro::test::TempDir m_data;
    tavro::test::RecordingNotifier m_notifier;
    DbConnection m_live;
};

// The return value tells whether the column was there when the call began, not whether it is there
// now. The first call gives false although it adds the column, and the second gives true.
TEST_P(SchemaUpkeepTest, MissingColumnIsAddedThenFound)
{
    // The case's database lacks the column RECEIPTSUBJECT: the statements that need it are refused.
    const test::ExpectStatementFaults refused;
    makeSettings(30, {"a@example.org"});
    Query q(live());
    ASSERT_FALSE(q.exec(QStringLiteral("SELECT %1 FROM %2")
                            .arg(live().quoteName("RECEIPTSUBJECT"), live().quoteName(stored("GENERALSETTINGS")))));
    // The error of a plain SELECT has to be recognised as a missing column on both database kinds.
    EXPECT_TRUE(isMissingColumn(q.error()));

    EXPECT_FALSE(fnDoesFieldExist("TAVRO", "GENERALSETTINGS", "RECEIPTSUBJECT", "STRING", 60, true, 3));
    const auto added = column("RECEIPTSUBJECT");
    ASSERT_TRUE(added.has_value());
    EXPECT_EQ(added->type, ColumnType::Text);
    EXPECT_EQ(added->size, 60);
    fnSetFieldProperty("TAVRO", "GENERALSETTINGS", "RECEIPTSUBJECT", "Jet OLEDB:Allow Zero Length", true);

    // Database, table and column names are found whatever their case. The size asked for is the
    // size stored, so nothing is resized.
    EXPECT_TRUE(fnDoesFieldExist("tavro", "generalsettings", "ReceiptSubject", "STRING", 60, true, 3));
    EXPECT_EQ(column("RECEIPTSUBJECT")->size, 60);
    EXPECT_TRUE(q.exec(QStringLiteral("SELECT %1 FROM %2")
                           .arg(live().quoteName("RECEIPTSUBJECT"), live().quoteName(stored("GENERALSETTINGS")))));
    EXPECT_TRUE(m_notifier.asked().isEmpty());
    // The server database's connection stays open for the next table access.
    EXPECT_TRUE(live().isOpen());
}

TEST_P(SchemaUpkeepTest, MissingColumnWithoutFixChangesNothing)
{
    makeSettings(30, {});
    // With the sixth argument false the call only looks: the column is reported missing and isn't
    // added.
    EXPECT_FALSE(fnDoesFieldExist("TAVRO", "GENERALSETTINGS", "XNREFERENCE", "STRING", 50, false, 3));
    EXPECT_FALSE(column("XNREFERENCE").has_value());
}

TEST_P(SchemaUpkeepTest, MissingTableIsCreatedWithTheColumn)
{
    // There is no table to add the column to, so the call creates the table with it. The result is
    // still false, as the column wasn't there before. TAVRODB and TAVRO both lead to the server
    // database that live() reads.
    EXPECT_FALSE(fnDoesFieldExist("TAVRODB", "TRACKINGCOLUMNS", "HEADING", "STRING", 40, true, 3));
    EXPECT_TRUE(live().tableExists(stored("TRACKINGCOLUMNS")));
    const auto col = live().column(stored("TRACKINGCOLUMNS"), "HEADING");
    ASSERT_TRUE(col.has_value());
    EXPECT_EQ(col->size, 40);
    EXPECT_TRUE(fnDoesFieldExist("TAVRODB", "TrackingColumns", "heading", "STRING", 40, true, 3));
    bool exists = false;
    DoesTableExist("TAVRO", "trackingcolumns", exists, false);
    EXPECT_TRUE(exists);
}

TEST_P(SchemaUpkeepTest, TypeWordsGiveTheirColumnTypes)
{
    makeSettings(30, {"x"});
    struct Case {
        const char* word;
        int size;
        ColumnType type;
        int storedSize;
    };
    // Flags are stored as small whole numbers on PostgreSQL.
    const ColumnType flag = sqlKind() ? ColumnType::Integer : ColumnType::Boolean;
    // A text column asked for with size 0 gets 255. INTEGER gives a Long column like LONG, TEXT is
    // taken like STRING, and type words match in either case.
    const Case cases[] = {
        {"STRING", 60, ColumnType::Text, 60}, {"string", 0, ColumnType::Text, 255}, {"MEMO", 0, ColumnType::Memo, 0},
        {"LONG", 0, ColumnType::Long, 0},     {"INTEGER", 0, ColumnType::Long, 0},  {"BOOLEAN", 0, flag, 0},
        {"DATE", 0, ColumnType::DateTime, 0}, {"TEXT", 40, ColumnType::Text, 40},
    };
    int n = 0;
    for (const Case& c : cases) {
        // The columns are named COL1 to COL8 in the order of the cases. BOOLEAN is the sixth,
        // which is why COL6 is read below.
        const QString name = QStringLiteral("COL%1").arg(++n);
        EXPECT_FALSE(fnDoesFieldExist("TAVRO", "GENERALSETTINGS", name, c.word, c.size, true, 3)) << c.word;
        const auto col = column(name);
        ASSERT_TRUE(col.has_value()) << c.word;
        EXPECT_EQ(col->type, c.type) << c.word;
        EXPECT_EQ(col->size, c.storedSize) << c.word;
    }
    // A flag added to a table with rows is false there, not empty.
    EXPECT_EQ(columnValues("COL6"), QStringList{"0"});
    EXPECT_TRUE(m_notifier.asked().isEmpty());
}

// Asks for several sizes in turn against a column of 30. A resize happens only with the fix flag
// set, a size larger than the stored one, and the file kind.
TEST_P(SchemaUpkeepTest, WiderSizeResizesKeepingValuesOnFiles)
{
    makeSettings(30, {"one@example.org", "", "three@example.org"});
    EXPECT_TRUE(fnDoesFieldExist("TAVRO", "GENERALSETTINGS", "NOTIFY", "STRING", 60, false, 3));
    EXPECT_EQ(column("NOTIFY")->size, 30);
    // Size 0 asks for no particular width, so even with the fix flag the column stays at 30.
    EXPECT_TRUE(fnDoesFieldExist("TAVRO", "GENERALSETTINGS", "NOTIFY", "STRING", 0, true, 3));
    EXPECT_EQ(column("NOTIFY")->size, 30);

    EXPECT_TRUE(fnDoesFieldExist("TAVRO", "GENERALSETTINGS", "NOTIFY", "STRING", 60, true, 3));
    if (sqlKind()) {
        // The server kind never resizes; the request is on record.
        EXPECT_EQ(column("NOTIFY")->size, 30);
        EXPECT_TRUE(errorFile().contains("','fnRedefineFieldSize','Resizing TAVRO-GENERALSETTINGS-NOTIFY'"));
    } else {
        EXPECT_EQ(column("NOTIFY")->size, 60);
        // A value of the full 60 characters shows that the new width is usable. It adds a fourth
        // row, so the comparisons below take the first three.
        EXPECT_TRUE(insert({"ID", "NOTIFY"}, {4, QString(60, QLatin1Char('x'))}));
    }
    EXPECT_EQ(columnValues("NOTIFY").mid(0, 3), (QStringList{"one@example.org", "", "three@example.org"}));
    // The swap keeps the old column under this name for a while, and none may remain once the
    // resize is done.
    EXPECT_FALSE(column("NOTIFY_OLD").has_value());

    // Never narrowed: the values could not all be kept.
    EXPECT_TRUE(fnDoesFieldExist("TAVRO", "GENERALSETTINGS", "NOTIFY", "STRING", 10, true, 3));
    fnRedefineFieldSize("TAVRO", "GENERALSETTINGS", "NOTIFY", 10);
    // The request for 10 is below the current 30 or 60, so neither the column check nor the direct
    // call changes the width.
    EXPECT_EQ(column("NOTIFY")->size, sqlKind() ? 30 : 60);
    EXPECT_EQ(columnValues("NOTIFY").mid(0, 3), (QStringList{"one@example.org", "", "three@example.org"}));
}

// After a failed resize the column must have its old name, width and values again, with no
// NOTIFY_OLD beside it. The failure goes to the error file and no message box is shown. Under the
// server kind nothing is swapped, yet the same end state must hold.
TEST_P(SchemaUpkeepTest, ResizeThatFailsLeavesTheDataWhereItWas)
{
    makeSettings(30, {"one@example.org", "two@example.org"});
    // Any change of a row fails, so the copy step of the swap fails.
    if (sqlKind()) {
        ASSERT_TRUE(
            live().exec("CREATE FUNCTION refuse() RETURNS trigger AS $$ BEGIN RAISE EXCEPTION 'refused'; END $$ "
                        "LANGUAGE plpgsql"));
        ASSERT_TRUE(live().exec(
            QStringLiteral("CREATE TRIGGER refuse BEFORE UPDATE ON %1 FOR EACH ROW EXECUTE FUNCTION refuse()")
                .arg(live().quoteName(stored("GENERALSETTINGS")))));
    } else {
        // Copying values from one column to another is an UPDATE, so a trigger that aborts updates
        // stops the swap halfway while the table changes themselves still work.
        ASSERT_TRUE(live().exec(
            QStringLiteral("CREATE TRIGGER refuse BEFORE UPDATE ON %1 BEGIN SELECT RAISE(ABORT, 'refused'); END")
                .arg(live().quoteName(stored("GENERALSETTINGS")))));
    }

    fnRedefineFieldSize("TAVRO", "GENERALSETTINGS", "NOTIFY", 60);

    const auto col = column("NOTIFY");
    ASSERT_TRUE(col.has_value());
    EXPECT_EQ(col->size, 30);
    EXPECT_EQ(columnValues("NOTIFY"), (QStringList{"one@example.org", "two@example.org"}));
    EXPECT_FALSE(column("NOTIFY_OLD").has_value());
    EXPECT_TRUE(errorFile().contains("Resizing TAVRO-GENERALSETTINGS-NOTIFY"));
    EXPECT_TRUE(m_notifier.asked().isEmpty());
}

// A column already bears the name that the swap uses. The resize must still succeed, and the text
// in that column must survive, so it may be neither overwritten nor dropped.
TEST_P(SchemaUpkeepTest, LeftoverOldColumnDoesNotBreakAResize)
{
    makeSettings(30, {"live@example.org"});
    // The name is in mixed case here and in capitals below, and both reach the same column.
    ASSERT_TRUE(live().addColumn(stored("GENERALSETTINGS"), ColumnDef{"NOTIFY_Old", ColumnType::Text, 30}));
    ASSERT_TRUE(live().exec(QStringLiteral("UPDATE %1 SET %2 = ?")
                                .arg(live().quoteName(stored("GENERALSETTINGS")), live().quoteName("NOTIFY_OLD")),
                            {QStringLiteral("left over")}));

    EXPECT_TRUE(fnDoesFieldExist("TAVRO", "GENERALSETTINGS", "NOTIFY", "STRING", 60, true, 3));

    EXPECT_EQ(column("NOTIFY")->size, sqlKind() ? 30 : 60);
    EXPECT_EQ(columnValues("NOTIFY"), QStringList{"live@example.org"});
    EXPECT_EQ(columnValues("NOTIFY_OLD"), QStringList{"left over"});
}

TEST_P(SchemaUpkeepTest, LegacyColumnIsRenamedAndDataCopied)
{
    // Renames of a column that is missing or whose new name is taken, on purpose.
    const test::ExpectStatementFaults refused;
    makeSettings(30, {"a", "b"});
    ASSERT_TRUE(live().addColumn(stored("GENERALSETTINGS"), ColumnDef{"XNREFERENCE", ColumnType::Text, 50}));
    // Fills the legacy column from NOTIFY, so that a and b can be followed through the rename and
    // then the copy.
    ASSERT_TRUE(live().exec(QStringLiteral("UPDATE %1 SET %2 = %3")
                                .arg(live().quoteName(stored("GENERALSETTINGS")), live().quoteName("XNREFERENCE"),
                                     live().quoteName("NOTIFY"))));
    // Size 0 and no fix flag make this a pure lookup, which finds the column whatever the case of
    // the name.
    ASSERT_TRUE(fnDoesFieldExist("TAVRO", "GENERALSETTINGS", "XnReference", "STRING", 0, false, 3));
    fnRenameField("TAVRO", "GENERALSETTINGS", "xnreference", "BCREF");
    EXPECT_FALSE(column("XNREFERENCE").has_value());
    EXPECT_EQ(columnValues("BCREF"), (QStringList{"a", "b"}));

    // False, because PPREF wasn't there; the call has now added it as an empty column for the
    // copy.
    ASSERT_FALSE(fnDoesFieldExist("TAVRO", "GENERALSETTINGS", "PPREF", "STRING", 50, true, 3));
    // The source column comes first and the target second. The result is true because rows were
    // changed.
    EXPECT_TRUE(fnCopyFieldData("TAVRO", "GENERALSETTINGS", "BCREF", "PPREF"));
    EXPECT_EQ(columnValues("PPREF"), (QStringList{"a", "b"}));

    // A missing column changes nothing and says nothing.
    fnRenameField("TAVRO", "GENERALSETTINGS", "NOSUCH", "OTHER");
    EXPECT_FALSE(fnCopyFieldData("TAVRO", "GENERALSETTINGS", "NOSUCH", "PPREF"));
    EXPECT_TRUE(m_notifier.asked().isEmpty());

    // A rename the database refuses (the new name is taken) is logged, not dropped.
    fnRenameField("TAVRO", "GENERALSETTINGS", "BCREF", "PPREF");
    // The refused rename leaves BCREF with its name and its values.
    EXPECT_EQ(columnValues("BCREF"), (QStringList{"a", "b"}));
    EXPECT_TRUE(errorFile().contains("fnRenameField")) << errorFile().toStdString();
}

TEST_P(SchemaUpkeepTest, CopyOnEmptyTableReportsNoChange)
{
    makeSettings(30, {});
    ASSERT_FALSE(fnDoesFieldExist("TAVRO", "GENERALSETTINGS", "OTHER", "STRING", 30, true, 3));
    // Both columns exist, but there are no rows to change. False therefore means that nothing was
    // copied, not that something failed.
    EXPECT_FALSE(fnCopyFieldData("TAVRO", "GENERALSETTINGS", "NOTIFY", "OTHER"));
}

TEST_P(SchemaUpkeepTest, AllowZeroLengthLetsTheColumnHoldEmptyText)
{
    // NOTIFY is required from the start, so that setting the property makes a difference that the
    // second insert can show.
    ASSERT_TRUE(live().createTable(platform::TableDef{
        stored("GENERALSETTINGS"),
        {ColumnDef{"ID", ColumnType::Long}, ColumnDef{"NOTIFY", ColumnType::Text, 30, /*required=*/true}}}));
    fnSetFieldProperty("TAVRO", "GENERALSETTINGS", "notify", "Jet OLEDB:Allow Zero Length", true);
    EXPECT_TRUE(insert({"ID", "NOTIFY"}, {1, QString("")}));
    // Under the server kind the property stands for Nullable.
    EXPECT_EQ(insert({"ID", "NOTIFY"}, {2, QVariant(QMetaType(QMetaType::QString))}), sqlKind());
}

TEST_P(SchemaUpkeepTest, TableLookupIgnoresCase)
{
    // A table without columns, which SQLite refuses.
    const test::ExpectStatementFaults refused;
    makeSettings(30, {});
    // DoesTableExist sets this variable either way: true for the table that is found, then false
    // for the unknown one.
    bool exists = false;
    DoesTableExist("TAVRO", "generalsettings", exists, false);
    EXPECT_TRUE(exists);
    DoesTableExist("TAVRO", "NOSUCHTABLE", exists, false);
    EXPECT_FALSE(exists);
    EXPECT_FALSE(live().tableExists(stored("NOSUCHTABLE")));

    // A table without columns: PostgreSQL makes one, SQLite refuses and the refusal is on record.
    DoesTableExist("TAVRO", "EMPTYTABLE", exists, true);
    // The result describes the state before the call. It stays false even under the server kind,
    // where the table has just been created.
    EXPECT_FALSE(exists);
    EXPECT_EQ(live().tableExists(stored("EMPTYTABLE")), sqlKind());
    EXPECT_EQ(errorFile().contains("Checking for table EMPTYTABLE in TAVRO"), !sqlKind());
}

TEST_P(SchemaUpkeepTest, ColumnThatCannotBeAddedIsReported)
{
    makeSettings(30, {});
    // Both statements make a single connection read-only. The test therefore counts on
    // fnDoesFieldExist working over the same connection that m_live holds; on another one the
    // column would be added.
    ASSERT_TRUE(live().exec(sqlKind() ? "SET default_transaction_read_only = on" : "PRAGMA query_only = ON"));
    EXPECT_FALSE(fnDoesFieldExist("TAVRO", "GENERALSETTINGS", "MODE", "STRING", 2, true, 3));
    ASSERT_EQ(m_notifier.texts().size(), 1);
    // The text names the column, table, type and length, so that the user can add the column by
    // hand.
    EXPECT_EQ(m_notifier.texts().front(),
              "An attempt to add Field MODE\nto table GENERALSETTINGS\nof Type STRING\nLength 2\n"
              "failed. As this could not be performed you may need to add it manually");
    EXPECT_EQ(m_notifier.asked().front().icon, platform::MsgIcon::Exclamation);
}

// An unreachable database must not stop the program. The check returns false, shows one message
// box and records that it carried on.
TEST_P(SchemaUpkeepTest, UnreachableDatabaseIsReportedAndCarriesOn)
{
    if (sqlKind()) {
        // Nothing is expected to listen on port 1, so connecting fails. The file kind gets the
        // same effect from a path in a folder that doesn't exist, since SQLite doesn't create
        // folders.
        platform::PgParams nowhere = backendDb().params();
        nowhere.port = 1;
        prepareSqlConnection(nowhere);
    } else {
        prepareConnection(Conn::Arch, m_data.file(QStringLiteral("gone/ARCHDB.MDB")));
    }
    EXPECT_FALSE(fnDoesFieldExist("ARCH", "NEWMAIN", "VOLUME", "STRING", 50, true, 3));
    ASSERT_EQ(m_notifier.texts().size(), 1);
    EXPECT_TRUE(m_notifier.texts().front().startsWith("Error checking if field VOLUME from Table NEWMAIN Exists\n"));
    EXPECT_TRUE(errorFile().contains("','fnDoesFieldExist','Resuming next'"));
}

TEST_P(SchemaUpkeepTest, LikePatternsMatchNamesOnlyAsWritten)
{
    ASSERT_TRUE(live().createTable(platform::TableDef{stored("FILES"), {ColumnDef{"NAME", ColumnType::Text, 40}}}));
    for (const char* name : {"PLAN_1%.DWG", "PLANX1abc.DWG", "A#B*C", "A#BxC", "back\\slash"})
        ASSERT_TRUE(live().exec(QStringLiteral("INSERT INTO %1 (%2) VALUES (?)")
                                    .arg(live().quoteName(stored("FILES")), live().quoteName("NAME")),
                                {QString::fromLatin1(name)}));
    // textLike supplies the comparison for the database kind in use. It ignores case, which is how
    // plan_1%.dwg finds PLAN_1%.DWG.
    const QString sql = QStringLiteral("SELECT COUNT(*) FROM %1 WHERE %2")
                            .arg(live().quoteName(stored("FILES")), live().textLike("NAME"));
    // The % in the last pattern is added after escaping, so it remains a wildcard while the _
    // before it stands for itself. The characters # and * have no special meaning here, so A#BxC
    // isn't matched.
    const std::pair<QString, int> cases[] = {
        {fnEscapeLikeChars("plan_1%.dwg"), 1},
        {fnEscapeLikeChars("A#B*C"), 1},
        {fnEscapeLikeChars("back\\slash"), 1},
        {fnEscapeLikeChars("PLAN_1") + "%", 1},
    };
    for (const auto& [pattern, expected] : cases) {
        Query q(live());
        ASSERT_TRUE(q.exec(sql, {pattern})) << q.error().text.toStdString();
        ASSERT_TRUE(q.next());
        EXPECT_EQ(q.value(0).toInt(), expected) << pattern.toStdString();
    }
}

// Follows a document row from an empty record, through the reader that supplies its values, to the
// insert that saves it. The counter column is left out all the way, so that the database can
// number the row.
TEST_P(SchemaUpkeepTest, DocumentRowIsFilledAroundItsCounter)
{
    ASSERT_TRUE(live().createTable(platform::TableDef{
        stored("DOCS"),
        {ColumnDef{"UI", ColumnType::Counter, 0, false, true}, ColumnDef{"DWGNO", ColumnType::Text, 10},
         ColumnDef{"NOTES", ColumnType::Memo}, ColumnDef{"REV", ColumnType::Integer},
         ColumnDef{"ARCHIVE", ColumnType::Boolean}, ColumnDef{"DATE", ColumnType::DateTime}}}));
    // The record mirrors the table: its columns in order, the counter marked as an auto value, and
    // the text length, which filling the row needs.
    QSqlRecord row = fnRowForTable(live(), stored("DOCS"));
    ASSERT_EQ(row.count(), 6);
    EXPECT_TRUE(row.field("UI").isAutoValue());
    EXPECT_EQ(row.field("DWGNO").length(), 10);

    const QDateTime when(QDate(2024, 5, 17), QTime(10, 30));
    QStringList asked;
    // Stands in for the document and notes what it is asked. The size is 10 for the sized text
    // column and 0 for the others, and UI isn't asked for at all.
    const auto reader = [&](const QString& column, int size) -> QVariant {
        asked << QStringLiteral("%1:%2").arg(column).arg(size);
        if (column == "DWGNO")
            return QStringLiteral("  D-1  ");
        if (column == "NOTES")
            return QStringLiteral(" kept as is ");
        if (column == "REV")
            return 3;
        if (column == "ARCHIVE")
            return true;
        if (column == "DATE")
            return when;
        return {};
    };
    ASSERT_TRUE(subFillRecordFromDoc(row, reader));
    EXPECT_EQ(asked, (QStringList{"DWGNO:10", "NOTES:0", "REV:0", "ARCHIVE:0", "DATE:0"}));
    EXPECT_TRUE(row.value("UI").isNull());
    // Sized text is trimmed, while the memo below keeps its blanks.
    EXPECT_EQ(row.value("DWGNO").toString(), "D-1");
    EXPECT_EQ(row.value("NOTES").toString(), " kept as is ");
    // True is held as -1, the value Access uses for a set flag.
    EXPECT_EQ(row.value("ARCHIVE").toInt(), -1);

    // The filled row is what a save writes.
    QStringList names;
    QStringList marks;
    QVariantList values;
    for (int i = 0; i < row.count(); ++i) {
        // Writing the null UI would stand in the way of the automatic number. With the column
        // skipped, the first row gets 1, as read back below.
        if (row.field(i).isAutoValue())
            continue;
        names << live().quoteName(row.fieldName(i));
        marks << "?";
        values << row.value(i);
    }
    ASSERT_TRUE(live().exec(QStringLiteral("INSERT INTO %1 (%2) VALUES (%3)")
                                .arg(live().quoteName(stored("DOCS")), names.join(','), marks.join(',')),
                            values))
        << live().lastError().text.toStdString();
    Query q(live());
    ASSERT_TRUE(q.exec(QStringLiteral("SELECT %1, %2 FROM %3")
                           .arg(live().quoteName("UI"), live().quoteName("DATE"), live().quoteName(stored("DOCS")))));
    ASSERT_TRUE(q.next());
    EXPECT_EQ(q.value(0).toInt(), 1);
    EXPECT_EQ(q.value(1).toDateTime(), when);

    // A text with a NUL character in it is stored as empty text, neither cut at the NUL nor
    // treated as a failure.
    const auto nulText = [](const QString& column, int) -> QVariant {
        return column == "DWGNO" ? QVariant(QStringLiteral("A") + QChar(0) + "B") : QVariant();
    };
    ASSERT_TRUE(subFillRecordFromDoc(row, nulText));
    EXPECT_EQ(row.value("DWGNO").toString(), "");
    const auto badNumber = [](const QString& column, int) -> QVariant {
        return column == "REV" ? QVariant(QStringLiteral("abc")) : QVariant(QStringLiteral("x"));
    };
    // Starts from a fresh record, so the x found below can't come from an earlier filling.
    row = fnRowForTable(live(), stored("DOCS"));
    EXPECT_FALSE(subFillRecordFromDoc(row, badNumber));
    // A failure doesn't clear the row. DWGNO comes before REV and was already filled when abc
    // proved not to be a number, so the result has to be looked at before the row is saved.
    EXPECT_EQ(row.value("DWGNO").toString(), "x");
}

TAVRO_INSTANTIATE_BACKENDS(SchemaUpkeepTest);

// --- file kind: which names close their connection again -------------------------------------------

TEST(SchemaCatalogue, OnlyShortArchiveNameClosesAgain)
{
    // These tests have no fixture, so they reset the process-wide connections and settings at the
    // start and again at the end.
    tavro::test::TempDir dir;
    resetConnections();
    resetLocalConfig();
    localConfig().gstrDbKind = QStringLiteral("ADOACCESS");
    ASSERT_TRUE(dir.write(QStringLiteral("ARCHDB.MDB"), {}));
    prepareConnection(Conn::Arch, dir.file(QStringLiteral("ARCHDB.MDB")));

    for (const auto& [name, staysOpen] : {std::pair{"ARCHDB", true}, {"ARCH", false}}) {
        // Each round starts with the archive closed, so that wasOpen becomes 0 and the state after
        // subCloseCatalog depends on the name alone.
        CloseArchDB();
        DbConnection catalog;
        // Both variables start with values the call must replace: -1 becomes 0 for a connection
        // that was closed, and sql becomes false for the file kind.
        int wasOpen = -1;
        bool sql = true;
        ASSERT_TRUE(fnOpenCatalog(name, localConfig().gstrDbKind, catalog, wasOpen, sql));
        EXPECT_EQ(wasOpen, 0);
        EXPECT_FALSE(sql);
        subCloseCatalog(localConfig().gstrDbKind, name, wasOpen);
        // Although wasOpen is 0 for both names, ARCH is closed again and ARCHDB stays open for
        // later use.
        EXPECT_EQ(connections().gcnArch.isOpen(), staysOpen) << name;
    }
    DbConnection catalog;
    int wasOpen = -1;
    bool sql = false;
    // A name that isn't known is refused before anything is opened, and wasOpen keeps its -1.
    EXPECT_FALSE(fnOpenCatalog("PARTS", "ADOACCESS", catalog, wasOpen, sql));
    EXPECT_EQ(wasOpen, -1);
    resetConnections();
    resetLocalConfig();
}

// When the server database can't be read, the name TAVRO leads to a question whether to go on. Yes
// continues with the table reported as missing, and No ends the program.
TEST(SchemaCatalogue, UnpopulatedServerDatabaseAsksBeforeGoingOn)
{
    tavro::test::TempDir central;
    tavro::test::RecordingNotifier boxes;
    tavro::test::EndGuard guard;
    resetConnections();
    resetLocalConfig();
    localConfig().gstrCentralPath = central.path();
    localConfig().gstrDbKind = QStringLiteral("ADOSQL");
    platform::PgParams nowhere;
    nowhere.port = 1;
    nowhere.database = QStringLiteral("none");
    nowhere.user = QStringLiteral("none");
    prepareSqlConnection(nowhere);

    bool exists = true;
    // Answers one question only. Later ones fall back on the default, No, unless another answer is
    // queued.
    boxes.answerNext(platform::MsgAnswer::Yes);
    DoesTableExist("TAVRO", "GENERALSETTINGS", exists, true);
    EXPECT_FALSE(exists);
    ASSERT_EQ(boxes.asked().size(), 1);
    EXPECT_EQ(boxes.asked().front().text,
              "The SQL database you have connected to, is not populated for Tavro Server\nContinue ? (Many errors)");
    EXPECT_EQ(boxes.asked().front().defaultAnswer, platform::MsgAnswer::No);
    EXPECT_TRUE(QString::fromUtf8(central.read("ErrorLog.txt"))
                    .contains("','XnDBFunctions.DoesTableExist','Checking for table GENERALSETTINGS in TAVRO'"));

    // Other names end the check quietly; the default answer ends the program.
    DoesTableExist("TAVRODB", "GENERALSETTINGS", exists, true);
    // The count is still 1, so the name TAVRODB asked nothing.
    EXPECT_EQ(boxes.asked().size(), 1);
    // No answer is queued here, so the default No applies, and the end of the program arrives as
    // an exception.
    EXPECT_THROW(DoesTableExist("TAVRO", "GENERALSETTINGS", exists, true), platform::ProgramEnded);

    // The column check asks the same question before it looks for the column.
    boxes.clear();
    boxes.answerNext(platform::MsgAnswer::Yes);
    EXPECT_FALSE(fnDoesFieldExist("TAVRO", "GENERALSETTINGS", "NOTIFY", "STRING", 60, true, 3));
    // After the Yes, the column check goes on and fails on the same unreachable database, which
    // brings up a second box.
    ASSERT_EQ(boxes.texts().size(), 2);
    EXPECT_TRUE(boxes.texts().at(0).startsWith("The SQL database you have connected to, is not populated"));
    EXPECT_TRUE(boxes.texts().at(1).startsWith("Error checking if field NOTIFY from Table GENERALSETTINGS Exists\n"));
    EXPECT_THROW((void)fnDoesFieldExist("TAVRO", "GENERALSETTINGS", "NOTIFY", "STRING", 60, true, 3),
                 platform::ProgramEnded);
    resetConnections();
    resetLocalConfig();
}

// --- texts ------------------------------------------------------------------------------------------

TEST(SchemaTexts, ExtractQuotedValue)
{
    struct Case {
        const char* text;
        const char* key;
        std::optional<QString> expected;
    };
    // The value runs from one character past the key to the next quote. In the first text the key
    // starts at 11 and is 7 long, so the value starts at 19 with DWGNO. The key matches whatever
    // its case, the first match wins, and without a closing quote there is no value.
    const Case cases[] = {
        {"The field 'NEWMAIN.DWGNO' cannot be a zero-length string.", "NEWMAIN", QStringLiteral("DWGNO")},
        {"Field 'newmain.TITLE' is too small", "NEWMAIN", QStringLiteral("TITLE")},
        {"'NEWMAIN.X' and 'NEWMAIN.Y'", "newmain", QStringLiteral("X")},
        {"NEWMAIN.DWGNO without quote", "NEWMAIN", std::nullopt},
        {"1234567VALUE'", "NEWMAIN", QStringLiteral("VALUE")},  // no key: starts after its length
    };
    for (const Case& c : cases)
        EXPECT_EQ(fnExtractQuotedValue(QString::fromLatin1(c.text), QString::fromLatin1(c.key)), c.expected) << c.text;
}

TEST(SchemaTexts, EscapeLikeCharsKeepsPlainText)
{
    EXPECT_EQ(fnEscapeLikeChars("ABC"), "ABC");
    EXPECT_EQ(fnEscapeLikeChars("A#B*C"), "A#B*C");
    // A backslash goes before _ and %, the wildcards of SQL LIKE, while # and *, which are
    // wildcards in Access, pass through unchanged.
    EXPECT_EQ(fnEscapeLikeChars("PLAN_1%.DWG"), "PLAN\\_1\\%.DWG");
}

}  // namespace
}  // namespace tavro
