#pragma once

#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <string>
#include <string_view>
#include <vector>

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
  // The texts are copied into the buffer's own, whose storage is kept from value to value.
  void SetPrefix(std::string_view value) { prefix_.assign(value); }
  void SetLine1(std::string_view value) { line1_.assign(value); }
  void SetLine2(std::string_view value) { line2_.assign(value); }
  void SetLine3(std::string_view value) { line3_.assign(value); }

  // Sets RowID, Prefix, Line1, Line2 and Line3, in that order.
  void SetParameters(int32_t rid, std::string_view pref, std::string_view line_1,
                     std::string_view line_2, std::string_view line_3) {
    SetRowID(rid);
    SetPrefix(pref);
    SetLine1(line_1);
    SetLine2(line_2);
    SetLine3(line_3);
  }

 private:
  int32_t row_id_ = 0;
  std::string prefix_;
  std::string line1_;
  std::string line2_;
  std::string line3_;
};

// colBuffer: the staged records of one hand-over, in rowid order. Emptied, it keeps its
// records' storage, so that the rows of the hand-overs after are copied into texts that are
// there already, and a row read back costs no allocation.
class BufferGroup {
 public:
  BufferGroup() = default;
  BufferGroup(std::initializer_list<clsBuffer> records)
      : records_(records), size_(records_.size()) {}

  bool empty() const { return size_ == 0; }
  size_t size() const { return size_; }
  const clsBuffer& operator[](size_t i) const { return records_[i]; }
  const clsBuffer* begin() const { return records_.data(); }
  const clsBuffer* end() const { return records_.data() + size_; }

  // Appends a record of the row's values, set as SetParameters sets them. Throws only when
  // memory runs out, and then leaves the group as it was.
  void Add(int32_t rid, std::string_view pref, std::string_view line_1, std::string_view line_2,
           std::string_view line_3) {
    if (size_ == records_.size()) records_.emplace_back();
    records_[size_].SetParameters(rid, pref, line_1, line_2, line_3);
    ++size_;
  }
  void Add(const clsBuffer& record) {
    Add(record.RowID(), record.Prefix(), record.Line1(), record.Line2(), record.Line3());
  }
  void clear() { size_ = 0; }

 private:
  std::vector<clsBuffer> records_;  // the first size_ are the group's
  size_t size_ = 0;
};

}  // namespace tollaven
