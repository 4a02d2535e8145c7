// The keyed collections behind the open-file, link and logical-file tables.
#include "engine/keyed_table.h"

#include <gtest/gtest.h>

#include <string>

namespace kestrel::engine {
namespace {

TEST(KeyedTable, KeysIgnoreLetterCaseAndTheFirstAddWins) {
  KeyedTable<std::string> table;
  EXPECT_TRUE(table.Add(":LIVE:ARCUST", "first").second);
  EXPECT_TRUE(table.Add(":LIVE:GLMAST", "second").second);
  const auto [held, added] = table.Add(":live:arcust", "again");
  EXPECT_FALSE(added);
  EXPECT_EQ(*held, "first");
  ASSERT_EQ(table.Count(), 2);
  ASSERT_NE(table.Find(":Live:ArCust"), nullptr);
  EXPECT_EQ(*table.Find(":Live:ArCust"), "first");
  EXPECT_EQ(table.Find(":LIVE:ARCUS"), nullptr);
  EXPECT_EQ(table.Find(":LIVE:ARCUST "), nullptr);  // only letters fold; other bytes compare as they are
  EXPECT_EQ(*table.At(2), "second");
  EXPECT_EQ(table.At(0), nullptr);
  EXPECT_EQ(table.At(3), nullptr);
}

TEST(KeyedTable, RemoveMovesTheLaterValuesUpAndKeepsTheirKeys) {
  KeyedTable<int> table;
  for (int i = 1; i <= 4; ++i) table.Add("K" + std::to_string(i), i);
  table.Remove("k2");
  table.Remove("K9");  // not there: nothing changes
  ASSERT_EQ(table.Count(), 3);
  EXPECT_EQ(table.values(), (std::vector<int>{1, 3, 4}));
  EXPECT_EQ(table.Find("K2"), nullptr);
  ASSERT_NE(table.Find("K4"), nullptr);
  EXPECT_EQ(*table.Find("K4"), 4);
  EXPECT_EQ(*table.At(2), 3);
  // The key is free again and goes to the end.
  EXPECT_TRUE(table.Add("K2", 20).second);
  EXPECT_EQ(*table.At(4), 20);
  EXPECT_EQ(*table.Find("k3"), 3);
}

}  // namespace
}  // namespace kestrel::engine
