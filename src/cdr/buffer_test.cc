#include "cdr/buffer.h"

#include <gtest/gtest.h>

#include <string>

namespace tollaven {
namespace {

TEST(BufferTest, SetParametersFillsTheFieldsInOrderUnchanged) {
  clsBuffer row;
  EXPECT_EQ(row.RowID(), 0);
  EXPECT_EQ(row.Prefix() + row.Line1() + row.Line2() + row.Line3(), "");

  row.SetParameters(2147483647, "S", " 14/02  10:20 ", "", std::string(255, 'z'));
  EXPECT_EQ(row.RowID(), 2147483647);
  EXPECT_EQ(row.Prefix(), "S");
  EXPECT_EQ(row.Line1(), " 14/02  10:20 ");
  EXPECT_EQ(row.Line2(), "");
  EXPECT_EQ(row.Line3(), std::string(255, 'z'));

  // The parser may store a changed first line back.
  row.SetLine1("14/02 10:20");
  EXPECT_EQ(row.Line1(), "14/02 10:20");
  EXPECT_EQ(row.Prefix(), "S");
}

// The fields of every record of a group, "rowid prefix line1|line2|line3", joined with ";".
std::string Fields(const BufferGroup& group) {
  std::string fields;
  for (const clsBuffer& b : group) {
    if (!fields.empty()) fields += ";";
    fields += std::to_string(b.RowID()) + " " + b.Prefix() + " " + b.Line1() + "|" + b.Line2() +
              "|" + b.Line3();
  }
  return fields;
}

// An emptied group takes new records into the storage of the old ones: each holds what it was
// given and nothing of the record before it in its place.
TEST(BufferGroupTest, AGroupEmptiedAndFilledAgainHoldsOnlyTheNewRecords) {
  BufferGroup group = {[] {
    clsBuffer b;
    b.SetParameters(1, "S", std::string(200, 'a'), "line 2 of the call", "&00:12");
    return b;
  }()};
  group.Add(2, "X", "X 004 00 T000123 DN2012", "", "");
  group.Add(3, "E", "E 004 00 T000123 DN2013", "00012", "");
  EXPECT_EQ(group.size(), 3u);
  EXPECT_EQ(Fields(group), "1 S " + std::string(200, 'a') +
                               "|line 2 of the call|&00:12;2 X X 004 00 T000123 DN2012||;3 E E 004 "
                               "00 T000123 DN2013|00012|");

  group.clear();
  EXPECT_TRUE(group.empty());
  EXPECT_EQ(Fields(group), "");
  group.Add(4, "N", "N 001", "", "");
  clsBuffer copied;
  copied.SetParameters(5, "B", "B 005", "x", "y");
  group.Add(copied);
  EXPECT_EQ(group.size(), 2u);
  EXPECT_EQ(Fields(group), "4 N N 001||;5 B B 005|x|y");
  EXPECT_EQ(group[1].RowID(), 5);
}

}  // namespace
}  // namespace tollaven
