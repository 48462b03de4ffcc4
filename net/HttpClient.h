// THttpClient: the download client of the updater. It speaks plain HTTP/1.0 the way the
// update server expects it: a fixed set of request lines, a reply body that lasts until
// the server closes the connection, redirects followed by its own rules, and a time limit
// on every single wait. libcurl provides name lookup, the connection and, for "https"
// addresses, TLS verified against the system's certificate store; the HTTP exchange on top
// of that connection is ours.
#pragma once

#include <cstdint>
#include <functional>
#include <stdexcept>
#include <string>
#include <vector>

namespace vl {

// Every transport problem: lookup, connection, TLS, socket errors, time-outs, a reply
// that ends before its header, too many redirects. The text is for logs, not for users.
class EHttpError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// A download address split into its parts. Host is the text between "//" and the next
// "/" as written (with the port when one is given); HostName and Port are what the
// connection uses; Path is the rest from that "/" on, "/" when there is none.
struct THttpUrl {
  bool Secure = false;  // "https"
  std::string Host;
  std::string HostName;
  std::uint16_t Port = 80;
  std::string Path;

  // The scheme and host part, without a path: "http://host:port".
  std::string Origin() const;
};

// Raises EHttpError for an address without a host or with an unusable port.
THttpUrl ParseHttpUrl(const std::string& Url);

// The address a redirect leads to. A full address ("scheme://...") is taken as it is; a
// location without a scheme is completed from the current address: "//host/path" takes
// its scheme, "/path" its scheme and host, and any other text (a bare file name, say) is
// taken from the root of the current host.
std::string ResolveLocation(const THttpUrl& Current, const std::string& Location);

class THttpClient {
 public:
  THttpClient();
  ~THttpClient();
  THttpClient(const THttpClient&) = delete;
  THttpClient& operator=(const THttpClient&) = delete;

  // Settings.
  std::string Body;            // file that receives the reply body when InputFileMode is set
  bool InputFileMode = false;  // false: the body is kept in Content
  // The most a body kept in Content may hold; a longer reply is a transport error, so that
  // a server cannot fill the memory.
  std::int64_t MaxContent = 1 << 20;
  std::int32_t TimeOut = 30000;  // milliseconds; the longest wait without progress
  // Called while the client waits, every few milliseconds, so that the caller's event
  // queue keeps moving. An exception it throws ends the call and passes out of Get.
  std::function<void()> ProcessEvents;
  // See the body of each reply as it is stored, so that it can be checked on the way:
  // OnBodyStart when a reply's body begins (redirect replies included), OnBodyData with
  // every piece of it, in order.
  std::function<void()> OnBodyStart;  // AnnouncedLength is known by then
  std::function<void(const char* Data, std::size_t Size)> OnBodyData;
  // Certificate file to trust instead of the system's store (empty: the system's store).
  std::string CaInfo;

  // Conditions of a request, each sent as its header line when set: the reply is then
  // 304 when the copy the caller has is still current, or 206 with the rest of the file
  // from RangeFrom on when the copy it has begun is still the one the server holds.
  std::string IfNoneMatch;      // an ETag the caller holds
  std::string IfModifiedSince;  // a Last-Modified date the caller holds
  std::int64_t RangeFrom = 0;   // > 0: ask for the bytes from here on
  std::string IfRange;          // with RangeFrom: the ETag or date of the bytes held
  // When set, only a reply that brings the file writes to Body: 200, which rewrites it,
  // and a 206 that continues at RangeFrom, which is added to the first RangeFrom bytes
  // of Body. The body of any other reply (an error page, a redirect) is read and dropped,
  // and Body stays as it was. Otherwise every reply's body is stored.
  bool BodyOnlyForTheFile = false;

  static constexpr int MaxRedirects = 20;

  // Fetches URL, following redirects of status 300, 301 and 302. Replies of any other
  // status end the call normally; the body of an error reply is stored like any other.
  // Raises EHttpError for every transport problem.
  void Get(const std::string& URL);

  // Results of the last reply.
  std::int64_t ReceivedLength = 0;   // body bytes received
  std::int64_t AnnouncedLength = 0;  // the content-length line's value; 0 without one
  bool LengthAnnounced = false;      // the reply had a content-length line
  int ResponseCode = 0;
  std::string Content;  // the body, when InputFileMode is false
  std::string Url;      // the address of the last request
  // What the last reply said of the file: its validators (empty when not given), whether
  // the server takes byte ranges, and for a 206 where its part starts and how long the
  // whole file is (-1 when not given).
  std::string ETag;
  std::string LastModified;
  bool AcceptRanges = false;
  std::int64_t RangeStart = -1;
  std::int64_t RangeTotal = -1;

  // The request that Get sends for Url, with a "Cookie" line when Cookie is not empty and
  // the lines of the conditions above.
  std::string RequestText(const THttpUrl& Url, const std::string& Cookie) const;

 private:
  struct TReply {
    int Status = 0;
    std::string Location;
    std::vector<std::string> Cookies;
  };
  class TConnection;
  class TReplyReader;

  TReply Request(const THttpUrl& Target, const std::string& Cookie);
};

}  // namespace vl
