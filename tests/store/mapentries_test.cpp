/*
 * Runs fnRemoveMapEntry against callbacks that stand for the stored entries, and checks that the
 * returned grid and the store agree afterwards. The function gets the rows, the selected index, a
 * step that deletes an entry and a step that saves one, and it ends at the first step that fails.
 */
#include "store/mapentries.h"

#include <QMap>
#include <QStringList>

#include <gtest/gtest.h>

namespace tavro {
namespace {

// Entries are numbered without gaps, so removing one moves the later rows down. With row 1 of 5
// selected, entries 1 to 3 end up holding r2, r3 and r4, and entry 4 is gone.
TEST(MapEntryRemoval, StoredEntriesEndEqualToTheGrid)
{
    const QStringList rules = {"r0", "r1", "r2", "r3", "r4"};
    const struct {
        int selected;
        QStringList grid;
    } cases[] = {
        {1, {"r0", "r2", "r3", "r4"}},  // rule 2 of 5
        {0, {"r1", "r2", "r3", "r4"}},        {4, {"r0", "r1", "r2", "r3"}},
        {5, {"r0", "r1", "r2", "r3", "r4"}},  // no data row selected
        {-1, {"r0", "r1", "r2", "r3", "r4"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.selected);
        QMap<int, QString> stored;
        for (int i = 0; i < rules.size(); ++i)
            stored[i] = rules.at(i);
        // A selection of 5 or -1 lies outside the five rows; the call still succeeds and returns
        // them all.
        const Outcome<QStringList> grid = fnRemoveMapEntry<QString>(
            rules, c.selected,
            [&](int entry) -> Outcome<void> {
                stored.remove(entry);
                return {};
            },
            [&](int entry, const QString& row) -> Outcome<void> {
                stored[entry] = row;
                return {};
            });
        ASSERT_TRUE(grid.ok());
        EXPECT_EQ(*grid, c.grid);
        // The keys must be 0 up to the grid's size less one: a leftover last entry or a hole would
        // show here.
        EXPECT_EQ(stored.keys(), QList<int>({0, 1, 2, 3, 4}).mid(0, c.grid.size()));
        EXPECT_EQ(stored.values(), c.grid);
    }
}

TEST(MapEntryRemoval, FirstFailingStepEndsTheRemoval)
{
    QStringList steps;
    const Outcome<QStringList> grid = fnRemoveMapEntry<QString>(
        {"r0", "r1", "r2", "r3"}, 0,
        [&](int entry) -> Outcome<void> {
            steps << QStringLiteral("delete %1").arg(entry);
            return {};
        },
        [&](int entry, const QString&) -> Outcome<void> {
            steps << QStringLiteral("save %1").arg(entry);
            // The second save fails, at a point where the first entry has already been replaced.
            if (entry == 1)
                return Failure::of(Fault::Database, QStringLiteral("too long"));
            return {};
        });
    ASSERT_FALSE(grid.ok());
    EXPECT_EQ(grid.error(), QStringLiteral("too long"));
    // No further save or delete follows the failure, and nothing is called to undo the two steps
    // that went through.
    EXPECT_EQ(steps, QStringList({"delete 0", "save 0", "save 1"}));
}

}  // namespace
}  // namespace tavro
