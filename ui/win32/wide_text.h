// UTF-8 inside the program, UTF-16 at the Win32 API.
#pragma once

#include <string>
#include <string_view>

namespace sorvane::win32 {

std::wstring Widen(std::string_view utf8);
std::string Narrow(std::wstring_view wide);

}  // namespace sorvane::win32
