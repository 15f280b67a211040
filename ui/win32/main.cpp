// sorvane.exe: the Windows window. Drop SWF files or folders on it, or hand
// them over at launch (sorvane.exe PATH...), as Explorer does for a drop on
// the program's icon, "Send to" and "Open with".
#include <windows.h>
// CommandLineToArgvW, after windows.h
#include <shellapi.h>

#include <exception>
#include <filesystem>
#include <string>
#include <vector>

#include "base/messages.h"
#include "ui/log.h"
#include "ui/session.h"
#include "ui/win32/form1.h"
#include "ui/win32/wide_text.h"

namespace {

// The arguments behind the program's name, from the wide command line, so
// that Japanese names and network paths arrive whatever the code page.
std::vector<std::filesystem::path> Arguments() {
  std::vector<std::filesystem::path> arguments;
  int count = 0;
  LPWSTR* wide = CommandLineToArgvW(GetCommandLineW(), &count);
  if (wide == nullptr) return arguments;
  for (int i = 1; i < count; ++i) arguments.emplace_back(std::wstring(wide[i]));
  LocalFree(wide);
  return arguments;
}

}  // namespace

int WINAPI wWinMain(HINSTANCE instance, HINSTANCE, PWSTR, int show) {
  // COM for the taskbar button's progress; without it the button shows none.
  CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
  sorvane::LaunchRequest launch = sorvane::ReadLaunchArguments(Arguments());
  sorvane::Log log;
  sorvane::win32::Form1 form(instance, log, launch.deep);
  if (!form.Create()) {
    const std::wstring text =
        sorvane::win32::Widen(sorvane::Text(sorvane::TextId::kCannotCreateWindow, form.language()));
    MessageBoxW(nullptr, text.c_str(), L"Sorvane", MB_ICONERROR);
    return 1;
  }
  try {
    form.Load();
  } catch (const std::exception& error) {
    const std::wstring text = sorvane::win32::Widen(
        sorvane::Render(sorvane::TextId::kCompressionUnusable, form.language(), {error.what()}));
    MessageBoxW(form.hwnd(), text.c_str(), L"Sorvane", MB_ICONERROR);
    return 1;
  }
  form.Show(show);
  if (!launch.paths.empty()) form.Open(std::move(launch.paths));
  MSG message;
  while (GetMessageW(&message, nullptr, 0, 0) > 0) {
    TranslateMessage(&message);
    DispatchMessageW(&message);
  }
  return static_cast<int>(message.wParam);
}
