#include "net/HttpClient.h"

#include <curl/curl.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <memory>
#include <mutex>
#include <optional>

#include "platform/Stream.h"

namespace vl {

namespace {

using TClock = std::chrono::steady_clock;

// Header values are cut at this many characters.
constexpr std::size_t kMaxHeaderValue = 256;
// The status line and header lines together: a reply whose header runs longer is refused
// instead of being collected without end.
constexpr std::size_t kMaxHeaderBytes = 64 * 1024;
// Receive buffer: large enough that a fast transfer needs few calls.
constexpr std::size_t kReceiveBuffer = 256 * 1024;
// How long one wait for the socket or the connection lasts before the events are pumped.
constexpr int kPumpMs = 2;

std::string Upper(std::string_view Text) {
  std::string s(Text);
  for (char& c : s) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return s;
}

std::string Lower(std::string_view Text) {
  std::string s(Text);
  for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return s;
}

void EnsureCurl() {
  static std::once_flag once;
  static CURLcode result = CURLE_OK;
  std::call_once(once, [] { result = curl_global_init(CURL_GLOBAL_DEFAULT); });
  if (result != CURLE_OK) throw EHttpError("The network layer cannot be started");
}

// The time limit of one wait: the clock starts again whenever the transfer makes
// progress.
class TWaitLimit {
 public:
  explicit TWaitLimit(std::int32_t Ms) : FMs(std::max<std::int32_t>(Ms, 1)) { Reset(); }
  void Reset() { FStart = TClock::now(); }
  void Check(const char* What) const {
    if (TClock::now() - FStart >= std::chrono::milliseconds(FMs))
      throw EHttpError(std::string("Timed out ") + What);
  }
  // Milliseconds left, at least 0.
  int Left() const {
    const auto spent =
        std::chrono::duration_cast<std::chrono::milliseconds>(TClock::now() - FStart).count();
    return static_cast<int>(std::max<long long>(0, FMs - spent));
  }

 private:
  std::int32_t FMs;
  TClock::time_point FStart;
};

bool AllDigits(std::string_view Text) {
  return !Text.empty() &&
         std::all_of(Text.begin(), Text.end(), [](char c) { return c >= '0' && c <= '9'; });
}

}  // namespace

// ---------------------------------------------------------------------------------------
// Addresses

std::string THttpUrl::Origin() const {
  return (Secure ? "https://" : "http://") + Host;
}

THttpUrl ParseHttpUrl(const std::string& Url) {
  THttpUrl url;
  std::size_t start = 0;
  const std::size_t slashes = Url.find("//");
  if (slashes != std::string::npos) {
    url.Secure = Lower(Url.substr(0, slashes)) == "https:";
    start = slashes + 2;
  }
  const std::size_t pathStart = Url.find('/', start);
  url.Host =
      Url.substr(start, pathStart == std::string::npos ? std::string::npos : pathStart - start);
  url.Path = pathStart == std::string::npos ? "/" : Url.substr(pathStart);
  url.Port = url.Secure ? 443 : 80;

  std::string_view host = url.Host;
  std::string_view port;
  if (!host.empty() && host.front() == '[') {  // an IPv6 literal: [::1]:8080
    const std::size_t close = host.find(']');
    if (close == std::string_view::npos) throw EHttpError("Malformed address: " + Url);
    if (close + 1 < host.size()) {
      if (host[close + 1] != ':') throw EHttpError("Malformed address: " + Url);
      port = host.substr(close + 2);
    }
    host = host.substr(0, close + 1);
  } else if (const std::size_t colon = host.rfind(':'); colon != std::string_view::npos) {
    port = host.substr(colon + 1);
    host = host.substr(0, colon);
  }
  if (host.empty()) throw EHttpError("No host in address: " + Url);
  if (!port.empty() || url.Host.back() == ':') {
    if (!AllDigits(port) || port.size() > 5) throw EHttpError("Bad port in address: " + Url);
    const unsigned long value = std::stoul(std::string(port));
    if (value == 0 || value > 65535) throw EHttpError("Bad port in address: " + Url);
    url.Port = static_cast<std::uint16_t>(value);
  }
  url.HostName = std::string(host);
  return url;
}

std::string ResolveLocation(const THttpUrl& Current, const std::string& Location) {
  if (Location.find("://") != std::string::npos) return Location;
  if (Location.rfind("//", 0) == 0) return (Current.Secure ? "https:" : "http:") + Location;
  if (Location.rfind('/', 0) == 0) return Current.Origin() + Location;
  return Current.Origin() + "/" + Location;
}

// ---------------------------------------------------------------------------------------
// One connection: libcurl resolves the name, connects and, for https, negotiates and
// verifies TLS; the bytes of the HTTP exchange then pass through Send and Receive.

class THttpClient::TConnection {
 public:
  TConnection(const THttpClient& Client, const THttpUrl& Target) : FClient(Client) {
    EnsureCurl();
    FMultiOwner.reset(curl_multi_init());
    FEasyOwner.reset(curl_easy_init());
    FMulti = FMultiOwner.get();
    FEasy = FEasyOwner.get();
    if (FMulti == nullptr || FEasy == nullptr)
      throw EHttpError("The network layer cannot be started");

    const std::string address = std::string(Target.Secure ? "https://" : "http://") +
                                Target.HostName + ":" + std::to_string(Target.Port) + "/";
    Set(CURLOPT_URL, address.c_str());
    Set(CURLOPT_CONNECT_ONLY, 1L);
    Set(CURLOPT_PROTOCOLS_STR, "http,https");
    Set(CURLOPT_NOSIGNAL, 1L);
    Set(CURLOPT_PROXY, "");  // connect directly, whatever the environment says
    Set(CURLOPT_NOPROGRESS, 1L);
    // Our own limit applies per wait; this one is only a backstop for the whole set-up.
    Set(CURLOPT_CONNECTTIMEOUT_MS, 3L * Client.TimeOut + 1000L);
    if (Target.Secure) {
      Set(CURLOPT_SSL_VERIFYPEER, 1L);
      Set(CURLOPT_SSL_VERIFYHOST, 2L);
      if (!Client.CaInfo.empty()) Set(CURLOPT_CAINFO, Client.CaInfo.c_str());
    }
    if (curl_multi_add_handle(FMulti, FEasy) != CURLM_OK)
      throw EHttpError("The network layer cannot be started");
    FAdded.reset(this);
    Connect();
  }
  TConnection(const TConnection&) = delete;
  TConnection& operator=(const TConnection&) = delete;

