#pragma once

#include <windows.h>

#include <exception>
#include <string>

#include "platform/host_loop.h"
#include "platform/window.h"

namespace tollaven {

// The host window: one real window whose thread runs every handler. Hidden, not listed in the
// task bar (it has a hidden owner, as forms that stay out of the task bar have), fixed single
// border without a maximise button, white, at the system's default position, with a blue label
// that wraps its words. Its timer, its Start and Stop messages and closing it all arrive as
// window messages, one at a time; a message that arrives while a handler runs waits for it, and
// timer ticks that fell due meanwhile are raised once (Windows keeps one WM_TIMER pending).
//
// The window is made when it is first needed (the timer, the interactive window, the message
// loop, the service's Start), so that the modes that need none, such as "--debug", also run
// where no window can be made. Message boxes and printing need no window.
class Win32HostWindow : public HostLoop, public Window {
 public:
  explicit Win32HostWindow(const std::string& caption);
  ~Win32HostWindow() override;
  Win32HostWindow(const Win32HostWindow&) = delete;
  Win32HostWindow& operator=(const Win32HostWindow&) = delete;

  // HostLoop. In service mode Start comes from PostStart (the service's thread), not from Run.
  // Closing the window is a message, which waits for Run by itself.
  void HoldStopRequests() override {}
  void EnableTimer(int period_ms) override;
  void Run(HostEvents& events, Mode mode) override;
  void Quit() override;

  // Window.
  void ShowMessageBox(const std::string& text, const std::string& title, Icon icon) override;
  void ShowInteractive(const std::string& title, const std::string& label) override;
  // On standard output, where the process has one.
  void PrintLine(const std::string& text) override;
  // On standard error, where the process has one.
  void PrintErrorLine(const std::string& text) override;

  // Makes the window unless it is there; throws with the system's reason when it cannot. Called
  // on the window's thread before another thread may post to it.
  void Create();

  // From any thread, once the window was made: raise Start or Stop on the window's thread.
  void PostStart();
  void PostStop();

  HWND hwnd() const { return hwnd_; }

 private:
  static LRESULT CALLBACK WindowProc(HWND hwnd, UINT message, WPARAM wparam, LPARAM lparam);
  LRESULT Handle(UINT message, WPARAM wparam, LPARAM lparam);

  std::string caption_;
  HWND owner_ = nullptr;
  HWND hwnd_ = nullptr;
  HWND label_ = nullptr;
  HBRUSH white_ = nullptr;
  HostEvents* events_ = nullptr;
  Mode mode_ = Mode::kService;
  bool quit_ = false;
  bool timer_ = false;
  std::exception_ptr pending_;
};

}  // namespace tollaven
