#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "cdr/buffer.h"
#include "cdr/call.h"
#include "cdr/field_rules.h"
#include "cdr/parser_context.h"

namespace tollaven {

// Takes the calls that a hand-over writes, one at a time in record order, each with the record
// it came from and the group identifier of its hand-over (empty once an "N", "L" or "B" record
// has come). The call is the
// parser's, lent for the time of the call: the sink may change it (the export line sets a
// missing ring time), and the parser reads it again as the previous call of the next record.
// A sink traps its own failures: whatever it lets through fails the hand-over (see
// WriteFromBuffer).
class CallSink {
 public:
  virtual ~CallSink() = default;
  virtual void Take(const clsBuffer& record, clsCall& call, std::string_view group_id) = 0;
};

// What the interpretation of a record works in, kept by the caller from hand-over to
// hand-over so that a record costs no allocation for its tokens, its line 1, its call record or
// its group identifier. A hand-over sets every part before it reads it (a call record is
// cleared before it is filled), so nothing passes from one hand-over to the next, also after a
// failure; one hand-over at a time may use it.
struct ParserScratch {
  std::string line1;
  PreparedRecord record;
  // The call record being filled and the one of the record before it, in turns.
  clsCall calls[2];
  std::string group_id;
};

// Takes the records that a hand-over ends without a call for, so that they leave a trace.
class SetAsideSink {
 public:
  virtual ~SetAsideSink() = default;
  // One record set aside, with the reason in words. May throw; the hand-over is then left as
  // it was given (see WriteFromBuffer).
  virtual void SetAside(const clsBuffer& record, const std::string& reason) = 0;
  // Where the record came from, for the report of a failure: " from <capture file>", or empty
  // when that is not known. Throws nothing.
  virtual std::string Origin(int32_t /*rowid*/) { return {}; }
};

// Interprets one hand-over: the staged records of one site and trunk that belong together, in
// rowid order (a record by itself, or an "S" record with the legs that follow it). Every record
// becomes a fresh call record of the site; each call that is written goes to `calls`, which
// the export gives the lines of the site's export file. The calls of one hand-over share a
// group identifier, which is empty once an "N", "L" or "B" record has come. The parser works in
// `scratch`; the caller owns it and every other argument.
//
// A record whose line 1 has fewer than four tokens, and the stops of the kinds, end the
// interpretation quietly: that record and the ones after it give no call. A failure (a token
// position the record lacks, a leg with no record before it, an error passed on) is reported
// once under "WriteFromBuffer", naming the failing record with its rowid, prefix and lines, and
// ends the hand-over like a stop.
//
// A stop or a failure sets aside the record where it came and every record after it in the
// hand-over, "A" records excepted: each goes to `set_aside` (when given) with the reason, the
// stop's or the failure's, before its RowID is handed on.
//
// However it ends, the calls taken stay taken, the RowID of every record of the hand-over is
// appended to colDelete in order and colBuffer is left empty. CarriedAccountCode keeps the value
// the records gave it. Throws only what `set_aside` throws and when memory runs out, and then
// leaves colDelete and colBuffer as they were.
void WriteFromBuffer(int32_t site_id, BufferGroup& colBuffer, std::vector<int32_t>& colDelete,
                     CallSink& calls, ParserContext& context, ParserScratch& scratch,
                     SetAsideSink* set_aside = nullptr);

}  // namespace tollaven
