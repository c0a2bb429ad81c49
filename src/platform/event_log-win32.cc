/*
 * Reports each entry to the Windows event log, copies it to standard error when echo is on or the
 * report failed, then appends it to the JSON file if one is named. A failed output does not stop
 * the next one, though an exception ends the entry there. The event source is opened by the first
 * entry and held in source_ until the destructor.
 */
#include "platform/event_log-win32.h"

#include "platform/event_log_json.h"
#include "platform/wide-win32.h"

namespace tollaven {
namespace {

void WriteFully(HANDLE handle, const std::string& data) {
  size_t done = 0;
  while (done < data.size()) {
    // WriteFile may take only part of the data, so the loop continues from done; zero bytes
    // written ends it, as it would otherwise spin.
    DWORD written = 0;
    if (!WriteFile(handle, data.data() + done, static_cast<DWORD>(data.size() - done), &written,
                   nullptr) ||
        written == 0) {
      return;  // an entry that cannot be written is dropped
    }
    done += written;
  }
}

}  // namespace

Win32EventLog::~Win32EventLog() {
  if (source_ != nullptr) DeregisterEventSource(source_);
}

void Win32EventLog::WriteEventLog(int16_t type, int32_t id, const std::string& text) noexcept {
  try {
    // After a failed registration source_ stays null, so the next entry tries again.
    if (source_ == nullptr) source_ = RegisterEventSourceW(nullptr, source_name_.c_str());
    bool reported = false;
    if (source_ != nullptr) {
      const std::wstring wide = WideText(text);
      const wchar_t* strings[] = {wide.c_str()};
      reported = ReportEventW(source_, static_cast<WORD>(type), 0, static_cast<DWORD>(id), nullptr,
                              1, 0, strings, nullptr) != 0;
    }
    if (echo_to_stderr_ || !reported) {
      const HANDLE err = GetStdHandle(STD_ERROR_HANDLE);
      if (err != nullptr && err != INVALID_HANDLE_VALUE) {
        WriteFully(err, TerminalEventLine(type, id, text, EventTimeNow()));
      }
    }
    if (!json_path_.empty()) {
      Handle file(CreateFileW(WidePath(json_path_).c_str(), FILE_APPEND_DATA,
                              FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_ALWAYS,
                              FILE_ATTRIBUTE_NORMAL, nullptr));
      if (file.valid()) {
        WriteFully(file.get(), EventLogJsonLine(type, id, text, EventTimeNow()) + "\n");
      }
    }
  } catch (...) {
    // Reporting must neither end the process nor report again.
  }
}

}  // namespace tollaven
