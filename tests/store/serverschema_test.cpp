/*
 * Checks the server database's table declarations in two ways: as plain data, and as real tables
 * created and seeded on each backend. The first tests need no database and compare names, sizes
 * and column sets with fixed lists. The later ones run createTables and then seedServerDefaults,
 * the order in which they depend on each other, and read the result back. Both functions are also
 * run twice, because repeating them on an existing database must neither fail nor double any rows.
 */
#include "datalayer/installschema.h"
#include "store/serverschema.h"
#include "support/data/schemachecks.h"
#include "support/statementfaults.h"
#include "support/testsupport.h"

#include <QSet>

namespace tavro {
namespace {

using platform::ColumnDef;
using platform::ColumnType;
using platform::DbConnection;
using platform::TableDef;
using test::expectedType;
using test::expectStoredAsDeclared;

// The schema is kept in a static list, so the returned pointer stays valid after the call. The
// name must match in case as well, and an unknown table gives nullptr.
const TableDef* findTable(const QString& name)
{
    static const QList<TableDef> schema = serverSchema();
    for (const TableDef& t : schema) {
        if (t.name == name)
            return &t;
    }
    return nullptr;
}

// Upper-case names in declared order, so the fixed lists can be compared with ==. An unknown table
// gives an empty list, which fails any such comparison.
QStringList columnNames(const QString& table)
{
    QStringList out;
    if (const TableDef* t = findTable(table)) {
        for (const ColumnDef& c : t->columns)
            out << c.name.toUpper();
    }
    return out;
}

// --- the declarations themselves ------------------------------------------------------------

TEST(ServerSchema, NamesAreUniqueAndTextSizesFitTheTextType)
{
    QSet<QString> tables;
    for (const TableDef& t : serverSchema()) {
        SCOPED_TRACE(t.name.toStdString());
        // Names are compared in upper case, so two that differ only in case count as the same.
        // SQLite would take them for one table or column.
        EXPECT_FALSE(tables.contains(t.name.toUpper()));
        tables.insert(t.name.toUpper());
        QSet<QString> columns;
        for (const ColumnDef& c : t.columns) {
            EXPECT_FALSE(columns.contains(c.name.toUpper())) << c.name.toStdString();
            columns.insert(c.name.toUpper());
            if (c.type == ColumnType::Text) {
                // A text column needs at least 1 character and may declare at most 255; longer
                // texts need another column type.
                EXPECT_TRUE(c.size >= 1 && c.size <= 255) << c.name.toStdString();
            }
        }
    }
    // Both sides are sets, so the order of declaration is free, but a table added to or dropped
    // from the schema fails until this list is changed too.
    EXPECT_EQ(tables,
              (QSet<QString>{"GENERALSETTINGS", "COUNTERS",     "SUBMISSIONLOG",   "TEMPLATES",     "EMAILSETTINGS",
                             "SUBMAP",          "ATTACHMAP",    "TRACKINGCOLUMNS", "ATTACHLOG",     "RECLOG",
                             "PACKAGELOG",      "WEBRECEIPT",   "TRACKINGLOG",     "TRACKLOGOUT",   "CHASELOG",
                             "ERRORLOG",        "RESULTSLOG",   "XNMAINDEFAULTS",  "WORKFLOWRULES", "TASKLIST",
                             "TASKDOC",         "PAYREQUESTLOG"}));
}

TEST(ServerSchema, GeneralSettingsHasEveryLoadedColumn)
{
    const QStringList loaded = {"SUBSROOTDIR",
                                "TEMPDIR",
                                "TAVROSUBTABLE",
                                "SUBMISSIONFILE",
                                "SUBFILEHASDESC",
                                "ATTACHFILENAME",
                                "ATTACHFILEHASDESC",
                                "DEFAULTPROJECT",
                                "FORWARDRECEIPTSTO",
                                "AUTOTEMPDELETE",
                                "SENDRECEIPTS",
                                "REPORTERRORSTO",
                                "REGISTERINNIMBRA",
                                "RECEIPTTEXT",
                                "FILENAMESTRUNCATED",
                                "SUBFROM",
                                "SUBFROMEMAIL",
                                "XNSUBIDFIELD",
                                "CONFIRMWEBSITENAME",
                                "CONFIRMWEBSITEEMAIL",
                                "SENDRESULTS",
                                "SENDWEBSITERECEIPTS",
                                "SENDWEBSITERESULTS",
                                "TRACKTEXT",
                                "APPROVETEXT",
                                "REJECTTEXT",
                                "PROMPTTEXT",
                                "OVERDUETEXT",
                                "PAYMENTEMAIL",
                                "PROMPTTIME",
                                "PROMPTENABLED",
                                "XNBCIDFIELD",
                                "KVNREFFIELD",
                                "BADEMAILSTO",
                                "NOTIFY",
                                "RECEIPTSUBJECT",
                                "REJECTSUBJECT",
                                "APPROVESUBJECT",
                                "NOCHASING",
                                "MODE",
                                "XMLBOIDFIELD",
                                "ORGANISATIONNAME"};
    // Guards the list above against an entry lost in editing.
    EXPECT_EQ(loaded.size(), 42);
    // Comparing lists also compares their order, so moving a column in the declaration fails here
    // as well.
    EXPECT_EQ(columnNames("GENERALSETTINGS"), loaded);
}

TEST(ServerSchema, CountersHoldACounterForEveryKindAndAPrefixForAllButTask)
{
    const QStringList columns = columnNames("COUNTERS");
    for (const char* kind :
         {"SUB", "TRACK", "ATTACH", "RECEIPT", "TRACKOUT", "ERROR", "TASK", "CHASE", "WEBREC", "RESULT"}) {
        const QString k = QString::fromLatin1(kind);
        EXPECT_TRUE(columns.contains(k + "ID")) << kind;
        // Works in both directions: nine kinds must have a prefix column and TASK must not have
        // one.
        EXPECT_EQ(columns.contains(k + "PREFIX"), k != "TASK") << kind;
    }
    // Ten counters and nine prefixes make 19, so there is no room for a column that belongs to
    // none of these kinds.
    EXPECT_EQ(columns.size(), 19);
}

// Each default column must exist in the table NEWMAIN with the same type and size, so that a
// default value fits the column it is meant for. NEWMAIN may have more columns; the check runs in
// one direction only.
TEST(ServerSchema, DocumentDefaultsMatchTheDocumentTable)
{
    const TableDef* defaults = findTable("XNMAINDEFAULTS");
    ASSERT_NE(defaults, nullptr);
    EXPECT_EQ(defaults->columns.size(), 37);
    // Stays empty if NEWMAIN isn't found, and the first lookup below then fails.
    QList<ColumnDef> document;
    for (const TableDef& t : registerSchema(RegisterDb::Main)) {
        if (t.name == "NEWMAIN")
            document = t.columns;
    }
    for (const ColumnDef& c : defaults->columns) {
        const auto same =
            std::find_if(document.begin(), document.end(), [&](const ColumnDef& d) { return d.name == c.name; });
        // ASSERT and not EXPECT, because the next lines read through the iterator and the end must
        // not be dereferenced.
        ASSERT_NE(same, document.end()) << c.name.toStdString();
        EXPECT_EQ(same->type, c.type) << c.name.toStdString();
        EXPECT_EQ(same->size, c.size) << c.name.toStdString();
        // Type and size are copied from the document table, but no column is a key here.
        EXPECT_FALSE(c.primaryKey);
    }
}

// --- created and seeded on both backends ----------------------------------------------------

class ServerSchemaTest : public test::BackendTest {
protected:
    // Returns -1 when the query fails, so a missing table can't be mistaken for an empty one.
    int rowCount(const QString& table)
    {
        platform::Query q(db());
        if (!q.exec(QStringLiteral("SELECT COUNT(*) FROM %1").arg(db().quoteName(table))) || !q.next())
            return -1;
        return q.value(0).toInt();
    }
};

TEST_P(ServerSchemaTest, CreatesEveryTableAsDeclaredAndAgainHarmlessly)
{
    const QList<TableDef> schema = serverSchema();
    ASSERT_TRUE(createTables(db(), schema));
    for (const TableDef& t : schema)
        expectStoredAsDeclared(db(), t.name, t);
    // The capture starts after the first creation, so it holds only what the second run logs. That
    // run finds all the tables in place and must stay silent.
    test::LogCapture log;
    EXPECT_TRUE(createTables(db(), schema));
    EXPECT_TRUE(log.lines().isEmpty());
}

// Widths that the server's writers cut to, or that its column repairs would otherwise change.
struct SizeCase {
    const char* table;
    const char* column;
    int size;
};

TEST_P(ServerSchemaTest, NamedTextSizesReadBack)
{
    // The expected widths are written out here and not taken from the declarations, so changing a
    // declaration alone makes the test fail. Text cut to a width in one place would no longer fit
    // a column narrowed in another.
    const SizeCase cases[] = {
        {"GENERALSETTINGS", "XMLBOIDFIELD", 30},
        {"GENERALSETTINGS", "NOTIFY", 60},
        {"GENERALSETTINGS", "XnBcIdField", 30},
        {"GENERALSETTINGS", "BadEmailsTo", 60},
        {"GENERALSETTINGS", "KVNREFFIELD", 30},
        {"GENERALSETTINGS", "PAYMENTEMAIL", 30},
        {"GENERALSETTINGS", "RECEIPTSUBJECT", 50},
        {"GENERALSETTINGS", "REJECTSUBJECT", 50},
        {"GENERALSETTINGS", "APPROVESUBJECT", 50},
        {"GENERALSETTINGS", "MODE", 10},
        {"SUBMISSIONLOG", "PPREF", 30},
        {"TEMPLATES", "DOCMAP", 60},
        {"ATTACHLOG", "DOCTYPE", 50},
        {"RECLOG", "RecSubject", 50},
        {"ERRORLOG", "ERRORACTION", 50},
    };
    ASSERT_TRUE(createTables(db(), serverSchema()));
    for (const SizeCase& c : cases) {
        // Asks the database and not the declaration, so a size lost on the way into either backend
        // is found.
        const auto info = db().column(c.table, c.column);
        ASSERT_TRUE(info.has_value()) << c.table << "." << c.column;
        EXPECT_EQ(info->type, ColumnType::Text) << c.table << "." << c.column;
        EXPECT_EQ(info->size, c.size) << c.table << "." << c.column;
    }
    const auto flag = db().column("GENERALSETTINGS", "NOCHASING");
    ASSERT_TRUE(flag.has_value());
    // The two backends don't store a flag under the same type, so the expected type depends on the
    // kind of database.
    EXPECT_EQ(flag->type, expectedType(db().kind(), ColumnType::Boolean));
}

TEST_P(ServerSchemaTest, SeedsTheRowsANewInstallationNeedsOnce)
{
    ASSERT_TRUE(createTables(db(), serverSchema()));
    ASSERT_TRUE(seedServerDefaults(db()));
    // The second call is deliberate: the counts below would be 2, 2 and 6 if seeding added its
    // rows again.
    ASSERT_TRUE(seedServerDefaults(db()));

    EXPECT_EQ(rowCount("COUNTERS"), 1);
    EXPECT_EQ(rowCount("GENERALSETTINGS"), 1);
    EXPECT_EQ(rowCount("EMAILSETTINGS"), 3);

    {  // Counters at 0 and prefixes empty but present: the next id of any kind is "1".
        platform::Query q(db());
        ASSERT_TRUE(q.exec(QStringLiteral("SELECT * FROM %1").arg(db().quoteName("COUNTERS"))));
        ASSERT_TRUE(q.next());
        for (const QString& column : columnNames("COUNTERS")) {
            const QVariant v = q.value(column);
            // Null and empty both turn into an empty QString, so the text comparison alone could
            // not tell them apart. A Null prefix would still give a number but log an error each
            // time.
            EXPECT_FALSE(v.isNull()) << column.toStdString();
            if (column.endsWith("PREFIX")) {
                EXPECT_EQ(v.toString(), QString()) << column.toStdString();
            } else {
                EXPECT_EQ(v.toInt(), 0) << column.toStdString();
            }
        }
    }
    {  // Every flag loads as false; texts stay Null, which loads as empty text.
        platform::Query q(db());
        ASSERT_TRUE(q.exec(QStringLiteral("SELECT * FROM %1").arg(db().quoteName("GENERALSETTINGS"))));
        ASSERT_TRUE(q.next());
        for (const ColumnDef& c : findTable("GENERALSETTINGS")->columns) {
            const QVariant v = q.value(c.name);
            if (c.type == ColumnType::Boolean) {
                EXPECT_FALSE(v.isNull()) << c.name.toStdString();
                // The stored form of a flag differs between backends, so it is converted with
                // fromDbBool before it is checked.
                EXPECT_FALSE(DbConnection::fromDbBool(v)) << c.name.toStdString();
            } else {
                EXPECT_TRUE(v.isNull()) << c.name.toStdString();
            }
        }
    }
    for (const char* type : {"SUBMISSIONS", "TRACKING", "INFORMATION"}) {
        platform::Query q(db());
        // textEquals builds the condition with a placeholder, and the mail type is bound to it as
        // a value.
        ASSERT_TRUE(q.exec(QStringLiteral("SELECT * FROM %1 WHERE %2")
                               .arg(db().quoteName("EMAILSETTINGS"), db().textEquals("MAILTYPE")),
                           {QString::fromLatin1(type)}));
        ASSERT_TRUE(q.next()) << type;
        EXPECT_FALSE(DbConnection::fromDbBool(q.value("ENABLED")));
        EXPECT_EQ(q.value("EMAILUSERNAME").toString(), "Nimbra");
        EXPECT_EQ(q.value("EMAILADDRESS").toString(), "Not Set");
        // As with the prefixes, the empty password must be stored as empty text and not as Null.
        EXPECT_FALSE(q.value("EMAILPASSWORD").isNull());
        EXPECT_EQ(q.value("EMAILPASSWORD").toString(), QString());
        EXPECT_EQ(q.value("CHECKFREQUENCY").toInt(), 0);
        // A second row for the same mail type would make it uncertain which account is used.
        EXPECT_FALSE(q.next());
    }
}

TEST_P(ServerSchemaTest, SeedingKeepsRowsThatAreThere)
{
    ASSERT_TRUE(createTables(db(), serverSchema()));
    // Values that differ from the seed, so an overwritten row would show as 0 and an empty prefix.
    ASSERT_TRUE(db().exec(QStringLiteral("INSERT INTO %1 (%2, %3) VALUES (?, ?)")
                              .arg(db().quoteName("COUNTERS"), db().quoteName("SUBID"), db().quoteName("SUBPREFIX")),
                          {41, QStringLiteral("BC")}));
    // A stored account type in another case and with a trailing blank is the same account.
    ASSERT_TRUE(
        db().exec(QStringLiteral("INSERT INTO %1 (%2, %3) VALUES (?, ?)")
                      .arg(db().quoteName("EMAILSETTINGS"), db().quoteName("MAILTYPE"), db().quoteName("EMAILADDRESS")),
                  {QStringLiteral("tracking "), QStringLiteral("track@example.org")}));

    ASSERT_TRUE(seedServerDefaults(db()));

    EXPECT_EQ(rowCount("COUNTERS"), 1);
    platform::Query q(db());
    ASSERT_TRUE(q.exec(QStringLiteral("SELECT %1, %2 FROM %3")
                           .arg(db().quoteName("SUBID"), db().quoteName("SUBPREFIX"), db().quoteName("COUNTERS"))));
    ASSERT_TRUE(q.next());
    EXPECT_EQ(q.value(0).toInt(), 41);
    EXPECT_EQ(q.value(1).toString(), "BC");

    // The row that was there plus the two missing types make 3; a fourth would mean that "tracking
    // " was not recognised.
    EXPECT_EQ(rowCount("EMAILSETTINGS"), 3);
    platform::Query account(db());
    ASSERT_TRUE(account.exec(
        QStringLiteral("SELECT %1 FROM %2 WHERE %3")
            .arg(db().quoteName("EMAILADDRESS"), db().quoteName("EMAILSETTINGS"), db().textEquals("MAILTYPE")),
        {QStringLiteral("TRACKING")}));
    // The search for "TRACKING" finds the row stored as "tracking ", so textEquals ignores both
    // case and the trailing blank.
    ASSERT_TRUE(account.next());
    EXPECT_EQ(account.value(0).toString(), "track@example.org");
    EXPECT_FALSE(account.next());
}

// The mapping is applied to each table name, and creating and seeding must get the same one, or
// seeding would look for tables that don't exist.
TEST_P(ServerSchemaTest, SuffixMappingCreatesAndSeedsTheServerTables)
{
    const auto toTavro = [](const QString& table) { return table.toUpper() + QStringLiteral("-TAVRO"); };
    ASSERT_TRUE(createTables(db(), serverSchema(), toTavro));
    ASSERT_TRUE(seedServerDefaults(db(), toTavro));
    EXPECT_TRUE(db().tableExists("SUBMISSIONLOG-TAVRO"));
    // The plain name must stay unused, otherwise the tables would exist twice.
    EXPECT_FALSE(db().tableExists("SUBMISSIONLOG"));
    EXPECT_EQ(rowCount("COUNTERS-TAVRO"), 1);
    EXPECT_EQ(rowCount("GENERALSETTINGS-TAVRO"), 1);
    EXPECT_EQ(rowCount("EMAILSETTINGS-TAVRO"), 3);
}

TEST_P(ServerSchemaTest, SeedingWithoutTheTablesFailsAndLogs)
{
    // The case's database lacks the table COUNTERS: the statements that need it are refused.
    const test::ExpectStatementFaults refused;
    test::LogCapture log;
    EXPECT_FALSE(seedServerDefaults(db()));
    // One line although no table was created in this test: seeding gives up at the first failure
    // and doesn't log one for each table it would fill.
    ASSERT_EQ(log.lines().size(), 1);
    EXPECT_TRUE(log.lines().first().startsWith("ER:seedServerDefaults:"));
    EXPECT_TRUE(log.contains("COUNTERS"));
}

// Runs the TEST_P cases on the backends; the plain TEST cases above need no database and run once.
TAVRO_INSTANTIATE_BACKENDS(ServerSchemaTest);

}  // namespace
}  // namespace tavro
