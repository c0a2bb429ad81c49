/*
 * Turns a CaptureStatus into key=value lines and back, and renders it as text for people or as
 * JSON. In the file a "source" line opens a block, and the source keys after it belong to that
 * source until the next such line, so the writer's order is part of the format. Values are kept to
 * one line when written, which lets the parser work line by line. Whether the program runs is not
 * in the file: the caller of the text and JSON forms says so.
 */
#include "capture/capture_status.h"

#include <cstdio>
#include <string_view>

#include "base/ascii.h"
#include "base/error.h"

namespace tollaven {
namespace {

// Control characters become spaces. A line feed left in a detail would otherwise end its line, and
// the rest would be read as another entry. The cast keeps bytes from 0x80 up, as in UTF-8 text,
// from counting as negative and being blanked.
std::string OneLine(const std::string& value) {
  std::string out = value;
  for (char& c : out) {
    if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f) c = ' ';
  }
  return out;
}

void Put(std::string* out, const char* key, const std::string& value) {
  out->append(key).append(1, '=').append(OneLine(value)).append(1, '\n');
}

// Takes digits only, where stoull alone would also accept leading spaces or a sign. Nineteen
// digits always fit in 64 unsigned bits, so stoull cannot overflow here. The line number serves
// only the error's text.
uint64_t Number(const std::string& value, size_t line) {
  if (value.empty() || value.size() > 19 ||
      value.find_first_not_of("0123456789") != std::string::npos) {
    throw Error("the status file's line " + std::to_string(line) + " holds no number");
  }
  return std::stoull(value);
}

// "2027-01-02 03:04:05 UTC" as ISO 8601, "2027-01-02T03:04:05Z"; empty stays empty.
std::string Iso8601(const std::string& time) {
  // Also keeps the substr calls below within the string.
  if (time.size() < 19) return time;
  // Drops the space at index 10 and whatever follows the seconds. The Z is put there without
  // looking at the zone, so the time passed in must be UTC.
  return time.substr(0, 10) + "T" + time.substr(11, 8) + "Z";
}

void JsonString(std::string* out, const std::string& text) {
  out->append(1, '"');
  for (const char c : text) {
    const auto byte = static_cast<unsigned char>(c);
    if (c == '"' || c == '\\') {
      out->append(1, '\\').append(1, c);
    } else if (byte < 0x20 || byte >= 0x7f) {
      // Each byte one character, as the event log's JSON lines write them.
      char escaped[8];
      std::snprintf(escaped, sizeof(escaped), "\\u%04x", byte);
      out->append(escaped);
    } else {
      out->append(1, c);
    }
  }
  out->append(1, '"');
}

// The key is not escaped, so it must be a plain literal, as those below are.
void JsonKey(std::string* out, const char* key) { out->append(1, '"').append(key).append("\": "); }

void JsonTime(std::string* out, const std::string& time) {
  // A time that was never set becomes null, so a reader need not treat an empty string as a date.
  if (time.empty()) {
    out->append("null");
  } else {
    JsonString(out, Iso8601(time));
  }
}

}  // namespace

std::string FormatCaptureStatusFile(const CaptureStatus& status) {
  std::string out;
  Put(&out, "started", status.started);
  Put(&out, "updated", status.updated);
  Put(&out, "stopped", status.stopped ? "1" : "0");
  for (const CaptureStatus::Source& s : status.sources) {
    // Must come first in the block: the parser would give any source key written before it to the
    // previous source, or skip it when there is none.
    Put(&out, "source", s.name);
    Put(&out, "site", std::to_string(s.site));
    Put(&out, "description", s.description);
    Put(&out, "state", s.state);
    Put(&out, "detail", s.detail);
    Put(&out, "bytes", std::to_string(s.bytes));
    Put(&out, "last_data", s.last_data);
    Put(&out, "files_published", std::to_string(s.files_published));
    Put(&out, "silent_minutes", std::to_string(s.silent_minutes));
  }
  return out;
}

