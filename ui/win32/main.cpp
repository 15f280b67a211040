// sorvane.exe: the Windows window. Drop SWF files on it.
#include <windows.h>

#include <exception>
#include <string>

#include "ui/log.h"
#include "ui/win32/form1.h"
#include "ui/win32/wide_text.h"

int WINAPI wWinMain(HINSTANCE instance, HINSTANCE, PWSTR, int show) {
  sorvane::Log log;
  sorvane::win32::Form1 form(instance, log);
  if (!form.Create()) {
    MessageBoxW(nullptr, L"ウィンドウを作成できません", L"Sorvane", MB_ICONERROR);
    return 1;
  }
  try {
    form.Load();
  } catch (const std::exception& error) {
    const std::wstring text = L"圧縮ライブラリを使えません: " + sorvane::win32::Widen(error.what());
    MessageBoxW(form.hwnd(), text.c_str(), L"Sorvane", MB_ICONERROR);
    return 1;
  }
  form.Show(show);
  MSG message;
  while (GetMessageW(&message, nullptr, 0, 0) > 0) {
    TranslateMessage(&message);
    DispatchMessageW(&message);
  }
  return static_cast<int>(message.wParam);
}
