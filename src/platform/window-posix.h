#pragma once

#include "platform/window.h"

namespace tollaven {

// The terminal stands in for the window: a message box is its text, information on standard
// output and warnings on standard error; the interactive window prints its title and label.
class TerminalWindow : public Window {
 public:
  void ShowMessageBox(const std::string& text, const std::string& title, Icon icon) override;
  void ShowInteractive(const std::string& title, const std::string& label) override;
  void PrintLine(const std::string& text) override;
  void PrintErrorLine(const std::string& text) override;
};

}  // namespace tollaven
