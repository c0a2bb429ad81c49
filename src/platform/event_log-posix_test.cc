#include "platform/event_log-posix.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstring>
#include <memory>
#include <string>

#include "platform/event_log_json_contract.h"
#include "platform/file_system-posix.h"
#include "support/installation.h"

namespace tollaven {
namespace {

// A datagram socket bound at a path, as journald's; closed early it leaves a socket file that
// nobody listens on.
class BoundSocket {
 public:
  explicit BoundSocket(const std::string& path) : fd_(::socket(AF_UNIX, SOCK_DGRAM, 0)) {
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::strncpy(address.sun_path, path.c_str(), sizeof(address.sun_path) - 1);
    bound_ = ::bind(fd_, reinterpret_cast<const sockaddr*>(&address), sizeof(address)) == 0;
  }
  ~BoundSocket() { Close(); }
  BoundSocket(const BoundSocket&) = delete;
  BoundSocket& operator=(const BoundSocket&) = delete;
  bool bound() const { return bound_; }
  void Close() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
  }

 private:
  int fd_;
  bool bound_ = false;
};

// The journal is left out (no socket at its path), so the entries reach the copy only.
struct JournalLogs {
  std::string folder() const { return dir.path(); }
  std::unique_ptr<EventLog> New(const std::string& json) {
    return std::make_unique<JournalEventLog>(false, json, dir.path() + "/no-journal");
  }
  testing_support::TempDir dir;
  PosixFileSystem fs;
};
INSTANTIATE_TYPED_TEST_SUITE_P(Posix, EventLogJsonContract, JournalLogs);

enum class Journal { kListening, kMissing, kNobodyListens };

struct EchoCase {
  const char* name;
  bool echo_to_stderr;  // every mode but the service's
  Journal journal;
  bool on_stderr;
};
void PrintTo(const EchoCase& c, std::ostream* os) { *os << c.name; }

class JournalEventLogTest : public testing::TestWithParam<EchoCase> {};

// Without a journal to take them, the entries of the service mode would be lost: they go to
// standard error instead, in every mode.
TEST_P(JournalEventLogTest, EntriesReachStandardErrorWhenTheJournalDoesNot) {
  const EchoCase& c = GetParam();
  testing_support::TempDir dir;
  const std::string socket_path = dir.path() + "/socket";
  BoundSocket journal(socket_path);
  if (c.journal == Journal::kMissing) ::unlink(socket_path.c_str());
  if (c.journal == Journal::kNobodyListens) journal.Close();
  ASSERT_TRUE(journal.bound());

  JournalEventLog log(c.echo_to_stderr, "", socket_path);
  testing::internal::CaptureStderr();
  log.WriteEventLog(1, 109, "INI file not found: /x/tollavensvc.ini\r\nProcedure: oSVC_Start");
  const std::string err = testing::internal::GetCapturedStderr();
  if (!c.on_stderr) {
    EXPECT_EQ(err, "");
    return;
  }
  // The time first, as the journal shows it.
  ASSERT_GT(err.size(), 25u);
  EXPECT_TRUE(testing::Matches(testing::MatchesRegex("[0-9]{4}-[0-9]{2}-[0-9]{2}T[0-9:.]{12}Z"))(
      err.substr(0, 24)))
      << err;
  EXPECT_EQ(err.substr(24),
            " Event 109 (error): INI file not found: /x/tollavensvc.ini\n"
            "Procedure: oSVC_Start\n");
}

INSTANTIATE_TEST_SUITE_P(
    Modes, JournalEventLogTest,
    testing::Values(EchoCase{"ServiceModeWithJournal", false, Journal::kListening, false},
                    EchoCase{"ServiceModeWithoutJournalSocket", false, Journal::kMissing, true},
                    EchoCase{"ServiceModeWithDeadJournal", false, Journal::kNobodyListens, true},
                    EchoCase{"ForegroundWithJournal", true, Journal::kListening, true},
                    EchoCase{"ForegroundWithoutJournalSocket", true, Journal::kMissing, true}),
    [](const testing::TestParamInfo<EchoCase>& p) { return std::string(p.param.name); });

}  // namespace
}  // namespace tollaven
