/*
 * Runs THttpClient against a loopback test server that each fixture starts in a fresh temporary
 * folder, serving a root folder and logging the requests it receives. The tests check the exact
 * request text, status handling, which redirects are followed and how many, timeouts and the event
 * pump, and where the body lands (file or memory, and when the file is left alone). They also
 * cover conditional and range requests, and HTTPS trust. Each of the server's special paths
 * (/echo, /redirect, /chain, /slow, /cut, /control and others) produces one behaviour, which a
 * test inspects through the client's result fields. The last tests call ParseHttpUrl and
 * ResolveLocation directly, without a server.
 */
#include <gtest/gtest.h>

#include <chrono>

#include "net/HttpClient.h"
#include "tests/net/TestServer.h"

namespace {

using vl::EHttpError;
using vl::THttpClient;
using vl::test::ReadFile;
using vl::test::RefusedPort;
using vl::test::TTempDir;
using vl::test::TTestServer;
using vl::test::WriteFile;
using Clock = std::chrono::steady_clock;

// Written as root/target.bin in each fixture; its 16 bytes are the lengths the 200 tests expect.
const std::string kTarget = "the target file\n";

class HttpClientTest : public ::testing::Test {
 protected:
  // The served file is written before the server starts, so the first request can find it. TimeOut
  // is in milliseconds, as the timing tests below measure it. InputFileMode sends the body to the
  // Body file rather than to Content.
  HttpClientTest() : FDir("http"), FRoot(FDir / "root"), FLog(FDir / "requests.log") {
    WriteFile(FDir / "root/target.bin", kTarget);
    FServer =
        std::make_unique<TTestServer>(std::vector<std::string>{"--root", FRoot, "--log", FLog});
    FClient.Body = FDir / "VL.zip";
    FClient.InputFileMode = true;
    FClient.TimeOut = 5000;
  }

  std::string BodyText() const { return ReadFile(FClient.Body); }
  std::string Url(const std::string& Path) const { return FServer->Url(Path); }
  std::string Host() const { return "127.0.0.1:" + std::to_string(FServer->Port()); }

