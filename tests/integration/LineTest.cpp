#include "Platform/Network/RateLimit.h"
#include "tests/support/Await.h"
#include "tests/support/CollectingReceiver.h"
#include "tests/support/EnvironmentVariable.h"
#include "tests/support/Files.h"
#include "tests/support/SteppingClock.h"
#include "tests/support/TestCertificate.h"
#include "tests/support/TestProxy.h"
#include "tests/support/TransportFixture.h"

#include <gmock/gmock.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <filesystem>
#include <future>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace varo::test {
namespace {

using namespace platform;
using namespace std::chrono_literals;
using testing::HasSubstr;
using testing::Not;

constexpr char kSecret[] = "geheim";
constexpr char kToken[] = "X-Pelmar-Authorization";

/// How servers are reached: proxies, certificates of both sides, limits.
class LineTest : public TransportTest {
 protected:
  LineTest() { configuration_.caFile = certificate_ + "/certificate.pem"; }

  Outcome over(const ProxyConfiguration& proxy, const std::string& url) {
    configuration_.proxy = proxy;
    remake();
    return get(url, {{kToken, kSecret}});
  }
  std::string subdirectory(const std::string& name) {
    std::filesystem::create_directory(temporary_ / name);
    return temporary_ / name;
  }

  static std::string certified(const std::string& directory) {
    makeTestCertificate(directory);
    return directory;
  }

