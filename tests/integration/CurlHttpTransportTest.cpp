#include "Platform/Network/NetworkTuning.h"
#include "tests/support/Await.h"
#include "tests/support/TransportFixture.h"

#include <fmt/format.h>

#include <atomic>
#include <iterator>

namespace varo::test {
namespace {

using namespace platform;

using CurlHttpTransportTest = TransportTest;

WireReply say(std::string bytes) { return WireReply().send(std::move(bytes)); }

TEST_F(CurlHttpTransportTest, DeliversBodiesAsTheAnswerAnnouncesThemAndCutOnesAsErrors) {
  const std::string ok = "HTTP/1.1 200 OK\r\n";
  const std::string chunked = ok + "Transfer-Encoding: chunked\r\n\r\n";
  const std::string cut = ok + "Content-Length: 10\r\n\r\nhel";
  const auto lengths = [&ok](const std::string& lines) {
    return say(ok + lines + "\r\n{}").close();
  };
  WireReply slowHeader = say(ok + "X-Slow: ");  // never silent for as long as the time-out
  for (int i = 0; i < 8; ++i) slowHeader.wait(std::chrono::milliseconds(100)).send("a");
  slowHeader.send("\r\nContent-Length: 0\r\n\r\n");
  const std::chrono::milliseconds pause(50);
  const std::int64_t kHeadersTooLarge = codeOf(HttpTransportError::kHeadersTooLarge);
  struct Case {
    const char* name;
    WireReply reply;
    int status;
    std::optional<std::string> body;
    std::int64_t error = 0;
    std::string_view failure = {};
  };
  const auto bad = [&](const char* name, const std::string& lines) -> Case {
    return {name, lengths(lines), 0, {}, 8, "badAnswer"};
  };
  const Case cases[] = {
      {"chunked", say(chunked + "3\r\nhel\r\n2\r\nlo\r\n0\r\n\r\n"), 200, "hello"},
      {"empty chunked", say(chunked + "0\r\n\r\n"), 200, ""},
      {"304", say("HTTP/1.1 304 Not Modified\r\nContent-Length: 5\r\n\r\n"), 304, std::nullopt},
      {"until close", say(ok + "\r\nhello").close(), 200, "hello"},
      {"nothing until close", say(ok + "\r\n").close(), 200, ""},
      {"equal lengths", lengths("Content-Length: 2\r\ncontent-length: 2, 2\r\n"), 200, "{}"},
      bad("differing lengths", "Content-Length: 2\r\nContent-Length: 3\r\n"),
      bad("length of 2^64", "Content-Length: 18446744073709551616\r\n"),
      bad("length of 2^63", "Content-Length: 9223372036854775808\r\n"),
      bad("negative length", "Content-Length: -2\r\n"),
      bad("length with a unit", "Content-Length: 2b\r\n"),
      {"slow header", slowHeader, 200, ""},
      {"interim", say("HTTP/1.1 103 Early Hints\r\nLink: x\r\n\r\n" + ok + "\r\nhi").close(), 200,
       "hi"},
      {"encoded", reply(200, "\x1f\x8b...", "Content-Encoding: gzip\r\n"), 200, "\x1f\x8b..."},
      {"cut length", say(cut).close(), 0, {}, 18, "cutShort"},
      {"cut chunked", say(chunked + "9\r\nhel").close(), 0, {}, 18, "cutShort"},
      {"reset", say(cut).wait(pause).reset(), 0, {}, 56, "cutShort"},
      {"no answer", WireReply().close(), 0, {}, 52, "noAnswer"},
      {"not HTTP", say("220 smtp ready\r\n").close(), 0, {}, 1, "badAnswer"},
      {"stalled", say(cut).hold(), 0, {}, 28, "timedOut"},
      {"silent", WireReply().hold(), 0, {}, 28, "timedOut"},
      {"endless headers", say(ok).sendForever("A: b\r\n"), 0, {}, kHeadersTooLarge, "badAnswer"},
  };
  ScriptedServer server([&cases](const WireRequest& request) {
    return cases[std::stoul(request.target().substr(1))].reply;
  });
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    SCOPED_TRACE(cases[i].name);
    HttpRequest request{HttpMethod::kGet, server.url("/" + std::to_string(i)), {}, {}, {}};
    // Not of the others: a busy machine may be silent for as long.
    if (cases[i].error == 28) request.stallTimeout = std::chrono::milliseconds(400);
    const Outcome outcome = run(std::move(request));
    EXPECT_EQ(outcome.status(), cases[i].status) << outcome.text();
    EXPECT_EQ(outcome.body(), cases[i].body);
    EXPECT_EQ(outcome.errorCode(), cases[i].error) << outcome.text();
    EXPECT_EQ(outcome.failure(), cases[i].failure) << outcome.text();
    EXPECT_TRUE(outcome.onPool);
  }
}

TEST_F(CurlHttpTransportTest, KeepsHeadersInOrderWithoutInterimOnesAndTrailers) {
  ScriptedServer server([](const WireRequest&) {
    return say(
        "HTTP/1.1 100 Continue\r\nX-Interim: 1\r\n\r\n"
        "HTTP/1.1 200 OK\r\nX-A:  one \r\nx-a: two\r\nX-Folded: a\r\n b\r\n"
        "Transfer-Encoding: chunked\r\nTrailer: X-Late\r\n\r\n0\r\nX-Late: 1\r\n\r\n");
  });
  const Outcome outcome = get(server.url("/"));
  ASSERT_TRUE(outcome.response) << outcome.text();
  std::string lines;
  for (const HttpHeader& header : outcome.response->headers) {
    lines += header.name + "=" + header.value + ";";
  }
  EXPECT_EQ(lines, "X-A=one;x-a=two;X-Folded=a b;Transfer-Encoding=chunked;Trailer=X-Late;");
}

TEST_F(CurlHttpTransportTest, RefusesDangerousRequestsBeforeConnecting) {
  ScriptedServer server([](const WireRequest&) { return reply(200, ""); });
  const std::string good = server.url("/");
  const HttpHeader fine{"A", "b"};
  const std::int64_t badUrl = codeOf(HttpTransportError::kInvalidUrl);
  const std::int64_t badHeader = codeOf(HttpTransportError::kInvalidHeader);
  struct {
    std::string url;
    HttpHeader header;
    std::int64_t code;
  } const cases[] = {
      {"", fine, badUrl},
      {"127.0.0.1:" + std::to_string(server.port()), fine, badUrl},
      {"ftp://127.0.0.1/", fine, badUrl},
      {"http://", fine, badUrl},
      {"http://a%2fb/", fine, badUrl},
      {"http://127.0.0.1\\@evil/", fine, badUrl},
      {good + "\r\nX: y", fine, badUrl},
      {good, {"", "b"}, badHeader},
      {good, {"A\r\nB", "c"}, badHeader},
      {good, {"A", "b\r\nC: d"}, badHeader},
      {good, {"A", std::string("b\0c", 3)}, badHeader},
      {good, {"A", "b\x7f"}, badHeader},
  };
  for (const auto& item : cases) {
    EXPECT_EQ(get(item.url, {item.header}).errorCode(), item.code)
        << testing::PrintToString(item.url) << testing::PrintToString(item.header.name);
  }
  EXPECT_EQ(server.connectionCount(), 0U);
}

TEST_F(CurlHttpTransportTest, SendsUrlsAsGivenWithForbiddenBytesEncoded) {
  ScriptedServer server([](const WireRequest&) { return reply(200, ""); });
  const std::pair<const char*, const char*> cases[] = {
      {"/a/../b/./c", "/a/../b/./c"},
      {"/%41%2f?x=%20&y=a+b", "/%41%2f?x=%20&y=a+b"},
      {"/a b\"<>\\^`{|}", "/a%20b%22%3C%3E%5C%5E%60%7B%7C%7D"},
      {"/\xc3\xa4?q=100%&r=%zz", "/%C3%A4?q=100%25&r=%25zz"},
      {"/x?$filter=a eq 'b'#fragment", "/x?$filter=a%20eq%20'b'"},
  };
  for (const auto& [given, sent] : cases) {
    ASSERT_EQ(get(server.url(given)).status(), 200);
    EXPECT_EQ(server.requests().back().target(), sent);
  }
}

/// "/go?LOCATION" is a redirect there; a status may follow the "go".
class RedirectTest : public TransportTest {
 protected:
  static WireReply answer(const WireRequest& request) {
    const std::string target = request.target();
    const std::size_t mark = target.find('?');
    if (mark == std::string::npos || target.substr(0, 3) != "/go") return reply(200, target);
    const std::string status = target.substr(3, mark - 3);
    const std::string location = target.substr(mark + 1);
    return reply(status.empty() ? 302 : std::stoi(status), "moved",
                 location == "none" ? "" : "Location: " + location + "\r\n");
  }

