/*
 * Checks how document templates are read from, written to and deleted from the TEMPLATES table, on
 * each database kind the suite is instantiated for. Rows are inserted with stray blanks and mixed
 * case, then read back through the loaders, so the tests fix which differences a lookup ignores
 * and which fields are trimmed. A lookup goes by the document map when one is given and by the
 * record's TEMPLATETYPE otherwise. The loaders fill records the caller already holds, so several
 * checks are about what stays untouched when no row matches.
 */
#include "datalayer/installschema.h"
#include "store/templates.h"
#include "support/store/serverdb.h"

namespace tavro {
namespace {

class TemplatesTest : public test::ServerDbTest {
protected:
    void SetUp() override
    {
        ServerDbTest::SetUp();
        if (IsSkipped() || HasFatalFailure())
            return;
    }
    // The blank before the description and the one after the format are there on purpose: a loader
    // that trimmed these fields would be noticed.
    void addTemplate(const QString& type, const QString& file, const QString& path, const QString& docMap = {})
    {
        QList<QPair<QString, QVariant>> values = {{QStringLiteral("TEMPLATETYPE"), type},
                                                  {QStringLiteral("DESCRIPTION"), QStringLiteral(" The ") + type},
                                                  {QStringLiteral("FILENAME"), file},
                                                  {QStringLiteral("PATH"), path},
                                                  {QStringLiteral("TEMPLATEFORMAT"), QStringLiteral(".pdf ")}};
        // A null map, which is also the default, leaves the column out of the INSERT, so the
        // helper works on a table without DOCMAP. An empty but non-null string would still name
        // the column.
        if (!docMap.isNull())
            values << qMakePair(QStringLiteral("DOCMAP"), QVariant(docMap));
        ASSERT_TRUE(insert(QStringLiteral("TEMPLATES"), values));
    }
};

TEST_P(TemplatesTest, FixedTemplatesLoadWithFileAndPathTrimmed)
{
    // The trailing blank in this type and the lower case of the next one must not stop the rows
    // from being found.
    addTemplate(QStringLiteral("SUBRECTEMPLATE "), QStringLiteral(" receipt.html "), QStringLiteral(" /t/ "));
    addTemplate(QStringLiteral("rejecttemplate"), QStringLiteral("reject.html"), QStringLiteral("/t/"));
    // A marker value: no SUBTEMPLATE row exists, so the load must leave it alone.
    templates().gudtSubTemplate.FILENAME = QStringLiteral("kept");
    LoadAllTemplates();
    const FixedTemplates& t = templates();
    EXPECT_EQ(t.gudtSubRecTemplate.FILENAME, QStringLiteral("receipt.html"));
    EXPECT_EQ(t.gudtSubRecTemplate.PATH, QStringLiteral("/t/"));
    // The description keeps both its leading blank and the one that came with the type; only the
    // file name and the path are trimmed.
    EXPECT_EQ(t.gudtSubRecTemplate.DESCRIPTION, QStringLiteral(" The SUBRECTEMPLATE "));
    EXPECT_EQ(t.gudtSubRecTemplate.TEMPLATEFORMAT, QStringLiteral(".pdf "));
    EXPECT_EQ(t.gudtRejectTemplate.FILENAME, QStringLiteral("reject.html"));
    EXPECT_EQ(t.gudtSubTemplate.FILENAME, QStringLiteral("kept"));  // no row: left as it was
    // The type is filled in even where the table has no row for it.
    EXPECT_EQ(t.gudtSubTemplate.TEMPLATETYPE, QStringLiteral("SUBTEMPLATE"));
}

TEST_P(TemplatesTest, DocumentMapChoosesTheRowAndAnUnknownMapChangesNothing)
{
    addTemplate(QStringLiteral("USER1"), QStringLiteral("form.xls"), QStringLiteral("/t/"), QStringLiteral("BCForm"));
    TemplateRecord r;
    // No row has this type, so only the map can lead to the USER1 row. The record keeps the type
    // it was asked with, although the row's own type differs.
    r.TEMPLATETYPE = QStringLiteral("SUBTEMPLATE");
    EXPECT_TRUE(LoadTemplate(r, QStringLiteral("bcform")));
    EXPECT_EQ(r.FILENAME, QStringLiteral("form.xls"));
    EXPECT_EQ(r.DOCMAP, QStringLiteral("BCForm"));
    EXPECT_EQ(r.TEMPLATETYPE, QStringLiteral("SUBTEMPLATE"));

    const TemplateRecord before = r;
    // An unknown map counts as success, not failure: the caller gets true and the record as it was
    // before.
    EXPECT_TRUE(LoadTemplate(r, QStringLiteral("Unknown")));
    EXPECT_EQ(r.FILENAME, before.FILENAME);
    EXPECT_EQ(r.DESCRIPTION, before.DESCRIPTION);

    QList<TemplateRecord> all;
    LoadTemplateAll(all);
    ASSERT_EQ(all.size(), 1);
    EXPECT_EQ(all.first().TEMPLATETYPE, QStringLiteral("USER1"));
}

TEST_P(TemplatesTest, TableWithoutDocmapGetsItAndTheRowIsFound)
{
    // Builds the table without DOCMAP, so that the load has to cope with the missing column.
    ASSERT_TRUE(recreate(QStringLiteral("TEMPLATES"),
                         {schema::key(schema::text("TEMPLATETYPE", 50)), schema::text("DESCRIPTION"),
                          schema::text("FILENAME"), schema::text("Path"), schema::text("TEMPLATEFORMAT", 20)}));
    addTemplate(QStringLiteral("TRACKTEMPLATE"), QStringLiteral("track.html"), QStringLiteral("/t/"), QString());
    TemplateRecord r;
    r.TEMPLATETYPE = QStringLiteral("TRACKTEMPLATE");
    EXPECT_TRUE(LoadTemplate(r, QString()));
    EXPECT_EQ(r.FILENAME, QStringLiteral("track.html"));
    // Loading added the column as a side effect, with a size of 60.
    const auto docMap = db().column(stored(QStringLiteral("TEMPLATES")), QStringLiteral("DOCMAP"));
    ASSERT_TRUE(docMap.has_value());
    EXPECT_EQ(docMap->size, 60);
}

// A template is written by its type: the row the type picks (whatever its case and trailing
// blanks) is changed, a type without one gets a row, and a value the table refuses is reported.
TEST_P(TemplatesTest, SavingATemplateChangesTheRowOfItsTypeOrAddsOne)
{
    addTemplate(QStringLiteral("SUBTEMPLATE "), QStringLiteral("old.xls"), QStringLiteral("/t/"));
    TemplateRecord r;
    r.TEMPLATETYPE = QStringLiteral("subtemplate");
    r.FILENAME = QStringLiteral("new.xls");
    r.PATH = QStringLiteral("/n/");
    ASSERT_TRUE(subSaveTemplate(r));
    // The same record is reused, so the new USER2 row also gets the path /n/.
    r.TEMPLATETYPE = QStringLiteral("USER2");
    r.FILENAME = QStringLiteral("user.xls");
    ASSERT_TRUE(subSaveTemplate(r));

    QList<TemplateRecord> all;
    LoadTemplateAll(all);
    ASSERT_EQ(all.size(), 2);
    QStringList rows;
    for (const TemplateRecord& row : all)
        rows << row.TEMPLATETYPE.trimmed() + QLatin1Char(' ') + row.FILENAME + QLatin1Char(' ') + row.PATH;
    // Sorted because the order in which the rows are listed is not part of the check.
    rows.sort();
    // The first row still reads SUBTEMPLATE in upper case although it was saved as "subtemplate":
    // the update changes the file and path but not the stored type.
    EXPECT_EQ(rows, (QStringList{"SUBTEMPLATE new.xls /n/", "USER2 user.xls /n/"}));

    // The record still has the type USER2, so this is a change to an existing row, with a format
    // too long for its column.
    r.TEMPLATEFORMAT = QString(300, QLatin1Char('x'));
    const Outcome<void> refused = subSaveTemplate(r);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.kind(), Fault::Database);
    // The delete ignores case and the trailing blank as the save does, and answers with the number
    // of rows removed.
    const Outcome<int> deleted = fnDeleteTemplate(QStringLiteral("user2 "));
    ASSERT_TRUE(deleted);
    EXPECT_EQ(*deleted, 1);
}

TAVRO_INSTANTIATE_BACKENDS(TemplatesTest);

}  // namespace
}  // namespace tavro
