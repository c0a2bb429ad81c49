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

}  // namespace
}  // namespace tollaven
