// The stores of the meeting service: each entry is its owner's. An owner at its share makes room
// only among its own entries, a full map gives up what its store ranks lowest (of equal ranks the
// entry that lapses first, then the oldest), and where the store lets nothing go the new entry is
// refused and nothing else goes.
#include <gtest/gtest.h>

#include <QStringList>

#include "ExpiringMap.h"

namespace {

using Map = meetingservice::ExpiringMap<int>;

// Ranks by the value: entries of a negative value must not go, others go lowest first.
int byValue(const QString&, const Map::Entry& e)
{
    return e.value;
}

QStringList keysOf(Map& map)
{
    QStringList keys;
    map.forEach(0, [&keys](const QString& key, const Map::Entry&) { keys.append(key); });
    keys.sort();
    return keys;
}

}  // namespace

TEST(ExpiringMap, AnOwnerAtItsShareMakesRoomOnlyAmongItsOwn)
{
    Map map;
    map.setCapacity(10);
    ASSERT_TRUE(map.insert("a1", 0, "A", 2, 100, 0, byValue));
    ASSERT_TRUE(map.insert("b1", 0, "B", 2, 50, 0, byValue));
    ASSERT_TRUE(map.insert("a2", 0, "A", 2, 200, 0, byValue));
    QStringList gone;
    ASSERT_TRUE(map.insert("a3", 0, "A", 2, 300, 0, byValue, &gone));
    EXPECT_EQ(gone, QStringList{"a1"}) << "A's own that lapses first, not B's that lapses before it";
    EXPECT_EQ(keysOf(map), QStringList({"a2", "a3", "b1"}));
    // An owner whose own must not go is refused, and nothing goes.
    Map guarded;
    guarded.setCapacity(10);
    ASSERT_TRUE(guarded.insert("a1", -1, "A", 1, 100, 0, byValue));
    EXPECT_FALSE(guarded.insert("a2", 0, "A", 1, 100, 0, byValue));
    EXPECT_EQ(keysOf(guarded), QStringList{"a1"});
}

TEST(ExpiringMap, AFullMapGivesUpTheLowestRankFirstAndNeverAnEntryThatMustNotGo)
{
    struct Case {
        const char* name;
        int ranks[3];        // of the kept entries k0, k1, k2 (k0 lapses last, k2 first)
        const char* gone;    // the key that makes room; empty when the new one is refused
    };
    const Case cases[] = {
        {"the lowest rank goes", {2, 0, 1}, "k1"},
        {"of equal ranks, the one that lapses first", {1, 1, 3}, "k1"},
        {"entries that must not go are passed over", {-1, 5, -1}, "k1"},
        {"none may go: refused", {-1, -1, -1}, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Map map;
        map.setCapacity(3);
        for (int i = 0; i < 3; ++i)
            ASSERT_TRUE(map.insert(QStringLiteral("k%1").arg(i), c.ranks[i], QStringLiteral("other%1").arg(i), 10, 300 - 100 * i, 0, byValue));
        QStringList gone;
        const bool kept = map.insert("new", 0, "newcomer", 10, 1000, 0, byValue, &gone);
        EXPECT_EQ(kept, *c.gone != '\0');
        EXPECT_EQ(gone, *c.gone ? QStringList{c.gone} : QStringList());
        EXPECT_EQ(map.size(), 3);
    }
}

TEST(ExpiringMap, AKeptKeyIsReplacedWithoutMakingRoomAndLapsedEntriesGoFirst)
{
    Map map;
    map.setCapacity(2);
    ASSERT_TRUE(map.insert("a", -1, "A", 1, 100, 0, byValue));
    ASSERT_TRUE(map.insert("b", -1, "B", 1, 100, 0, byValue));
    EXPECT_TRUE(map.insert("a", -1, "A", 1, 100, 0, byValue)) << "replaced in place";
    EXPECT_FALSE(map.insert("c", 0, "C", 1, 100, 0, byValue)) << "full of entries that must not go";
    EXPECT_TRUE(map.insert("c", 0, "C", 1, 200, 100, byValue)) << "once both have lapsed";
    EXPECT_EQ(keysOf(map), QStringList{"c"});
}
