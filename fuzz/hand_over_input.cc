/*
 * Cuts a fuzz input into records, gives them to WriteFromBuffer one hand-over at a time, and
 * aborts the process when a result breaks a checked rule. Before the parser runs, the tokenizer is
 * compared with a plain model and the stream is told which prefixes to expect; the stream then
 * checks lines as they are written, and the emptied group, the delete list and the log are checked
 * afterwards. One Harness serves the whole process, so the expected prefixes, the log entries and
 * the GUID failure setting must be set afresh before they are used again.
 */
#include "hand_over_input.h"

#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "cdr/buffer.h"
#include "cdr/field_rules.h"
#include "cdr/record_parser.h"
#include "export/export_line.h"
#include "platform/clock-fake.h"
#include "platform/event_log-fake.h"
#include "platform/file_system-posix.h"
#include "platform/guid-fake.h"
#include "platform/random-fake.h"
#include "util/report.h"
#include "util/text_helpers.h"

namespace tollaven {
namespace {

constexpr std::string_view kHandOverBreak = "~~";
constexpr size_t kLineWidthAfterPrefix = 174;
// Hand-overs per export file before a fresh one is started, so the file stays small.
constexpr int kHandOversPerFile = 2048;

[[noreturn]] void Broken(const char* what) {
  std::fprintf(stderr, "contract broken: %s\n", what);
  std::abort();
}

// The real export stream, with every line checked against the records of the hand-over.
class CheckingStream : public TextStream {
 public:
  CheckingStream()
      : path_(std::filesystem::temp_directory_path() /
              ("tollaven-fuzz-" + std::to_string(::getpid()) + ".tmp")) {}
  ~CheckingStream() override {
    real_.reset();
    std::error_code ignored;
    std::filesystem::remove(path_, ignored);
  }

  void StartHandOver(const BufferGroup& records) {
    // The first call opens a file without counting, so a file serves 2048 hand-overs: the counter
    // reaches 2048 on call 2049.
    if (real_ == nullptr || ++hand_overs_ % kHandOversPerFile == 0) {
      real_.reset();  // dropped without Close: no flush to stable storage for every file
      real_ = files_.CreateTextFile(path_.string());
    }
    prefixes_.clear();
    for (const clsBuffer& record : records) prefixes_.push_back(record.Prefix());
    next_ = 0;
    lines_ = 0;
  }

  void WriteLine(const std::string& text) override {
    // Lines come in record order, at most one per record, each 174 characters after its prefix.
    while (next_ < prefixes_.size() && !Fits(text, prefixes_[next_])) ++next_;
    if (next_ == prefixes_.size()) Broken("a line that belongs to no record, or out of order");
    // A matched record is used up. With prefixes A, B, A, two lines of A fit the first and third
    // records, and a third line of A aborts.
    ++next_;
    ++lines_;
    real_->WriteLine(text);
  }
  bool Failed() const override { return real_->Failed(); }
  std::string FailureDescription() const override { return real_->FailureDescription(); }
  void Close() override { real_->Close(); }

 private:
  // The length is tested first, which makes the index just after the prefix valid. For prefix "N"
  // the line needs 175 characters, the second of them a space.
  static bool Fits(const std::string& line, const std::string& prefix) {
    return line.size() == prefix.size() + kLineWidthAfterPrefix &&
           line.compare(0, prefix.size(), prefix) == 0 && line[prefix.size()] == ' ';
  }