CaptureStatus ParseCaptureStatusFile(const std::string& text) {
  CaptureStatus status;
  size_t at = 0;
  size_t line = 0;
  while (at < text.size()) {
    size_t end = text.find('\n', at);
    // A last line without a line feed still counts; the position then passes the end of the text
    // and the loop stops.
    if (end == std::string::npos) end = text.size();
    std::string_view entry(text.data() + at, end - at);
    at = end + 1;
    // Blank lines are counted too, so an error names the line as an editor shows it.
    ++line;
    if (!entry.empty() && entry.back() == '\r') entry.remove_suffix(1);
    if (entry.empty()) continue;
    // Only the first equals sign divides, so "detail=a=b" gives the value "a=b".
    const size_t equals = entry.find('=');
    if (equals == std::string_view::npos) {
      throw Error("the status file's line " + std::to_string(line) + " is not key=value");
    }
    const std::string key(entry.substr(0, equals));
    const std::string value(entry.substr(equals + 1));
    if (key == "source") {
      // Each such line adds an entry, even when the name repeats; sources are not merged.
      status.sources.emplace_back();
      status.sources.back().name = value;
      continue;
    }
    if (key == "started") {
      status.started = value;
    } else if (key == "updated") {
      status.updated = value;
    } else if (key == "stopped") {
      status.stopped = value == "1";
    } else if (status.sources.empty()) {
      // A key of a source before any source, or one this version does not know: skipped, so
      // that a newer program's file still reads.
      continue;
    } else {
      // Fetched anew for each line, because adding a source may move the vector's elements. A key
      // that matches none of the tests below is ignored, a repeated one overwrites, and a bad
      // number throws, so the caller gets no half-read status.
      CaptureStatus::Source& s = status.sources.back();
      if (key == "site") s.site = static_cast<int64_t>(Number(value, line));
      if (key == "description") s.description = value;
      if (key == "state") s.state = value;
      if (key == "detail") s.detail = value;
      if (key == "bytes") s.bytes = Number(value, line);
      if (key == "last_data") s.last_data = value;
      if (key == "files_published") s.files_published = Number(value, line);
      if (key == "silent_minutes") s.silent_minutes = static_cast<int64_t>(Number(value, line));
    }
  }
  return status;
}

std::string CaptureStatusText(const CaptureStatus& status, bool running) {
  std::string out;
  if (running) {
    out = "Capture running (started " + status.started + ", updated " + status.updated + ")";
  } else {
    out = "Capture not running (last seen " + (status.updated.empty() ? "never" : status.updated) +
          ")";
    // With no sources there are no figures to warn about.
    if (!status.sources.empty()) {
      out += "\nThe figures below are old: as the program left them when last seen";
      if (!status.stopped) out += " (it did not stop cleanly)";
      out += ".";
    }
  }
  const char* state_key = running ? "  state: " : "  state when last seen: ";
  for (const CaptureStatus::Source& s : status.sources) {
    out += "\n" + s.description;
    // The detail's parentheses appear only when there is a detail, as in "connected (COM1)".
    out +=
        "\n" + std::string(state_key) + s.state + (s.detail.empty() ? "" : " (" + s.detail + ")");
    out += "\n  bytes received: " + std::to_string(s.bytes) +
           ", last data: " + (s.last_data.empty() ? "none" : s.last_data) +
           ", files published: " + std::to_string(s.files_published);
    // Above zero only while the alarm stands, so a source without one gets no extra line.
    if (s.silent_minutes > 0) {
      out += "\n  ALARM: no record for " + std::to_string(s.silent_minutes) + " minutes";
    }
  }
  return out;
}

// Commas are written by hand after each member but the last, so a new member at the end needs one
// added before it.
std::string CaptureStatusJson(const CaptureStatus& status, bool running) {
  std::string out = "{";
  JsonKey(&out, "running");
  out += running ? "true" : "false";
  out += ", ";
  JsonKey(&out, "figures_old");
  out += running ? "false" : "true";
  out += ", ";
  JsonKey(&out, "stopped_cleanly");
  out += status.stopped ? "true" : "false";
  out += ", ";
  JsonKey(&out, "started");
  JsonTime(&out, status.started);
  out += ", ";
  JsonKey(&out, "updated");
  JsonTime(&out, status.updated);
  out += ", ";
  JsonKey(&out, "sources");
  out += "[";
  for (size_t i = 0; i < status.sources.size(); ++i) {
    const CaptureStatus::Source& s = status.sources[i];
    // Put before each source but the first, so an empty list gives "[]".
    if (i > 0) out += ", ";
    out += "{";
    JsonKey(&out, "name");
    JsonString(&out, s.name);
    out += ", ";
    JsonKey(&out, "site");
    out += std::to_string(s.site) + ", ";
    JsonKey(&out, "description");
    JsonString(&out, s.description);
    out += ", ";
    JsonKey(&out, "state");
    JsonString(&out, s.state);
    out += ", ";
    JsonKey(&out, "detail");
    JsonString(&out, s.detail);
    out += ", ";
    JsonKey(&out, "bytes_received");
    out += std::to_string(s.bytes) + ", ";
    JsonKey(&out, "last_data");
    JsonTime(&out, s.last_data);
    out += ", ";
    JsonKey(&out, "files_published");
    out += std::to_string(s.files_published) + ", ";
    JsonKey(&out, "alarm");
    // Derived with the same test as the ALARM line of the text form; the two should change
    // together.
    out += s.silent_minutes > 0 ? "true" : "false";
    out += ", ";
    JsonKey(&out, "silent_minutes");
    out += std::to_string(s.silent_minutes);
    out += "}";
  }
  out += "]}";
  return out;
}

}  // namespace tollaven