  void Send(const std::string& Data) {
    TWaitLimit limit(FClient.TimeOut);
    std::size_t sent = 0;
    while (sent < Data.size()) {
      std::size_t n = 0;
      const CURLcode rc = curl_easy_send(FEasy, Data.data() + sent, Data.size() - sent, &n);
      if (rc == CURLE_OK) {
        sent += n;
        limit.Reset();
        continue;
      }
      if (rc != CURLE_AGAIN)
        throw EHttpError(std::string("Send failed: ") + curl_easy_strerror(rc));
      WaitSocket(CURL_WAIT_POLLOUT, limit.Left());
      Pump();
      limit.Check("sending the request");
    }
  }

  // Receives up to Size bytes; 0 when the server has closed the connection. Waits at most
  // until Limit runs out, pumping events in between.
  std::size_t Receive(char* Buffer, std::size_t Size, const TWaitLimit& Limit, const char* What) {
    for (;;) {
      std::size_t n = 0;
      const CURLcode rc = curl_easy_recv(FEasy, Buffer, Size, &n);
      if (rc == CURLE_OK) {
        PumpSometimes();
        return n;
      }
      if (rc != CURLE_AGAIN)
        throw EHttpError(std::string("Receive failed: ") + curl_easy_strerror(rc));
      WaitSocket(CURL_WAIT_POLLIN, std::min(Limit.Left(), kPumpMs));
      Pump();
      Limit.Check(What);
    }
  }

 private:
  template <typename T>
  void Set(CURLoption Option, T Value) {
    if (curl_easy_setopt(FEasy, Option, Value) != CURLE_OK)
      throw EHttpError("The network layer rejects a setting");
  }

