/*
 * Runs a Win32 message loop and turns its messages into HostEvents calls. Create makes the windows
 * when first needed, and they belong to the thread that calls it, so EnableTimer, ShowInteractive
 * and Run have to share one thread. PostStart and PostStop only queue private messages, so another
 * thread can use them while the handlers still run inside Run. WindowProc finds the object from
 * the window and passes the message to Handle; an exception from there waits in pending_ until Run
 * throws it again.
 */
#include "platform/host_window-win32.h"

#include <utility>

#include "base/error.h"
#include "platform/wide-win32.h"

namespace tollaven {
namespace {

constexpr const wchar_t* kClassName = L"VantresoTollavenServiceWindow";
constexpr UINT kStartMessage = WM_APP + 1;
constexpr UINT kStopMessage = WM_APP + 2;
constexpr UINT_PTR kTimerId = 1;
constexpr int kLabelId = 1;
constexpr int kClientWidth = 360;
constexpr int kClientHeight = 96;
constexpr int kMargin = 12;
constexpr DWORD kStyle = WS_OVERLAPPED | WS_CAPTION | WS_SYSMENU | WS_MINIMIZEBOX;

[[noreturn]] void ThrowLastError(const std::string& what) {
  // Taken first: building the message may change it.
  const DWORD code = GetLastError();
  throw Error(what + ": " +
              (code != ERROR_SUCCESS ? ErrorText(code)
                                     : std::string("the system gave no reason (is there no "
                                                   "desktop or display to make windows on?)")));
}

}  // namespace

Win32HostWindow::Win32HostWindow(const std::string& caption) : caption_(caption) {}

// hwnd_ is set only once window and label both exist, so a Create that threw can be called again;
// it then reuses owner_ and white_.
void Win32HostWindow::Create() {
  if (hwnd_ != nullptr) return;
  const HINSTANCE instance = GetModuleHandleW(nullptr);
  if (white_ == nullptr) white_ = CreateSolidBrush(RGB(255, 255, 255));
  WNDCLASSEXW window_class{};
  window_class.cbSize = sizeof(window_class);
  window_class.lpfnWndProc = &Win32HostWindow::WindowProc;
  window_class.hInstance = instance;
  window_class.hCursor = LoadCursorW(nullptr, IDC_ARROW);
  window_class.hIcon = LoadIconW(nullptr, IDI_APPLICATION);
  window_class.hbrBackground = white_;
  window_class.lpszClassName = kClassName;
  if (RegisterClassExW(&window_class) == 0 && GetLastError() != ERROR_CLASS_ALREADY_EXISTS) {
    ThrowLastError("could not register the window class");
  }
  // Clears the code that an already registered class leaves behind, so that it is not reported as
  // the reason for a later failure.
  SetLastError(ERROR_SUCCESS);
  if (owner_ == nullptr) {
    // Gets no creation parameter, so WindowProc finds no object for it and leaves its messages to
    // DefWindowProcW.
    owner_ = CreateWindowExW(0, kClassName, L"", WS_POPUP, 0, 0, 0, 0, nullptr, nullptr, instance,
                             nullptr);
  }
  if (owner_ == nullptr) ThrowLastError("could not create the host window");

  // Grown by caption and borders so that the client area comes out at 360 by 96. Left and top can
  // turn negative, hence the differences below.
  RECT frame = {0, 0, kClientWidth, kClientHeight};
  AdjustWindowRectEx(&frame, kStyle, FALSE, 0);
  HWND hwnd = CreateWindowExW(0, kClassName, WideText(caption_).c_str(), kStyle, CW_USEDEFAULT,
                              CW_USEDEFAULT, frame.right - frame.left, frame.bottom - frame.top,
                              owner_, nullptr, instance, this);
  if (hwnd == nullptr) ThrowLastError("could not create the host window");
  label_ =
      CreateWindowExW(0, L"STATIC", L"", WS_CHILD | WS_VISIBLE | SS_LEFT, kMargin, kMargin,
                      kClientWidth - 2 * kMargin, kClientHeight - 2 * kMargin, hwnd,
                      reinterpret_cast<HMENU>(static_cast<INT_PTR>(kLabelId)), instance, nullptr);
  if (label_ == nullptr) {
    DestroyWindow(hwnd);
    ThrowLastError("could not create the label");
  }
  hwnd_ = hwnd;
  SendMessageW(label_, WM_SETFONT, reinterpret_cast<WPARAM>(GetStockObject(DEFAULT_GUI_FONT)),
               FALSE);
}

Win32HostWindow::~Win32HostWindow() {
  if (hwnd_ != nullptr) {
    if (timer_) KillTimer(hwnd_, kTimerId);
    // Cut first, so that messages sent while the window is destroyed no longer reach this object.
    SetWindowLongPtrW(hwnd_, GWLP_USERDATA, 0);
    DestroyWindow(hwnd_);
  }
  if (owner_ != nullptr) DestroyWindow(owner_);
  if (white_ != nullptr) DeleteObject(white_);
}

void Win32HostWindow::EnableTimer(int period_ms) {
  Create();
  if (SetTimer(hwnd_, kTimerId, static_cast<UINT>(period_ms), nullptr) == 0) {
    ThrowLastError("could not start timer");
  }
  timer_ = true;
}

void Win32HostWindow::Run(HostEvents& events, Mode mode) {
  Create();
  // Set only while the loop runs; messages handled at any other time raise no handler.
  events_ = &events;
  mode_ = mode;
  quit_ = false;
  MSG message{};
  while (!quit_) {
    const BOOL got = GetMessageW(&message, nullptr, 0, 0);
    if (got == -1) {
      events_ = nullptr;
      ThrowLastError("could not wait for events");
    }
    if (got == 0) break;  // WM_QUIT
    TranslateMessage(&message);
    DispatchMessageW(&message);
    if (pending_) {
      events_ = nullptr;
      // Emptied as it is thrown, so that a later Run does not throw the same exception again.
      std::rethrow_exception(std::exchange(pending_, nullptr));
    }
  }
  events_ = nullptr;
  // The timer ends with the loop, so another Run has ticks only after another EnableTimer.
  if (timer_) {
    KillTimer(hwnd_, kTimerId);
    timer_ = false;
  }
  ShowWindow(hwnd_, SW_HIDE);
}

void Win32HostWindow::Quit() {
  quit_ = true;
  // WM_NULL does nothing itself but makes a waiting GetMessageW return, so that the loop sees
  // quit_.
  if (hwnd_ != nullptr) PostMessageW(hwnd_, WM_NULL, 0, 0);
}

void Win32HostWindow::ShowMessageBox(const std::string& text, const std::string& title, Icon icon) {
  const UINT kind = icon == Icon::kInformation ? MB_ICONINFORMATION : MB_ICONEXCLAMATION;
  MessageBoxW(nullptr, WideText(text).c_str(), WideText(title).c_str(),
              MB_OK | kind | MB_TASKMODAL | MB_SETFOREGROUND);
}

void Win32HostWindow::ShowInteractive(const std::string& title, const std::string& label) {
  Create();
  SetWindowTextW(hwnd_, WideText(title).c_str());
  SetWindowTextW(label_, WideText(label).c_str());
  // Listed in the task bar although the window has an owner.
  const LONG style = GetWindowLongA(hwnd_, GWL_EXSTYLE);
  SetWindowLongA(hwnd_, GWL_EXSTYLE, style | WS_EX_APPWINDOW);
  ShowWindow(hwnd_, SW_SHOWNORMAL);
  // Paints at once, because the message loop that would otherwise do it may not be running yet.
  RedrawWindow(hwnd_, nullptr, nullptr,
               RDW_INVALIDATE | RDW_ERASE | RDW_UPDATENOW | RDW_ALLCHILDREN);
}

void Win32HostWindow::PrintLine(const std::string& text) {
  const HANDLE out = GetStdHandle(STD_OUTPUT_HANDLE);
  if (out == nullptr || out == INVALID_HANDLE_VALUE) return;
  const std::string line = text + "\n";
  DWORD written = 0;
  WriteFile(out, line.data(), static_cast<DWORD>(line.size()), &written, nullptr);
}

void Win32HostWindow::PrintErrorLine(const std::string& text) {
  const HANDLE err = GetStdHandle(STD_ERROR_HANDLE);
  if (err == nullptr || err == INVALID_HANDLE_VALUE) return;
  const std::string line = text + "\n";
  DWORD written = 0;
  WriteFile(err, line.data(), static_cast<DWORD>(line.size()), &written, nullptr);
}

// Needs Create to have run: with a null window PostMessageW posts to the calling thread's queue,
// where no window receives the message.
void Win32HostWindow::PostStart() { PostMessageW(hwnd_, kStartMessage, 0, 0); }

void Win32HostWindow::PostStop() { PostMessageW(hwnd_, kStopMessage, 0, 0); }

LRESULT CALLBACK Win32HostWindow::WindowProc(HWND hwnd, UINT message, WPARAM wparam,
                                             LPARAM lparam) {
  if (message == WM_NCCREATE) {
    const auto* create = reinterpret_cast<const CREATESTRUCTW*>(lparam);
    SetWindowLongPtrW(hwnd, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(create->lpCreateParams));
  }
  auto* self = reinterpret_cast<Win32HostWindow*>(GetWindowLongPtrW(hwnd, GWLP_USERDATA));
  // hwnd_ is still null during creation, so the early messages take the default path.
  if (self == nullptr || hwnd != self->hwnd_) {
    return DefWindowProcW(hwnd, message, wparam, lparam);
  }
  // No exception may cross the system's frames: it is raised again once the message returned.
  try {
    return self->Handle(message, wparam, lparam);
  } catch (...) {
    self->pending_ = std::current_exception();
    return 0;
  }
}

LRESULT Win32HostWindow::Handle(UINT message, WPARAM wparam, LPARAM lparam) {
  switch (message) {
    case WM_CTLCOLORSTATIC: {
      const auto dc = reinterpret_cast<HDC>(wparam);
      SetTextColor(dc, RGB(0, 0, 255));
      SetBkColor(dc, RGB(255, 255, 255));
      // The system does not free a brush returned here, so white_ serves every paint and is
      // deleted in the destructor.
      return reinterpret_cast<LRESULT>(white_);
    }
    case WM_TIMER:
      // Windows hands out WM_TIMER only when no posted message waits, so a stop already in the
      // queue goes before a due tick.
      if (wparam == kTimerId && events_ != nullptr && !quit_) events_->OnTimer();
      return 0;
    case kStartMessage:
      if (events_ != nullptr && !quit_) {
        bool success = false;
        events_->OnStart(success);
      }
      return 0;
    case kStopMessage:
      if (events_ != nullptr && !quit_) events_->OnStop();
      return 0;
    // Returning 0 keeps DefWindowProcW from destroying the window, which would leave hwnd_ stale.
    case WM_CLOSE:
      // Closing the interactive window unloads; the hidden window of the service stays.
      if (events_ != nullptr && !quit_ && mode_ == Mode::kInteractive) events_->OnClose();
      return 0;
    default:
      return DefWindowProcW(hwnd_, message, wparam, lparam);
  }
}

}  // namespace tollaven
