// The end-to-end test's "VL.exe": a Windows program that says it has started, as the demo
// package's script does on Linux, by adding the line "VL.exe started" to VL.exe.log beside
// itself. It has no window and ends at once.
#include <windows.h>

#include <string>

int main() {
  std::wstring path(MAX_PATH, L'\0');
  const DWORD length = ::GetModuleFileNameW(nullptr, path.data(), static_cast<DWORD>(path.size()));
  if (length == 0 || length >= path.size()) return 1;
  path.resize(length);
  path = path.substr(0, path.find_last_of(L"\\/") + 1) + L"VL.exe.log";
  const HANDLE file = ::CreateFileW(path.c_str(), FILE_APPEND_DATA, FILE_SHARE_READ, nullptr,
                                    OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) return 1;
  static const char kLine[] = "VL.exe started\n";
  DWORD written = 0;
  const bool ok =
      ::WriteFile(file, kLine, sizeof kLine - 1, &written, nullptr) && written == sizeof kLine - 1;
  ::CloseHandle(file);
  return ok ? 0 : 1;
}