  void Connect() {
    // One wait for the name lookup, one for the connection (and its TLS negotiation).
    TWaitLimit limit(FClient.TimeOut);
    bool resolved = false;
    for (;;) {
      int running = 0;
      if (curl_multi_perform(FMulti, &running) != CURLM_OK)
        throw EHttpError("The network layer failed");
      int queued = 0;
      while (CURLMsg* msg = curl_multi_info_read(FMulti, &queued)) {
        if (msg->msg != CURLMSG_DONE) continue;
        if (msg->data.result != CURLE_OK)
          throw EHttpError(std::string("Cannot connect: ") + curl_easy_strerror(msg->data.result));
        running = 0;
      }
      if (running == 0) break;
      if (!resolved) {
        curl_off_t lookup = 0;
        if (curl_easy_getinfo(FEasy, CURLINFO_NAMELOOKUP_TIME_T, &lookup) == CURLE_OK &&
            lookup > 0) {
          resolved = true;
          limit.Reset();
        }
      }
      limit.Check(resolved ? "connecting" : "looking up the host name");
      curl_multi_poll(FMulti, nullptr, 0, kPumpMs, nullptr);
      Pump();
    }
    curl_socket_t socket = CURL_SOCKET_BAD;
    if (curl_easy_getinfo(FEasy, CURLINFO_ACTIVESOCKET, &socket) != CURLE_OK ||
        socket == CURL_SOCKET_BAD)
      throw EHttpError("Connection lost");
    FSocket = socket;
  }

  // Waits until the socket is ready for Events or Ms pass; libcurl waits on it as on its
  // own sockets, so that the same code serves every system.
  void WaitSocket(short Events, int Ms) {
    curl_waitfd fd{FSocket, Events, 0};
    curl_multi_poll(FMulti, &fd, 1, Ms, nullptr);
  }

  void Pump() {
    if (FClient.ProcessEvents) FClient.ProcessEvents();
    FLastPump = TClock::now();
  }
  // While data flows, the events are pumped every few milliseconds rather than after every
  // buffer.
  void PumpSometimes() {
    if (TClock::now() - FLastPump >= std::chrono::milliseconds(kPumpMs)) Pump();
  }

  struct TMultiCleanup {
    void operator()(CURLM* Multi) const { curl_multi_cleanup(Multi); }
  };
  struct TEasyCleanup {
    void operator()(CURL* Easy) const { curl_easy_cleanup(Easy); }
  };
  struct TRemoveHandle {
    void operator()(TConnection* C) const {
      curl_multi_remove_handle(C->FMultiOwner.get(), C->FEasyOwner.get());
    }
  };