  ScriptedServer first_{&RedirectTest::answer};
  ScriptedServer second_{&RedirectTest::answer};
};

TEST_F(RedirectTest, FollowsOnlyWhatIsSafeToFollow) {
  const std::string other = second_.url("/there");
  const std::string otherWithoutScheme = "//127.0.0.1:" + std::to_string(second_.port()) + "/x";
  const std::int64_t refused = codeOf(HttpTransportError::kRedirectRefused);
  struct {
    HttpMethod method;
    std::string target;
    int status;
    std::string body;
    std::int64_t error;
  } const cases[] = {
      {HttpMethod::kGet, "/go301?/there", 200, "/there", 0},
      {HttpMethod::kGet, "/go307?" + other, 200, "/there", 0},
      {HttpMethod::kGet, "/go308?" + otherWithoutScheme, 200, "/x", 0},
      {HttpMethod::kGet, "/go?/a/../b?c=d", 200, "/a/../b?c=d", 0},
      {HttpMethod::kGet, "/go?", 0, "", refused},
      {HttpMethod::kGet, "/go301?none", 0, "", refused},
      {HttpMethod::kGet, "/go300?none", 300, "moved", 0},
      {HttpMethod::kGet, "/go?ftp://127.0.0.1/", 0, "", refused},
      {HttpMethod::kGet, "/go?http://:99999999/", 0, "", refused},
      {HttpMethod::kPut, "/go307?/there", 0, "", refused},
      {HttpMethod::kPost, "/go303?" + other, 0, "", refused},
      {HttpMethod::kPut, "/go307?", 0, "", refused},
  };
  for (const auto& item : cases) {
    SCOPED_TRACE(item.target);
    const Outcome outcome = run({item.method, first_.url(item.target), {}, {}, {}});
    EXPECT_EQ(outcome.status(), item.status) << outcome.text();
    EXPECT_EQ(outcome.body().value_or(""), item.body);
    EXPECT_EQ(outcome.errorCode(), item.error);
  }
}

std::size_t countSecrets(const WireRequest& request) {
  std::size_t count = 0;
  for (std::size_t at = 0; (at = request.head.find("secret", at)) != std::string::npos; ++at)
    ++count;
  return count;
}

TEST_F(RedirectTest, SendsCredentialsToTheirOriginOnly) {
  std::vector<HttpHeader> headers = {{"Cookie", "a=secret"}, {"X-Plain", "kept"}};
  for (const char* name : {"X-Pelmar-Authorization", "x-pelmar-AUTHORIZATION", "authorization",
                           "Host", "Proxy-Authorization", "X-AMZ-Security-Token", "x-amz-date"}) {
    headers.push_back({name, "secret"});
  }
  // Out to the other port, and from there back to the first.
  const std::string there = second_.url("/go?" + first_.url("/back"));
  ASSERT_EQ(get(first_.url("/go?" + there), headers).body(), "/back");
  ASSERT_EQ(get(first_.url("/go?/same"), headers).body(), "/same");

  const auto first = first_.requests();
  const auto second = second_.requests();
  ASSERT_EQ(first.size(), 4U);
  ASSERT_EQ(second.size(), 1U);
  EXPECT_EQ(countSecrets(first[0]), 8U);
  EXPECT_EQ(countSecrets(second[0]), 0U) << second[0].head;
  EXPECT_EQ(second[0].header("X-Plain"), "kept");
  EXPECT_EQ(countSecrets(first[1]), 0U) << first[1].head;
  EXPECT_EQ(countSecrets(first[3]), 8U);

  const std::string host = "127.0.0.1:" + std::to_string(first_.port());
  const std::string otherHost = "//127.0.0.1:" + std::to_string(second_.port()) + "/x";
  ASSERT_EQ(get("http://user:password@" + host + "/go?" + otherHost).body(), "/x");
  EXPECT_TRUE(first_.requests().back().header("Authorization"));
  EXPECT_FALSE(second_.requests().back().header("Authorization"));
}

TEST_F(CurlHttpTransportTest, EndsRedirectsThatGoOnForEver) {
  ScriptedServer server([](const WireRequest& request) {
    const std::string target = request.target();
    if (target == "/end") return reply(200, "end");
    if (target == "/flood") {
      return say("HTTP/1.1 302 Found\r\nLocation: /end\r\n\r\n")
          .sendForever(std::string(4096, 'x'));
    }
    const int hops = std::stoi(target.substr(1));
    const std::string next = hops == 1 ? "end" : std::to_string(hops - 1);
    return reply(302, "", "Location: /" + next + "\r\n");
  });
  EXPECT_EQ(get(server.url("/10")).body(), "end");
  EXPECT_EQ(get(server.url("/11")).errorCode(), codeOf(HttpTransportError::kTooManyRedirects));
  EXPECT_EQ(get(server.url("/flood")).body(), "end");
}

TEST_F(CurlHttpTransportTest, KeepsNothingOfOneRequestForTheNextOnAReusedHandle) {
  ScriptedServer server([](const WireRequest& request) { return reply(200, request.body); });
  const std::string host = "127.0.0.1:" + std::to_string(server.port());
  // Headers that the transport says itself are dropped, empty ones are sent, of hosts the first.
  put(server.url("/1"), {Data::fromBytes("first "), Data(), Data::fromBytes("body")},
      {{"X-One", ""},
       {"host", " "},
       {"Host", "Signed:80"},
       {"host", "evil"},
       {"content-length", "3"},
       {"Transfer-Encoding", "chunked"}});
  run({HttpMethod::kPost, server.url("/2"), {{"Content-Type", "a/b"}}, std::vector<Data>{}, {}});
  get(server.url("/3"), {{"X-Three", " "}});
  run({HttpMethod::kDelete, server.url("/4"), {}, {}, {}});
  run({HttpMethod::kPost, server.url("/5"), {}, {}, {}});

  const auto requests = server.requests();
  ASSERT_EQ(requests.size(), 5U);
  const auto head = [&host](const std::string& line, const std::string& rest) {
    return line + " HTTP/1.1\r\nHost: " + host + "\r\nAccept: */*\r\n" + rest + "\r\n";
  };
  EXPECT_EQ(
      requests[0].head,
      "PUT /1 HTTP/1.1\r\nHost: Signed:80\r\nAccept: */*\r\nX-One:\r\nContent-Length: 10\r\n\r\n");
  EXPECT_EQ(requests[0].body, "first body");
  EXPECT_EQ(requests[1].head, head("POST /2", "Content-Type: a/b\r\nContent-Length: 0\r\n"));
  EXPECT_EQ(requests[2].head, head("GET /3", "X-Three:\r\n"));
  EXPECT_EQ(requests[3].head, head("DELETE /4", ""));
  EXPECT_EQ(requests[4].head, head("POST /5", "Content-Length: 0\r\n"));
  EXPECT_EQ(server.connectionCount(), 1U);
}

TEST_F(CurlHttpTransportTest, SendsAPostOnceWhereAKeptConnectionClosesBeforeTheAnswer) {
  std::atomic<int> asked{0};
  ScriptedServer server([&asked](const WireRequest& request) {
    if (request.target() == "/warm") return reply(200, "");
    return ++asked == 1 ? WireReply().close() : reply(200, "again");
  });
  const std::vector<Data> empty;
  const std::vector<Data> small = {Data::fromBytes("create")};
  const std::vector<Data> large = {Data::fromBytes(std::string(3 * tuning::kUploadBuffer, 'x'))};
  const struct {
    HttpMethod method;
    std::optional<std::vector<Data>> body;
    bool isRepeated;
  } cases[] = {
      {HttpMethod::kPost, small, false},        {HttpMethod::kPost, empty, false},
      {HttpMethod::kPost, std::nullopt, false}, {HttpMethod::kPost, large, false},
      {HttpMethod::kPut, small, true},          {HttpMethod::kPut, large, true},
      {HttpMethod::kGet, std::nullopt, true},   {HttpMethod::kDelete, std::nullopt, true},
  };
  for (const auto& item : cases) {
    asked = 0;
    ASSERT_EQ(get(server.url("/warm")).status(), 200);
    const Outcome outcome = run({item.method, server.url("/"), {}, item.body, {}});
    EXPECT_EQ(asked, item.isRepeated ? 2 : 1);
    EXPECT_EQ(outcome.body().value_or(""), item.isRepeated ? "again" : "") << outcome.text();
    EXPECT_EQ(outcome.errorCode(), item.isRepeated ? 0 : 52);
    if (!item.isRepeated) {
      EXPECT_THAT(outcome.text(), testing::HasSubstr("is not sent again"));
    }
  }
}

TEST_F(CurlHttpTransportTest, EndsAnswersThatAreLongerThanTheirStatusMayBe) {
  const std::string announced = "Content-Length: 1000000000000\r\n\r\n";
  const std::string unannounced = "Transfer-Encoding: chunked\r\n\r\n";
  const std::string chunk = "1000\r\n" + std::string(0x1000, 'x') + "\r\n";
  const auto head = [](int status) { return fmt::format("HTTP/1.1 {} Scripted\r\n", status); };
  const std::string ten(10, 'x');
  const std::string eleven(11, 'x');
  const struct {
    const char* name;
    WireReply reply;
    int status;  // 0: too large
    std::size_t size = 0;
    const char* said = "";
  } cases[] = {
      {"200 at its limit", reply(200, eleven), 200, 11},
      {"200 beyond", reply(200, eleven + "x"), 0, 0, "(status 200) is longer than the 11 bytes"},
      {"206 at its limit", reply(206, ten), 206, 10},
      {"206 beyond", reply(206, eleven), 0, 0, "(status 206) is longer than the 10 bytes"},
      {"404 at its limit", reply(404, "123456789"), 404, 9},
      {"404 beyond", reply(404, ten), 0, 0, "(status 404) is longer than the 9 bytes"},
      // Nothing comes behind the announcement: waiting for a byte of it would be a time-out.
      {"announced", say(head(206) + announced).hold(), 0, 0, "(status 206)"},
      {"endless", say(head(503) + unannounced).sendForever(chunk), 0, 0, "(status 503)"},
      {"204 with a length", say(head(204) + announced), 204, 0},
      {"redirect", reply(302, std::string(50, 'x'), "Location: /0\r\n"), 200, 11},
  };
  ScriptedServer server([&cases](const WireRequest& request) {
    return cases[std::stoul(request.target().substr(1))].reply;
  });
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    SCOPED_TRACE(cases[i].name);
    const std::string url = server.url("/" + std::to_string(i));
    HttpRequest request{HttpMethod::kGet, url, {}, {}, {}};
    request.limits = {.success = 11, .partial = 10, .error = 9};
    const Outcome outcome = run(std::move(request));
    EXPECT_EQ(outcome.status(), cases[i].status) << outcome.text();
    EXPECT_EQ(outcome.body().value_or("").size(), cases[i].size);
    if (cases[i].status != 0) continue;
    EXPECT_EQ(outcome.errorCode(), codeOf(HttpTransportError::kResponseTooLarge));
    EXPECT_THAT(outcome.text(), testing::AllOf(testing::HasSubstr(cases[i].said),
                                               testing::HasSubstr("(" + url + ")")));
    EXPECT_THAT(cases[i].said,
                testing::HasSubstr(outcome.error->userInfo()[kErrorStatusKey].textValue()));
    // Neither the connection nor a byte is kept.
    EXPECT_TRUE(eventually([&] { return server.endedCount() == server.connectionCount(); }));
    EXPECT_TRUE(std::filesystem::is_empty(directory_));
  }
}

