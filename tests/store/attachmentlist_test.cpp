/*
 * Pins down the attachment list in memory, with no database: adding, finding, reading, writing and
 * deleting entries. Entries are numbered from 1, and where a method takes both a file name and a
 * number, the number counts only when the name is empty. The accessors read when called without a
 * value and write when given one. Add and Delete tell success by their result and leave the reason
 * for a refusal in Error, which the next success clears.
 */
#include "store/attachmentlist.h"

#include <gtest/gtest.h>

namespace tavro {
namespace {

TEST(AttachmentListTest, NewListIsEmptyAndReadsEmpty)
{
    // Being const, the list can only be read. A number without an entry, be it 1 in an empty list
    // or 0, gives empty text or false.
    const clsAttachment list;
    EXPECT_EQ(list.Count(), 0);
    EXPECT_TRUE(list.Error().isEmpty());
    EXPECT_TRUE(list.AttachName(1).isEmpty());
    EXPECT_TRUE(list.DwgNo(QString(), 1).isEmpty());
    EXPECT_TRUE(list.FileName(QStringLiteral("a.pdf"), 0).isEmpty());
    EXPECT_FALSE(list.Compressed(QString(), 1));
}

TEST(AttachmentListTest, AddRefusesBlankAndRepeatedAttachNamesAndMarksArchives)
{
    clsAttachment list;
    // Add returns the number of the new entry, or 0 when it refuses. The blank that counts is the
    // attach name: path and file name are both filled here.
    EXPECT_EQ(list.Add(QString(), QStringLiteral("/t/a.pdf"), QStringLiteral("a.pdf")), 0);
    EXPECT_EQ(list.Error(), QStringLiteral("Blank File"));
    EXPECT_EQ(list.Add(QStringLiteral("AT1"), QStringLiteral("/t/plans.cab"), QStringLiteral("plans.cab")), 1);
    EXPECT_TRUE(list.Error().isEmpty());
    // at1 differs from AT1 only in case, which is enough to count as a repeat even though path and
    // file name are new.
    EXPECT_EQ(list.Add(QStringLiteral("at1"), QStringLiteral("/t/x.pdf"), QStringLiteral("x.pdf")), 0);
    EXPECT_EQ(list.Error(), QStringLiteral("Exists"));
    // Two attachments may share a file name: both are kept.
    EXPECT_EQ(list.Add(QStringLiteral("AT2"), QStringLiteral("/t/b.ZIP"), QStringLiteral("PLANS.CAB")), 2);
    EXPECT_EQ(list.Add(QStringLiteral("AT3"), QStringLiteral("/t/c.zip"), QStringLiteral("c.zip")), 3);
    EXPECT_EQ(list.Add(QStringLiteral("AT4"), QStringLiteral("/t/d"), QStringLiteral("d.cab.pdf")), 4);

    // Capitals count too, as entry 2 shows. Entry 4 has .cab only in the middle of its name and so
    // isn't marked as an archive.
    const struct {
        qint16 index;
        bool compressed;
    } cases[] = {{1, true}, {2, true}, {3, true}, {4, false}};
    for (const auto& c : cases)
        EXPECT_EQ(list.Compressed(QString(), c.index), c.compressed) << c.index;
    // Until it is set, the extracted file is the path given to Add.
    EXPECT_EQ(list.ExtractedFile(QString(), 1), QStringLiteral("/t/plans.cab"));
}

TEST(AttachmentListTest, NameChoosesTheFirstMatchWithoutRegardToCaseAndIndexOnlyWhenNameIsEmpty)
{
    clsAttachment list;
    list.Add(QStringLiteral("AT1"), QStringLiteral("/t/1"), QStringLiteral("PLAN.PDF"));
    list.Add(QStringLiteral("AT2"), QStringLiteral("/t/2"), QStringLiteral("plan.pdf"));
    // Both names match when case is ignored, so D-1 lands on entry 1, although entry 2 has the
    // exact spelling.
    list.DwgNo(QStringLiteral("plan.pdf"), 2, QStringLiteral("D-1"));  // the name wins over the number
    EXPECT_EQ(list.DwgNo(QString(), 1), QStringLiteral("D-1"));
    EXPECT_TRUE(list.DwgNo(QString(), 2).isEmpty());
    list.DwgNo(QString(), 2, QStringLiteral("D-2"));
    EXPECT_EQ(list.DwgNo(QString(), 2), QStringLiteral("D-2"));
    // With two entries the valid numbers are 1 and 2. Outside them a write is dropped and a read
    // gives empty text.
    for (const qint16 outside : {qint16(0), qint16(3), qint16(-1)}) {
        list.Title(QString(), outside, QStringLiteral("ignored"));
        EXPECT_TRUE(list.Title(QString(), outside).isEmpty()) << outside;
    }
    EXPECT_TRUE(list.ShtNo(QStringLiteral("other.pdf"), 1).isEmpty());

    list.FileName(QString(), 1, QStringLiteral("inside.pdf"));
    list.ShtNo(QString(), 1, QStringLiteral("2"));
    list.Revd(QString(), 1, QStringLiteral("B"));
    list.Drgtype(QString(), 1, QStringLiteral("PLAN"));
    list.ExtractedFile(QString(), 1, QStringLiteral("/t/moved"));
    // Setting FileName doesn't change the name an entry is found by: it still answers to the
    // PLAN.PDF given to Add, and what it returns is inside.pdf.
    EXPECT_EQ(list.FileName(QStringLiteral("Plan.Pdf"), 0), QStringLiteral("inside.pdf"));
    EXPECT_EQ(list.ShtNo(QString(), 1), QStringLiteral("2"));
    EXPECT_EQ(list.Revd(QString(), 1), QStringLiteral("B"));
    EXPECT_EQ(list.Drgtype(QString(), 1), QStringLiteral("PLAN"));
    EXPECT_EQ(list.ExtractedFile(QString(), 1), QStringLiteral("/t/moved"));
    EXPECT_EQ(list.AttachFileName(QString(), 2), QStringLiteral("plan.pdf"));
}

TEST(AttachmentListTest, ApplicationsAreListedOnceAndSplitFromOne)
{
    clsAttachment list;
    list.Add(QStringLiteral("AT1"), QStringLiteral("/t/1"), QStringLiteral("a.pdf"));
    list.AddApplication(QString(), 1, QStringLiteral("APP1"));
    // app1 repeats APP1 apart from case, so it isn't added again. The empty text and the number 5,
    // which has no entry, are dropped as well.
    list.AddApplication(QStringLiteral("A.PDF"), 0, QStringLiteral("app1"));
    list.AddApplication(QString(), 1, QString());
    list.AddApplication(QString(), 1, QStringLiteral("APP2"));
    list.AddApplication(QString(), 5, QStringLiteral("APP3"));
    EXPECT_EQ(list.Application(QString(), 1), QStringLiteral("APP1;APP2"));
    // Place 0 is an empty filler, so the applications are numbered from 1 and APP2 stands at 2.
    EXPECT_EQ(list.ReturnAttachNames(QString(), 1),
              (QStringList{QString(), QStringLiteral("APP1"), QStringLiteral("APP2")}));
}

TEST(AttachmentListTest, DeleteRenumbersTheLaterEntries)
{
    clsAttachment list;
    for (const char* n : {"AT1", "AT2", "AT3"})
        list.Add(QString::fromLatin1(n), QString(), QString::fromLatin1(n) + QStringLiteral(".pdf"));
    // AT3 moves from 3 to 2, so a number kept from before a delete may mean another entry
    // afterwards.
    EXPECT_TRUE(list.Delete(QString(), 2));
    EXPECT_EQ(list.Count(), 2);
    EXPECT_EQ(list.AttachName(2), QStringLiteral("AT3"));
    EXPECT_FALSE(list.Delete(QStringLiteral("AT2.pdf"), 0));
    EXPECT_EQ(list.Error(), QStringLiteral("Does not exist"));
    // The name is matched without regard to case here too. With AT1 gone, AT3 moves up again, to
    // 1.
    EXPECT_TRUE(list.Delete(QStringLiteral("at1.PDF"), 0));
    EXPECT_TRUE(list.Error().isEmpty());
    EXPECT_EQ(list.AttachName(1), QStringLiteral("AT3"));
}

}  // namespace
}  // namespace tavro