  const THttpClient& FClient;
  CURLM* FMulti = nullptr;  // views of the two handles below
  CURL* FEasy = nullptr;
  // Released in reverse order, also when the constructor fails half-way: the transfer
  // leaves the multi handle, then the easy handle goes, then the multi handle.
  std::unique_ptr<CURLM, TMultiCleanup> FMultiOwner;
  std::unique_ptr<CURL, TEasyCleanup> FEasyOwner;
  std::unique_ptr<TConnection, TRemoveHandle> FAdded;
  curl_socket_t FSocket = CURL_SOCKET_BAD;
  TClock::time_point FLastPump = TClock::now();
};

// ---------------------------------------------------------------------------------------
// The request

THttpClient::THttpClient() = default;
THttpClient::~THttpClient() = default;

std::string THttpClient::RequestText(const THttpUrl& Url, const std::string& Cookie) const {
  std::string text;
  text += "GET " + Url.Path + " HTTP/1.0\r\n";
  text += "Host: " + Url.Host + "\r\n";
  text += "Accept: www/source, text/html, video/mpeg, image/jpeg, image/x-tiff\r\n";
  text += "Accept: image/x-rgb, image/x-xbm, image/gif, */*, application/postscript\r\n";
  text += "Content-type: application/x-www-form-urlencoded\r\n";
  if (!Cookie.empty()) text += "Cookie: " + Cookie + "\r\n";
  // A value that could end its line early would smuggle in a line of its own.
  auto line = [&text](const char* Name, const std::string& Value) {
    if (!Value.empty() && Value.find_first_of("\r\n") == std::string::npos)
      text += std::string(Name) + ": " + Value + "\r\n";
  };
  line("If-None-Match", IfNoneMatch);
  line("If-Modified-Since", IfModifiedSince);
  if (RangeFrom > 0) {
    line("Range", "bytes=" + std::to_string(RangeFrom) + "-");
    line("If-Range", IfRange);
  }
  text += "\r\n";
  return text;
}

namespace {

// The value of a header line whose first word is Name (compared without regard to
// case): the rest of the line after the name and one blank, at most 256 characters.
std::optional<std::string> HeaderValue(const std::string& Line, std::string_view Name) {
  if (Line.size() < Name.size() || Upper(Line.substr(0, Name.size())) != Name) return {};
  if (Line.size() > Name.size() && Line[Name.size()] != ' ' && Line[Name.size()] != '\t')
    return {};  // the first word is longer than the name
  if (Line.size() <= Name.size() + 1) return std::string();
  return Line.substr(Name.size() + 1, kMaxHeaderValue);
}

std::int64_t LeadingNumber(std::string_view Text) {
  std::size_t i = 0;
  while (i < Text.size() && (Text[i] == ' ' || Text[i] == '\t')) ++i;
  std::int64_t value = 0;
  for (; i < Text.size() && Text[i] >= '0' && Text[i] <= '9'; ++i) {
    if (value > (INT64_MAX - 9) / 10) break;
    value = value * 10 + (Text[i] - '0');
  }
  return value;
}

// "bytes 100-999/1000" gives its first byte and the whole length; false for any other
// form ("bytes */1000", "bytes 100-999/*", another unit).
bool ParseContentRange(std::string_view Value, std::int64_t& Start, std::int64_t& Total) {
  while (!Value.empty() && (Value.front() == ' ' || Value.front() == '\t')) Value.remove_prefix(1);
  if (Upper(Value.substr(0, 6)) != "BYTES ") return false;
  Value.remove_prefix(6);
  const std::size_t dash = Value.find('-');
  const std::size_t slash = Value.find('/');
  if (dash == std::string_view::npos || slash == std::string_view::npos || slash < dash)
    return false;
  std::string_view total = Value.substr(slash + 1);
  while (!total.empty() && (total.back() == ' ' || total.back() == '\t')) total.remove_suffix(1);
  const std::string_view first = Value.substr(0, dash);
  const std::string_view last = Value.substr(dash + 1, slash - dash - 1);
  if (!AllDigits(first) || !AllDigits(last) || !AllDigits(total) || first.size() > 18 ||
      last.size() > 18 || total.size() > 18)
    return false;
  Start = LeadingNumber(first);
  Total = LeadingNumber(total);
  return LeadingNumber(last) + 1 == Total && Start < Total;
}

// "name=value; Path=/" gives "name=value".
std::string CookiePair(const std::string& SetCookie) {
  std::string pair = SetCookie.substr(0, SetCookie.find(';'));
  while (!pair.empty() && (pair.back() == ' ' || pair.back() == '\t')) pair.pop_back();
  return pair;
}

}  // namespace

THttpClient::TReply THttpClient::Request(const THttpUrl& Target, const std::string& Cookie) {
  TReply reply;
  ReceivedLength = 0;
  AnnouncedLength = 0;
  LengthAnnounced = false;
  ResponseCode = 0;
  Content.clear();
  ETag.clear();
  LastModified.clear();
  AcceptRanges = false;
  RangeStart = -1;
  RangeTotal = -1;
  bool rangeGiven = false;

  TConnection connection(*this, Target);
  connection.Send(RequestText(Target, Cookie));

  std::vector<char> buffer(kReceiveBuffer);
  std::unique_ptr<TFileStream> file;

  // The status line and the header lines, up to the first empty line.
  std::string pending;  // bytes received but not yet used
  bool statusSeen = false;
  bool headerDone = false;
  std::size_t headerBytes = 0;
  TWaitLimit limit(TimeOut);
  while (!headerDone) {
    const std::size_t n =
        connection.Receive(buffer.data(), buffer.size(), limit, "waiting for the reply header");
    if (n == 0) throw EHttpError("The connection closed before the reply header ended");
    headerBytes += n;
    pending.append(buffer.data(), n);
    std::size_t lineStart = 0;
    for (std::size_t eol; (eol = pending.find('\n', lineStart)) != std::string::npos;) {
      std::string line = pending.substr(lineStart, eol - lineStart);
      lineStart = eol + 1;
      if (!line.empty() && line.back() == '\r') line.pop_back();
      limit.Reset();  // a whole line has arrived
      if (!statusSeen) {
        statusSeen = true;
        const std::size_t space = line.find(' ');
        if (space != std::string::npos)
          reply.Status =
              static_cast<int>(std::min<std::int64_t>(LeadingNumber(line.substr(space + 1)), 999));
        continue;
      }
      if (line.empty()) {
        headerDone = true;
        break;
      }
      if (auto v = HeaderValue(line, "CONTENT-LENGTH:")) {
        AnnouncedLength = LeadingNumber(*v);
        LengthAnnounced = true;
      } else if (auto v = HeaderValue(line, "LOCATION:")) {
        reply.Location = *v;
      } else if (auto v = HeaderValue(line, "SET-COOKIE:")) {
        reply.Cookies.push_back(*v);
      } else if (auto v = HeaderValue(line, "ETAG:")) {
        ETag = *v;
      } else if (auto v = HeaderValue(line, "LAST-MODIFIED:")) {
        LastModified = *v;
      } else if (auto v = HeaderValue(line, "ACCEPT-RANGES:")) {
        AcceptRanges = Lower(*v).find("bytes") != std::string::npos;
      } else if (auto v = HeaderValue(line, "CONTENT-RANGE:")) {
        rangeGiven = ParseContentRange(*v, RangeStart, RangeTotal);
      }
    }
    pending.erase(0, lineStart);
    if (!headerDone && headerBytes > kMaxHeaderBytes)
      throw EHttpError("The reply header is too long");
  }
  ResponseCode = reply.Status;

  // The body, until the server closes the connection.
  auto store = [&](const char* Data, std::size_t Size) {
    if (Size == 0) return;
    if (file) {
      file->WriteBuffer(Data, static_cast<std::int64_t>(Size));
    } else {
      if (static_cast<std::int64_t>(Content.size() + Size) > MaxContent)
        throw EHttpError("The reply is too large to keep in memory");
      Content.append(Data, Size);
    }
    ReceivedLength += static_cast<std::int64_t>(Size);
    if (OnBodyData) OnBodyData(Data, Size);
  };
  // Which replies' bodies are kept: all of them, or only the one that brings the file.
  bool keep = true;
  bool append = false;
  if (BodyOnlyForTheFile) {
    append = reply.Status == 206 && RangeFrom > 0;
    if (append && (!rangeGiven || RangeStart != RangeFrom))
      throw EHttpError("The server sent another part of the file than the one asked for");
    keep = reply.Status == 200 || append;
  }
  if (!keep) {
    // Read and dropped up to its announced end (a 304 has none) or the connection's.
    ReceivedLength = static_cast<std::int64_t>(pending.size());
    auto done = [&] {
      return reply.Status == 304 || (LengthAnnounced && ReceivedLength >= AnnouncedLength);
    };
    limit.Reset();
    while (!done()) {
      const std::size_t n =
          connection.Receive(buffer.data(), buffer.size(), limit, "waiting for data");
      if (n == 0) break;
      ReceivedLength += static_cast<std::int64_t>(n);
      limit.Reset();
    }
    return reply;
  }
  if (InputFileMode) {
    if (append) {
      file = std::make_unique<TFileStream>(Body, fmOpenReadWriteDenyWrite);
      if (file->Size() < RangeFrom)
        throw EHttpError("The file to continue holds fewer bytes than the range starts at");
      file->SetSize(RangeFrom);
      file->Seek(0, TSeekOrigin::soEnd);
    } else {
      // Others may read the body while it arrives (the caller may hash it on the way).
      file = std::make_unique<TFileStream>(Body, fmCreateDenyWrite);
    }
  }
  if (OnBodyStart) OnBodyStart();
  store(pending.data(), pending.size());
  pending.clear();
  limit.Reset();
  for (;;) {
    const std::size_t n =
        connection.Receive(buffer.data(), buffer.size(), limit, "waiting for data");
    if (n == 0) break;
    store(buffer.data(), n);
    limit.Reset();
  }
  return reply;
}

void THttpClient::Get(const std::string& URL) {
  std::string address = URL;
  std::string cookie;
  for (int redirects = 0;; ++redirects) {
    const THttpUrl target = ParseHttpUrl(address);
    Url = address;
    const TReply reply = Request(target, cookie);
    const bool redirect = reply.Status == 300 || reply.Status == 301 || reply.Status == 302;
    if (!redirect || reply.Location.empty()) return;
    if (redirects == MaxRedirects) throw EHttpError("Too many redirects");
    address = ResolveLocation(target, reply.Location);
    cookie.clear();
    for (const std::string& c : reply.Cookies) {
      const std::string pair = CookiePair(c);
      if (pair.empty()) continue;
      if (!cookie.empty()) cookie += "; ";
      cookie += pair;
    }
  }
}

}  // namespace vl
