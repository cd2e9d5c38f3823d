/*
 * Checks how the two field maps and the tracking columns are loaded from their database tables, on
 * the backends the suite is instantiated for. A test inserts rows out of field order where order
 * matters, calls a loader, then inspects the list it passed or the shared state behind
 * fieldMaps(). LoadAttachFields also sets gstrDocTypeField there, even when the list it fills is a
 * local one.
 */
#include "store/fieldmaps.h"
#include "support/store/serverdb.h"

namespace tavro {
namespace {

class FieldMapsTest : public test::ServerDbTest {
protected:
    void SetUp() override
    {
        ServerDbTest::SetUp();
        if (IsSkipped() || HasFatalFailure())
            return;
    }
    // The field name is derived from the number, so 5 is stored as F5. The description is a
    // QVariant so that a case can store a database null.
    void subRow(int no, const QVariant& desc, const QString& sys = {})
    {
        ASSERT_TRUE(insert(QStringLiteral("SUBMAP"), {{QStringLiteral("FIELDNO"), no},
                                                      {QStringLiteral("FIELDDESC"), desc},
                                                      {QStringLiteral("FIELDNAME"), QStringLiteral("F%1").arg(no)},
                                                      {QStringLiteral("SYSFIELD"), sys}}));
    }
    void attachRow(int no, const QString& xn, const QString& sys)
    {
        ASSERT_TRUE(insert(
            QStringLiteral("ATTACHMAP"),
            {{QStringLiteral("FIELDNO"), no}, {QStringLiteral("XNFIELD"), xn}, {QStringLiteral("SYSFIELD"), sys}}));
    }
};

TEST_P(FieldMapsTest, EmptyMapsGiveOneEmptyElement)
{
    // Two elements, one holding a value, show that the load replaces the list's contents instead
    // of adding to them or reusing an element.
    QList<SubFieldRecord> sub{SubFieldRecord{}, SubFieldRecord{}};
    sub[0].Value = QStringLiteral("left over");
    LoadSubFields(sub);
    ASSERT_EQ(sub.size(), 1);
    EXPECT_EQ(sub[0].FIELDNO, 0);
    EXPECT_TRUE(sub[0].FIELDNAME.isEmpty());
    EXPECT_FALSE(sub[0].Value.isValid());

    QList<AttachFieldRecord> attach;
    LoadAttachFields(attach);
    ASSERT_EQ(attach.size(), 1);
    EXPECT_TRUE(fieldMaps().gstrDocTypeField.isEmpty());

    LoadTrackingColumns();
    // Unlike the two field maps, an empty table here leaves an empty list, with no placeholder
    // element.
    EXPECT_TRUE(fieldMaps().gudtTrackingColumns.isEmpty());
}

TEST_P(FieldMapsTest, RowsAreTakenInOrderAsStored)
{
    // Stored as 5, 0, 2 and expected back as 0, 2, 5. The null description of field 0 must read as
    // empty text without an error line, and the blanks around Agent must survive.
    subRow(5, QStringLiteral(" Agent "), QStringLiteral("AGENTEMAIL"));
    subRow(0, QVariant());
    subRow(2, QStringLiteral("Site"));
    QList<SubFieldRecord> sub;
    LoadSubFields(sub);
    ASSERT_EQ(sub.size(), 3);
    EXPECT_EQ(sub[0].FIELDNO, 0);
    EXPECT_TRUE(sub[0].FIELDDESC.isEmpty());
    EXPECT_EQ(sub[1].FIELDNO, 2);
    EXPECT_EQ(sub[2].FIELDNO, 5);
    EXPECT_EQ(sub[2].FIELDDESC, QStringLiteral(" Agent "));
    EXPECT_EQ(sub[2].SYSFIELD, QStringLiteral("AGENTEMAIL"));
    EXPECT_FALSE(logged(QStringLiteral("ER:"))) << allLines().toStdString();
}

TEST_P(FieldMapsTest, LastDoctypeRoleInFieldOrderNamesTheTypeField)
{
    // In field order the role is met at 1 (DRGTYPE) and again at 3 (XNUSER3), and the later one
    // wins. Field 3 is inserted first, so taking the rows in insertion order would give DRGTYPE
    // instead.
    attachRow(3, QStringLiteral("XNUSER3"), QStringLiteral("DOCTYPE"));
    attachRow(1, QStringLiteral("DRGTYPE"), QStringLiteral("doctype"));
    attachRow(2, QStringLiteral("TITLE"), QStringLiteral("TITLE"));
    LoadAttachFields(fieldMaps().gudtAttachFields);
    EXPECT_EQ(fieldMaps().gudtAttachFields.size(), 3);
    EXPECT_EQ(fieldMaps().gstrDocTypeField, QStringLiteral("XNUSER3"));
}

TEST_P(FieldMapsTest, TrackingColumnsCarryTheirIndexAndWidth)
{
    ASSERT_TRUE(insert(QStringLiteral("TRACKINGCOLUMNS"), {{QStringLiteral("COLUMNNO"), 2},
                                                           {QStringLiteral("COLUMNHEADING"), QStringLiteral("Date")},
                                                           {QStringLiteral("COLUMNFIELD"), QStringLiteral("STATEDATE")},
                                                           {QStringLiteral("COLUMNWIDTH"), 25}}));
    // This row leaves COLUMNWIDTH null. It is inserted second but has the lower COLUMNNO, so it
    // must come first: column 1 gets Index 0 and column 2 gets Index 1.
    ASSERT_TRUE(
        insert(QStringLiteral("TRACKINGCOLUMNS"), {{QStringLiteral("COLUMNNO"), 1},
                                                   {QStringLiteral("COLUMNHEADING"), QStringLiteral("State")},
                                                   {QStringLiteral("COLUMNFIELD"), QStringLiteral("STATENAME")}}));
    test::RecordingNotifier boxes;
    LoadTrackingColumns();
    const QList<TrackingColumnRecord>& cols = fieldMaps().gudtTrackingColumns;
    ASSERT_EQ(cols.size(), 2);
    EXPECT_EQ(cols[0].Index, 0);
    EXPECT_EQ(cols[0].COLUMNFIELD, QStringLiteral("STATENAME"));
    EXPECT_EQ(cols[0].COLUMNWIDTH, 0);  // no width
    EXPECT_EQ(cols[1].Index, 1);
    EXPECT_EQ(cols[1].COLUMNWIDTH, 25);
    // The null width raises one message box, yet both columns are still loaded.
    ASSERT_EQ(boxes.asked().size(), 1);
    EXPECT_TRUE(boxes.asked().first().text.startsWith(QStringLiteral("Error reading Tracking Coumns\n")));
}

TAVRO_INSTANTIATE_BACKENDS(FieldMapsTest);

}  // namespace
}  // namespace tavro
