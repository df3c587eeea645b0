#include "Platform/Network/ConfigurationRules.h"
#include "Platform/Network/CurlProxy.h"
#include "tests/support/EnvironmentVariable.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <utility>
#include <vector>

namespace varo::test {
namespace {

using namespace platform;
using Configuration = NetworkConfiguration;

constexpr char kPin[] = "sha256//AAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAA=";

/// The field that is wrong; empty: none is.
std::string wrongIn(const std::function<void(Configuration&)>& change) {
  Configuration configuration;
  change(configuration);
  const auto mistake = mistakeIn(configuration);
  if (!mistake) return {};
  EXPECT_EQ(mistake->what.find("geheim"), std::string::npos) << mistake->what;
  return mistake->field;
}

std::string wrongInProxy(const ProxyConfiguration& proxy) {
  return wrongIn([&proxy](Configuration& configuration) { configuration.proxy = proxy; });
}

TEST(NetworkConfigurationTest, NamesTheFieldThatContradictsItself) {
  const std::string longText(256, 'a');
  const std::pair<ProxyConfiguration, std::string> proxies[] = {
      {{.url = "http://proxy"}, ""},
      {{.url = "HTTPS://proxy:8443/"}, ""},
      {{.url = "socks5h://[::1]:1080", .user = "ann:", .password = "geheim"}, ""},
      {{.url = "socks4a://proxy", .user = "ann"}, ""},
      {{.url = "http://p", .bypass = {"a.b", ".c", "*.d", "10.0.0.0/8", "::1", "[::1]", "*"}}, ""},
      {{.url = ""}, "proxy.url"},
      {{.url = "proxy:3128"}, "proxy.url"},
      {{.url = "ftp://proxy"}, "proxy.url"},
      {{.url = "http://proxy/path"}, "proxy.url"},
      {{.url = "http://proxy?geheim"}, "proxy.url"},
      {{.url = "http://pro\r\nxy"}, "proxy.url"},
      {{.url = "http://proxy:99999"}, "proxy.url"},
      {{.url = "http://ann:geheim@proxy"}, "proxy.url"},
      {{.url = "http://proxy", .user = "a:b"}, "proxy.user"},
      {{.url = "http://proxy", .user = "a\nb"}, "proxy.user"},
      {{.url = "socks5://proxy", .user = longText}, "proxy.user"},
      {{.url = "http://proxy", .password = "geheim"}, "proxy.password"},
      {{.url = "http://proxy", .user = "a", .password = "geheim\r\n"}, "proxy.password"},
      {{.url = "socks4://proxy", .user = "a", .password = "geheim"}, "proxy.password"},
      {{.url = "socks5h://proxy", .user = "a", .password = longText}, "proxy.password"},
      {{.url = "http://proxy", .bypass = {""}}, "proxy.bypass"},
      {{.url = "http://proxy", .bypass = {"a, b"}}, "proxy.bypass"},
      {{.url = "http://proxy", .bypass = {"a:80"}}, "proxy.bypass"},
      {{.url = "http://proxy", .bypass = {"[::1]:80"}}, "proxy.bypass"},
      {{.url = "http://proxy", .bypass = {"10.0.0.0/33"}}, "proxy.bypass"},
      {{.url = "http://proxy", .bypass = {"a.b/8"}}, "proxy.bypass"},
      {{.url = "http://proxy", .bypass = {"10.0.0.0/"}}, "proxy.bypass"},
      {{.url = "http://proxy", .fromEnvironment = true}, "proxy.fromEnvironment"},
  };
  for (const auto& [proxy, field] : proxies) EXPECT_EQ(wrongInProxy(proxy), field) << proxy.url;

  const std::pair<std::function<void(Configuration&)>, std::string> others[] = {
      {[](Configuration& c) {
         c.pinnedKeys = {kPin, kPin};
       },
       ""},
      {[](Configuration& c) { c.pinnedKeys = {kPin + std::string(";") + kPin}; }, "pinnedKeys"},
      {[](Configuration& c) { c.pinnedKeys = {"sha256//short="}; }, "pinnedKeys"},
      {[](Configuration& c) { c.pinnedKeys = {"/etc/key.pem"}; }, "pinnedKeys"},
      {[](Configuration& c) { c.clientKey = "key.pem"; }, "clientKey"},
      {[](Configuration& c) { c.clientKeyPassword = "geheim"; }, "clientKeyPassword"},
      {[](Configuration& c) { c.caFile = std::string("a\0b", 3); }, "caFile"},
      {[](Configuration& c) { c.userAgent = "a\r\nX: y"; }, "userAgent"},
  };
  for (const auto& [change, field] : others) EXPECT_EQ(wrongIn(change), field);
}

TEST(NetworkConfigurationTest, FollowsTheEnvironmentOnlyWhereItCan) {
  const EnvironmentVariable all("all_proxy", std::nullopt);
  const EnvironmentVariable https("https_proxy", "ftp://ann:geheim@proxy");
  EXPECT_EQ(wrongInProxy({.fromEnvironment = true}), "proxy.fromEnvironment");
  EXPECT_EQ(wrongInProxy({.url = "http://proxy"}), "");
  const EnvironmentVariable lost("https_proxy", "http://ann:geheim%0a@proxy");
  EXPECT_EQ(wrongInProxy({.fromEnvironment = true}), "proxy.fromEnvironment");
  const EnvironmentVariable better("https_proxy", "ann:geheim@proxy:3128");  // as others take it
  EXPECT_EQ(wrongInProxy({.fromEnvironment = true}), "");
}

TEST(NetworkConfigurationTest, KnowsWhichHostsAnEntryStandsFor) {
  const struct {
    const char* entry;
    std::vector<std::string> within, beyond;
  } cases[] = {
      {"example.com",
       {"example.com", "EXAMPLE.com.", "a.b.example.com"},
       {"example.org", "anexample.com", "com"}},
      {".example.com", {"example.com", "a.example.com"}, {"anexample.com"}},
      {"*.example.com", {"a.example.com"}, {"example.org"}},
      {"*", {"a", "10.1.2.3", "[::1]"}, {}},
      {"10.0.0.0/8", {"10.255.0.1"}, {"11.0.0.1", "10.a.example", "[a00::]"}},
      {"10.0.0.128/25", {"10.0.0.129"}, {"10.0.0.1"}},
      {"10.0.0.1", {"10.0.0.1"}, {"10.0.0.10", "110.0.0.1"}},
      {"10.0.0.1/33", {}, {"10.0.0.1"}},
      {"10.0.0.1/x", {}, {"10.0.0.1"}},
      {"fe80::/10", {"[fe80::1]", "[febf::1]"}, {"[fec0::1]"}},
      {"[::1]", {"[::1]", "[0:0::1]"}, {"[::2]"}},
      {".", {}, {"a", ""}},
  };
  for (const auto& [entry, within, beyond] : cases) {
    for (const auto& host : within) EXPECT_TRUE(isHostWithin(host, entry)) << host << " " << entry;
    for (const auto& host : beyond) EXPECT_FALSE(isHostWithin(host, entry)) << host << " " << entry;
  }
}

}  // namespace
}  // namespace varo::test
