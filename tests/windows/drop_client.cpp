// Drives sorvane.exe from another process, as the shell does: posts a real
// WM_DROPFILES with a CF_HDROP file list to the window's box, then reads the
// box's text back with WM_GETTEXT. A drop handle is only valid in the process
// that receives it, so the CF_HDROP block is written into the window's
// process, as the shell's own drop code does on the receiving side.
//
//   drop_client.exe wait                 wait for the window; print its caption, sizes and log
//   drop_client.exe wait-done N          wait until the log holds N "完了" lines; print the log
//   drop_client.exe resize W H           give the window a client area of W x H; print the sizes
//   drop_client.exe drop FILE...         drop the files, wait for "完了", print the log
//   drop_client.exe drop-during A B      drop A, and drop B while A is being scanned;
//                                        wait for both drops' "完了"
//   drop_client.exe close-during A       drop A and close the window while A is scanned
//   drop_client.exe close-during-compression A
//                                        drop A; once its count line is logged and before its
//                                        written line (while its body is compressed), read the
//                                        log and close the window; print how many milliseconds
//                                        the program took to end
//   drop_client.exe menu KEY             open the log box's context menu as a right click does
//                                        and choose the item whose access key is KEY
//   drop_client.exe close-after-written N FILE...
//                                        drop the files; once N written lines are logged, read
//                                        the log and close the window; wait for the program to
//                                        end and print the log as read
//   drop_client.exe close                ask the window to close
// The log is printed as UTF-8, lines separated by "\n".
#include <windows.h>
// after windows.h
#include <shellapi.h>
#include <shlobj.h>

#include <cstdio>
#include <string>
#include <vector>