  // Members are built in declaration order, so FDir exists before FRoot, FLog and the server use
  // it. They are destroyed in reverse, so the server is stopped before FDir goes.
  TTempDir FDir;
  std::string FRoot;
  std::string FLog;
  std::unique_ptr<TTestServer> FServer;
  THttpClient FClient;
};

std::string ExpectedRequest(const std::string& Path, const std::string& Host,
                            const std::string& Cookie = {}) {
  std::string r = "GET " + Path + " HTTP/1.0\r\n" + "Host: " + Host + "\r\n" +
                  "Accept: www/source, text/html, video/mpeg, image/jpeg, image/x-tiff\r\n" +
                  "Accept: image/x-rgb, image/x-xbm, image/gif, */*, application/postscript\r\n" +
                  "Content-type: application/x-www-form-urlencoded\r\n";
  if (!Cookie.empty()) r += "Cookie: " + Cookie + "\r\n";
  return r + "\r\n";
}

// With a Content-Length, the announced and received counts agree: both are 16 here.
TEST_F(HttpClientTest, OkWithContentLength) {
  FClient.Get(Url("/target.bin"));
  EXPECT_EQ(FClient.ResponseCode, 200);
  EXPECT_EQ(BodyText(), kTarget);
  EXPECT_EQ(FClient.ReceivedLength, static_cast<std::int64_t>(kTarget.size()));
  EXPECT_EQ(FClient.AnnouncedLength, static_cast<std::int64_t>(kTarget.size()));
}

// /echo answers with the request as it arrived, and the log records it too, so any extra or
// reordered header line fails both checks.
TEST_F(HttpClientTest, RequestLinesAreExactlyTheOnesListed) {
  FClient.Get(Url("/echo"));
  EXPECT_EQ(BodyText(), ExpectedRequest("/echo", Host()));
  EXPECT_EQ(ReadFile(FLog), ExpectedRequest("/echo", Host()));
}

// An address with nothing after the port is sent as "GET /"; the root has no page there, hence
// 404.
TEST_F(HttpClientTest, AddressWithoutPathAsksForTheRoot) {
  FClient.Get("http://" + Host());
  EXPECT_EQ(FClient.ResponseCode, 404);
  EXPECT_EQ(ReadFile(FLog), ExpectedRequest("/", Host()));
}

// A 404 page is still written to Body and counted; AnnouncedLength equal to ReceivedLength shows
// the page came with a length.
TEST_F(HttpClientTest, ErrorStatusIsStoredAsTheBody) {
  FClient.Get(Url("/no/such/VL.ZIP"));
  EXPECT_EQ(FClient.ResponseCode, 404);
  const std::string page = BodyText();
  EXPECT_NE(page.find("404 Not Found"), std::string::npos);
  EXPECT_EQ(FClient.ReceivedLength, static_cast<std::int64_t>(page.size()));
  EXPECT_EQ(FClient.AnnouncedLength, FClient.ReceivedLength);
}

// A 500 reply is a result, not a failure: Get returns, and the error page is the body.
TEST_F(HttpClientTest, ServerErrorIsNoTransportError) {
  EXPECT_NO_THROW(FClient.Get(Url("/status/500")));
  EXPECT_EQ(FClient.ResponseCode, 500);
  EXPECT_EQ(BodyText(), "<html><body>status 500</body></html>\n");
}

struct TRedirectCase {
  int Status;
  std::string Location;  // "@" stands for the server's origin
};

class HttpRedirectTest : public HttpClientTest,
                         public ::testing::WithParamInterface<TRedirectCase> {};

TEST_P(HttpRedirectTest, IsFollowedToTheFinalBody) {
  std::string location = GetParam().Location;
  if (location.rfind("@", 0) == 0) location = "http://" + Host() + location.substr(1);
  std::string escaped;
  for (char c : location) escaped += (c == ':' ? "%3A" : c == '/' ? "%2F" : std::string(1, c));
  FClient.Get(Url("/redirect/" + std::to_string(GetParam().Status) + "?to=" + escaped));
  EXPECT_EQ(FClient.ResponseCode, 200);
  EXPECT_EQ(BodyText(), kTarget);
  EXPECT_EQ(FClient.ReceivedLength, static_cast<std::int64_t>(kTarget.size()));
  EXPECT_EQ(FClient.AnnouncedLength, static_cast<std::int64_t>(kTarget.size()));
  // Url ends as the address actually fetched. A bare "target.bin" from /redirect/301 resolves to
  // /target.bin at the root, as LocationIsCompleted also expects.
  EXPECT_EQ(FClient.Url, "http://" + Host() + "/target.bin");
}

// Statuses 300, 301 and 302 are followed with bare, root-relative and absolute locations; 303 is
// checked separately, as a status that is not followed.
INSTANTIATE_TEST_SUITE_P(
    Locations, HttpRedirectTest,
    ::testing::Values(TRedirectCase{301, "target.bin"}, TRedirectCase{302, "target.bin"},
                      TRedirectCase{300, "target.bin"}, TRedirectCase{301, "@/target.bin"},
                      TRedirectCase{302, "@/target.bin"}, TRedirectCase{301, "/target.bin"},
                      TRedirectCase{302, "/target.bin"}),
    [](const ::testing::TestParamInfo<TRedirectCase>& Info) {
      const std::string& l = Info.param.Location;
      // Names each case from its status and location form, e.g. {301, "@/target.bin"} gives
      // "Status301Absolute". Every location here is non-empty, so l[0] exists.
      const char* kind = l[0] == '@' ? "Absolute" : l[0] == '/' ? "RootPath" : "BareName";
      return "Status" + std::to_string(Info.param.Status) + kind;
    });

// The redirect reply sets the cookie "sid=abc; Path=/" (the decoded query value); the follow-up
// request carries only "sid=abc", with its attribute dropped.
TEST_F(HttpClientTest, RedirectCarriesTheCookie) {
  FClient.Get(Url("/redirect/302?to=echo&cookie=sid%3Dabc%3B%20Path%3D%2F"));
  EXPECT_EQ(BodyText(), ExpectedRequest("/echo", Host(), "sid=abc"));
}

// A 303 is not followed: its own body "moved\n" is what Body holds.
TEST_F(HttpClientTest, OtherStatusesAreNotFollowed) {
  FClient.Get(Url("/redirect/303?to=target.bin"));
  EXPECT_EQ(FClient.ResponseCode, 303);
  EXPECT_EQ(BodyText(), "moved\n");
}

// A chain of twenty redirects still ends in the final 200 body.
TEST_F(HttpClientTest, TwentyRedirectsAreFollowed) {
  FClient.Get(Url("/chain/20"));
  EXPECT_EQ(FClient.ResponseCode, 200);
  EXPECT_EQ(BodyText(), "end\n");
}

// One hop more than the previous test: the chain is refused with EHttpError rather than followed.
TEST_F(HttpClientTest, TwentyOneRedirectsFail) {
  EXPECT_THROW(FClient.Get(Url("/chain/21")), EHttpError);
}

// A location that leads back to itself ends in EHttpError, not an endless fetch.
TEST_F(HttpClientTest, RedirectLoopFails) {
  EXPECT_THROW(FClient.Get(Url("/loop")), EHttpError);
}

// Without a Content-Length the body runs until the server closes: 24 bytes are received, and
// AnnouncedLength stays 0.
TEST_F(HttpClientTest, BodyWithoutLengthIsReadToTheEnd) {
  FClient.Get(Url("/nocl"));
  EXPECT_EQ(BodyText(), "a body without a length\n");
  EXPECT_EQ(FClient.ReceivedLength, 24);
  EXPECT_EQ(FClient.AnnouncedLength, 0);
}

// The server announces 1000 bytes but closes after 500. Get returns without throwing, and the two
// counts are left for the caller to compare.
TEST_F(HttpClientTest, ConnectionCutShortEndsTheBody) {
  FClient.Get(Url("/cut"));
  EXPECT_EQ(FClient.ReceivedLength, 500);
  EXPECT_EQ(FClient.AnnouncedLength, 1000);
}

// A connection that closes without any reply throws.
TEST_F(HttpClientTest, EmptyReplyFails) {
  EXPECT_THROW(FClient.Get(Url("/empty")), EHttpError);
}

TEST_F(HttpClientTest, SilenceAfterTheBodyTimesOut) {
  FClient.TimeOut = 300;
  const auto start = Clock::now();
  EXPECT_THROW(FClient.Get(Url("/silent")), EHttpError);
  const auto spent = Clock::now() - start;
  // Taking between 300 ms and 5 s shows that the client's own limit ended the wait.
  EXPECT_GE(spent, std::chrono::milliseconds(300));
  EXPECT_LT(spent, std::chrono::seconds(5));
  EXPECT_EQ(FClient.ReceivedLength, 5);  // what came before the silence is on disk
  EXPECT_EQ(BodyText(), "12345");
}

// The same limit holds while the header is still being read.
TEST_F(HttpClientTest, SilenceInTheHeaderTimesOut) {
  FClient.TimeOut = 300;
  const auto start = Clock::now();
  EXPECT_THROW(FClient.Get(Url("/silent-header")), EHttpError);
  EXPECT_LT(Clock::now() - start, std::chrono::seconds(5));
}

TEST_F(HttpClientTest, EachWaitHasItsOwnLimit) {
  // Ten pieces 150 ms apart: longer than the limit in all, shorter in each wait.
  FClient.TimeOut = 600;
  FClient.Get(Url("/slow?gap=0.15"));
  EXPECT_EQ(BodyText(), "ssssssssss");
}

// /slow sends ten pieces 50 ms apart; more than twenty calls in that half second shows the pump
// runs repeatedly within each wait, not once per piece.
TEST_F(HttpClientTest, EventsArePumpedWhileWaiting) {
  int calls = 0;
  FClient.ProcessEvents = [&calls] { ++calls; };
  FClient.Get(Url("/slow?gap=0.05"));
  EXPECT_GT(calls, 20);
}

// The pump's own exception type reaches the caller, so Get neither catches it nor wraps it.
TEST_F(HttpClientTest, ExceptionFromThePumpEndsTheCall) {
  struct TStop {};
  FClient.ProcessEvents = [] { throw TStop{}; };
  EXPECT_THROW(FClient.Get(Url("/slow?gap=0.05")), TStop);
}

// A longer file left at Body is truncated, so none of its 10000 'o's remain after the 16 new
// bytes.
TEST_F(HttpClientTest, BodyFileIsEmptiedFirst) {
  WriteFile(FClient.Body, std::string(10000, 'o'));
  FClient.Get(Url("/target.bin"));
  EXPECT_EQ(BodyText(), kTarget);
}

// With InputFileMode off, the body goes to Content and no Body file is created.
TEST_F(HttpClientTest, BodyInMemory) {
  FClient.InputFileMode = false;
  FClient.Get(Url("/target.bin"));
  EXPECT_EQ(FClient.Content, kTarget);
  EXPECT_FALSE(std::filesystem::exists(FClient.Body));
}

// MaxContent is inclusive: exactly 1000 bytes fit, while 5000 throw.
TEST_F(HttpClientTest, BodyInMemoryIsBounded) {
  FClient.InputFileMode = false;
  FClient.MaxContent = 1000;
  FClient.Get(Url("/big?size=1000"));
  EXPECT_EQ(FClient.Content.size(), 1000u);
  EXPECT_THROW(FClient.Get(Url("/big?size=5000")), EHttpError);
}

TEST_F(HttpClientTest, EndlessHeaderFails) {
  const auto start = Clock::now();
  EXPECT_THROW(FClient.Get(Url("/endless-header")), EHttpError);
  EXPECT_LT(Clock::now() - start, std::chrono::seconds(5));  // refused, not timed out
}

// RefusedPort binds a loopback port and closes it again, so connecting there is refused at once
// rather than waiting out TimeOut.
TEST_F(HttpClientTest, RefusedConnectionFails) {
  const auto start = Clock::now();
  EXPECT_THROW(FClient.Get("http://127.0.0.1:" + std::to_string(RefusedPort()) + "/x"), EHttpError);
  EXPECT_LT(Clock::now() - start, std::chrono::seconds(5));
}

// Names under .invalid are reserved never to resolve; TimeOut is lowered to 3000 ms and the test
// allows ten seconds.
TEST_F(HttpClientTest, UnresolvableHostFails) {
  FClient.TimeOut = 3000;
  const auto start = Clock::now();
  EXPECT_THROW(FClient.Get("http://vellora-update.invalid/VL.ZIP"), EHttpError);
  EXPECT_LT(Clock::now() - start, std::chrono::seconds(10));
}

// A served file changes: new contents, with a later date.
void Republish(const std::filesystem::path& Path, const std::string& Text) {
  // The date is moved an hour ahead so that the file's date, and any validator built from it,
  // differs even when the rewrite falls in the same second as the first fetch.
  WriteFile(Path, Text);
  std::filesystem::last_write_time(
      Path, std::filesystem::file_time_type::clock::now() + std::chrono::hours(1));
}

// A copy held from before is asked about with its validators: the server answers 304 and
// the file is left as it is, or sends the new file whole.
TEST_F(HttpClientTest, ConditionalRequestKeepsACurrentCopy) {
  // BodyOnlyForTheFile lets a 304 leave Body as it stands; AcceptRanges, ETag and LastModified
  // come from the 200 reply.
  FClient.BodyOnlyForTheFile = true;
  FClient.Get(Url("/target.bin"));
  ASSERT_EQ(FClient.ResponseCode, 200);
  EXPECT_TRUE(FClient.AcceptRanges);
  ASSERT_FALSE(FClient.ETag.empty());
  ASSERT_FALSE(FClient.LastModified.empty());
  const std::string etag = FClient.ETag, date = FClient.LastModified;
  // A marker copy: if a 304 reply touched Body, this text would be gone.
  WriteFile(FClient.Body, "the copy held\n");
  // Each validator is tried alone; both are cleared after each pass so the next pass sends only
  // its own.
  for (const bool byDate : {false, true}) {
    SCOPED_TRACE(byDate ? "If-Modified-Since" : "If-None-Match");
    (byDate ? FClient.IfModifiedSince : FClient.IfNoneMatch) = byDate ? date : etag;
    FClient.Get(Url("/target.bin"));
    EXPECT_EQ(FClient.ResponseCode, 304);
    EXPECT_EQ(BodyText(), "the copy held\n");
    FClient.IfNoneMatch.clear();
    FClient.IfModifiedSince.clear();
  }
  // The file changes: its new validator no longer matches, and the new file comes.
  Republish(FDir / "root/target.bin", "a new target\n");
  // Both stale validators are sent together; neither matches the republished file, so a full 200
  // replaces the marker.
  FClient.IfNoneMatch = etag;
  FClient.IfModifiedSince = date;
  FClient.Get(Url("/target.bin"));
  EXPECT_EQ(FClient.ResponseCode, 200);
  EXPECT_EQ(BodyText(), "a new target\n");
  EXPECT_NE(FClient.ETag, etag);
}

TEST_F(HttpClientTest, ConditionsAreSentAsTheirOwnLines) {
  FClient.IfNoneMatch = "\"abc\"";
  FClient.IfModifiedSince = "Sat, 01 Jun 2024 10:00:00 GMT";
  // A RangeFrom of 1000 gives the open-ended "Range: bytes=1000-".
  FClient.RangeFrom = 1000;
  FClient.IfRange = "\"abc\"";
  FClient.Get(Url("/echo"));
  std::string expected = ExpectedRequest("/echo", Host());
  expected.insert(expected.size() - 2,
                  "If-None-Match: \"abc\"\r\nIf-Modified-Since: Sat, 01 Jun 2024 10:00:00 "
                  "GMT\r\nRange: bytes=1000-\r\nIf-Range: \"abc\"\r\n");
  EXPECT_EQ(BodyText(), expected);
  // A value with a line break in it is left out rather than sent.
  FClient.IfNoneMatch = "\"abc\"\r\nX-Smuggled: 1";
  FClient.IfModifiedSince.clear();
  // With RangeFrom at 0 no Range line is sent, and the If-Range line is dropped too although
  // IfRange is still set.
  FClient.RangeFrom = 0;
  FClient.Get(Url("/echo"));
  EXPECT_EQ(BodyText(), ExpectedRequest("/echo", Host()));
}

// A download cut short goes on from where it ended when the server takes ranges and the
// file is still the one begun; otherwise it starts over. Either way the file ends whole.
TEST_F(HttpClientTest, RangeContinuesAFileOnlyWhenItIsTheSame) {
  std::string package;
  // The package is 20000 bytes cycling through 23 letters. 6000 is not a multiple of 23, so a
  // second part that restarted from 0 would not line up with the bytes held.
  for (int i = 0; i < 20000; ++i) package += static_cast<char>('a' + i % 23);
  const std::string changed = std::string(package.size(), 'z');
  struct TCase {
    const char* Name;
    const char* Options;  // /control query
    bool Changed;         // the file changes after the first part
    int Status;
    std::int64_t Fetched;  // body bytes of the second reply
  };
  const std::int64_t held = 6000, size = static_cast<std::int64_t>(package.size());
  // With ranges, the second reply is a 206 carrying the 14000 bytes past 6000; without ranges, or
  // when the file changed, it is a 200 with all 20000.
  const TCase cases[] = {
      {"ranges", "ranges=1", false, 206, size - held},
      {"no ranges", "ranges=0", false, 200, size},
      {"file changed", "ranges=1", true, 200, size},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    WriteFile(FDir / "root/VL.ZIP", package);
    THttpClient control;
    // A separate client tells the server to cut its replies after 6000 bytes, with the case's
    // range option; cut=-1 below turns the cut off.
    control.Get(Url(std::string("/control?cut=6000&") + c.Options));
    FClient.BodyOnlyForTheFile = true;
    // Reset on each pass, since the previous pass left it at 6000.
    FClient.RangeFrom = 0;
    FClient.Get(Url("/VL.ZIP"));
    ASSERT_EQ(FClient.ReceivedLength, held);
    const std::string validator = FClient.ETag;
    control.Get(Url("/control?cut=-1"));
    if (c.Changed) {
      Republish(FDir / "root/VL.ZIP", changed);
    }
    FClient.RangeFrom = held;
    // The validator of the cut copy is sent as If-Range; after Republish it no longer matches, so
    // the server ignores the range.
    FClient.IfRange = validator;
    FClient.Get(Url("/VL.ZIP"));
    EXPECT_EQ(FClient.ResponseCode, c.Status);
    EXPECT_EQ(FClient.ReceivedLength, c.Fetched);
    // Either way Body ends whole: a 206 is appended to the 6000 bytes held, while a 200 replaces
    // them.
    EXPECT_EQ(BodyText(), c.Changed ? changed : package);
    if (c.Status == 206) {
      // The 206 reports its start and the full size: 6000 and 20000.
      EXPECT_EQ(FClient.RangeStart, held);
      EXPECT_EQ(FClient.RangeTotal, size);
    }
  }
}

TEST_F(HttpClientTest, OnlyTheFilesReplyTouchesTheBodyFile) {
  FClient.BodyOnlyForTheFile = true;
  // None of a 404, a 500 or an unfollowed 303 writes to Body, though each reply is read, as
  // ReceivedLength shows.
  for (const char* path : {"/no/such/VL.ZIP", "/status/500", "/redirect/303?to=target.bin"}) {
    SCOPED_TRACE(path);
    WriteFile(FClient.Body, "the copy held\n");
    FClient.Get(Url(path));
    EXPECT_EQ(BodyText(), "the copy held\n");
    EXPECT_GT(FClient.ReceivedLength, 0) << "the error page was read";
  }
  // A part that starts elsewhere than asked is refused, and the file stays.
  FClient.RangeFrom = 3;
  // The server answers with a part that does not start at byte 3; the client throws and Body keeps
  // the marker.
  EXPECT_THROW(FClient.Get(Url("/other-range")), EHttpError);
  EXPECT_EQ(BodyText(), "the copy held\n");
}

class HttpsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    FCert = FDir / "cert.pem";
    FKey = FDir / "key.pem";
    ASSERT_EQ(vl::test::Run("openssl req -x509 -newkey rsa:2048 -nodes -keyout " + FKey + " -out " +
                            FCert +
                            " -days 2 -subj /CN=127.0.0.1 -addext subjectAltName=IP:127.0.0.1"
                            " >/dev/null 2>&1"),
              0);
    WriteFile(FDir / "root/target.bin", kTarget);
    FServer = std::make_unique<TTestServer>(
        std::vector<std::string>{"--root", FDir / "root", "--tls", FCert, FKey});
    FClient.Body = FDir / "VL.zip";
    FClient.InputFileMode = true;
    FClient.TimeOut = 5000;
  }

  TTempDir FDir{"https"};
  std::string FCert, FKey;
  std::unique_ptr<TTestServer> FServer;
  THttpClient FClient;
};

