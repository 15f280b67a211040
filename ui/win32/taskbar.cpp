/*
 * Draws progress on a window's taskbar button. Both progress calls fetch the shell object through
 * List(), which tries to create it once, then not again until ButtonCreated() resets the attempt.
 */
#include "ui/win32/taskbar.h"

namespace sorvane::win32 {

ITaskbarList3* CreateTaskbarList() {
  ITaskbarList3* list = nullptr;
  if (FAILED(CoCreateInstance(CLSID_TaskbarList, nullptr, CLSCTX_INPROC_SERVER, IID_ITaskbarList3,
                              reinterpret_cast<void**>(&list))) ||
      list == nullptr) {
    return nullptr;
  }
  if (FAILED(list->HrInit())) {
    // The caller gets null, so the reference just obtained must be dropped here.
    list->Release();
    return nullptr;
  }
  return list;
}

TaskbarProgress::~TaskbarProgress() { Release(); }

UINT TaskbarProgress::ButtonCreatedMessage() {
  static const UINT message = RegisterWindowMessageW(L"TaskbarButtonCreated");
  return message;
}

void TaskbarProgress::ButtonCreated() {
  Release();
  tried_ = false;
  // A shell that restarted mid-drop gets the state again with the next value.
  showing_ = false;
}

ITaskbarList3* TaskbarProgress::List() {
  if (list_ == nullptr && !tried_ && window_ != nullptr) {
    // Set before the outcome is known, so a failed creation is not repeated with every progress
    // value.
    tried_ = true;
    list_ = create_();
  }
  return list_;
}

void TaskbarProgress::Release() {
  if (list_ != nullptr) list_->Release();
  list_ = nullptr;
}

void TaskbarProgress::ShowProgress(int64_t done, int64_t total) {
  ITaskbarList3* list = List();
  if (list == nullptr || total <= 0) return;
  // The state is sent once per run; later calls send only the value.
  if (!showing_) {
    list->SetProgressState(window_, TBPF_NORMAL);
    showing_ = true;
  }
  list->SetProgressValue(window_, static_cast<ULONGLONG>(done), static_cast<ULONGLONG>(total));
}

void TaskbarProgress::ClearProgress() {
  ITaskbarList3* list = List();
  // Makes the next ShowProgress send TBPF_NORMAL again.
  showing_ = false;
  if (list != nullptr) list->SetProgressState(window_, TBPF_NOPROGRESS);
}

}  // namespace sorvane::win32