TEST_F(CurlHttpTransportTest, KeepsCookiesToTheirHostAndObeysThePolicy) {
  ScriptedServer server([](const WireRequest& request) {
    if (request.target() != "/set") return reply(200, request.header("Cookie").value_or("none"));
    return reply(200, "", "Set-Cookie: a=1\r\nSet-Cookie: wide=1; Domain=com\r\n");
  });
  const std::string otherName = "http://localhost:" + std::to_string(server.port()) + "/";
  cookies_.setAcceptPolicy(CookieAcceptPolicy::kNever);
  get(server.url("/set"));
  cookies_.setAcceptPolicy(CookieAcceptPolicy::kAlways);
  EXPECT_EQ(get(server.url("/")).body(), "none");
  get(server.url("/set"));
  EXPECT_EQ(get(server.url("/")).body(), "a=1");
  EXPECT_EQ(get(otherName).body(), "none");
  EXPECT_EQ(get(otherName, {{"Host", "127.0.0.1"}}).body(), "none");
  EXPECT_EQ(get(server.url("/"), {{"Host", "127.0.0.1"}}).body(), "a=1");
  cookies_.setAcceptPolicy(CookieAcceptPolicy::kNever);
  EXPECT_EQ(get(server.url("/")).body(), "none");
  cookies_.setAcceptPolicy(CookieAcceptPolicy::kAlways);
  EXPECT_EQ(get(server.url("/")).body(), "a=1");
  remake();
  EXPECT_EQ(get(server.url("/")).body(), "none");
}

