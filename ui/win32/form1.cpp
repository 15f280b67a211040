/*
 * Runs the program's one window and the edit box that fills it, and carries messages from both to
 * the log and the drop queue. A drop lands on the box, goes through EditProc, OnDrop and Open into
 * the queue, and is worked on when the posted kRunDrops reaches Handle. Both windows keep the
 * Form1 pointer in their user data, so the object must stay at its address while they exist.
 * Create has to succeed before the other steps, since it makes the box and attaches it to the log.
 */
#include "ui/win32/form1.h"

#include <shellapi.h>

#include <filesystem>
#include <vector>

#include "ui/win32/resource.h"
#include "ui/win32/wide_text.h"

namespace sorvane::win32 {
namespace {

// Posted to the window to process queued drops from the message loop, so
// that the drop itself returns at once.
constexpr UINT kRunDrops = WM_APP + 1;

// Falls back to 96 when the device reports nothing usable, which leaves the client size unscaled.
int ScreenDpi() {
  HDC screen = GetDC(nullptr);
  const int dpi = GetDeviceCaps(screen, LOGPIXELSX);
  ReleaseDC(nullptr, screen);
  return dpi > 0 ? dpi : 96;
}

}  // namespace

// An empty selection at the end of the text makes EM_REPLACESEL insert there instead of
// overwriting. Its FALSE keeps the insertion out of the box's undo, so the Undo command does not
// take back log lines.
void Text1::AppendText(std::string_view text) {
  const std::wstring wide = Widen(text);
  const LRESULT length = SendMessageW(edit_, WM_GETTEXTLENGTH, 0, 0);
  SendMessageW(edit_, EM_SETSEL, length, length);
  SendMessageW(edit_, EM_REPLACESEL, FALSE, reinterpret_cast<LPARAM>(wide.c_str()));
}

void Text1::ReplaceLastCharacters(int32_t count, std::string_view text) {
  const std::wstring wide = Widen(text);
  const LRESULT length = SendMessageW(edit_, WM_GETTEXTLENGTH, 0, 0);
  // Selects the last count characters, in UTF-16 units, so a CR LF pair counts as two. With a
  // length of 10 and a count of 3 the range is 7 to 10; with a length of 2 it starts at 0 and
  // takes the whole text.
  SendMessageW(edit_, EM_SETSEL, length > count ? length - count : 0, length);
  SendMessageW(edit_, EM_REPLACESEL, FALSE, reinterpret_cast<LPARAM>(wide.c_str()));
}

void Text1::MoveCaretToEnd() {
  const LRESULT length = SendMessageW(edit_, WM_GETTEXTLENGTH, 0, 0);
  SendMessageW(edit_, EM_SETSEL, length, length);
  SendMessageW(edit_, EM_SCROLLCARET, 0, 0);
}

// Empties the message queue without waiting, so the window stays responsive while its thread is
// busy. Handlers run inside this call: a new drop, a menu command or WM_CLOSE can arrive before
// the caller goes on.
void Text1::PumpEvents() {
  MSG message;
  while (PeekMessageW(&message, nullptr, 0, 0, PM_REMOVE)) {
    // PM_REMOVE has already taken WM_QUIT off the queue, so the main loop would not see it; the
    // process ends here with the same exit code.
    if (message.message == WM_QUIT) ExitProcess(static_cast<UINT>(message.wParam));
    TranslateMessage(&message);
    DispatchMessageW(&message);
  }
}

namespace {

constexpr const wchar_t* kSettingsKey = L"Software\\Sorvane";
constexpr const wchar_t* kDeepValue = L"Deep";

// A missing key, a missing value or a value that is not a DWORD makes the read fail and counts as
// off.
bool DeepSetting() {
  DWORD value = 0;
  DWORD size = sizeof value;
  return RegGetValueW(HKEY_CURRENT_USER, kSettingsKey, kDeepValue, RRF_RT_REG_DWORD, nullptr, &value, &size) ==
             ERROR_SUCCESS &&
         value != 0;
}

void SaveDeepSetting(bool on) {
  HKEY key = nullptr;
  if (RegCreateKeyExW(HKEY_CURRENT_USER, kSettingsKey, 0, nullptr, 0, KEY_SET_VALUE, nullptr, &key, nullptr) !=
      ERROR_SUCCESS) {
    // Without the key the choice still holds for this run, as the mode itself is set apart from
    // the registry.
    return;
  }
  const DWORD value = on ? 1 : 0;
  RegSetValueExW(key, kDeepValue, 0, REG_DWORD, reinterpret_cast<const BYTE*>(&value), sizeof value);
  RegCloseKey(key);
}

}  // namespace

Form1::Form1(HINSTANCE instance, Log& log, bool deepAtLaunch)
    : instance_(instance), log_(log), drops_(log) {
  // Either source is enough to turn the deep mode on. The launch flag is not written to the
  // registry here.
  drops_.SetMode(deepAtLaunch || DeepSetting() ? RepairMode::kDeep : RepairMode::kDefault);
}

bool Form1::Create() {
  WNDCLASSEXW windowClass{};
  windowClass.cbSize = sizeof windowClass;
  windowClass.lpfnWndProc = WindowProc;
  windowClass.hInstance = instance_;
  windowClass.hIcon = LoadIconW(instance_, MAKEINTRESOURCEW(IDI_SORVANE));
  windowClass.hIconSm = static_cast<HICON>(LoadImageW(instance_, MAKEINTRESOURCEW(IDI_SORVANE), IMAGE_ICON,
                                                      GetSystemMetrics(SM_CXSMICON),
                                                      GetSystemMetrics(SM_CYSMICON), 0));
  windowClass.hCursor = LoadCursorW(nullptr, MAKEINTRESOURCEW(32512));  // IDC_ARROW
  // A class brush given as a system colour is the colour's index plus one.
  windowClass.hbrBackground = reinterpret_cast<HBRUSH>(COLOR_WINDOW + 1);
  windowClass.lpszClassName = kClassName;
  if (!RegisterClassExW(&windowClass)) return false;

  const int dpi = ScreenDpi();
  // Scales the client size from 96 dots per inch. At 120, 387 becomes 484 (483.75 rounded) and 201
  // becomes 251.
  RECT frame{0, 0, MulDiv(kClientWidth, dpi, 96), MulDiv(kClientHeight, dpi, 96)};
  // Grows the client rectangle to the outer frame. Its left and top may turn negative, so the
  // window's size is taken from the differences below.
  AdjustWindowRectEx(&frame, WS_OVERLAPPEDWINDOW, FALSE, 0);
  // The last argument, this, comes back in WM_NCCREATE, where WindowProc stores it.
  hwnd_ = CreateWindowExW(0, kClassName, L"Sorvane", WS_OVERLAPPEDWINDOW, CW_USEDEFAULT, CW_USEDEFAULT,
                          frame.right - frame.left, frame.bottom - frame.top, nullptr, nullptr, instance_,
                          this);
  if (hwnd_ == nullptr) return false;

  // The WM_SIZE of the window's creation found no box to resize, so the box gets its first size
  // from here.
  RECT client{};
  GetClientRect(hwnd_, &client);
  HWND edit = CreateWindowExW(WS_EX_CLIENTEDGE, L"EDIT", L"",
                              WS_CHILD | WS_VISIBLE | WS_HSCROLL | WS_VSCROLL | ES_MULTILINE |
                                  ES_AUTOHSCROLL | ES_AUTOVSCROLL | ES_WANTRETURN | ES_NOHIDESEL,
                              0, 0, client.right, client.bottom, hwnd_, nullptr, instance_, nullptr);
  if (edit == nullptr) return false;
  SetWindowTextW(edit, L"");
  // The default limit (32 K characters) would cut a long log short.
  SendMessageW(edit, EM_SETLIMITTEXT, 0, 0);
  NONCLIENTMETRICSW metrics{};
  metrics.cbSize = sizeof metrics;
  // If the query fails, the box keeps the system's default font.
  if (SystemParametersInfoW(SPI_GETNONCLIENTMETRICS, sizeof metrics, &metrics, 0)) {
    SendMessageW(edit, WM_SETFONT, reinterpret_cast<WPARAM>(CreateFontIndirectW(&metrics.lfMessageFont)),
                 FALSE);
  }
  // Must come before EditProc is installed, because EditProc uses this pointer without a null
  // check.
  SetWindowLongPtrW(edit, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(this));
  // The control's former procedure is kept, as EditProc passes on to it whatever it does not
  // handle itself.
  editDefault_ =
      reinterpret_cast<WNDPROC>(SetWindowLongPtrW(edit, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(EditProc)));
  // The box covers the client area, so it is the box and not the window that has to accept files.
  DragAcceptFiles(edit, TRUE);
  // The box goes into text1_ before the log gets the view, so the log has no view without a window
  // behind it.
  text1_.Attach(edit);
  log_.Attach(&text1_);
  taskbar_.SetWindow(hwnd_);
  drops_.SetProgress(&taskbar_);
  return true;
}

// Lets an exception from RunStartup through to the caller, which has to catch it.
void Form1::Load() { RunStartup(log_, drops_.mode(), drops_.language()); }

void Form1::Show(int how) {
  ShowWindow(hwnd_, how);
  UpdateWindow(hwnd_);
}

// Messages that come before WM_NCCREATE find no form and get the default handling. hwnd_ is set
// here and not only in Create because Handle already needs it while CreateWindowExW is still
// running.
LRESULT CALLBACK Form1::WindowProc(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam) {
  if (message == WM_NCCREATE) {
    auto* form = static_cast<Form1*>(reinterpret_cast<CREATESTRUCTW*>(lParam)->lpCreateParams);
    SetWindowLongPtrW(hwnd, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(form));
    form->hwnd_ = hwnd;
  }
  auto* form = reinterpret_cast<Form1*>(GetWindowLongPtrW(hwnd, GWLP_USERDATA));
  if (form == nullptr) return DefWindowProcW(hwnd, message, wParam, lParam);
  return form->Handle(message, wParam, lParam);
}

LRESULT Form1::Handle(UINT message, WPARAM wParam, LPARAM lParam) {
  // This number comes from a call at run time, so it cannot be a case label in the switch.
  if (message == TaskbarProgress::ButtonCreatedMessage()) {
    taskbar_.ButtonCreated();
    return 0;
  }
  switch (message) {
    case WM_SIZE:
      if (text1_.hwnd() != nullptr) MoveWindow(text1_.hwnd(), 0, 0, LOWORD(lParam), HIWORD(lParam), TRUE);
      return 0;
    case WM_CLOSE:
      // Closing ends the program at once, also in the middle of a drop: a
      // copy is renamed into place whole, on this thread between two event
      // pumps, once its file's lines are in the log; the copies the workers
      // have written and not named yet are deleted with their handles. The
      // workers may be in the middle of a file; nothing is run after them
      // (no library's detach code that might wait for a lock one of them
      // held).
      if (!drops_.idle()) TerminateProcess(GetCurrentProcess(), 0);
      DestroyWindow(hwnd_);
      return 0;
    case WM_DESTROY:
      // The window gets WM_DESTROY before its child windows are destroyed, so the log lets go of
      // the box while it still exists.
      log_.Attach(nullptr);
      PostQuitMessage(0);
      return 0;
    case kRunDrops:
      RunDrops();
      return 0;
    case WM_COMMAND:
      OnMenuCommand(LOWORD(wParam));
      return 0;
    default:
      return DefWindowProcW(hwnd_, message, wParam, lParam);
  }
}

LRESULT CALLBACK Form1::EditProc(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam) {
  auto* form = reinterpret_cast<Form1*>(GetWindowLongPtrW(hwnd, GWLP_USERDATA));
  if (message == WM_DROPFILES) {
    // A drop is the list of files; it is never inserted into the box as text.
    form->OnDrop(reinterpret_cast<HDROP>(wParam));
    return 0;
  }
  if (message == WM_CONTEXTMENU) {
    form->ShowLogMenu(lParam);
    return 0;
  }
  return CallWindowProcW(form->editDefault_, hwnd, message, wParam, lParam);
}

// The EDIT control's own menu cannot take an item, so the box gets a menu of
// the same commands with the deep mode's item below them.
void Form1::ShowLogMenu(LPARAM where) {
  HWND edit = text1_.hwnd();
  DWORD start = 0;
  DWORD end = 0;
  SendMessageW(edit, EM_GETSEL, reinterpret_cast<WPARAM>(&start), reinterpret_cast<LPARAM>(&end));
  // Equal ends mean a bare caret, which leaves nothing to cut, copy or delete.
  const bool selected = start != end;
  const bool canPaste = IsClipboardFormatAvailable(CF_UNICODETEXT) != FALSE;
  const auto enabled = [](bool on) -> UINT { return on ? MF_ENABLED : MF_GRAYED; };
  HMENU menu = CreatePopupMenu();
  const auto item = [&](UINT flags, UINT command, TextId caption) {
    AppendMenuW(menu, MF_STRING | flags, command, Widen(Text(caption, drops_.language())).c_str());
  };
  item(enabled(SendMessageW(edit, EM_CANUNDO, 0, 0) != 0), kMenuUndo, TextId::kMenuUndo);
  AppendMenuW(menu, MF_SEPARATOR, 0, nullptr);
  item(enabled(selected), kMenuCut, TextId::kMenuCut);
  item(enabled(selected), kMenuCopy, TextId::kMenuCopy);
  item(enabled(canPaste), kMenuPaste, TextId::kMenuPaste);
  item(enabled(selected), kMenuDelete, TextId::kMenuDelete);
  AppendMenuW(menu, MF_SEPARATOR, 0, nullptr);
  item(0, kMenuSelectAll, TextId::kMenuSelectAll);
  AppendMenuW(menu, MF_SEPARATOR, 0, nullptr);
  item(drops_.mode() == RepairMode::kDeep ? MF_CHECKED : MF_UNCHECKED, kMenuDeepMode, TextId::kDeepModeItem);
  // The coordinates are signed, since a monitor left of or above the main one has negative
  // positions. A low word of 0xFF38 is -200 and would be 65336 without the cast to short.
  POINT at{static_cast<short>(LOWORD(where)), static_cast<short>(HIWORD(where))};
  if (where == static_cast<LPARAM>(-1)) {  // from the keyboard: at the box's corner
    at = {0, 0};
    ClientToScreen(edit, &at);
  }
  // The chosen command comes to the window as WM_COMMAND.
  TrackPopupMenu(menu, TPM_LEFTALIGN | TPM_RIGHTBUTTON, at.x, at.y, 0, hwnd_, nullptr);
  DestroyMenu(menu);
}

void Form1::OnMenuCommand(UINT command) {
  HWND edit = text1_.hwnd();
  switch (command) {
    case kMenuUndo: SendMessageW(edit, WM_UNDO, 0, 0); break;
    case kMenuCut: SendMessageW(edit, WM_CUT, 0, 0); break;
    case kMenuCopy: SendMessageW(edit, WM_COPY, 0, 0); break;
    case kMenuPaste: SendMessageW(edit, WM_PASTE, 0, 0); break;
    case kMenuDelete: SendMessageW(edit, WM_CLEAR, 0, 0); break;
    // A range from 0 to -1 selects the whole text.
    case kMenuSelectAll: SendMessageW(edit, EM_SETSEL, 0, -1); break;
    case kMenuDeepMode: {
      // Turns over the mode now in force, not the stored one. After a launch with the deep flag,
      // the first choice of this item therefore switches the mode off and stores that.
      const bool on = drops_.mode() != RepairMode::kDeep;
      drops_.SetMode(on ? RepairMode::kDeep : RepairMode::kDefault);
      SaveDeepSetting(on);
      break;
    }
    default: break;
  }
}

void Form1::RunDrops() {
  // Called from the message loop, which has just processed the window's messages.
  log_.EventsJustProcessed();
  drops_.RunPending();
  log_.Flush();
}

// Copies the names out of the drop handle, which DragFinish then frees, and passes them to Open as
// one drop.
void Form1::OnDrop(HDROP drop) {
  std::vector<std::filesystem::path> files;
  const UINT count = DragQueryFileW(drop, 0xFFFFFFFF, nullptr, 0);
  for (UINT i = 0; i < count; ++i) {
    // The length asked for leaves out the terminating null, so the buffer gets one more character
    // and the second call's result trims it off. An 8-character path uses a buffer of 9 and ends
    // at 8.
    std::wstring file(DragQueryFileW(drop, i, nullptr, 0) + 1, L'\0');
    file.resize(DragQueryFileW(drop, i, file.data(), static_cast<UINT>(file.size())));
    files.emplace_back(file);
  }
  DragFinish(drop);
  Open(std::move(files));
}

void Form1::Open(std::vector<std::filesystem::path> paths) {
  // Asked before Enqueue, so that the answer does not count the paths being added. The message is
  // posted only from idle; a drop that arrives through PumpEvents during a run is just queued and
  // does not start RunDrops again inside itself.
  const bool start = drops_.idle();
  drops_.Enqueue(std::move(paths));
  if (start) PostMessageW(hwnd_, kRunDrops, 0, 0);
}

}  // namespace sorvane::win32
