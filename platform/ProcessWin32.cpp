// The process and its neighbours on Windows.
// <windows.h> first, as every Windows file of the platform takes it.
#include "platform/Win32Support.h"

#include <objbase.h>
#include <shellapi.h>

#include "platform/Process.h"

namespace vl {

bool StartProgram(const std::string& Path, int* Error, void* OwnerWindow) {
  // The shell may hand the program to an extension that lives in COM.
  const HRESULT com = ::CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED | COINIT_DISABLE_OLE1DDE);
  std::wstring program = win32::Wide(Path);
  for (wchar_t& c : program) {
    if (c == L'/') c = L'\\';
  }
  const auto result = reinterpret_cast<INT_PTR>(::ShellExecuteW(
      static_cast<HWND>(OwnerWindow), L"open", program.c_str(), nullptr, nullptr, SW_SHOWNORMAL));
  const DWORD error = ::GetLastError();
  if (SUCCEEDED(com)) ::CoUninitialize();
  // Values above 32 mean success; the others are error codes of their own, which the
  // system's last error says in its terms.
  if (result > 32) return true;
  if (Error != nullptr) *Error = error != 0 ? static_cast<int>(error) : static_cast<int>(result);
  return false;
}

std::vector<std::string> ProgramArguments(int Argc, char** Argv) {
  int count = 0;
  wchar_t** wide = ::CommandLineToArgvW(::GetCommandLineW(), &count);
  if (wide == nullptr) return std::vector<std::string>(Argv, Argv + Argc);
  std::vector<std::string> arguments;
  arguments.reserve(static_cast<std::size_t>(count));
  for (int i = 0; i < count; ++i) arguments.push_back(win32::Narrow(wide[i]));
  ::LocalFree(wide);
  return arguments;
}

std::optional<std::string> EnvironmentVariable(const std::string& Name) {
  const std::wstring name = win32::Wide(Name);
  std::wstring value(64, L'\0');
  for (;;) {
    ::SetLastError(0);
    const DWORD length =
        ::GetEnvironmentVariableW(name.c_str(), value.data(), static_cast<DWORD>(value.size()));
    if (length == 0) {
      if (::GetLastError() == ERROR_ENVVAR_NOT_FOUND) return std::nullopt;
      return std::string();
    }
    if (length < value.size()) {
      value.resize(length);
      return win32::Narrow(value);
    }
    value.resize(length);
  }
}

}  // namespace vl
