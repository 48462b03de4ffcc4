/*
 * Starts another program with chosen arguments, standard streams, folder and environment, collects
 * what it writes, and returns its exit status. WindowsCommandLine turns an argument list into one
 * quoted command line. On Windows, RunProgram opens or pipes the three handles and builds a sorted
 * environment block. It passes exactly those handles through a thread attribute list, then reads
 * the pipes until the child closes them. On POSIX systems it prepares argv and envp before fork,
 * moves descriptors in the child and execs, then polls both pipes. In both, the parent closes its
 * copies of the child's ends before reading, or reading would never see the end.
 */
#include "tests/support/ProgramRun.h"

#include <stdexcept>

#ifdef _WIN32
#include <windows.h>

#include <algorithm>
#include <thread>
#else
#include <fcntl.h>
#include <poll.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

// The process environment, copied entry by entry into the child's envp.
extern char** environ;
#endif

namespace vl::test {

std::string WindowsCommandLine(const std::vector<std::string>& Argv) {
  std::string line;
  for (const std::string& arg : Argv) {
    if (!line.empty()) line += ' ';
    // A non-empty argument without whitespace or quotes goes in bare. An empty one must be quoted,
    // or it would vanish from the line.
    if (!arg.empty() && arg.find_first_of(" \t\n\v\"") == std::string::npos) {
      line += arg;
      continue;
    }
    // Inside quotes, backslashes are literal but before a quote (the argument's own or the
    // closing one): there each stands for half of a pair.
    line += '"';
    // Counts backslashes read but not yet written, because their number depends on what follows
    // them.
    size_t backslashes = 0;
    for (const char c : arg) {
      if (c == '\\') {
        ++backslashes;
        continue;
      }
      // Before a quote each backslash is doubled and one more escapes the quote: a\"b becomes
      // "a\\\"b". Before any other character they stay as they are.
      line.append(c == '"' ? 2 * backslashes + 1 : backslashes, '\\');
      backslashes = 0;
      line += c;
    }
    // Backslashes at the end stand before the closing quote, so they are doubled: the argument "a
    // b\" becomes "a b\\" inside its quotes.
    line.append(2 * backslashes, '\\');
    line += '"';
  }
  return line;
}

#ifdef _WIN32
namespace {

std::wstring Wide(const std::string& Text) {
  // An empty text returns at once, since a conversion of zero bytes reports failure.
  if (Text.empty()) return {};
  // The first call only sizes the result. Invalid UTF-8 makes it return 0, which throws.
  const int size = ::MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, Text.data(),
                                         static_cast<int>(Text.size()), nullptr, 0);
  if (size <= 0) throw std::runtime_error("not UTF-8: " + Text);
  std::wstring wide(static_cast<size_t>(size), L'\0');
  ::MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, Text.data(), static_cast<int>(Text.size()),
                        wide.data(), size);
  return wide;
}

std::wstring FullPath(const std::string& Path) {
  const std::wstring path = Wide(Path);
  // With no buffer the call returns the size needed, including the terminating null. The second
  // call returns the length without it, so a length not below size means the result did not fit.
  const DWORD size = ::GetFullPathNameW(path.c_str(), 0, nullptr, nullptr);
  std::wstring full(size, L'\0');
  const DWORD length = ::GetFullPathNameW(path.c_str(), size, full.data(), nullptr);
  if (length == 0 || length >= size) throw std::runtime_error("no full path for " + Path);
  full.resize(length);
  return full;
}

// Owns one handle and closes it on destruction. INVALID_HANDLE_VALUE is stored as nullptr, so
// Get() == nullptr means "none" for every caller.
class THandle {
 public:
  THandle() = default;
  explicit THandle(HANDLE Handle) : handle_(Handle == INVALID_HANDLE_VALUE ? nullptr : Handle) {}
  ~THandle() { Close(); }
  THandle(const THandle&) = delete;
  THandle& operator=(const THandle&) = delete;
  HANDLE Get() const { return handle_; }
  // Lets an API write the handle in place. Whatever it held before is not closed, so this is used
  // only on an empty THandle.
  HANDLE* Out() { return &handle_; }
  void Close() {
    if (handle_ != nullptr) ::CloseHandle(handle_);
    handle_ = nullptr;
  }

 private:
  HANDLE handle_ = nullptr;
};

void Fail(const std::string& What) {
  // GetLastError is read inside Fail, so Fail must be called right after the call that failed,
  // before anything else can change the error.
  throw std::runtime_error(What + " failed: error " + std::to_string(::GetLastError()));
}