  std::filesystem::path path_;
  PosixFileSystem files_;
  std::unique_ptr<TextStream> real_;
  int hand_overs_ = 0;
  std::vector<std::string> prefixes_;
  size_t next_ = 0;
  size_t lines_ = 0;
};

// Tokens must be those of collapsing the runs of spaces and cutting at every space.
void CheckTokens(const std::string& line) {
  if (line.size() > 32767) return;  // beyond what the collapsing helper takes
  Tokens tokens(1);
  tokens.Cut(line);
  std::string collapsed;
  RemoveMultipleSpaces(line, collapsed);
  std::vector<std::string_view> expected;
  // Without this test an empty line would yield one empty token rather than none.
  if (!collapsed.empty()) {
    size_t start = 0;
    for (size_t space; (space = collapsed.find(' ', start)) != std::string::npos;
         start = space + 1) {
      expected.push_back(std::string_view(collapsed).substr(start, space - start));
    }
    expected.push_back(std::string_view(collapsed).substr(start));
  }
  if (!std::equal(tokens.begin(), tokens.end(), expected.begin(), expected.end())) {
    Broken("tokens differ from collapsing and cutting");
  }
}

struct Harness {
  CheckingStream stream;
  FakeEventLog log;
  FakeClock clock{LocalDateTime{2013, 2, 14, 10, 15, 0}};
  FakeRandom random{{0.1f, 0.5f, 0.9f}};
  FakeGuidGenerator guids;
  ParserScratch scratch;
  LineBuffers line_buffers;
};

// Built on first use and destroyed at normal exit, when the stream removes its file. After an
// abort no destructor runs and the file stays.
Harness& TheHarness() {
  static Harness harness;
  return harness;
}

void RunHandOver(Harness& h, BufferGroup& records, ParserContext& context) {
  if (records.empty()) return;
  for (const clsBuffer& record : records) {
    CheckTokens(record.Line1());
    CheckTokens(record.Line2());
    CheckTokens(record.Line3());
  }
  h.stream.StartHandOver(records);
  // Both lists start with -1, so the parser must append and keep what is there: rows 4 and 5 give
  // -1, 4, 5. The expected list is made first because the parser empties the group.
  std::vector<int32_t> expected_delete = {-1};
  for (const clsBuffer& record : records) expected_delete.push_back(record.RowID());
  std::vector<int32_t> finished_rows = {-1};
  h.log.entries.clear();

  ExportLineSink lines(h.stream, h.line_buffers);
  WriteFromBuffer(70000, records, finished_rows, lines, context, h.scratch);

  if (!records.empty()) Broken("the group is not empty after its hand-over");
  if (finished_rows != expected_delete) {
    Broken("the delete list does not hold the hand-over's rows");
  }
  int failures = 0;
  for (const LoggedEvent& entry : h.log.entries) {
    if (entry.text.size() >= 26 &&
        entry.text.compare(entry.text.size() - 26, 26, "Procedure: WriteFromBuffer") == 0) {
      ++failures;
    }
  }
  if (failures > 1) Broken("a hand-over reported more than one failure");
}

}  // namespace

int RunHandOverInput(const uint8_t* data, size_t size) {
  Harness& h = TheHarness();
  ScopedEventLog installed(&h.log);
  const std::string_view input(reinterpret_cast<const char*>(data), size);

  std::vector<std::string> lines;
  // The <= lets an empty input give one empty line, so lines[0] exists. A closing LF likewise adds
  // an empty last line.
  for (size_t start = 0; start <= input.size();) {
    const size_t end = std::min(input.find('\n', start), input.size());
    lines.emplace_back(input.substr(start, end - start));
    start = end + 1;
  }
  std::string date_format = lines[0];
  // The generator outlives the input, so a failure set by an earlier one must be undone.
  h.guids.failure = 0;
  if (!date_format.empty() && date_format[0] == '!') {
    h.guids.failure = 1;
    date_format.erase(0, 1);
  }
  std::string carried_account_code;
  ParserContext context{carried_account_code, date_format, h.clock, h.guids, h.random};

  BufferGroup records;
  int32_t row_id = 1;
  for (size_t i = 1; i < lines.size();) {
    // Looked for only where a prefix is due; "~~" as one of a record's other three lines is plain
    // data.
    if (lines[i] == kHandOverBreak) {
      RunHandOver(h, records, context);
      ++i;
      continue;
    }
    auto line = [&](size_t k) { return i + k < lines.size() ? lines[i + k] : std::string(); };
    records.Add(row_id++, line(0), line(1), line(2), line(3));
    i += 4;
  }
  // The last hand-over needs no break after it. If the input ended with one, the group is empty
  // and the call returns at once.
  RunHandOver(h, records, context);
  return 0;
}

}  // namespace tollaven
