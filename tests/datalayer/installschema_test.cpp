/*
 * Checks the register schema in two stages. The plain tests inspect what registerSchema returns
 * without a database: unique names, text sizes, the table list of each register and the column
 * order of NEWMAIN. The parameterised tests then hand declarations to createTables on each backend
 * and look at what the database holds, mostly through expectStoredAsDeclared, so the declaration
 * itself serves as the expected value. createTables has to leave existing tables and rows alone,
 * apply an optional name mapping and stop at the first failure.
 */
#include "datalayer/installschema.h"
#include "support/data/schemachecks.h"
#include "support/statementfaults.h"
#include "support/testsupport.h"

#include <QSet>

#include <algorithm>
#include <functional>

namespace tavro {
namespace {

using platform::ColumnDef;
using platform::ColumnType;
using platform::TableDef;
using test::declaredTable;
using test::expectStoredAsDeclared;

// The loops over all registers run on this list, so a new RegisterDb value is tested only once it
// is added here as well.
constexpr RegisterDb kAllDbs[] = {RegisterDb::Main,  RegisterDb::Arch, RegisterDb::Scan,
                                  RegisterDb::Parts, RegisterDb::Log,  RegisterDb::Desktop};

// --- the declarations themselves ------------------------------------------------------------

TEST(RegisterSchema, NamesAreUniqueAndTextSizesFitTheTextType)
{
    for (RegisterDb which : kAllDbs) {
        QSet<QString> tables;
        for (const TableDef& t : registerSchema(which)) {
            SCOPED_TRACE(t.name.toStdString());
            // Names are compared in upper case, so two that differ only in case count as
            // duplicates: PublishTag beside PUBLISHTAG would fail.
            EXPECT_FALSE(tables.contains(t.name.toUpper()));
            tables.insert(t.name.toUpper());
            EXPECT_FALSE(t.columns.isEmpty());
            // Made anew for each table, because a column name may recur in other tables but not
            // within one.
            QSet<QString> columns;
            for (const ColumnDef& c : t.columns) {
                EXPECT_FALSE(columns.contains(c.name.toUpper())) << c.name.toStdString();
                columns.insert(c.name.toUpper());
                if (c.type == ColumnType::Text) {
                    // Both ends are allowed, so 1 and 255 pass while 0 and 256 fail.
                    EXPECT_TRUE(c.size >= 1 && c.size <= 255) << c.name.toStdString();
                }
            }
        }
    }
}

TEST(RegisterSchema, EachDatabaseHoldsItsTables)
{
    // Keeps the order of declaration, which the unsorted comparisons for Parts and Desktop below
    // depend on.
    auto names = [](RegisterDb which) {
        QStringList out;
        for (const TableDef& t : registerSchema(which))
            out << t.name;
        return out;
    };
    // Every register that holds documents keeps their folder links, runs, history and
    // distribution beside them.
    const QStringList documentTables = {"NEWMAIN",    "WORKFLOWDOCS", "WORKFLOWENTRIES", "HISTORY",
                                        "DEVHISTORY", "DISTRIBUTION", "FOLDERTBL"};
    const QStringList mainOnly = {"SERVERSETTINGS", "NAMESTBL",      "GROUPTABLE",  "COUNTERTBL",  "MAILTBL",
                                  "WORKFLOWS",      "WORKFLOWPATHS", "REGISTERS",   "CUSTOMERTBL", "DRGTYPETBL",
                                  "PROJECTBL",      "SECPROJECT",    "SECURITYTBL", "TREEGROUP",   "PublishTag"};
    const QStringList main = names(RegisterDb::Main);
    // Main is checked by containment only, so a further table there passes. In the other registers
    // the whole list must match.
    for (const QString& table : documentTables + mainOnly)
        EXPECT_TRUE(main.contains(table)) << table.toStdString();
    const auto sorted = [](QStringList list) {
        std::sort(list.begin(), list.end());
        return list;
    };
    // Sorting both sides makes the order irrelevant but still fails on a missing, extra or
    // repeated table.
    EXPECT_EQ(sorted(names(RegisterDb::Arch)),
              sorted(documentTables + QStringList{"TREEGROUP", "PARTSLISTBL", "PARTS"}));
    EXPECT_EQ(sorted(names(RegisterDb::Scan)), sorted(documentTables));
    EXPECT_EQ(names(RegisterDb::Parts), (QStringList{"PARTSLISTBL", "PARTS", "GROUPTBL"}));
    // An empty list is a valid schema: CreatesEveryRegisterTableAsDeclared passes it to
    // createTables too and expects success.
    EXPECT_TRUE(names(RegisterDb::Log).isEmpty());
    EXPECT_EQ(names(RegisterDb::Desktop), (QStringList{"DATASET2K", "AppsTable", "0DESKTABLE", "1DESKTABLE",
                                                       "2DESKTABLE", "3DESKTABLE", "PARTSEARCH", "DESKMAINT"}));
}

TEST(RegisterSchema, DocumentTableHasAColumnPerRecordField)
{
    // Every field that the document record hands out by name, in the record's order.
    const QStringList fields = {
        "UI",       "USE",     "DWGNO",    "TITLE",        "DRGNO",    "FILEDESC",       "EXT",
        "PARTNO",   "ISSUE",   "APP",      "NOTES",        "REV",      "REVDESCRIPTION", "DRAWINGREGISTER",
        "SHEETNO",  "DATE",    "ISSDATE",  "PROJECT",      "DRAWNBY",  "ISSUEBY",        "CUSTOMER",
        "DRGTYPE",  "DSIZE",   "MOD1",     "NOSHEET",      "APPROVED", "IREV",           "TMPOS",
        "ARCHIVE",  "SCALE",   "LOCATION", "LOCATIONNOTE", "ONLINE",   "DBSOURCE",       "TIMETAKEN",
        "SEEDFILE", "XNUSER1", "XNUSER2",  "XNUSER3",      "XNUSER4",  "XNUSER5",        "XNUSER6",
        "XNUSER7",  "XNUSER8", "XNUSER9",  "XNUSER10",     "CHECKED",  "VOLUME",         "ACTIVEWFID"};
    const QList<TableDef> main = registerSchema(RegisterDb::Main);
    QStringList columns;
    for (const ColumnDef& c : declaredTable(main, "NEWMAIN").columns)
        columns << c.name;
    // List equality covers order and count, so a column that is added, dropped or moved in NEWMAIN
    // needs the same change in the list above.
    EXPECT_EQ(columns, fields);
}

// --- created on both backends ---------------------------------------------------------------

class InstallSchemaTest : public test::BackendTest {};

TEST_P(InstallSchemaTest, CreatesEveryRegisterTableAsDeclared)
{
    for (RegisterDb which : kAllDbs) {
        // Each register gets a database of its own because table names recur: NEWMAIN is in Main,
        // Arch and Scan, and createTables keeps a table that already exists. In a shared database
        // a later register would be compared with a table made from an earlier declaration.
        test::TestDb fresh(GetParam());
        ASSERT_TRUE(fresh.ok());
        ASSERT_TRUE(createTables(fresh.db(), registerSchema(which)));
        for (const TableDef& t : registerSchema(which))
            expectStoredAsDeclared(fresh.db(), t.name, t);
    }
}

// Sizes that the register's own routines depend on: their writers cut to them or their
// column upkeep would otherwise resize the column.
struct SizeCase {
    RegisterDb db;
    const char* table;
    const char* column;
    int size;
};

TEST_P(InstallSchemaTest, NamedTextSizesReadBack)
{
    const SizeCase cases[] = {
        {RegisterDb::Main, "NAMESTBL", "EMAILPROFILE", 30},  {RegisterDb::Main, "WORKFLOWENTRIES", "COMMENT", 255},
        {RegisterDb::Main, "MAILTBL", "SUBJECT", 30},        {RegisterDb::Desktop, "DATASET2K", "NAME", 255},
        {RegisterDb::Desktop, "DATASET2K", "WILDCARD", 255}, {RegisterDb::Desktop, "DATASET2K", "DATEFORMAT", 255},
    };
    ASSERT_TRUE(createTables(db(), registerSchema(RegisterDb::Main)));
    ASSERT_TRUE(createTables(db(), registerSchema(RegisterDb::Desktop)));
    for (const SizeCase& c : cases) {
        // The size comes from the database and the expected number from the case list, so a change
        // to the declared size alone fails here.
        const auto info = db().column(c.table, c.column);
        // The optional is dereferenced below, so a missing column has to end the test here.
        ASSERT_TRUE(info.has_value()) << c.table << "." << c.column;
        EXPECT_EQ(info->type, ColumnType::Text) << c.table << "." << c.column;
        EXPECT_EQ(info->size, c.size) << c.table << "." << c.column;
    }
}

TEST_P(InstallSchemaTest, CreatingAgainKeepsTablesAndRows)
{
    const QList<TableDef> main = registerSchema(RegisterDb::Main);
    ASSERT_TRUE(createTables(db(), main));
    // One row is enough to tell the outcomes apart: a table dropped and made again would give a
    // count of 0.
    ASSERT_TRUE(db().exec(QStringLiteral("INSERT INTO %1 (%2, %3) VALUES (?, ?)")
                              .arg(db().quoteName("NEWMAIN"), db().quoteName("DWGNO"), db().quoteName("SHEETNO")),
                          {QStringLiteral("AB12"), QStringLiteral("01")}));

    // Capturing starts after the first creation, so only the repeated call has to be silent.
    test::LogCapture log;
    EXPECT_TRUE(createTables(db(), main));
    EXPECT_TRUE(log.lines().isEmpty());

    platform::Query q(db());
    ASSERT_TRUE(q.exec(QStringLiteral("SELECT COUNT(*) FROM %1").arg(db().quoteName("NEWMAIN"))));
    ASSERT_TRUE(q.next());
    EXPECT_EQ(q.value(0).toInt(), 1);
    for (const TableDef& t : main)
        expectStoredAsDeclared(db(), t.name, t);
}

TEST_P(InstallSchemaTest, SuffixMappingCreatesTheSuffixedTable)
{
    // Turns NEWMAIN into NEWMAIN-ARCH. A name with a hyphen is valid in SQL only when quoted, so
    // creation fails if the mapped name is used bare.
    const auto toArch = [](const QString& table) { return table.toUpper() + QStringLiteral("-ARCH"); };
    const QList<TableDef> arch = registerSchema(RegisterDb::Arch);
    ASSERT_TRUE(createTables(db(), arch, toArch));
    EXPECT_TRUE(db().tableExists(QStringLiteral("NEWMAIN-ARCH")));
    // The mapped name has to replace the plain one, not be created in addition to it.
    EXPECT_FALSE(db().tableExists(QStringLiteral("NEWMAIN")));
    // The declaration is looked up by its plain name, since the mapping changes only the name in
    // the database.
    expectStoredAsDeclared(db(), QStringLiteral("NEWMAIN-ARCH"), declaredTable(arch, "NEWMAIN"));

    // The plain name is a table of its own beside it.
    ASSERT_TRUE(createTables(db(), registerSchema(RegisterDb::Main)));
    EXPECT_TRUE(db().tableExists(QStringLiteral("NEWMAIN")));
}

TEST_P(InstallSchemaTest, DocumentNumberIsGivenByTheDatabase)
{
    ASSERT_TRUE(createTables(db(), registerSchema(RegisterDb::Main)));
    // UI is left out of the insert, so its value can only come from the database.
    const QString insert = QStringLiteral("INSERT INTO %1 (%2, %3) VALUES (?, ?)")
                               .arg(db().quoteName("NEWMAIN"), db().quoteName("DWGNO"), db().quoteName("SHEETNO"));
    ASSERT_TRUE(db().exec(insert, {QStringLiteral("A1"), QStringLiteral("01")}));
    ASSERT_TRUE(db().exec(insert, {QStringLiteral("A1"), QStringLiteral("02")}));

    platform::Query q(db());
    // Rows are ordered by SHEETNO because its values are known, 01 before 02. The numbers in UI
    // need only differ; neither their start nor their direction is fixed.
    ASSERT_TRUE(q.exec(QStringLiteral("SELECT %1 FROM %2 ORDER BY %3")
                           .arg(db().quoteName("UI"), db().quoteName("NEWMAIN"), db().quoteName("SHEETNO"))));
    ASSERT_TRUE(q.next());
    const QVariant first = q.value(0);
    ASSERT_TRUE(q.next());
    const QVariant second = q.value(0);
    // Null is ruled out separately because toInt() on a null value gives 0, which could pass as a
    // number in the comparison below.
    EXPECT_FALSE(first.isNull());
    EXPECT_FALSE(second.isNull());
    EXPECT_NE(first.toInt(), second.toInt());
}

TEST_P(InstallSchemaTest, StopsAtTheFirstTableThatCannotBeCreatedAndLogsIt)
{
    // A table that names a column twice, on purpose.
    const test::ExpectStatementFaults refused;
    const ColumnDef name{QStringLiteral("NAME"), ColumnType::Text, 20, false, false};
    // The faulty table stands in the middle: the one before it shows that earlier work stays, the
    // one after it that nothing further is tried.
    const QList<TableDef> tables = {
        TableDef{QStringLiteral("FIRSTTBL"), {name}},
        TableDef{QStringLiteral("BROKENTBL"), {name, name}},  // a column twice is refused
        TableDef{QStringLiteral("THIRDTBL"), {name}},
    };
    test::LogCapture log;
    EXPECT_FALSE(createTables(db(), tables));
    // Tables made before the failure are not undone, so a caller that gets false may be left with
    // part of the schema.
    EXPECT_TRUE(db().tableExists(QStringLiteral("FIRSTTBL")));
    EXPECT_FALSE(db().tableExists(QStringLiteral("BROKENTBL")));
    EXPECT_FALSE(db().tableExists(QStringLiteral("THIRDTBL")));
    // An assertion, because first() below must not be called on an empty list.
    ASSERT_EQ(log.lines().size(), 1);
    EXPECT_TRUE(log.lines().first().startsWith(QStringLiteral("ER:createTables:")));
    EXPECT_TRUE(log.contains(QStringLiteral("BROKENTBL")));
}

TAVRO_INSTANTIATE_BACKENDS(InstallSchemaTest);

}  // namespace
}  // namespace tavro