// A pipe whose write end the child inherits and whose read end stays here.
void MakePipe(THandle& Read, THandle& Write) {
  SECURITY_ATTRIBUTES inherit{sizeof inherit, nullptr, TRUE};
  // Both ends come out inheritable because of the attributes. The next line clears that on the
  // read end.
  if (!::CreatePipe(Read.Out(), Write.Out(), &inherit, 0)) Fail("CreatePipe");
  ::SetHandleInformation(Read.Get(), HANDLE_FLAG_INHERIT, 0);
}

std::string ReadAll(HANDLE Pipe) {
  std::string text;
  char buffer[4096];
  DWORD n = 0;
  // ERROR_BROKEN_PIPE once every writer has gone.
  while (::ReadFile(Pipe, buffer, sizeof buffer, &n, nullptr) && n > 0) text.append(buffer, n);
  return text;
}

// Compares ordinally without regard to case, as Windows matches variable names.
bool SameName(const std::wstring& A, const std::wstring& B) {
  return ::CompareStringOrdinal(A.c_str(), static_cast<int>(A.size()), B.c_str(),
                                static_cast<int>(B.size()), TRUE) == CSTR_EQUAL;
}

// This process's environment with the options' changes, as a block sorted by name without
// regard to case, as CreateProcessW expects it.
std::wstring EnvironmentBlock(const TProgramOptions& Options) {
  struct TVariable {
    std::wstring Name, Entry;
  };
  std::vector<TVariable> variables;
  // True for a name that Set or Unset mentions. Such a variable is dropped from the inherited
  // ones, and Set's entries are added back afterwards.
  const auto changed = [&](const std::wstring& Name) {
    for (const auto& [name, value] : Options.Set) {
      if (SameName(Wide(name), Name)) return true;
    }
    for (const auto& name : Options.Unset) {
      if (SameName(Wide(name), Name)) return true;
    }
    return false;
  };
  wchar_t* block = ::GetEnvironmentStringsW();
  if (block == nullptr) Fail("GetEnvironmentStringsW");
  for (const wchar_t* at = block; *at != L'\0'; at += std::wcslen(at) + 1) {
    const std::wstring entry = at;
    // The drive variables ("=C:=C:\\folder") start with "=".
    const size_t equals = entry.find(L'=', 1);
    const std::wstring name = entry.substr(0, equals);
    if (!changed(name)) variables.push_back({name, entry});
  }
  ::FreeEnvironmentStringsW(block);
  for (const auto& [name, value] : Options.Set) {
    variables.push_back({Wide(name), Wide(name + "=" + value)});
  }
  // Sorts case-insensitively, by name only, since the entries hold the values as well.
  std::sort(variables.begin(), variables.end(), [](const TVariable& A, const TVariable& B) {
    return ::CompareStringOrdinal(A.Name.c_str(), static_cast<int>(A.Name.size()), B.Name.c_str(),
                                  static_cast<int>(B.Name.size()), TRUE) == CSTR_LESS_THAN;
  });
  std::wstring result;
  // Each entry ends with a null character, and one more null ends the block.
  for (const TVariable& v : variables) {
    result += v.Entry;
    result += L'\0';
  }
  result += L'\0';
  return result;
}

}  // namespace

