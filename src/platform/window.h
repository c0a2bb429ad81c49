#pragma once

#include <string>

namespace tollaven {

// What the user sees: message boxes and the window of the interactive mode.
class Window {
 public:
  enum class Icon { kInformation, kExclamation };
  virtual ~Window() = default;
  // A modal message box with the single button OK; returns when the user closed it.
  virtual void ShowMessageBox(const std::string& text, const std::string& title, Icon icon) = 0;
  // Shows the window with its title and label, listed in the task bar.
  virtual void ShowInteractive(const std::string& title, const std::string& label) = 0;
  // One line of text on standard output (the summary of a debug run).
  virtual void PrintLine(const std::string& text) = 0;
  // One line of text on standard error (why a command failed), where the process has one.
  virtual void PrintErrorLine(const std::string& text) = 0;
};

}  // namespace tollaven
