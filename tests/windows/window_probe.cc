// Looks at the windows of tollavensvc.exe from outside, as a user would see them, for the
// Wine tests:
//   window_probe window TITLE SECONDS    waits for the visible host window with that caption and
//                                        prints its caption, label and styles
//   window_probe close TITLE             closes that window as its close button does
//   window_probe messagebox TITLE SECONDS  waits for a message box with that title, prints its
//                                        text and buttons, and presses its OK button
//   window_probe message FILE ID         prints the message of that event id in the message table
//                                        of the executable FILE, with "text" as its insertion
// Exit status 0 when the window (or message) was found, 1 otherwise.

#include <windows.h>

#include <cstdio>
#include <cwchar>
#include <string>

namespace {

constexpr int kMessageBoxTextId = 0xFFFF;

struct Search {
  const wchar_t* title;
  const wchar_t* window_class;  // nullptr: any
  HWND found;
};

BOOL CALLBACK Visit(HWND hwnd, LPARAM lparam) {
  auto* search = reinterpret_cast<Search*>(lparam);
  wchar_t text[256] = {};
  wchar_t window_class[256] = {};
  GetWindowTextW(hwnd, text, 256);
  GetClassNameW(hwnd, window_class, 256);
  if (IsWindowVisible(hwnd) && std::wcscmp(text, search->title) == 0 &&
      (search->window_class == nullptr || std::wcscmp(window_class, search->window_class) == 0)) {
    search->found = hwnd;
    return FALSE;
  }
  return TRUE;
}

HWND WaitFor(const wchar_t* title, const wchar_t* window_class, double seconds) {
  const ULONGLONG until = GetTickCount64() + static_cast<ULONGLONG>(seconds * 1000);
  for (;;) {
    Search search{title, window_class, nullptr};
    EnumWindows(&Visit, reinterpret_cast<LPARAM>(&search));
    if (search.found != nullptr) return search.found;
    if (GetTickCount64() > until) return nullptr;
    Sleep(100);
  }
}

std::string Utf8(const std::wstring& text) {
  if (text.empty()) return {};
  const int n = WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr,
                                    0, nullptr, nullptr);
  std::string out(static_cast<size_t>(n), '\0');
  WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), out.data(), n,
                      nullptr, nullptr);
  return out;
}

std::wstring TextOf(HWND hwnd) {
  wchar_t text[1024] = {};
  // WM_GETTEXT works across processes; GetWindowText does not for another process's controls.
  SendMessageW(hwnd, WM_GETTEXT, 1024, reinterpret_cast<LPARAM>(text));
  return text;
}

int Window(const wchar_t* title, double seconds) {
  const HWND hwnd = WaitFor(title, L"VantresoTollavenServiceWindow", seconds);
  if (hwnd == nullptr) {
    std::printf("no window\n");
    return 1;
  }
  const LONG ex_style = GetWindowLongA(hwnd, GWL_EXSTYLE);
  const LONG style = GetWindowLongA(hwnd, GWL_STYLE);
  const HWND label = FindWindowExW(hwnd, nullptr, L"Static", nullptr);
  std::printf("caption=%s\n", Utf8(TextOf(hwnd)).c_str());
  std::printf("label=%s\n", label != nullptr ? Utf8(TextOf(label)).c_str() : "");
  std::printf("appwindow=%d\n", (ex_style & WS_EX_APPWINDOW) != 0 ? 1 : 0);
  std::printf("owned=%d\n", GetWindow(hwnd, GW_OWNER) != nullptr ? 1 : 0);
  std::printf("maximizebox=%d\n", (style & WS_MAXIMIZEBOX) != 0 ? 1 : 0);
  std::printf("sizable=%d\n", (style & WS_THICKFRAME) != 0 ? 1 : 0);
  std::printf(
      "wordwrap=%d\n",
      label != nullptr && (GetWindowLongA(label, GWL_STYLE) & SS_TYPEMASK) == SS_LEFT ? 1 : 0);
  std::fflush(stdout);
  return 0;
}

int Close(const wchar_t* title) {
  const HWND hwnd = WaitFor(title, L"VantresoTollavenServiceWindow", 5);
  if (hwnd == nullptr) return 1;
  PostMessageW(hwnd, WM_CLOSE, 0, 0);
  return 0;
}

int MessageBoxProbe(const wchar_t* title, double seconds) {
  const HWND hwnd = WaitFor(title, L"#32770", seconds);
  if (hwnd == nullptr) {
    std::printf("no message box\n");
    return 1;
  }
  const HWND text = GetDlgItem(hwnd, kMessageBoxTextId);
  int buttons = 0;
  for (HWND child = GetWindow(hwnd, GW_CHILD); child != nullptr;
       child = GetWindow(child, GW_HWNDNEXT)) {
    wchar_t window_class[64] = {};
    GetClassNameW(child, window_class, 64);
    if (_wcsicmp(window_class, L"Button") == 0 && IsWindowVisible(child)) ++buttons;
  }
  std::printf("text=%s\n", text != nullptr ? Utf8(TextOf(text)).c_str() : "");
  std::printf("buttons=%d\n", buttons);
  std::printf("ok=%s\n", Utf8(TextOf(GetDlgItem(hwnd, IDOK))).c_str());
  std::fflush(stdout);
  PostMessageW(hwnd, WM_COMMAND, MAKEWPARAM(IDOK, BN_CLICKED),
               reinterpret_cast<LPARAM>(GetDlgItem(hwnd, IDOK)));
  return 0;
}

}  // namespace

// The Event Viewer's view of an entry: the message of its id in the source's message table,
// with the entry's one insertion string.
int Message(const wchar_t* file, DWORD id) {
  const HMODULE module =
      LoadLibraryExW(file, nullptr, LOAD_LIBRARY_AS_DATAFILE | LOAD_LIBRARY_AS_IMAGE_RESOURCE);
  if (module == nullptr) return 1;
  static wchar_t text[] = L"text";
  DWORD_PTR insertions[] = {reinterpret_cast<DWORD_PTR>(text)};
  wchar_t buffer[512] = {};
  const DWORD n = FormatMessageW(FORMAT_MESSAGE_FROM_HMODULE | FORMAT_MESSAGE_ARGUMENT_ARRAY,
                                 module, id, 0x409, buffer, sizeof(buffer) / sizeof(buffer[0]),
                                 reinterpret_cast<va_list*>(insertions));
  FreeLibrary(module);
  if (n == 0) return 1;
  std::wprintf(L"message=%ls\n", buffer);
  return 0;
}

int wmain(int argc, wchar_t** argv) {
  if (argc >= 4 && std::wcscmp(argv[1], L"window") == 0) return Window(argv[2], _wtof(argv[3]));
  if (argc >= 3 && std::wcscmp(argv[1], L"close") == 0) return Close(argv[2]);
  if (argc >= 4 && std::wcscmp(argv[1], L"messagebox") == 0) {
    return MessageBoxProbe(argv[2], _wtof(argv[3]));
  }
  if (argc >= 4 && std::wcscmp(argv[1], L"message") == 0) {
    return Message(argv[2], static_cast<DWORD>(_wtoi(argv[3])));
  }
  std::fprintf(stderr, "usage: window_probe window|close|messagebox TITLE [SECONDS]\n");
  return 2;
}
