#pragma once

#include "platform/window.h"

namespace tollaven {

// The window of a console program on Windows: a message box is a real one (MessageBoxW, as
// the service's are); the interactive window is the console, which shows the title and the
// label; lines go to standard output and standard error in UTF-8, where the process has them.
class ConsoleWindow : public Window {
 public:
  void ShowMessageBox(const std::string& text, const std::string& title, Icon icon) override;
  void ShowInteractive(const std::string& title, const std::string& label) override;
  void PrintLine(const std::string& text) override;
  void PrintErrorLine(const std::string& text) override;
};

}  // namespace tollaven
