// The drop's progress on the window's taskbar button (ITaskbarList3): the
// files done plus the share of the file in hand, cleared when the drop ends.
// Where the shell offers no taskbar object (an older shell, one that does not
// implement it, or no COM on the thread), it shows nothing and reports no error.
#pragma once

#include <windows.h>
// ITaskbarList3, after windows.h
#include <shobjidl.h>

#include <cstdint>

#include "ui/session.h"

namespace sorvane::win32 {

// The shell's taskbar object, initialised; null when there is none. The
// caller owns the reference.
ITaskbarList3* CreateTaskbarList();

class TaskbarProgress final : public DropProgress {
 public:
  using ListFactory = ITaskbarList3* (*)();

  explicit TaskbarProgress(ListFactory create = CreateTaskbarList) : create_(create) {}
  ~TaskbarProgress() override;
  TaskbarProgress(const TaskbarProgress&) = delete;
  TaskbarProgress& operator=(const TaskbarProgress&) = delete;

  // The message the shell sends a window once its taskbar button exists
  // (again, after the shell restarted).
  static UINT ButtonCreatedMessage();

  // Shows the progress on window's button.
  void SetWindow(HWND window) { window_ = window; }
  // The button has been made: the taskbar object is taken anew.
  void ButtonCreated();

  void ShowProgress(int64_t done, int64_t total) override;
  void ClearProgress() override;

 private:
  // The taskbar object, taken at the first need (also when the shell never
  // said that the button was made); null when there is none.
  ITaskbarList3* List();
  void Release();

  ListFactory create_;
  HWND window_ = nullptr;
  ITaskbarList3* list_ = nullptr;
  bool tried_ = false;  // the object was asked for since the button was made
  bool showing_ = false;
};

}  // namespace sorvane::win32
