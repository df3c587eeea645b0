#include "Sandbox/Files/FilterParser.h"
#include "Sandbox/Http/ByteRange.h"
#include "Sandbox/Http/RequestHead.h"
#include "Sandbox/Online/Digest.h"
#include "Sandbox/Online/SignatureVerifier.h"

#include <gtest/gtest.h>

#include <limits>

namespace varo::sandbox {
namespace {

TEST(SandboxFilter, ReadsWhatClientsSendAndRefusesWhatItCannotServe) {
  std::string tooMany = "a eq 'b'";
  for (int i = 0; i < 100; ++i) tooMany += " and a eq 'b'";
  const struct {
    std::string text;
    std::optional<Filter> filter;
  } kCases[] = {
      {"", Filter()},
      {"name  EQ  'a'  AND\ttype eq'b' ", {{{"name", "a"}, {"type", "b"}}}},
      {"size eq 42 and hot eq true", {{{"size", "42"}, {"hot", "true"}}}},
      {"name eq 'it's'", {{{"name", "it's"}}}},
      {"name eq 'a'''", {{{"name", "a'"}}}},
      {"name eq 'rock 'n' and roll'", {{{"name", "rock 'n' and roll"}}}},
      {"name eq", {}},
      {"name ne 'a'", {}},
      {"name eq 'a' or b eq 'c'", {}},
      {"(name eq 'a')", {}},
      {tooMany, {}},
      {std::string(60'000, '\''), {}},
  };
  for (const auto& c : kCases) {
    const auto parsed = parseFilter(c.text);
    const auto* filter = std::get_if<Filter>(&parsed);
    ASSERT_EQ(filter != nullptr, c.filter.has_value()) << c.text.substr(0, 60);
    if (filter != nullptr) {
      EXPECT_EQ(*filter, *c.filter) << c.text;
    }
  }
}

TEST(SandboxByteRange, FollowsTheStandard) {
  using Kind = ByteRange::Kind;
  constexpr auto kMax = std::numeric_limits<std::uint64_t>::max();
  const ByteRange whole{Kind::kWhole, 0, 100};
  const ByteRange none{Kind::kUnsatisfiable, 0, 0};
  const struct {
    std::string text;
    ByteRange range;
  } kCases[] = {
      {"", whole},
      {"bytes=0-0", {Kind::kPart, 0, 1}},
      {"bytes=-500", {Kind::kPart, 0, 100}},
      {"bytes=99-" + std::to_string(kMax) + "0", {Kind::kPart, 99, 1}},
      {"bytes=100-", none},
      {"bytes=" + std::to_string(kMax) + "-", none},
      {"bytes=-0", none},
      {"bytes=1-2,5-6", whole},
      {"items=0-5", whole},
  };
  for (const auto& c : kCases) EXPECT_EQ(parseByteRange(c.text, 100), c.range) << c.text;
  EXPECT_EQ(parseByteRange("bytes=0-", 0), none);
}

constexpr const char* kSecret = "wJalrXUtnFEMI/K7MDENG/bPxRfiCYEXAMPLEKEY";

/// What the verifier says: the body's digest, "any body", or the refusal's code.
std::string verdictOn(std::string head, std::string_view from, std::string_view to,
                      sigv4::Time now) {
  const std::size_t at = head.find(from);
  EXPECT_NE(at, std::string::npos) << from;
  head.replace(at, from.size(), to);
  RequestParser parser;
  const auto request = readRequestHead(parser, head, {});
  const WantedToken anyToken("");
  const SignatureVerifier verifier({.accessKey = "AKIAIOSFODNN7EXAMPLE", .secretKey = kSecret},
                                   anyToken);
  const auto verdict = verifier.verify(std::get<HttpRequest>(request), now);
  if (const auto* error = std::get_if<StoreError>(&verdict)) return error->code;
  return std::get<SignatureVerifier::PayloadHash>(verdict).value_or("any body");
}

TEST(SandboxSignature, EveryChangeOfAPublishedRequestIsRefused) {
  const std::string empty = Digest::hexOf("");
  const std::string head =
      "GET /test.txt HTTP/1.1\r\nHost: examplebucket.s3.amazonaws.com\r\n"
      "Authorization: AWS4-HMAC-SHA256 Credential=AKIAIOSFODNN7EXAMPLE/20130524/us-east-1/s3/"
      "aws4_request,SignedHeaders=host;range;x-amz-content-sha256;x-amz-date,"
      "Signature=f0e8bdb87c964420e857bd35b5d6ed310bd44f0170aba48dd91039c6036bdb41\r\n"
      "Range: bytes=0-9\r\nx-amz-content-sha256: " +
      empty + "\r\nx-amz-date: 20130524T000000Z\r\n\r\n";
  const sigv4::Time then = *sigv4::parseTimestamp("20130524T000000Z");
  const struct {
    const char* from;
    const char* to;
    std::string verdict;
  } kCases[] = {
      {"", "", empty},
      {"bytes=0-9", "bytes=0-8", "SignatureDoesNotMatch"},
      {"GET", "PUT", "SignatureDoesNotMatch"},
      {"bdb41", "bdb40", "SignatureDoesNotMatch"},
      {"host;", "", "AccessDenied"},
      {"\r\n\r\n", "\r\nX-Amz-Acl: public-read\r\n\r\n", "AccessDenied"},
      {"x-amz-date:", "x-date:", "AccessDenied"},
      {"AKIAI", "BKIAI", "InvalidAccessKeyId"},
      {"/us-east-1/", "/eu-west-1/", "AuthorizationHeaderMalformed"},
      {"/20130524/", "/20130523/", "AuthorizationHeaderMalformed"},
      {"host;range", "range;host", "AuthorizationHeaderMalformed"},
      {"Signature=f", "Signature=F", "AuthorizationHeaderMalformed"},
      {",Signature=", ",Signature=0,Signature=", "InvalidRequest"},
      {"x-amz-content-sha256: e", "x-content: e", "InvalidRequest"},
      {"x-amz-content-sha256: e", "x-amz-content-sha256: E", "InvalidArgument"},
      {"x-amz-content-sha256: e", "x-amz-content-sha256: STREAMING-", "NotImplemented"},
      {"/test.txt", "/test.txt?X-Amz-Signature=1", "InvalidArgument"},
  };
  for (const auto& c : kCases) EXPECT_EQ(verdictOn(head, c.from, c.to, then), c.verdict) << c.to;

  const std::string address =
      "GET /test.txt?X-Amz-Algorithm=AWS4-HMAC-SHA256&X-Amz-Credential=AKIAIOSFODNN7EXAMPLE%2F"
      "20130524%2Fus-east-1%2Fs3%2Faws4_request&X-Amz-Date=20130524T000000Z&X-Amz-Expires=86400&"
      "X-Amz-SignedHeaders=host&X-Amz-Signature="
      "aeeed9bbccd4d02ee5c0109b86d86835f995330da4c265957d157751f604d404 HTTP/1.1\r\n"
      "Host: examplebucket.s3.amazonaws.com\r\n\r\n";
  const struct {
    const std::string& head;
    const char* from;
    const char* to;
    int seconds;  ///< That the store's clock is ahead.
    std::string verdict;
  } kTimes[] = {
      {head, "", "", 900, empty},
      {head, "", "", 901, "RequestTimeTooSkewed"},
      {head, "", "", -901, "RequestTimeTooSkewed"},
      {address, "", "", 86'400, "any body"},
      {address, "", "", 86'401, "AccessDenied"},
      {address, "GET", "PUT", 0, "SignatureDoesNotMatch"},
      {address, "=86400", "=604801", 0, "AuthorizationQueryParametersError"},
      {address, "X-Amz-Date=", "X-Date=", 0, "AuthorizationQueryParametersError"},
  };
  for (const auto& c : kTimes) {
    EXPECT_EQ(verdictOn(c.head, c.from, c.to, then + std::chrono::seconds(c.seconds)), c.verdict)
        << c.to << " " << c.seconds;
  }
  EXPECT_EQ(sigv4::parseHttpDate("Fri, 24 May 2013 00:00:00 GMT"), then);
  EXPECT_EQ(sigv4::parseHttpDate("Fri, 24 Mai 2013 00:00:00 GMT"), std::nullopt);
}

}  // namespace
}  // namespace varo::sandbox
