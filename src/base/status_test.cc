/*
 * Pins down how Status, Result and StatusOf carry a failure: its code and message must survive
 * copies, moves and the change from exception to return value. The Status and Result tests build
 * their objects directly, while StatusOf is tested through a table of bodies that return or throw.
 * An ok outcome must hold no message, and a Result without a value must never look ok.
 */
#include "base/status.h"

#include <gtest/gtest.h>

#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

namespace tollaven {
namespace {

// The size is checked at compile time, so a further data member in Status fails the build. A
// message given together with kOk is dropped.
TEST(StatusTest, AnOkStatusIsOnePointerWithNoMessage) {
  static_assert(sizeof(Status) == sizeof(void*));
  const Status ok;
  EXPECT_TRUE(ok.ok());
  EXPECT_EQ(ok.code(), StatusCode::kOk);
  EXPECT_EQ(ok.message(), "");
  EXPECT_TRUE(Status::Ok().ok());
  EXPECT_TRUE(Status(StatusCode::kOk, "ignored").ok());
}

TEST(StatusTest, AFailureKeepsItsCodeAndMessageThroughCopiesAndMoves) {
  const Status failed(StatusCode::kDatabase, "database is locked");
  Status copy = failed;
  EXPECT_FALSE(copy.ok());
  EXPECT_EQ(copy.code(), StatusCode::kDatabase);
  EXPECT_EQ(copy.message(), "database is locked");
  Status assigned;
  assigned = copy;
  const Status moved = std::move(copy);
  EXPECT_EQ(moved.message(), "database is locked");
  EXPECT_EQ(assigned.message(), "database is locked");
  // The original is untouched by its copies.
  EXPECT_EQ(failed.message(), "database is locked");
  assigned = Status::Ok();
  EXPECT_TRUE(assigned.ok());
  EXPECT_EQ(Status::Failed("x").code(), StatusCode::kFailed);
}

TEST(ResultTest, HoldsAValueOrTheFailureThatKeptIt) {
  // The std::string is spelled out because a literal would need two user-defined conversions, one
  // to the string and one to the Result, and the language allows one.
  const Result<std::string> value = std::string("7_20130214143856.dat");
  ASSERT_TRUE(value.ok());
  EXPECT_TRUE(value.status().ok());
  EXPECT_EQ(value.value(), "7_20130214143856.dat");

  const Result<int> failed = Status(StatusCode::kAccessDenied, "permission denied");
  EXPECT_FALSE(failed.ok());
  EXPECT_EQ(failed.status().code(), StatusCode::kAccessDenied);
  EXPECT_EQ(failed.value_or(-1), -1);
  EXPECT_THROW(static_cast<void>(failed.value()), std::bad_optional_access);

  // An ok Status says nothing of a value: the Result is a failure all the same.
  const Result<int> nothing = Status::Ok();
  EXPECT_FALSE(nothing.ok());
  EXPECT_FALSE(nothing.status().ok());
}

TEST(ResultTest, MovesItsValueOut) {
  Result<std::vector<int>> rows = std::vector<int>{1, 2, 3};
  // std::move selects the && overload of value(), which hands the vector over instead of copying
  // it.
  const std::vector<int> taken = std::move(rows).value();
  EXPECT_EQ(taken.size(), 3u);
}

struct StatusOfCase {
  const char* name;
  void (*body)();
  StatusCode code;
  const char* message;
};
// googletest finds this overload by the argument's type and prints the case's name in place of its
// raw bytes.
void PrintTo(const StatusOfCase& c, std::ostream* os) { *os << c.name; }

class StatusOfTest : public testing::TestWithParam<StatusOfCase> {};

TEST_P(StatusOfTest, ConvertsWhatLeavesTheBody) {
  const Status status = StatusOf(GetParam().body);
  EXPECT_EQ(status.code(), GetParam().code);
  EXPECT_EQ(status.message(), GetParam().message);
}

// AccessDeniedError is also a std::exception, so its case fails if StatusOf catches the general
// type first. The names become parts of test names and must be unique and without spaces.
INSTANTIATE_TEST_SUITE_P(
    Bodies, StatusOfTest,
    testing::Values(
        StatusOfCase{"Returns", [] {}, StatusCode::kOk, ""},
        StatusOfCase{"ThrowsAnError", [] { throw Error("disk full"); }, StatusCode::kFailed,
                     "disk full"},
        StatusOfCase{"ThrowsAccessDenied",
                     [] { throw AccessDeniedError("permission denied: /var/lib/tollaven"); },
                     StatusCode::kAccessDenied, "permission denied: /var/lib/tollaven"},
        StatusOfCase{"ThrowsAStandardException", [] { throw std::length_error("too long"); },
                     StatusCode::kFailed, "too long"}),
    [](const testing::TestParamInfo<StatusOfCase>& test) { return test.param.name; });

}  // namespace
}  // namespace tollaven