  const std::string certificate_ = certified(directory_);
  ScriptedServer plain_{[](const WireRequest&) { return reply(200, "plain"); }};
  ScriptedServer secure_{[](const WireRequest&) { return reply(200, "secure"); }, certificate_};
};

// ---- proxies ----

TEST_F(LineTest, ReachesServersThroughEachKindOfProxy) {
  const std::string port = std::to_string(plain_.port());
  const std::string named = "http://service.test:" + port + "/a?b=c";
  const std::string securePort = std::to_string(secure_.port());
  const struct {
    const char* scheme;
    std::string url;
    bool hasUser;
    std::string body, asked;
  } cases[] = {
      {"http", named, false, "plain", "GET " + named + " HTTP/1.1"},
      {"http", named, true, "plain", "GET " + named + " HTTP/1.1"},
      {"http", secure_.url("/"), true, "secure", "CONNECT 127.0.0.1:" + securePort + " HTTP/1.1"},
      {"socks5h", named, false, "plain", "socks5 service.test:" + port},
      {"socks5h", named, true, "plain", "socks5 service.test:" + port},
      {"socks5h", secure_.url("/"), true, "secure", "socks5 "},
      {"socks4a", named, false, "plain", "socks4a service.test:" + port},
  };
  for (const auto& [scheme, url, hasUser, body, asked] : cases) {
    SCOPED_TRACE(std::string(scheme) + " to " + url);
    ProxyRules rules;
    if (hasUser) rules = {.user = "ann", .password = kSecret};
    TestProxy proxy(rules);
    const Outcome outcome =
        over({.url = proxy.url(scheme), .user = rules.user, .password = rules.password}, url);
    EXPECT_EQ(outcome.body(), body) << outcome.text();
    ASSERT_EQ(proxy.asked().size(), 1U);
    EXPECT_THAT(proxy.asked()[0], testing::StartsWith(asked));
    // What is for the server is not for the one that only makes the tunnel.
    if (asked.starts_with("CONNECT")) {
      EXPECT_THAT(proxy.asked()[0], Not(HasSubstr(kToken)));
    }
    const WireRequest seen = (body == "plain" ? plain_ : secure_).requests().back();
    EXPECT_EQ(seen.header(kToken), kSecret);
    EXPECT_FALSE(seen.header("Proxy-Authorization"));
  }
}

TEST_F(LineTest, SpeaksTlsWithAProxyThatIsTrusted) {
  const std::string other = subdirectory("other");
  makeTestCertificate(other);
  ScriptedServer strange([](const WireRequest&) { return reply(200, "strange"); }, other);
  EXPECT_EQ(over({.url = secure_.url("")}, plain_.url("/")).body(), "secure");
  const Outcome refused = over({.url = strange.url("")}, plain_.url("/"));
  EXPECT_EQ(refused.failure(), "certificateNotTrusted") << refused.text();
  EXPECT_THAT(refused.text(), HasSubstr(strange.url("")));
}

TEST_F(LineTest, SaysWhatTheProxyDidNotDoAndNeverThePassword) {
  TestProxy strict({.user = "ann", .password = "right"});
  TestProxy refuses({.refusal = 403});
  TestProxy open;
  const std::string nobody = "127.0.0.1:1";
  const std::string plain = plain_.url("/");
  const std::string secure = secure_.url("/");
  const struct {
    std::string proxy, url;
    const char* user;
    std::string failure;
  } cases[] = {
      {strict.url("http"), plain, "ann", "proxyRefused"},
      {strict.url("http"), plain, "", "proxyRefused"},
      {strict.url("http"), secure, "ann", "proxyRefused"},
      {strict.url("socks5h"), plain, "ann", "proxyRefused"},
      {strict.url("socks5h"), secure, "", "proxyRefused"},
      {strict.url("socks4a"), plain, "", "proxyRefused"},
      {refuses.url("http"), secure, "ann", "proxyRefused"},
      {open.url("http"), "https://" + nobody + "/", "ann", "noConnection"},
      {open.url("socks5h"), "http://" + nobody + "/", "ann", "noConnection"},
      {"http://" + nobody, plain, "ann", "proxyNotReached"},
      {"socks5h://" + nobody, secure, "ann", "proxyNotReached"},
      {"http://proxy.invalid:3128", plain, "ann", "proxyNotReached"},
      {plain_.url(""), secure, "ann", ""},  // a server, no proxy: its 200 is no tunnel
  };
  for (const auto& [proxy, url, user, failure] : cases) {
    SCOPED_TRACE(proxy + " to " + url);
    const bool hasUser = *user != '\0';
    const Outcome outcome =
        over({.url = proxy, .user = user, .password = hasUser ? kSecret : ""}, url);
    ASSERT_NE(outcome.error, nullptr);
    if (!failure.empty()) {
      EXPECT_EQ(outcome.failure(), failure) << outcome.text();
    }
    EXPECT_THAT(outcome.text(), HasSubstr(proxy));
    EXPECT_THAT(outcome.text(), Not(HasSubstr(kSecret)));
    if (outcome.errorCode() < 1000) {
      EXPECT_TRUE(outcome.error->userInfo()[kErrorNotSentKey].boolValue());
    }
  }
}

TEST_F(LineTest, TakesTheEnvironmentsProxyOnlyOnRequestAndLeavesOutWhatIsToBeReachedDirectly) {
  TestProxy proxy({.user = "ann", .password = kSecret});
  const EnvironmentVariable http(
      "http_proxy", "ann:" + std::string(kSecret) + "@127.0.0.1:" + std::to_string(proxy.port()));
  const std::string named = "http://service.test:" + std::to_string(plain_.port()) + "/";
  EXPECT_EQ(get(named).failure(), "nameNotFound");
  EXPECT_EQ(over({.fromEnvironment = true}, named).body(), "plain");
  EXPECT_EQ(proxy.asked().size(), 1U);
  {
    const EnvironmentVariable direct("no_proxy", "other.test, service.test");
    EXPECT_EQ(over({.fromEnvironment = true}, named).failure(), "nameNotFound");
  }
  const ProxyConfiguration bypassed{
      .url = proxy.url("http"), .user = "ann", .password = kSecret, .bypass = {"127.0.0.0/8"}};
  const EnvironmentVariable none("no_proxy", "*");  // nobody asked it
  EXPECT_EQ(over(bypassed, plain_.url("/")).body(), "plain");
  EXPECT_EQ(proxy.asked().size(), 1U);
  EXPECT_EQ(over(bypassed, named).body(), "plain");
  EXPECT_EQ(proxy.asked().size(), 2U);
}

TEST_F(LineTest, RefusesEveryRequestOfAConfigurationThatContradictsItself) {
  const Outcome outcome = over({.url = "http://ann:geheim@proxy"}, plain_.url("/"));
  EXPECT_EQ(outcome.failure(), "invalidConfiguration");
  EXPECT_THAT(outcome.text(), HasSubstr("NetworkConfiguration::proxy.url"));
  EXPECT_EQ(plain_.connectionCount(), 0U);
}

// ---- certificates ----

TEST_F(LineTest, ShowsAndDemandsWhatItIsToldTo) {
  const std::string client = subdirectory("client");
  makeTestCertificate(client);
  const std::string shown = client + "/certificate.pem";
  const std::string key = client + "/key.pem";
  const std::string locked = client + "/locked.pem";
  runOpenSsl(client, {"pkey", "-in", key, "-aes256", "-passout", "pass:geheim", "-out", locked});
  const std::string authorities = subdirectory("authorities");
  std::filesystem::copy(temporary_ / "certificate.pem", authorities);
  runOpenSsl(client, {"rehash", authorities});
  const std::string pin = pinOf(directory_);
  const std::string otherPin = pinOf(client);
  const auto answer = [](const WireRequest&) { return reply(200, "secure"); };
  ScriptedServer demands(answer, WireTls{.certificate = directory_, .clientCertificate = shown});
  ScriptedServer old(answer, WireTls{.certificate = directory_, .isOld = true});

  struct Tls {
    std::optional<std::string> caFile = {};  // none: the one of the server
    std::string caDirectory = {}, certificate = {}, key = {}, password = {};
    std::vector<std::string> pins = {};
    platform::TlsVersion least = platform::TlsVersion::k12;
  };
  const std::string keyOfAnother = temporary_ / "key.pem";
  const struct {
    const char* name;
    const ScriptedServer& server;
    Tls tls;
    std::string_view failure;  // empty: a response
    std::string words = {};
  } cases[] = {
      {"CA directory", secure_, {.caFile = "", .caDirectory = authorities}, ""},
      {"empty CA directory",
       secure_,
       {.caFile = "", .caDirectory = client},
       "certificateNotTrusted"},
      {"no CA directory", secure_, {.caDirectory = "/none"}, "trustFileUnusable", "/none"},
      {"certificate", demands, {.certificate = shown, .key = key}, ""},
      {"key with password",
       demands,
       {.certificate = shown, .key = locked, .password = kSecret},
       ""},
      {"certificate withheld", demands, {}, "tls"},
      {"password withheld",
       demands,
       {.certificate = shown, .key = locked},
       "clientCertificateUnusable",
       locked},
      {"key of another",
       demands,
       {.certificate = shown, .key = keyOfAnother},
       "clientCertificateUnusable",
       keyOfAnother},
      {"no key in the file", demands, {.certificate = shown}, "clientCertificateUnusable", shown},
      {"no certificate",
       demands,
       {.certificate = "/none.pem"},
       "clientCertificateUnusable",
       "/none.pem"},
      {"pin", secure_, {.pins = {otherPin, pin}}, ""},
      {"pin of another", secure_, {.pins = {otherPin}}, "pinMismatch", secure_.url("/")},
      {"old server", old, {}, ""},
      {"too old a server", old, {.least = platform::TlsVersion::k13}, "tls"},
      {"new server", secure_, {.least = platform::TlsVersion::k13}, ""},
  };
  const std::string caFile = configuration_.caFile;
  for (const auto& [name, server, tls, failure, words] : cases) {
    SCOPED_TRACE(name);
    configuration_.caFile = tls.caFile.value_or(caFile);
    configuration_.caDirectory = tls.caDirectory;
    configuration_.clientCertificate = tls.certificate;
    configuration_.clientKey = tls.key;
    configuration_.clientKeyPassword = tls.password;
    configuration_.pinnedKeys = tls.pins;
    configuration_.minimumTls = tls.least;
    remake();
    const Outcome outcome = get(server.url("/"));
    EXPECT_EQ(outcome.failure(), failure) << outcome.text();
    EXPECT_THAT(outcome.text(), HasSubstr(words));
    EXPECT_THAT(outcome.text(), Not(HasSubstr(kSecret)));
  }
}

TEST_F(LineTest, NamesItselfOnlyWhereItIsToldTo) {
  remake();
  get(plain_.url("/"));
  EXPECT_FALSE(plain_.requests().back().header("User-Agent"));
  configuration_.userAgent = "camera/2";
  remake();
  get(plain_.url("/"));
  EXPECT_EQ(plain_.requests().back().header("User-Agent"), "camera/2");
  get(plain_.url("/"), {{"User-Agent", "of the request"}});
  EXPECT_EQ(plain_.requests().back().header("User-Agent"), "of the request");
}

// ---- limits ----

TEST_F(LineTest, HoldsBytesBackWithoutLosingThem) {
  const std::string bytes = sampleBytes(192 * tuning::kKiB);
  ScriptedServer server([&bytes](const WireRequest& request) {
    return reply(200, request.body.empty() ? bytes : request.body);
  });
  for (const bool isOfRequest : {false, true}) {
    configuration_.bytesPerSecond = isOfRequest ? 0 : 512 * tuning::kKiB;
    remake();
    HttpRequest request{HttpMethod::kPut, server.url("/"), {}, {{Data::fromBytes(bytes)}}, {}};
    request.receiver = std::make_shared<CollectingReceiver>();
    const auto receiver = std::static_pointer_cast<CollectingReceiver>(request.receiver);
    if (isOfRequest) request.rateLimit = std::make_shared<RateLimit>(512 * tuning::kKiB);
    const auto begin = std::chrono::steady_clock::now();
    const Outcome outcome = run(std::move(request));
    ASSERT_EQ(outcome.status(), 200) << outcome.text();
    EXPECT_EQ(server.requests().back().body, bytes);
    EXPECT_EQ(receiver->bytes, bytes);
    // Both ways take their time one after the other; what a pause has saved up may go at once.
    EXPECT_GT(std::chrono::steady_clock::now() - begin, 2 * (375ms - TokenBucket::kSaved));
  }
}

TEST_F(LineTest, LetsThoseThatSendUnderOneLimitTakeTurns) {
  constexpr std::uint64_t kRate = 512 * tuning::kKiB;
  constexpr std::uint64_t kSize = 128 * tuning::kKiB;
  for (const bool isOfRequest : {false, true}) {
    configuration_.bytesPerSecond = isOfRequest ? 0 : kRate;
    remake();
    const auto limit = isOfRequest ? std::make_shared<RateLimit>(kRate) : nullptr;
    std::array<std::atomic<std::uint64_t>, 4> sent{};
    std::promise<std::uint64_t> fewest;  // when the first has ended
    std::atomic<int> ended = 0;
    for (auto& one : sent) {
      HttpRequest request{
          HttpMethod::kPut, plain_.url("/"), {}, {{Data::fromBytes(sampleBytes(kSize))}}, {}};
      request.rateLimit = limit;
      request.onSent = [&one](std::uint64_t bytes) { one = bytes; };
      transport_->send(std::move(request), [&](const auto& response, const auto& /*error*/) {
        EXPECT_TRUE(response);
        if (ended++ == 0) fewest.set_value(*std::min_element(sent.begin(), sent.end()));
      });
    }
    EXPECT_GE(fewest.get_future().get(), kSize / 2);
    ASSERT_TRUE(eventually([&] { return ended == 4; }));
  }
}

TEST_F(LineTest, TakesNoTransferForStalledThatItHoldsBackItself) {
  const std::string bytes = sampleBytes(32 * tuning::kKiB);
  ScriptedServer server([&bytes](const WireRequest& request) {
    return request.target() == "/silent" ? WireReply().hold() : reply(200, bytes);
  });
  SteppingClock clock(1'000);
  remakeImpatient();
  HttpRequest request{HttpMethod::kGet, server.url("/"), {}, {}, {}};
  request.rateLimit = std::make_shared<RateLimit>(1, clock);
  const auto receiver = std::make_shared<CollectingReceiver>();
  request.receiver = receiver;
  auto [transfer, outcome] = start(std::move(request));
  ASSERT_TRUE(eventually([&] { return receiver->calls > 1; }));
  // Meanwhile the time-out of another one passes.
  EXPECT_EQ(get(server.url("/silent")).failure(), "timedOut");
  ASSERT_TRUE(eventually([&, &ended = outcome] {
    clock.advance(24h);
    return ended.wait_for(1ms) == std::future_status::ready;
  }));
  EXPECT_EQ(outcome.get().status(), 200);
  EXPECT_EQ(receiver->bytes, bytes);
}

TEST_F(LineTest, EndsATransferThatIsHeldBackAtOnceWhenItIsCancelled) {
  ScriptedServer server([](const WireRequest&) { return reply(200, sampleBytes(tuning::kMiB)); });
  configuration_.bytesPerSecond = 1;  // the first piece is the last one of this day
  remake();
  HttpRequest request{HttpMethod::kGet, server.url("/"), {}, {}, {}};
  const auto receiver = std::make_shared<CollectingReceiver>();
  request.receiver = receiver;
  auto [transfer, outcome] = start(std::move(request));
  ASSERT_TRUE(eventually([&] { return receiver->calls > 1; }));
  transfer->cancel();
  EXPECT_EQ(outcome.get().failure(), "cancelled");
  EXPECT_LE(receiver->bytes.size(), 16 * tuning::kKiB);
  // Another one waits for its turn; the shutdown does not.
  auto waiting = start({HttpMethod::kGet, server.url("/"), {}, {}, {}});
  transport_->shutdown();
  EXPECT_EQ(waiting.second.get().failure(), "shutDown");
}

}  // namespace
}  // namespace varo::test
