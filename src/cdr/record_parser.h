#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "cdr/buffer.h"
#include "cdr/parser_context.h"
#include "platform/file_system.h"

namespace tollaven {

// Takes the records that a hand-over ends without a line for, so that they leave a trace.
class SetAsideSink {
 public:
  virtual ~SetAsideSink() = default;
  // One record set aside, with the reason in words. May throw; the hand-over is then left as
  // it was given (see WriteFromBuffer).
  virtual void SetAside(const clsBuffer& record, const std::string& reason) = 0;
};

// Interprets one hand-over: the staged records of one site and trunk that belong together, in
// rowid order (a record by itself, or an "S" record with the legs that follow it). Every record
// becomes a fresh call record of the site; each call that is written becomes one line of
// tsExport. The lines of one hand-over share a group identifier, which is empty once an "N",
// "L" or "B" record has come.
//
// A record whose line 1 has fewer than four tokens, and the stops of the kinds, end the
// interpretation quietly: that record and the ones after it give no line. A failure (a token
// position the record lacks, a leg with no record before it, an error passed on) is reported
// once under "WriteFromBuffer", naming the failing record with its rowid, prefix and lines, and
// ends the hand-over like a stop.
//
// A stop or a failure sets aside the record where it came and every record after it in the
// hand-over, "A" records excepted: each goes to `set_aside` (when given) with the reason, the
// stop's or the failure's, before its RowID is handed on.
//
// However it ends, the lines written stay, the RowID of every record of the hand-over is
// appended to colDelete in order and colBuffer is left empty. CarriedAccountCode keeps the value
// the records gave it. Throws only what `set_aside` throws and when memory runs out, and then
// leaves colDelete and colBuffer as they were.
void WriteFromBuffer(int32_t site_id, std::vector<clsBuffer>& colBuffer,
                     std::vector<int32_t>& colDelete, TextStream& tsExport,
                     ParserContext& context, SetAsideSink* set_aside = nullptr);

}  // namespace tollaven
