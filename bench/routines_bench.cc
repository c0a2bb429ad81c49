// The small routines a call passes through on its way to the export line, each timed alone on
// the texts the parser gives it: the export line itself, the time and date helpers, the
// cutting of a record line into tokens, and the hash of a capture file's ledger entry. Prints
// nanoseconds per call, the best of several rounds, so that a routine's cost can be set beside a
// whole pass's cost per record (pass_bench).
//
// Run on demand: build/tollaven_routines_bench [--rounds N] [--only TEXT (cases whose name holds
// it)]

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "bench_support.h"
#include "cdr/buffer.h"
#include "cdr/call.h"
#include "cdr/field_rules.h"
#include "cdr/parser_context.h"
#include "cdr/record_parser.h"
#include "export/export_line.h"
#include "platform/clock-posix.h"
#include "platform/clock.h"
#include "platform/file_system.h"
#include "platform/guid-posix.h"
#include "platform/standard_random.h"
#include "staging/ledger.h"
#include "util/date_helpers.h"
#include "util/pattern.h"
#include "util/report.h"
#include "util/text_helpers.h"
#include "util/time_helpers.h"

namespace {

using namespace tollaven;
using namespace tollaven::bench;

// Keeps the results alive, so that the compiler cannot drop the calls.
volatile uint64_t g_sink = 0;

// A stream that keeps only the size of what it was given.
class CountingStream : public TextStream {
 public:
  // Nothing is stored, so the WriteToFile case times the building of the line and no disk work.
  // The running total goes into g_sink at the end of a batch.
  void WriteLine(const std::string& text) override { bytes += text.size() + 2; }
  bool Failed() const override { return false; }
  std::string FailureDescription() const override { return std::string(); }
  void Close() override {}
  uint64_t bytes = 0;
};

// A clock that always shows the same day.
class FixedClock : public Clock {
 public:
  // A fixed day keeps what FormatDate is given the same, whatever day the bench is run.
  LocalDateTime Now() const override {
    LocalDateTime now;
    now.year = 2013;
    now.month = 6;
    now.day = 15;
    return now;
  }
  int64_t UnixTimeMs() const override { return 0; }
};

// The name is borrowed and must outlive the case; Cases() gives string literals. The loop over
// count sits inside run, so that the indirect call through std::function is paid once per batch
// and not once per routine call.
struct Case {
  const char* name;
  // Runs the routine `count` times.
  std::function<void(int count)> run;
};

// The best time per call over the rounds, each round lasting about 0.2 s.
double NanosecondsPerCall(const Case& c, int rounds) {
  // The batch grows fourfold until it takes more than 0.05 s, then once more. At 100 ns per call
  // the trials go from 1000 calls up to 1024000, which takes about 0.1 s, so a measured round
  // makes 4096000 calls. The trials also warm the caches, and their times are thrown away.
  int count = 1000;
  for (;;) {  // a round long enough to time
    const auto start = Steady::now();
    c.run(count);
    if (Seconds(Steady::now() - start) > 0.05) break;
    count *= 4;
  }
  count *= 4;
  // Higher than any real time, so the first round replaces it. With no rounds it would be returned
  // as it is, which is why main raises rounds to at least 1.
  double best = 1e300;
  for (int r = 0; r < rounds; ++r) {
    const auto start = Steady::now();
    c.run(count);
    const double ns = Seconds(Steady::now() - start) * 1e9 / count;
    // Other work on the machine can only add to a round's time, so the smallest value is nearest
    // to the routine's own cost.
    if (ns < best) best = ns;
  }
  return best;
}

clsCall TypicalCall() {
  clsCall call;
  call.SetPrefix("N");
  call.SetCallType(1);
  call.SetCallDate("2013-02-14");
  call.SetCallTime("09:05:07");
  call.SetCallDuration("00:01:30");
  call.SetPulse(3);
  call.SetRingtime("00:12");
  call.SetExtension("2011");
  call.SetLine("000123");
  call.SetPhonenumber("0412555123");
  call.SetExtra("");
  return call;
}

// The hand-overs of the floor bench's corpus: a cycle of 25 records on one trunk, of every kind,
// in the three layouts of line 1, as the staging table gives them back.
std::vector<BufferGroup> CycleHandOvers() {
  static const char* const kCalls[] = {"N", "N", "N", "N",  "N", "N", "N",  "N",   "N",
                                       "N", "N", "N", "AN", "L", "B", "SE", "SXE", "SXXE"};
  static const Layout kLayouts[] = {Layout::kExtensionToTrunk, Layout::kTrunkToExtension,
                                    Layout::kTrunkToTrunk};
  std::vector<BufferGroup> groups;
  int n = 0;
  for (int call = 0; call < 3 * 18; ++call) {
    const std::string letters = kCalls[call % 18];
    const Layout layout =
        letters == "L" || letters == "B" ? Layout::kTrunkToExtension : kLayouts[call % 3];
    BufferGroup group;
    for (const char letter : letters) {
      const Row row = MakeRecord(n, letter, 123, layout);
      group.Add(++n, row.prefix, row.line1, row.line2, row.line3);
    }
    groups.push_back(std::move(group));
  }
  return groups;
}

std::vector<Case> Cases() {
  static const FixedClock clock;
  static const std::string kLine1 = "N 001 00 DN2011    T000123 14/02 09:05 00:01:30 0412555123";
  std::vector<Case> cases;
  cases.push_back({"WriteToFile, a whole call", [](int count) {
                     CountingStream stream;
                     clsCall call = TypicalCall();
                     const std::string group = "0F8FAD5B-D9CB-469F-A165-70867728950E";
                     LineBuffers buffers;
                     for (int i = 0; i < count; ++i) WriteToFile(call, stream, group, buffers);
                     g_sink = g_sink + stream.bytes;
                   }});
  // The export's own work per record after its row is read: the interpretation of each
  // hand-over and the lines of its calls, with the service's clock and identifiers.
  cases.push_back({"WriteFromBuffer and its lines, per record", [](int count) {
                     static const std::vector<BufferGroup> groups = CycleHandOvers();
                     static const int records = [] {
                       int sum = 0;
                       for (const BufferGroup& g : groups) sum += static_cast<int>(g.size());
                       return sum;
                     }();
                     const PosixClock wall_clock;
                     PosixGuidGenerator guids;
                     StandardRandom random;
                     std::string carried;
                     const std::string format(kDayMonthFormat);
                     ParserContext context{carried, format, wall_clock, guids, random};
                     ParserScratch scratch;
                     LineBuffers buffers;
                     CountingStream stream;
                     ExportLineSink lines(stream, buffers);
                     std::vector<int32_t> finished;
                     BufferGroup group;
                     for (int done = 0; done < count;) {
                       for (const BufferGroup& g : groups) {
                         for (const clsBuffer& record : g) group.Add(record);
                         WriteFromBuffer(1, group, finished, lines, context, scratch);
                       }
                       finished.clear();
                       done += records;
                     }
                     g_sink = g_sink + stream.bytes;
                   }});
  struct TimeText {
    const char* name;
    const char* text;
  };
  for (const TimeText& t :
       {TimeText{"TimeToSec \"12:34:56\"", "12:34:56"}, TimeText{"TimeToSec \"12:34\"", "12:34"},
        TimeText{"TimeToSec \" 1:02:03\" (a blank)", " 1:02:03"}}) {
    const std::string text = t.text;
    cases.push_back({t.name, [text](int count) {
                       uint64_t sum = 0;
                       for (int i = 0; i < count; ++i)
                         sum += static_cast<uint64_t>(TimeToSec(text));
                       g_sink = g_sink + sum;
                     }});
  }
  cases.push_back({"AddTime \"09:05:07\" \"00:01:30\"", [](int count) {
                     const std::string a = "09:05:07", b = "00:01:30";
                     uint64_t sum = 0;
                     for (int i = 0; i < count; ++i) sum += AddTime(a, b).size();
                     g_sink = g_sink + sum;
                   }});
  for (const TimeText& t : {TimeText{"ReadLenientNumber \"07\"", "07"},
                            TimeText{"ReadLenientNumber \"1234.5\"", "1234.5"}}) {
    const std::string text = t.text;
    cases.push_back({t.name, [text](int count) {
                       double sum = 0;
                       for (int i = 0; i < count; ++i) sum += ReadLenientNumber(text);
                       g_sink = g_sink + static_cast<uint64_t>(sum);
                     }});
  }
  for (const TimeText& t : {TimeText{"FormatDate \"14/02\"", "14/02"},
                            TimeText{"FormatDate \"2013-02-14\"", "2013-02-14"}}) {
    const std::string text = t.text;
    cases.push_back({t.name, [text](int count) {
                       uint64_t sum = 0;
                       for (int i = 0; i < count; ++i) {
                         sum += FormatDate(text, kDayMonthFormat, clock).size();
                       }
                       g_sink = g_sink + sum;
                     }});
  }
  cases.push_back({"AppendDateTimeText", [](int count) {
                     const DateTimeValue value{2013, 2, 14, 9, 5, 7};
                     std::string out;
                     uint64_t sum = 0;
                     for (int i = 0; i < count; ++i) {
                       out.clear();
                       AppendDateTimeText(out, value);
                       sum += out.size();
                     }
                     g_sink = g_sink + sum;
                   }});
  for (const TimeText& t : {TimeText{"MatchesPattern \"00:12\" \"##:##\"", "##:##"},
                            TimeText{"MatchesPattern \"T000123\" \"[AT]######\"", "[AT]######"}}) {
    const std::string pattern = t.text;
    const std::string text = pattern == "##:##" ? "00:12" : "T000123";
    cases.push_back({t.name, [text, pattern](int count) {
                       uint64_t sum = 0;
                       for (int i = 0; i < count; ++i)
                         sum += MatchesPattern(text, pattern) ? 1u : 0u;
                       g_sink = g_sink + sum;
                     }});
  }
  cases.push_back({"RemoveMultipleSpaces, a line 1", [](int count) {
                     std::string collapsed;
                     uint64_t sum = 0;
                     for (int i = 0; i < count; ++i) {
                       RemoveMultipleSpaces(kLine1, collapsed);
                       sum += collapsed.size();
                     }
                     g_sink = g_sink + sum;
                   }});
  cases.push_back({"Tokens::Cut, a line 1", [](int count) {
                     Tokens tokens(1);
                     uint64_t sum = 0;
                     for (int i = 0; i < count; ++i) {
                       tokens.Cut(kLine1);
                       sum += tokens.size();
                     }
                     g_sink = g_sink + sum;
                   }});
  // The hashes of a capture file's ledger entry, on 64 KiB of capture text.
  static const std::string kCaptureText = [] {
    std::vector<Row> rows;
    for (int n = 0; rows.size() * 100 < 64 * 1024; ++n) {
      rows.push_back(MakeRecord(n, 'N', 123, Layout::kExtensionToTrunk));
    }
    return CaptureText(rows).substr(0, 64 * 1024);
  }();
  cases.push_back({"ContentHash, 64 KiB of capture text", [](int count) {
                     uint64_t sum = 0;
                     for (int i = 0; i < count; ++i) sum += ContentHash(kCaptureText).size();
                     g_sink = g_sink + sum;
                   }});
  cases.push_back({"IsHashOf, an older entry, 64 KiB", [](int count) {
                     uint64_t sum = 0;
                     for (int i = 0; i < count; ++i) {
                       sum += IsHashOf("0123456789abcdef", kCaptureText) ? 1u : 0u;
                     }
                     g_sink = g_sink + sum;
                   }});
  return cases;
}

}  // namespace

int main(int argc, char** argv) {
  int rounds = 7;
  std::string only;
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--rounds") == 0 && i + 1 < argc) {
      rounds = std::atoi(argv[++i]);
    } else if (std::strcmp(argv[i], "--only") == 0 && i + 1 < argc) {
      only = argv[++i];
    } else {
      std::fprintf(stderr, "usage: %s [--rounds N] [--only TEXT]\n", argv[0]);
      return 2;
    }
  }
  if (rounds < 1) rounds = 1;
  CountingLog log;
  ScopedEventLog installed(&log);
  std::printf("best of %d rounds, nanoseconds per call\n", rounds);
  for (const Case& c : Cases()) {
    // An empty text is found in every name, so without --only all cases run. The search minds
    // upper and lower case; "TimeToSec" picks three cases.
    if (std::string_view(c.name).find(only) == std::string_view::npos) continue;
    std::printf("  %-40s %8.1f\n", c.name, NanosecondsPerCall(c, rounds));
  }
  // A logged event means that something was reported during the run, so the figures may not be
  // those of the ordinary path; the exit code tells the caller.
  return log.entries == 0 ? 0 : 1;
}
