#pragma once

#include <memory>
#include <string>
#include <vector>

#include "base/error.h"
#include "platform/database.h"

namespace tollaven {

// What a fake connection was asked to do, kept beyond the connection's life.
struct FakeDatabaseLog {
  std::vector<std::string> calls;  // "set <cs>", "open <cs>", "close", "execute <sql>", "gone"
};

// A statement over an empty table: it runs and gives no row.
class EmptyFakeStatement : public Statement {
 public:
  void BindInt(int, int64_t) override {}
  void BindText(int, std::string_view) override {}
  void BindTextView(int, std::string_view) override {}
  bool Step() override { return false; }
  void Reset() override {}
  int64_t ColumnInt(int) override { throw Error("no row"); }
  std::string ColumnText(int) override { throw Error("no row"); }
  std::string_view ColumnView(int) override { throw Error("no row"); }
  std::string_view ColumnHead(int, size_t) override { throw Error("no row"); }
  int ColumnIndex(std::string_view) override { return 0; }
};

// A connection that records its calls and runs nothing, as over an empty table.
class FakeDatabaseConnection : public DatabaseConnection {
 public:
  explicit FakeDatabaseConnection(FakeDatabaseLog& log) : log_(log) {}
  ~FakeDatabaseConnection() override { log_.calls.push_back("gone"); }

  void Open(const std::string& cs) override {
    log_.calls.push_back("open " + cs);
    open_ = true;
  }
  void OpenReadOnly(const std::string& cs) override {
    log_.calls.push_back("open read-only " + cs);
    open_ = true;
  }
  bool IsOpen() const override { return open_; }
  void Close() override {
    log_.calls.push_back("close");
    open_ = false;
  }
  std::string DatabasePath() const override { return "/fake/tollaven.dat"; }
  int64_t LongestValue() const override { return 1000000000; }
  void Execute(const std::string& sql, std::string_view) override {
    log_.calls.push_back("execute " + sql);
  }
  std::unique_ptr<Statement> Prepare(const std::string&, std::string_view) override {
    return std::make_unique<EmptyFakeStatement>();
  }

 private:
  FakeDatabaseLog& log_;
  bool open_ = false;
};

}  // namespace tollaven