TEST_F(HttpsTest, SelfSignedServerIsRefused) {
  // Without CaInfo the self-signed certificate is not trusted: Get throws, and no Body file is
  // created.
  EXPECT_THROW(FClient.Get(FServer->Url("/target.bin", true)), EHttpError);
  EXPECT_FALSE(std::filesystem::exists(FClient.Body));
}

TEST_F(HttpsTest, TrustedServerIsFetched) {
  // Naming the certificate itself as the trusted authority makes the same server acceptable.
  FClient.CaInfo = FCert;
  FClient.Get(FServer->Url("/target.bin", true));
  EXPECT_EQ(FClient.ResponseCode, 200);
  EXPECT_EQ(ReadFile(FClient.Body), kTarget);
  EXPECT_EQ(FClient.ReceivedLength, FClient.AnnouncedLength);
}

TEST(HttpUrl, IsSplitIntoHostPortAndPath) {
  struct TCase {
    std::string Url;
    bool Secure;
    std::string Host, HostName;
    int Port;
    std::string Path;
  };
  // Host keeps an explicit port and HostName drops it. With no port, the default is 80 or 443 by
  // scheme, and the scheme is matched without regard to case. An empty path becomes "/", a query
  // stays in Path, and an IPv6 address keeps its brackets.
  const TCase cases[] = {
      {"http://update.vellora.se/sKorvo/vellora/VL.ZIP", false, "update.vellora.se",
       "update.vellora.se", 80, "/sKorvo/vellora/VL.ZIP"},
      {"http://127.0.0.1:8080/a?b=c", false, "127.0.0.1:8080", "127.0.0.1", 8080, "/a?b=c"},
      {"http://host", false, "host", "host", 80, "/"},
      {"HTTPS://host/x", true, "host", "host", 443, "/x"},
      {"https://host:8443/", true, "host:8443", "host", 8443, "/"},
      {"http://[::1]:81/p", false, "[::1]:81", "[::1]", 81, "/p"},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Url);
    const vl::THttpUrl u = vl::ParseHttpUrl(c.Url);
    EXPECT_EQ(u.Secure, c.Secure);
    EXPECT_EQ(u.Host, c.Host);
    EXPECT_EQ(u.HostName, c.HostName);
    EXPECT_EQ(u.Port, c.Port);
    EXPECT_EQ(u.Path, c.Path);
  }
  // These are rejected: no host, port 0, a port above 65535, a port that is not a number, and a
  // port with no host.
  for (const char* bad :
       {"http:///x", "http://host:0/", "http://host:99999/", "http://host:ab/", "http://:80/"}) {
    SCOPED_TRACE(bad);
    EXPECT_THROW(vl::ParseHttpUrl(bad), EHttpError);
  }
}

TEST(HttpUrl, LocationIsCompleted) {
  const vl::THttpUrl current = vl::ParseHttpUrl("http://h:81/dir/VL.ZIP");
  // A bare name resolves against the root, not the current folder: "VL2.ZIP" from /dir/VL.ZIP
  // gives /VL2.ZIP. "//g" keeps the scheme but takes host g with its default port, an absolute URL
  // passes unchanged, and https is kept.
  EXPECT_EQ(vl::ResolveLocation(current, "VL2.ZIP"), "http://h:81/VL2.ZIP");
  EXPECT_EQ(vl::ResolveLocation(current, "/other/VL.ZIP"), "http://h:81/other/VL.ZIP");
  EXPECT_EQ(vl::ResolveLocation(current, "//g/VL.ZIP"), "http://g/VL.ZIP");
  EXPECT_EQ(vl::ResolveLocation(current, "http://g:9/x"), "http://g:9/x");
  const vl::THttpUrl secure = vl::ParseHttpUrl("https://h/dir/VL.ZIP");
  EXPECT_EQ(vl::ResolveLocation(secure, "VL2.ZIP"), "https://h/VL2.ZIP");
}

}  // namespace
