/*
 * Records every window call in public fields instead of showing anything, so the calls can be
 * inspected afterwards. Boxes and printed lines pile up in call order, while the interactive title
 * and label hold the latest call alone.
 */
#pragma once

#include <string>
#include <vector>

#include "platform/window.h"

namespace tollaven {

class FakeWindow : public Window {
 public:
  struct Box {
    std::string text;
    std::string title;
    Icon icon;
  };
  void ShowMessageBox(const std::string& text, const std::string& title, Icon icon) override {
    boxes.push_back({text, title, icon});
  }
  void ShowInteractive(const std::string& title, const std::string& label) override {
    shown_title = title;
    shown_label = label;
  }
  void PrintLine(const std::string& text) override { printed.push_back(text); }
  void PrintErrorLine(const std::string& text) override { printed_errors.push_back(text); }
  std::vector<Box> boxes;
  std::vector<std::string> printed;
  std::vector<std::string> printed_errors;
  std::string shown_title;
  std::string shown_label;
};

}  // namespace tollaven
