// Clicks through an installer's pages as a user would, and writes down the
// text of every page it shows: installer_pages.exe SETUP OUT.
// Every control's text of the setup's window (static texts, buttons, the
// licence box) goes into OUT as UTF-8, a line "== page" before each page.
// On every page the default button (id 1: Next, I Agree, Install, Finish)
// is pressed once the page stands still; check boxes are cleared first, so that the
// finish page starts nothing. Exits 0 when the setup ended by itself, 1 when
// it did not within two minutes.
#include <windows.h>

#include <cstdio>
#include <string>
#include <vector>

namespace {

struct Window {
  DWORD process;
  HWND found = nullptr;
};

BOOL CALLBACK FindTopWindow(HWND window, LPARAM param) {
  auto* want = reinterpret_cast<Window*>(param);
  DWORD process = 0;
  GetWindowThreadProcessId(window, &process);
  if (process == want->process && IsWindowVisible(window) && GetWindow(window, GW_OWNER) == nullptr) {
    want->found = window;
    return FALSE;
  }
  return TRUE;
}

std::string Utf8(const std::wstring& text) {
  const int size = WideCharToMultiByte(CP_UTF8, 0, text.c_str(), static_cast<int>(text.size()), nullptr, 0, nullptr,
                                       nullptr);
  std::string out(static_cast<size_t>(size), '\0');
  WideCharToMultiByte(CP_UTF8, 0, text.c_str(), static_cast<int>(text.size()), out.data(), size, nullptr, nullptr);
  return out;
}

std::wstring TextOf(HWND window) {
  const LRESULT length = SendMessageW(window, WM_GETTEXTLENGTH, 0, 0);
  std::wstring text(static_cast<size_t>(length) + 1, L'\0');
  SendMessageW(window, WM_GETTEXT, text.size(), reinterpret_cast<LPARAM>(text.data()));
  text.resize(wcslen(text.c_str()));
  return text;
}

struct Page {
  std::vector<HWND> controls;
};

BOOL CALLBACK CollectControl(HWND window, LPARAM param) {
  if (IsWindowVisible(window)) reinterpret_cast<Page*>(param)->controls.push_back(window);
  return TRUE;
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
  if (argc != 3) return 2;
  std::wstring command = L"\"" + std::wstring(argv[1]) + L"\"";
  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  PROCESS_INFORMATION info{};
  if (!CreateProcessW(nullptr, command.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &startup, &info)) {
    return 3;
  }
  FILE* out = _wfopen(argv[2], L"wb");
  if (out == nullptr) return 4;
  std::string last;
  std::string seen;
  int steady = 0;  // polls for which the window has shown the same text
  for (int tick = 0; tick < 1200; ++tick) {
    if (WaitForSingleObject(info.hProcess, 100) == WAIT_OBJECT_0) {
      std::fclose(out);
      return 0;
    }
    Window want{info.dwProcessId};
    EnumWindows(FindTopWindow, reinterpret_cast<LPARAM>(&want));
    if (want.found == nullptr) continue;
    Page page;
    EnumChildWindows(want.found, CollectControl, reinterpret_cast<LPARAM>(&page));
    std::string text = Utf8(TextOf(want.found)) + "\n";
    for (HWND control : page.controls) {
      const std::wstring part = TextOf(control);
      if (!part.empty()) text += Utf8(part) + "\n";
    }
    // A page is read once it has stood still for half a second: the page of
    // the installation's progress moves on by itself when it is done.
    steady = text == seen ? steady + 1 : 0;
    seen = text;
    HWND next = GetDlgItem(want.found, 1);
    if (steady < 5 || text == last || next == nullptr || !IsWindowEnabled(next) || !IsWindowVisible(next)) continue;
    std::fprintf(out, "== page\n%s", text.c_str());
    std::fflush(out);
    last = text;
    for (HWND control : page.controls) {
      wchar_t kind[32] = {};
      GetClassNameW(control, kind, 32);
      const LONG style = GetWindowLongW(control, GWL_STYLE) & BS_TYPEMASK;
      if (wcscmp(kind, L"Button") == 0 && (style == BS_AUTOCHECKBOX || style == BS_CHECKBOX)) {
        SendMessageW(control, BM_SETCHECK, BST_UNCHECKED, 0);
      }
    }
    PostMessageW(want.found, WM_COMMAND, MAKEWPARAM(1, BN_CLICKED), reinterpret_cast<LPARAM>(next));
  }
  std::fclose(out);
  TerminateProcess(info.hProcess, 1);
  return 1;
}