namespace {

std::string Utf8(const std::wstring& wide) {
  if (wide.empty()) return {};
  const int n = WideCharToMultiByte(CP_UTF8, 0, wide.data(), static_cast<int>(wide.size()), nullptr, 0,
                                    nullptr, nullptr);
  std::string out(static_cast<size_t>(n), '\0');
  WideCharToMultiByte(CP_UTF8, 0, wide.data(), static_cast<int>(wide.size()), out.data(), n, nullptr,
                      nullptr);
  return out;
}

std::wstring BoxText(HWND box) {
  DWORD_PTR length = 0;
  SendMessageTimeoutW(box, WM_GETTEXTLENGTH, 0, 0, SMTO_ABORTIFHUNG, 5000, &length);
  std::wstring text(length + 1, L'\0');
  DWORD_PTR copied = 0;
  SendMessageTimeoutW(box, WM_GETTEXT, text.size(), reinterpret_cast<LPARAM>(text.data()), SMTO_ABORTIFHUNG,
                      5000, &copied);
  text.resize(copied);
  return text;
}

// The window, once it is shown with its box and the start-up lines.
HWND FindForm() {
  for (int i = 0; i < 300; ++i, Sleep(100)) {
    HWND form = FindWindowW(L"SorvaneForm1", L"Sorvane");
    if (form == nullptr || !IsWindowVisible(form)) continue;
    HWND box = FindWindowExW(form, nullptr, L"EDIT", nullptr);
    if (box != nullptr && !BoxText(box).empty()) return form;
  }
  return nullptr;
}

void Print(const std::wstring& text) {
  std::wstring lines;
  for (wchar_t c : text) {
    if (c != L'\r') lines.push_back(c);
  }
  const std::string out = Utf8(lines);
  std::fwrite(out.data(), 1, out.size(), stdout);
  std::fputs("\n", stdout);
}

// A CF_HDROP block in the process that owns window: DROPFILES, then the wide
// paths, each ended by a zero, and one more zero. Fixed memory, so the
// address is the handle.
HDROP FileList(HWND window, const std::vector<std::wstring>& files) {
  std::vector<char> block(sizeof(DROPFILES));
  auto* drop = reinterpret_cast<DROPFILES*>(block.data());
  drop->pFiles = sizeof(DROPFILES);
  drop->fWide = TRUE;
  for (const auto& file : files) {
    const char* bytes = reinterpret_cast<const char*>(file.c_str());
    block.insert(block.end(), bytes, bytes + (file.size() + 1) * sizeof(wchar_t));
  }
  block.insert(block.end(), sizeof(wchar_t), '\0');
  DWORD pid = 0;
  GetWindowThreadProcessId(window, &pid);
  HANDLE process = OpenProcess(PROCESS_VM_OPERATION | PROCESS_VM_WRITE, FALSE, pid);
  if (process == nullptr) return nullptr;
  void* remote = VirtualAllocEx(process, nullptr, block.size(), MEM_COMMIT | MEM_RESERVE, PAGE_READWRITE);
  if (remote != nullptr) WriteProcessMemory(process, remote, block.data(), block.size(), nullptr);
  CloseHandle(process);
  return static_cast<HDROP>(remote);
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
  if (argc < 2) return 2;
  const std::wstring command = argv[1];
  HWND form = FindForm();
  if (form == nullptr) {
    std::fputs("no Sorvane window\n", stderr);
    return 1;
  }
  HWND box = FindWindowExW(form, nullptr, L"EDIT", nullptr);
  auto printSizes = [&] {
    RECT client{};
    GetClientRect(form, &client);
    RECT boxRect{};
    GetWindowRect(box, &boxRect);
    MapWindowPoints(nullptr, form, reinterpret_cast<POINT*>(&boxRect), 2);
    std::printf("client %ldx%ld box %ld,%ld %ldx%ld\n", client.right, client.bottom, boxRect.left,
                boxRect.top, boxRect.right - boxRect.left, boxRect.bottom - boxRect.top);
  };
  if (command == L"wait") {
    wchar_t caption[64] = {};
    GetWindowTextW(form, caption, 64);
    std::printf("caption %s\n", Utf8(caption).c_str());
    const LONG style = GetWindowLongW(box, GWL_STYLE);
    std::printf("box multiline %d hscroll %d vscroll %d readonly %d\n", (style & ES_MULTILINE) != 0,
                (style & WS_HSCROLL) != 0, (style & WS_VSCROLL) != 0, (style & ES_READONLY) != 0);
    std::printf("accepts files %d\n", (GetWindowLongW(box, GWL_EXSTYLE) & WS_EX_ACCEPTFILES) != 0);
    printSizes();
    Print(BoxText(box));
    return 0;
  }
  if (command == L"resize" && argc == 4) {
    RECT frame{0, 0, _wtoi(argv[2]), _wtoi(argv[3])};
    AdjustWindowRectEx(&frame, static_cast<DWORD>(GetWindowLongW(form, GWL_STYLE)), FALSE,
                       static_cast<DWORD>(GetWindowLongW(form, GWL_EXSTYLE)));
    SetWindowPos(form, nullptr, 0, 0, frame.right - frame.left, frame.bottom - frame.top,
                 SWP_NOMOVE | SWP_NOZORDER);
    Sleep(300);
    printSizes();
    return 0;
  }
  if (command == L"close") {
    PostMessageW(form, WM_CLOSE, 0, 0);
    return 0;
  }
  if (command == L"menu" && argc == 3) {
    // Menus are the window's process's own under Wine, so their items cannot
    // be read from here; the item is chosen by its access key, as a user can.
    RECT boxRect{};
    GetWindowRect(box, &boxRect);
    PostMessageW(box, WM_CONTEXTMENU, reinterpret_cast<WPARAM>(box),
                 MAKELPARAM(boxRect.left + 20, boxRect.top + 20));
    HWND popup = nullptr;
    for (int i = 0; i < 200 && popup == nullptr; ++i, Sleep(25)) popup = FindWindowW(L"#32768", nullptr);
    if (popup == nullptr) {
      std::fputs("no context menu\n", stderr);
      return 1;
    }
    const auto key = static_cast<WPARAM>(towupper(argv[2][0]));
    PostMessageW(popup, WM_KEYDOWN, key, 1);
    PostMessageW(popup, WM_CHAR, static_cast<WPARAM>(argv[2][0]), 1);
    PostMessageW(popup, WM_KEYUP, key, 0xC0000001);
    for (int i = 0; i < 200 && FindWindowW(L"#32768", nullptr) != nullptr; ++i) Sleep(25);
    if (FindWindowW(L"#32768", nullptr) != nullptr) {
      std::fputs("the context menu stays open\n", stderr);
      return 1;
    }
    Sleep(100);
    return 0;
  }
  auto postDrop = [&](const std::vector<std::wstring>& files) {
    HDROP list = FileList(box, files);
    if (list != nullptr) PostMessageW(box, WM_DROPFILES, reinterpret_cast<WPARAM>(list), 0);
    return list != nullptr;
  };
  // Waits until what stands `times` more times in the log than at the start.
  const std::wstring start = BoxText(box);
  auto count = [](const std::wstring& text, const std::wstring& what) {
    size_t found = 0;
    for (size_t at = text.find(what); at != std::wstring::npos; at = text.find(what, at + 1)) ++found;
    return found;
  };
  auto waitFor = [&](const std::wstring& what, size_t times) {
    const size_t already = count(start, what);
    for (int i = 0; i < 1200; ++i) {
      if (count(BoxText(box), what) >= already + times) return true;
      Sleep(25);
    }
    return false;
  };
  if (command == L"wait-done" && argc == 3) {
    const size_t times = static_cast<size_t>(_wtoi(argv[2]));
    for (int i = 0; i < 2400; ++i, Sleep(25)) {
      if (count(BoxText(box), L"\r\n完了") >= times) {
        Print(BoxText(box));
        return 0;
      }
    }
    std::fputs("the log did not reach its end\n", stderr);
    Print(BoxText(box));
    return 1;
  }
  if (command == L"drop-during" && argc == 4) {
    if (!postDrop({argv[2]}) || !waitFor(L"スキャン中", 1)) return 1;
    if (!postDrop({argv[3]}) || !waitFor(L"\r\n完了", 2)) return 1;
    Print(BoxText(box));
    return 0;
  }
  if (command == L"close-during" && argc == 3) {
    if (!postDrop({argv[2]}) || !waitFor(L"スキャン中", 1)) return 1;
    PostMessageW(form, WM_CLOSE, 0, 0);
    return 0;
  }
  if (command == L"close-during-compression" && argc == 3) {
    DWORD pid = 0;
    GetWindowThreadProcessId(form, &pid);
    HANDLE process = OpenProcess(SYNCHRONIZE, FALSE, pid);
    if (process == nullptr || !postDrop({argv[2]})) return 1;
    for (int i = 0; i < 6000; ++i, Sleep(10)) {
      const std::wstring text = BoxText(box);
      const std::wstring added = text.size() > start.size() ? text.substr(start.size()) : std::wstring();
      if (added.find(L"箇所を修正しました") == std::wstring::npos) continue;
      if (added.find(L"書出：") != std::wstring::npos) {
        std::fputs("the window did not answer while the movie was compressed\n", stderr);
        Print(text);
        return 1;
      }
      const ULONGLONG asked = GetTickCount64();
      PostMessageW(form, WM_CLOSE, 0, 0);
      if (WaitForSingleObject(process, 5000) != WAIT_OBJECT_0) {
        std::fputs("the program still runs 5 s after the close request\n", stderr);
        return 1;
      }
      std::printf("ended %llu ms after the close request\n", GetTickCount64() - asked);
      return 0;
    }
    std::fputs("the count line never came\n", stderr);
    return 1;
  }
  if (command == L"close-after-written" && argc >= 4) {
    DWORD pid = 0;
    GetWindowThreadProcessId(form, &pid);
    HANDLE process = OpenProcess(SYNCHRONIZE, FALSE, pid);
    const size_t written = static_cast<size_t>(_wtoi(argv[2]));
    if (process == nullptr || !postDrop(std::vector<std::wstring>(argv + 3, argv + argc))) return 1;
    for (int i = 0; i < 12000; ++i, Sleep(5)) {
      const std::wstring text = BoxText(box);
      if (count(text, L"書出：") < count(start, L"書出：") + written) continue;
      PostMessageW(form, WM_CLOSE, 0, 0);
      if (WaitForSingleObject(process, 5000) != WAIT_OBJECT_0) {
        std::fputs("the program still runs 5 s after the close request\n", stderr);
        return 1;
      }
      Print(text);
      return 0;
    }
    std::fputs("the written lines never came\n", stderr);
    return 1;
  }
  if (command == L"drop") {
    std::vector<std::wstring> files(argv + 2, argv + argc);
    const std::wstring before = BoxText(box);
    HDROP list = FileList(box, files);
    if (list == nullptr) {
      std::fputs("cannot reach the window's process\n", stderr);
      return 1;
    }
    PostMessageW(box, WM_DROPFILES, reinterpret_cast<WPARAM>(list), 0);
    for (int i = 0; i < 600; ++i) {
      const std::wstring now = BoxText(box);
      if (now.size() > before.size() && now.ends_with(L"\r\n完了")) {
        Print(now);
        return 0;
      }
      Sleep(50);
    }
    std::fputs("the drop did not finish\n", stderr);
    Print(BoxText(box));
    return 1;
  }
  return 2;
}
