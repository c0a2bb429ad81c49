/*
 * Writes the window's messages to the terminal through C stdio. Each method flushes at the end,
 * because stdio holds text back when the output is a pipe or a file. Text is an argument of the
 * format, so a percent sign in it prints as it stands.
 */
#include "platform/window-posix.h"

#include <cstdio>

namespace tollaven {

void TerminalWindow::ShowMessageBox(const std::string& text, const std::string& /*title*/,
                                    Icon icon) {
  std::FILE* out = icon == Icon::kInformation ? stdout : stderr;
  std::fprintf(out, "%s\n", text.c_str());
  std::fflush(out);
}

void TerminalWindow::ShowInteractive(const std::string& title, const std::string& label) {
  std::printf("%s\n%s\n", title.c_str(), label.c_str());
  std::fflush(stdout);
}

void TerminalWindow::PrintLine(const std::string& text) {
  std::printf("%s\n", text.c_str());
  std::fflush(stdout);
}

void TerminalWindow::PrintErrorLine(const std::string& text) {
  std::fprintf(stderr, "%s\n", text.c_str());
  std::fflush(stderr);
}

}  // namespace tollaven
