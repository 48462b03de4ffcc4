// A loopback HTTP server (tests/net/http_test_server.py) that a test starts and stops.
//
// On POSIX systems the server is spawned with its output on a pipe, which gives its port.
// On Windows it is started with CreateProcess, writes its port to a file, and is ended by
// a request for /quit. Under wine the interpreter is the build machine's (a program of the
// host system, which wine starts but cannot hand pipes to or wait for): the test's paths
// among the arguments are then given as the host sees them.
#pragma once

#ifdef _WIN32
#include <windows.h>
#include <winsock2.h>
#include <ws2tcpip.h>
#else
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>
#endif

#include <chrono>
#include <filesystem>
#include <memory>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/TestSupport.h"

#ifndef _WIN32
extern char** environ;
#endif

namespace vl::test {

namespace fs = std::filesystem;

#ifdef _WIN32
// Windows' sockets are started once for the test program, before its first socket.
inline void StartSockets() {
  static const bool started = [] {
    WSADATA data;
    return ::WSAStartup(MAKEWORD(2, 2), &data) == 0;
  }();
  if (!started) throw std::runtime_error("Windows sockets cannot be started");
}
#endif

// The loopback server, running while the object lives.
class TTestServer {
 public:
#ifdef _WIN32
  explicit TTestServer(std::vector<std::string> Args) : FPortDir("server") {
    const std::string portFile = FPortDir / "port";
    std::vector<std::string> argv = {Python3(),
                                     std::string(VL_SOURCE_DIR) + "/tests/net/http_test_server.py",
                                     "--port-file", HostPath(portFile)};
    for (const std::string& a : Args) argv.push_back(HostPath(a));
    std::wstring line;
    for (const std::string& a : argv) {
      if (!line.empty()) line += L' ';
      line += Wide(QuotedArgument(a));
    }
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    PROCESS_INFORMATION process{};
    if (!::CreateProcessW(nullptr, line.data(), nullptr, nullptr, FALSE, CREATE_NO_WINDOW, nullptr,
                          nullptr, &startup, &process))
      throw std::runtime_error("cannot start " + Python3());
    ::CloseHandle(process.hThread);
    ::CloseHandle(process.hProcess);
    FStarted = true;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    std::string text;
    while (std::chrono::steady_clock::now() < deadline) {
      if (std::filesystem::exists(portFile)) {
        text = ReadFile(portFile);
        break;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    if (text.rfind("PORT ", 0) != 0) throw std::runtime_error("the test server did not start");
    FPort = std::stoi(text.substr(5));
  }
#else
  explicit TTestServer(std::vector<std::string> Args) {
    int out[2];
    if (::pipe2(out, O_CLOEXEC) != 0) throw std::runtime_error("pipe failed");
    std::vector<std::string> argv = {Python3(),
                                     std::string(VL_SOURCE_DIR) + "/tests/net/http_test_server.py"};
    argv.insert(argv.end(), Args.begin(), Args.end());
    std::vector<char*> cargv;
    for (std::string& a : argv) cargv.push_back(a.data());
    cargv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, out[1], 1);
    const int rc = ::posix_spawn(&FPid, argv[0].c_str(), &actions, nullptr, cargv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    ::close(out[1]);
    if (rc != 0) {
      ::close(out[0]);
      throw std::runtime_error("cannot start " + Python3());
    }
    // The first line is "PORT <n>".
    std::string line;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (line.find('\n') == std::string::npos) {
      pollfd p{out[0], POLLIN, 0};
      if (std::chrono::steady_clock::now() > deadline || ::poll(&p, 1, 100) < 0) break;
      char c[64];
      if (p.revents == 0) continue;
      const ssize_t n = ::read(out[0], c, sizeof c);
      if (n <= 0) break;
      line.append(c, static_cast<std::size_t>(n));
    }
    ::close(out[0]);
    if (line.rfind("PORT ", 0) != 0) {
      Stop();
      throw std::runtime_error("the test server did not start");
    }
    FPort = std::stoi(line.substr(5));
  }
#endif
  ~TTestServer() {
    Stop();
  }
  TTestServer(const TTestServer&) = delete;
  TTestServer& operator=(const TTestServer&) = delete;

  int Port() const {
    return FPort;
  }
  std::string Url(const std::string& Path, bool Secure = false) const {
    return std::string(Secure ? "https" : "http") + "://127.0.0.1:" + std::to_string(FPort) + Path;
  }

#ifdef _WIN32
 private:
  void Stop() {
    if (!FStarted) return;
    FStarted = false;
    // The server ends on its own after its lifetime, should this request not reach it.
    StartSockets();
    const SOCKET s = ::socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
    if (s == INVALID_SOCKET) return;
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    a.sin_port = htons(static_cast<u_short>(FPort));
    if (::connect(s, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0) {
      static const char kQuit[] = "GET /quit HTTP/1.0\r\n\r\n";
      ::send(s, kQuit, sizeof kQuit - 1, 0);
      char reply[64];
      while (::recv(s, reply, sizeof reply, 0) > 0) {
      }
    }
    ::closesocket(s);
  }

  static std::wstring Wide(const std::string& Utf8) {
    std::wstring out(Utf8.size(), L'\0');
    out.resize(static_cast<std::size_t>(
        ::MultiByteToWideChar(CP_UTF8, 0, Utf8.data(), static_cast<int>(Utf8.size()), out.data(),
                              static_cast<int>(out.size()))));
    return out;
  }
  // One argument as the C runtime's command-line rules read it back.
  static std::string QuotedArgument(const std::string& Arg) {
    if (!Arg.empty() && Arg.find_first_of(" \t\"") == std::string::npos) return Arg;
    std::string out = "\"";
    std::size_t backslashes = 0;
    for (const char c : Arg) {
      if (c == '\\') {
        ++backslashes;
        continue;
      }
      out.append(c == '"' ? backslashes * 2 + 1 : backslashes, '\\');
      backslashes = 0;
      out += c;
    }
    out.append(backslashes * 2, '\\');
    return out + "\"";
  }
  // A path of this system ("C:\\..." or "C:/...") as the interpreter sees it: under wine,
  // the host's path of it (wine's wine_get_unix_file_name); on Windows itself, unchanged.
  static std::string HostPath(const std::string& Arg) {
    const bool drivePath = Arg.size() > 2 && Arg[1] == ':' && (Arg[2] == '\\' || Arg[2] == '/');
    if (!drivePath) return Arg;
    using THostName = char*(CDECL*)(LPCWSTR);
    const HMODULE kernel = ::GetModuleHandleW(L"kernel32.dll");
    const auto hostName = kernel ? reinterpret_cast<THostName>(reinterpret_cast<void (*)()>(
                                       ::GetProcAddress(kernel, "wine_get_unix_file_name")))
                                 : nullptr;
    if (!hostName) return Arg;
    std::wstring wide = Wide(Arg);
    for (wchar_t& c : wide)
      if (c == L'/') c = L'\\';
    char* host = hostName(wide.c_str());
    if (!host) return Arg;
    std::string out = host;
    ::HeapFree(::GetProcessHeap(), 0, host);
    return out;
  }

  TTempDir FPortDir;
  bool FStarted = false;
#else
 private:
  void Stop() {
    if (FPid <= 0) return;
    ::kill(FPid, SIGTERM);
    int status = 0;
    ::waitpid(FPid, &status, 0);
    FPid = 0;
  }

  pid_t FPid = 0;
#endif
  int FPort = 0;
};

// A port on 127.0.0.1 where nothing listens.
inline int RefusedPort() {
#ifdef _WIN32
  StartSockets();
  const SOCKET s = ::socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
#else
  const int s = ::socket(AF_INET, SOCK_STREAM, 0);
#endif
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ::bind(s, reinterpret_cast<sockaddr*>(&a), sizeof a);
  socklen_t len = sizeof a;
  ::getsockname(s, reinterpret_cast<sockaddr*>(&a), &len);
#ifdef _WIN32
  ::closesocket(s);
#else
  ::close(s);
#endif
  return ntohs(a.sin_port);
}

}  // namespace vl::test
