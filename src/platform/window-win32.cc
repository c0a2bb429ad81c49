/*
 * Shows message boxes through the Windows API and writes lines as raw bytes to the standard
 * handles. Text for a box or the console title is widened first; lines go out unconverted.
 */
#include "platform/window-win32.h"

#include <windows.h>

#include "platform/wide-win32.h"

namespace tollaven {
namespace {

void WriteLine(DWORD which, const std::string& text) {
  const HANDLE out = GetStdHandle(which);
  // A process without a console may have no standard handle; the line is then dropped without an
  // error.
  if (out == nullptr || out == INVALID_HANDLE_VALUE) return;
  const std::string line = text + "\n";
  DWORD written = 0;
  WriteFile(out, line.data(), static_cast<DWORD>(line.size()), &written, nullptr);
}

}  // namespace

void ConsoleWindow::ShowMessageBox(const std::string& text, const std::string& title, Icon icon) {
  const UINT kind = icon == Icon::kInformation ? MB_ICONINFORMATION : MB_ICONEXCLAMATION;
  // The widened temporaries live until the call returns, so their pointers stay valid while the
  // box is open.
  MessageBoxW(nullptr, WideText(text).c_str(), WideText(title).c_str(),
              MB_OK | kind | MB_TASKMODAL | MB_SETFOREGROUND);
}

void ConsoleWindow::ShowInteractive(const std::string& title, const std::string& label) {
  SetConsoleTitleW(WideText(title).c_str());
  WriteLine(STD_OUTPUT_HANDLE, title);
  WriteLine(STD_OUTPUT_HANDLE, label);
}

void ConsoleWindow::PrintLine(const std::string& text) { WriteLine(STD_OUTPUT_HANDLE, text); }

void ConsoleWindow::PrintErrorLine(const std::string& text) { WriteLine(STD_ERROR_HANDLE, text); }

}  // namespace tollaven