TProgramRun RunProgram(const std::vector<std::string>& Argv, const TProgramOptions& Options) {
  // Throws invalid_argument for an empty Argv.
  if (Argv.empty()) throw std::invalid_argument("RunProgram: no program");
  SECURITY_ATTRIBUTES inherit{sizeof inherit, nullptr, TRUE};
  // Uses the null device when no input is named. Read and write sharing let the test keep the file
  // open. The handle is inheritable so the child can receive it.
  THandle input(::CreateFileW(Options.Input.empty() ? L"NUL" : FullPath(Options.Input).c_str(),
                              GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, &inherit,
                              OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
  if (input.Get() == nullptr) Fail("opening the input " + Options.Input);
  THandle outRead, outWrite, errRead, errWrite;
  if (Options.Output.empty()) {
    MakePipe(outRead, outWrite);
  } else {
    *outWrite.Out() =
        ::CreateFileW(FullPath(Options.Output).c_str(), GENERIC_WRITE, FILE_SHARE_READ, &inherit,
                      CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    // The handle was written through Out, which skips the constructor's check. It is reset before
    // throwing, so the destructor does not close INVALID_HANDLE_VALUE.
    if (outWrite.Get() == INVALID_HANDLE_VALUE) {
      *outWrite.Out() = nullptr;
      Fail("opening the output " + Options.Output);
    }
  }
  if (!Options.ErrorToOutput) MakePipe(errRead, errWrite);
  // With ErrorToOutput both streams share one handle, so their writes stay in the order the child
  // made them.
  const HANDLE errorHandle = Options.ErrorToOutput ? outWrite.Get() : errWrite.Get();

  // The child inherits these handles alone, not every inheritable handle of this process.
  std::vector<HANDLE> inherited = {input.Get(), outWrite.Get()};
  // Lists each handle only once when standard error shares the output handle.
  if (errorHandle != outWrite.Get()) inherited.push_back(errorHandle);
  SIZE_T size = 0;
  ::InitializeProcThreadAttributeList(nullptr, 1, 0, &size);
  std::vector<unsigned char> attributes(size);
  auto* list = reinterpret_cast<LPPROC_THREAD_ATTRIBUTE_LIST>(attributes.data());
  if (!::InitializeProcThreadAttributeList(list, 1, 0, &size)) {
    Fail("InitializeProcThreadAttributeList");
  }
  // Deletes the list on every way out, including the throws below. Being declared after the
  // buffer, it is destroyed before the buffer is freed.
  struct TListEnd {
    LPPROC_THREAD_ATTRIBUTE_LIST List;
    ~TListEnd() { ::DeleteProcThreadAttributeList(List); }
  } listEnd{list};
  if (!::UpdateProcThreadAttribute(list, 0, PROC_THREAD_ATTRIBUTE_HANDLE_LIST, inherited.data(),
                                   inherited.size() * sizeof(HANDLE), nullptr, nullptr)) {
    Fail("UpdateProcThreadAttribute");
  }
  STARTUPINFOEXW start{};
  start.StartupInfo.cb = sizeof start;
  // Makes the child take the three handles below as its standard streams.
  start.StartupInfo.dwFlags = STARTF_USESTDHANDLES;
  start.StartupInfo.hStdInput = input.Get();
  start.StartupInfo.hStdOutput = outWrite.Get();
  start.StartupInfo.hStdError = errorHandle;
  start.lpAttributeList = list;

  // Resolves a relative program path against this process's folder, not Options.Folder.
  const std::wstring program = FullPath(Argv[0]);
  // Kept in a writable string, since CreateProcessW may change the command line it is given.
  std::wstring line =
      Wide(Options.CommandLine.empty() ? WindowsCommandLine(Argv) : Options.CommandLine);
  std::wstring environment = EnvironmentBlock(Options);
  // An empty folder passes nullptr, so the child starts in this process's folder.
  const std::wstring folder = Options.Folder.empty() ? L"" : FullPath(Options.Folder);
  PROCESS_INFORMATION process{};
  // No console: the program finds no terminal to ask a question on.
  if (!::CreateProcessW(
          program.c_str(), line.data(), nullptr, nullptr, TRUE,
          DETACHED_PROCESS | CREATE_UNICODE_ENVIRONMENT | EXTENDED_STARTUPINFO_PRESENT,
          environment.data(), folder.empty() ? nullptr : folder.c_str(), &start.StartupInfo,
          &process)) {
    Fail("starting " + Argv[0]);
  }
  // These take ownership, so the process and thread handles close on every return.
  THandle processHandle(process.hProcess), thread(process.hThread);
  // The child holds its own copies: the pipes end when it does.
  input.Close();
  outWrite.Close();
  errWrite.Close();

  TProgramRun run;
  std::thread errReader;
  // Standard error is read on its own thread while this one reads standard output. A child that
  // fills one pipe then does not stall while the parent waits on the other. The thread writes into
  // run and is joined before run is used.
  if (errRead.Get() != nullptr) errReader = std::thread([&] { run.Err = ReadAll(errRead.Get()); });
  if (outRead.Get() != nullptr) run.Out = ReadAll(outRead.Get());
  if (errReader.joinable()) errReader.join();
  ::WaitForSingleObject(processHandle.Get(), INFINITE);
  DWORD status = 0;
  if (!::GetExitCodeProcess(processHandle.Get(), &status)) Fail("GetExitCodeProcess");
  run.Status = static_cast<int>(status);
  return run;
}

#else
namespace {

// Owns one descriptor and closes it on destruction; -1 means none. Like THandle, Out does not
// close a previous value.
class TDescriptor {
 public:
  TDescriptor() = default;
  explicit TDescriptor(int Fd) : fd_(Fd) {}
  ~TDescriptor() { Close(); }
  TDescriptor(const TDescriptor&) = delete;
  TDescriptor& operator=(const TDescriptor&) = delete;
  int Get() const { return fd_; }
  int* Out() { return &fd_; }
  void Close() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
  }

 private:
  int fd_ = -1;
};

void Fail(const std::string& What) {
  // Reads errno inside Fail, so Fail is called straight after the failing call.
  throw std::runtime_error(What + ": " + std::strerror(errno));
}

void MakePipe(TDescriptor& Read, TDescriptor& Write) {
  int fds[2];
  // All these descriptors are close-on-exec. dup2 clears that flag on its copy, so only standard
  // input, output and error reach the program.
  if (::pipe2(fds, O_CLOEXEC) != 0) Fail("pipe2");
  *Read.Out() = fds[0];
  *Write.Out() = fds[1];
}

std::string NameOf(const std::string& Entry) {
  // The part before the first "="; an entry without one is its own name.
  return Entry.substr(0, Entry.find('='));
}

}  // namespace

TProgramRun RunProgram(const std::vector<std::string>& Argv, const TProgramOptions& Options) {
  if (Argv.empty()) throw std::invalid_argument("RunProgram: no program");
  // Everything the child needs is made before the fork: between fork and exec it only
  // moves descriptors.
  std::vector<char*> argv;
  // execve takes char* arrays. These point into Argv and entries, which the child still holds when
  // it execs.
  for (const std::string& a : Argv) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  std::vector<std::string> entries;
  for (char** e = environ; *e != nullptr; ++e) {
    const std::string entry = *e;
    const std::string name = NameOf(entry);
    bool changed = false;
    // Matches names exactly and with case, unlike the Windows block.
    for (const auto& [n, v] : Options.Set) changed = changed || n == name;
    for (const auto& n : Options.Unset) changed = changed || n == name;
    if (!changed) entries.push_back(entry);
  }
  for (const auto& [name, value] : Options.Set) entries.push_back(name + "=" + value);
  std::vector<char*> envp;
  for (const std::string& e : entries) envp.push_back(const_cast<char*>(e.c_str()));
  envp.push_back(nullptr);

  TDescriptor input(
      ::open(Options.Input.empty() ? "/dev/null" : Options.Input.c_str(), O_RDONLY | O_CLOEXEC));
  if (input.Get() < 0) Fail("opening the input " + Options.Input);
  TDescriptor outRead, outWrite, errRead, errWrite;
  if (Options.Output.empty()) {
    MakePipe(outRead, outWrite);
  } else {
    *outWrite.Out() =
        ::open(Options.Output.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
    if (outWrite.Get() < 0) Fail("opening the output " + Options.Output);
  }
  if (!Options.ErrorToOutput) MakePipe(errRead, errWrite);
  const int errorFd = Options.ErrorToOutput ? outWrite.Get() : errWrite.Get();
  const char* folder = Options.Folder.empty() ? nullptr : Options.Folder.c_str();

  const pid_t pid = ::fork();
  if (pid < 0) Fail("fork");
  if (pid == 0) {
    // A session of its own: no controlling terminal to ask a question on.
    ::setsid();
    // If a descriptor cannot be moved or the folder cannot be entered, the child exits with 127,
    // and the parent reports that as its status.
    if (::dup2(input.Get(), 0) < 0 || ::dup2(outWrite.Get(), 1) < 0 || ::dup2(errorFd, 2) < 0 ||
        (folder != nullptr && ::chdir(folder) != 0)) {
      ::_exit(127);
    }
    ::execve(argv[0], argv.data(), envp.data());
    ::_exit(127);
  }
  // The parent drops its copies of the child's ends, so each pipe reports end of file once the
  // child and its descendants close theirs.
  input.Close();
  outWrite.Close();
  errWrite.Close();

  TProgramRun run;
  // Ties each pipe still open to the string it fills.
  struct TSource {
    TDescriptor* Fd;
    std::string* Text;
  };
  std::vector<TSource> open;
  if (outRead.Get() >= 0) open.push_back({&outRead, &run.Out});
  if (errRead.Get() >= 0) open.push_back({&errRead, &run.Err});
  // Polls with no time-out until both pipes have ended. Reading both at once keeps a child that
  // fills one pipe from blocking while the other is read.
  while (!open.empty()) {
    std::vector<pollfd> polled;
    for (const TSource& s : open) polled.push_back({s.Fd->Get(), POLLIN, 0});
    if (::poll(polled.data(), polled.size(), -1) < 0) {
      if (errno == EINTR) continue;
      Fail("poll");
    }
    // Walks backwards, so erasing entry i leaves the indexes still to visit unchanged. With both
    // pipes ended, 1 is erased first and 0 is still valid.
    for (size_t i = polled.size(); i-- > 0;) {
      // A pipe that has been closed also reports events here (hang-up), and its read then returns
      // 0.
      if (polled[i].revents == 0) continue;
      char buffer[4096];
      const ssize_t n = ::read(polled[i].fd, buffer, sizeof buffer);
      if (n > 0) {
        open[i].Text->append(buffer, static_cast<size_t>(n));
      } else if (n == 0 || errno != EINTR) {
        open[i].Fd->Close();
        open.erase(open.begin() + static_cast<std::ptrdiff_t>(i));
      }
    }
  }
  int status = 0;
  // Retries when a signal interrupts the wait.
  while (::waitpid(pid, &status, 0) < 0) {
    if (errno != EINTR) Fail("waitpid");
  }
  // A program ended by a signal reports 128 plus the signal, as shells do: SIGKILL (9) gives 137.
  run.Status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  return run;
}
#endif

}  // namespace vl::test