TEST_F(CurlHttpTransportTest, KeepsCookiesToTheCredentialsThatTheyWereSetFor) {
  ScriptedServer server([](const WireRequest& request) {
    const std::string seen = request.header("Cookie").value_or("none");
    return reply(200, seen, "Set-Cookie: session=" + request.target().substr(1) + "\r\n");
  });
  using Headers = std::vector<HttpHeader>;
  const Headers signedOne = {{"Authorization", "1"}, {"X-Amz-Date", "1"}};
  const struct {
    const char* path;
    Headers headers;
    const char* seen;
  } kRequests[] = {
      {"/ann", {{"X-Pelmar-Authorization", "ann"}}, "none"},
      {"/ben", {{"X-Pelmar-Authorization", "ben"}}, "none"},
      {"/nobody", {}, "none"},
      {"/basic", {{"Authorization", "Basic ann"}}, "none"},
      {"/signed", signedOne, "none"},
      {"/signed", signedOne, "none"},
      {"/ann", {{"x-pelmar-authorization", "ann"}, {"Accept", "*/*"}}, "session=ann"},
      {"/ben", {{"X-Pelmar-Authorization", "ben"}}, "session=ben"},
      {"/nobody", {{"Accept", "*/*"}}, "session=nobody"},
  };
  for (const auto& request : kRequests) {
    EXPECT_EQ(get(server.url(request.path), request.headers).body(), request.seen) << request.path;
  }
  EXPECT_EQ(server.connectionCount(), 1U);
  // Whoever was away for long begins anew; the handles that had those cookies serve others now.
  for (std::size_t i = 0; i < tuning::kMaxCookieJars; ++i) {
    EXPECT_EQ(get(server.url("/other"), {{"Authorization", std::to_string(i)}}).body(), "none");
  }
  EXPECT_EQ(get(server.url("/"), {{"X-Pelmar-Authorization", "ann"}}).body(), "none");
}

TEST_F(CurlHttpTransportTest, NamesNoSecretOfTheAddressInErrors) {
  const Outcome outcome = get(
      "http://user:hush@127.0.0.1:1/path?security_key=hush&varosyncsessionid=hush&SessionID=hush&"
      "X-Amz-Signature=hush&a=b#hush");
  EXPECT_EQ(outcome.errorCode(), 7);
  EXPECT_EQ(outcome.failure(), "noConnection");
  const std::string text =
      outcome.error->description() + platform::Value(outcome.error->userInfo()).textValue();
  EXPECT_THAT(text, testing::Not(testing::HasSubstr("hush")));
  EXPECT_THAT(text, testing::HasSubstr("http://127.0.0.1:1/path?security_key=<redacted>&"
                                       "varosyncsessionid=<redacted>&SessionID=<redacted>&"
                                       "X-Amz-Signature=<redacted>&a=b"));
}

}  // namespace
}  // namespace varo::test
