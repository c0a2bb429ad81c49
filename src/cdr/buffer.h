#pragma once

#include <cstdint>
#include <string>
#include <utility>

namespace tollaven {

// One staged CDR row as read back from the staging table: its rowid, its one-letter kind and
// its three lines. Stores what it is given, with no conversion and no trimming.
class clsBuffer {
 public:
  int32_t RowID() const { return row_id_; }
  const std::string& Prefix() const { return prefix_; }
  const std::string& Line1() const { return line1_; }
  const std::string& Line2() const { return line2_; }
  const std::string& Line3() const { return line3_; }

  void SetRowID(int32_t value) { row_id_ = value; }
  void SetPrefix(std::string value) { prefix_ = std::move(value); }
  void SetLine1(std::string value) { line1_ = std::move(value); }
  void SetLine2(std::string value) { line2_ = std::move(value); }
  void SetLine3(std::string value) { line3_ = std::move(value); }

  // Sets RowID, Prefix, Line1, Line2 and Line3, in that order.
  void SetParameters(int32_t rid, std::string pref, std::string line_1, std::string line_2,
                     std::string line_3) {
    SetRowID(rid);
    SetPrefix(std::move(pref));
    SetLine1(std::move(line_1));
    SetLine2(std::move(line_2));
    SetLine3(std::move(line_3));
  }

 private:
  int32_t row_id_ = 0;
  std::string prefix_;
  std::string line1_;
  std::string line2_;
  std::string line3_;
};

}  // namespace tollaven
