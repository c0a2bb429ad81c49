#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "cdr/buffer.h"
#include "cdr/parser_context.h"
#include "cdr/record_parser.h"
#include "platform/clock-fake.h"
#include "platform/event_log-fake.h"
#include "platform/guid.h"
#include "platform/random-fake.h"
#include "util/report.h"

namespace tollaven {

// A staged record as the tests write it.
struct Rec {
  std::string prefix;
  std::string line1;
  std::string line2;
  std::string line3;
};

// A generator that gives a new identifier on every call: its first byte counts the calls.
class CountingGuids : public GuidGenerator {
 public:
  int CreateGuid(GuidBytes& bytes) override {
    bytes = {};
    bytes[0] = static_cast<uint8_t>(++calls);
    return 0;
  }
  int calls = 0;
};

// A call as the parser handed it on.
struct TakenCall {
  clsCall call;
  std::string group_id;
};

// Keeps a copy of every call it takes.
class CollectingCalls : public CallSink {
 public:
  void Take(const clsBuffer&, clsCall& call, std::string_view group_id) override {
    taken.push_back({call, std::string(group_id)});
  }
  std::vector<TakenCall> taken;
};

// Runs hand-overs on 14 February 2013 with day-first dates, the calls going to `calls` unless
// `sink` is pointed elsewhere.
class ParserHarness {
 public:
  // One hand-over of the records, with rowids counted on from the last hand-over's.
  void HandOver(const std::vector<Rec>& records);

  std::string carried_account_code;
  std::string date_format = "dd/mm";
  FakeClock clock{LocalDateTime{2013, 2, 14, 10, 15, 0}};
  CountingGuids guids;
  FakeRandom random;
  ParserContext context{carried_account_code, date_format, clock, guids, random};
  ParserScratch scratch;
  CollectingCalls calls;
  CallSink* sink = &calls;
  std::vector<int32_t> finished_rows;  // colDelete of every hand-over
  BufferGroup group;                   // colBuffer, as the last hand-over left it
  FakeEventLog log;
  ScopedEventLog installed{&log};
  int32_t next_row_id = 1001;
};

// The fields of the call that the kinds fill, each as stored, joined by "|": CallType,
// CallDateTime, CallDuration, Pulse, Ringtime, Extension, Line, Phonenumber, Accountcode, Extra.
inline std::string Fields(const clsCall& call) {
  return std::to_string(call.CallType()) + "|" + call.CallDateTime() + "|" + call.CallDuration() +
         "|" + std::to_string(call.Pulse()) + "|" + call.Ringtime() + "|" + call.Extension() + "|" +
         call.Line() + "|" + call.Phonenumber() + "|" + call.Accountcode() + "|" + call.Extra();
}

inline void ParserHarness::HandOver(const std::vector<Rec>& records) {
  group.clear();
  for (const Rec& r : records) group.Add(next_row_id++, r.prefix, r.line1, r.line2, r.line3);
  WriteFromBuffer(7, group, finished_rows, *sink, context, scratch);
}

}  // namespace tollaven
