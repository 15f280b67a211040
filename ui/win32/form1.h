// Form1 on the Win32 API: the program's one window, with Text1, a multi-line
// EDIT control that shows the log and takes file drops.
#pragma once

#include <windows.h>
// HDROP, after windows.h
#include <shellapi.h>

#include <filesystem>
#include <vector>

#include "ui/log.h"
#include "ui/session.h"
#include "ui/win32/taskbar.h"

namespace sorvane::win32 {

// Text1 as the log sees it: appends and replacements go through the EDIT
// control's selection, so the text is never rebuilt.
class Text1 final : public LogView {
 public:
  void Attach(HWND edit) { edit_ = edit; }
  HWND hwnd() const { return edit_; }

  void AppendText(std::string_view text) override;
  void ReplaceLastCharacters(int32_t count, std::string_view text) override;
  void MoveCaretToEnd() override;
  void PumpEvents() override;

 private:
  HWND edit_ = nullptr;
};

class Form1 {
 public:
  // The client area when first shown, in pixels at 96 dots per inch.
  static constexpr int kClientWidth = 387;
  static constexpr int kClientHeight = 201;
  static constexpr const wchar_t* kClassName = L"SorvaneForm1";

  // The deep repair is on when HKCU\Software\Sorvane says so (value
  // "Deep", a DWORD), or for this run when deepAtLaunch (sorvane.exe --deep).
  Form1(HINSTANCE instance, Log& log, bool deepAtLaunch = false);

  // The WM_COMMAND identifiers of the log box's context menu. The deep
  // mode's item sets the mode of the drops that follow and keeps it in the
  // registry.
  enum MenuCommand : UINT {
    kMenuUndo = 100,
    kMenuCut,
    kMenuCopy,
    kMenuPaste,
    kMenuDelete,
    kMenuSelectAll,
    kMenuDeepMode,
  };

  // Creates the window and its box and attaches the box to the log. False
  // when the system refuses to create them.
  bool Create();
  // Start-up: the compression warm-up, the banner and the drop instruction.
  void Load();
  void Show(int how);
  // Takes paths (files and folders) as one drop: queued, and processed from
  // the message loop. The paths given at launch come this way, as do drops.
  void Open(std::vector<std::filesystem::path> paths);
  HWND hwnd() const { return hwnd_; }
  // The language of the log and the window's own captions.
  Language language() const { return drops_.language(); }

 private:
  static LRESULT CALLBACK WindowProc(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam);
  static LRESULT CALLBACK EditProc(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam);
  LRESULT Handle(UINT message, WPARAM wParam, LPARAM lParam);
  void OnDrop(HDROP drop);
  void RunDrops();
  void ShowLogMenu(LPARAM where);
  void OnMenuCommand(UINT command);

  HINSTANCE instance_;
  Log& log_;
  HWND hwnd_ = nullptr;
  Text1 text1_;
  WNDPROC editDefault_ = nullptr;
  TaskbarProgress taskbar_;
  DropProcessor drops_;
};

}  // namespace sorvane::win32
