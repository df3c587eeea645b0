#include "Sandbox/AcceptedDeletes.h"
#include "Sandbox/ByteRange.h"
#include "Sandbox/Digest.h"
#include "Sandbox/FilterParser.h"
#include "Sandbox/HttpRequest.h"
#include "Sandbox/MultipartReader.h"
#include "Sandbox/SignatureVerifier.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <limits>
#include <set>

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
      {"name eq 'it''s'", {{{"name", "it's"}}}},
      {"name eq 'a'''", {{{"name", "a'"}}}},
      {"name eq 'rock 'n' and roll'", {{{"name", "rock 'n' and roll"}}}},
      {"name eq 'x' and type eq ''", {{{"name", "x"}, {"type", ""}}}},
      {"name eq", {}},
      {"name eq 'open", {}},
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
      {"Bytes=90-1000", {Kind::kPart, 90, 10}},
      {"bytes=-500", {Kind::kPart, 0, 100}},
      {"bytes=99-" + std::to_string(kMax) + "0", {Kind::kPart, 99, 1}},
      {"bytes=100-", none},
      {"bytes=" + std::to_string(kMax) + "-", none},
      {"bytes=-0", none},
      {"bytes=20-10", whole},
      {"bytes=1-2,5-6", whole},
      {"bytes=-", whole},
      {"bytes=--5", whole},
      {"bytes=+1-2", whole},
      {"items=0-5", whole},
  };
  for (const auto& c : kCases) EXPECT_EQ(parseByteRange(c.text, 100), c.range) << c.text;
  EXPECT_EQ(parseByteRange("bytes=0-", 0), none);
}

/// The content that was read, and whether the body was one whole part.
std::pair<std::string, bool> readMultipart(std::string_view body, std::size_t pieceSize) {
  std::string content;
  MultipartReader reader("b", [&](std::string_view bytes) {
    content += bytes;
    return true;
  });
  bool accepted = true;
  for (; accepted && !body.empty(); body.remove_prefix(std::min(pieceSize, body.size()))) {
    accepted = reader.push(body.substr(0, pieceSize));
  }
  return {content, accepted && reader.complete()};
}

TEST(SandboxMultipart, PassesOnTheContentHoweverThePiecesFall) {
  const std::string kContents[] = {
      "", "hello", "\r\n", "\r\n--", "\r\n--a\r\n--b", "--b--", std::string("\0\r\n\r\n-\r\n-", 9)};
  for (const std::string& content : kContents) {
    const std::string body =
        "--b\r\nContent-Type: application/octet-stream\r\n"
        "Content-Disposition: form-data; name=\"data\"; filename=\"x\"\r\n\r\n" +
        content + "\r\n--b--\r\nepilogue";
    // A content that ends in a delimiter is shorter for every reader.
    const std::string expected = content.substr(0, content.find("\r\n--b"));
    for (const std::size_t pieceSize : {1UL, 2UL, 7UL, body.size()}) {
      EXPECT_EQ(readMultipart(body, pieceSize), std::pair(expected, expected == content));
    }
  }
}

TEST(SandboxMultipart, RefusesWhatIsNotOnePart) {
  for (const std::string& body : std::initializer_list<std::string>{
           "", "hello", "--b", "--b\r\nA: b\r\n\r\nno end", "--c\r\n\r\n\r\nx\r\n--c--",
           "--b\r\n\r\none\r\n--b\r\n\r\ntwo\r\n--b--", "--bA: b\r\n\r\nx\r\n--b--",
           "--b\r\n" + std::string(100'000, 'h')}) {
    EXPECT_FALSE(readMultipart(body, 4096).second) << body.substr(0, 40);
  }
  EXPECT_EQ(multipartBoundary("multipart/form-data; boundary=\"a b\"; x=y"), "a b");
  EXPECT_EQ(multipartBoundary("multipart/form-data; boundary=" + std::string(71, 'x')), "");
  EXPECT_EQ(multipartBoundary("application/octet-stream; boundary=x"), "");
}

TEST(SandboxAcceptedDeletes, ForgetsTheOldestWhereThereAreTooManyDeletesOrFiles) {
  AcceptedDeletes deletes({.deletes = 3, .files = 10});
  const auto add = [&deletes](std::size_t files) {
    return deletes.add({.mode = DeleteKind::Mode::kNever}, std::vector<std::string>(files, "a"));
  };
  std::vector<std::string> names;
  for (const std::size_t files : {1UL, 1UL, 1UL, 1UL, 7UL}) names.push_back(add(files));
  EXPECT_FALSE(deletes.poll(names[1]).has_value());
  EXPECT_TRUE(deletes.poll(names[2]).has_value());

  deletes.finish(names[4]);
  const std::string next = add(9);
  EXPECT_EQ(deletes.poll(names[4])->files, nullptr) << "finished, it holds no files any more";
  EXPECT_EQ(deletes.poll(names[4])->fileCount, 7u);
  const std::string last = add(20);
  EXPECT_FALSE(deletes.poll(next).has_value());
  EXPECT_EQ(deletes.poll(last)->files->size(), 20u) << "the new one stays in any case";
}

constexpr const char* kSecret = "wJalrXUtnFEMI/K7MDENG/bPxRfiCYEXAMPLEKEY";

// As the standard's authors published them. Only what concerns object stores is left out: paths
// that other services normalise.
TEST(SandboxSignature, IsThePublishedOne) {
  const std::string own = "Host:example.amazonaws.com\r\nX-Amz-Date:20150830T123600Z\r\n";
  const std::string bucket =
      "Host: examplebucket.s3.amazonaws.com\r\nx-amz-date: 20130524T000000Z\r\n"
      "x-amz-content-sha256: x\r\n";
  const std::string form = own + "Content-Type:application/x-www-form-urlencoded\r\n";
  const std::string file =
      bucket + "Date: Fri, 24 May 2013 00:00:00 GMT\r\nx-amz-storage-class: REDUCED_REDUNDANCY\r\n";
  const std::string twice = own + "My-Header1:value2\r\nMy-Header1:value2\r\nMy-Header1:value1\r\n";
  const std::string blanks = own + "My-Header1: value1\r\nMy-Header2: \"a   b   c\"\r\n";
  const struct {
    std::string target;
    std::string headers;  ///< All of them are signed.
    const char* body;
    const char* signature;  ///< Half of it, which tells as much.
  } kCases[] = {
      {"GET /", own, "", "5fa00fa31553b73ebf1942676e86291e"},
      {"GET /\xE1\x88\xB4", own, "", "8318018e0b0f223aa2bbf98705b62bb7"},
      {"GET /?Param2=value2&Param1=value1", own, "", "b97d918cfa904a5beff61c982a1b6f45"},
      {"GET /", twice, "", "c9d5ea9f3f72853aea855b47ea873832"},
      {"GET /", blanks, "", "acc3ed3afb60bb290fc8d2dd0098b991"},
      {"POST /", form, "Param1=value1", "ff11897932ad3f4e8b18135d722051e5"},
      {"PUT /test$file.text", file, "Welcome to Amazon S3.", "98ad721746da40c64f1a55b78f14c238"},
      {"GET /?lifecycle", bucket, "", "fea454ca298b7da1c68078a5d1bdbfbb"},
      {"GET /?max-keys=2&prefix=J", bucket, "", "34b48302e7b5fa45bde8084f4b7868a8"},
  };
  for (const auto& c : kCases) {
    auto head = parseRequestHead(c.target + " HTTP/1.1\r\n" + c.headers + "\r\n");
    auto& request = std::get<HttpRequest>(head);
    const std::string hash = Digest::hexOf(c.body);
    std::set<std::string> names;
    for (auto& [name, value] : request.headers) {
      std::transform(name.begin(), name.end(), name.begin(), ::tolower);
      if (name == "x-amz-content-sha256") value = hash;
      names.insert(name);
    }
    const std::string stamp = *request.header("x-amz-date");
    const bool isSuite = c.headers.starts_with(own);
    const char* secret = isSuite ? "wJalrXUtnFEMI/K7MDENG+bPxRfiCYEXAMPLEKEY" : kSecret;
    const sigv4::Scope scope{stamp.substr(0, 8), "us-east-1", isSuite ? "service" : "s3"};
    const auto text = sigv4::canonicalRequest(request, {names.begin(), names.end()}, hash);
    const auto signature = sigv4::signature(secret, scope, sigv4::stringToSign(stamp, scope, text));
    EXPECT_EQ(signature.substr(0, 32), c.signature) << text;
  }
}

/// What the verifier says: the body's digest, "any body", or the refusal's code.
std::string verdictOn(std::string head, std::string_view from, std::string_view to,
                      sigv4::Time now) {
  const std::size_t at = head.find(from);
  EXPECT_NE(at, std::string::npos) << from;
  head.replace(at, from.size(), to);
  const auto request = parseRequestHead(head);
  const SignatureVerifier verifier({.accessKey = "AKIAIOSFODNN7EXAMPLE", .secretKey = kSecret});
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
      {",SignedHeaders", ",  SignedHeaders", empty},
      {"/test.txt", "/t%65st.txt", empty},
      {"bytes=0-9", "bytes=0-8", "SignatureDoesNotMatch"},
      {"GET", "PUT", "SignatureDoesNotMatch"},
      {"/test.txt", "/test.txt?a", "SignatureDoesNotMatch"},
      {"/test.txt", "/test.tx", "SignatureDoesNotMatch"},
      {"bucket.s3", "bucket.S3", "SignatureDoesNotMatch"},
      {"bdb41", "bdb40", "SignatureDoesNotMatch"},
      {"e3b0c", "e3b0d", "SignatureDoesNotMatch"},
      {"x-amz-date: 20130524T0000", "x-amz-date: 20130524T0001", "SignatureDoesNotMatch"},
      {"Range:", "X-Range:", "AccessDenied"},
      {"host;", "", "AccessDenied"},
      {"\r\n\r\n", "\r\nX-Amz-Acl: public-read\r\n\r\n", "AccessDenied"},
      {"x-amz-date:", "x-date:", "AccessDenied"},
      {"x-amz-date: 2013", "x-amz-date: 2x13", "AccessDenied"},
      {"Authorization", "X-Authorization", "AccessDenied"},
      {"AKIAI", "BKIAI", "InvalidAccessKeyId"},
      {"/us-east-1/", "/eu-west-1/", "AuthorizationHeaderMalformed"},
      {"/s3/", "/ec2/", "AuthorizationHeaderMalformed"},
      {"/20130524/", "/20130523/", "AuthorizationHeaderMalformed"},
      {"aws4_request", "aws5_request", "AuthorizationHeaderMalformed"},
      {"host;range", "range;host", "AuthorizationHeaderMalformed"},
      {"host;range", "Host;range", "AuthorizationHeaderMalformed"},
      {"Signature=f", "Signature=F", "AuthorizationHeaderMalformed"},
      {",Signature=", ",Signature=0,Signature=", "InvalidRequest"},
      {"AWS4-HMAC-SHA256 ", "AWS ", "InvalidRequest"},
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
      {head, "", "", -900, empty},
      {head, "", "", 901, "RequestTimeTooSkewed"},
      {head, "", "", -901, "RequestTimeTooSkewed"},
      {address, "", "", 86'400, "any body"},
      {address, "", "", 86'401, "AccessDenied"},
      {address, "", "", -901, "AccessDenied"},
      {address, "GET", "PUT", 0, "SignatureDoesNotMatch"},
      {address, "=86400", "=86401", 0, "SignatureDoesNotMatch"},
      {address, "=86400", "=604801", 0, "AuthorizationQueryParametersError"},
      {address, "us-east-1", "x", 0, "AuthorizationQueryParametersError"},
      {address, "X-Amz-Date=", "X-Date=", 0, "AuthorizationQueryParametersError"},
  };
  for (const auto& c : kTimes) {
    EXPECT_EQ(verdictOn(c.head, c.from, c.to, then + std::chrono::seconds(c.seconds)), c.verdict)
        << c.to << " " << c.seconds;
  }
  EXPECT_EQ(sigv4::parseHttpDate("Fri, 24 May 2013 00:00:00 GMT"), then);
  EXPECT_EQ(sigv4::timestampOf(then - std::chrono::seconds(1)), "20130523T235959Z");
  for (const char* bad : {"20130230T000000Z", "20130524T240000Z", "20130524T0000000", "",
                          "20130524", "2013-5-4T000000Z"}) {
    EXPECT_EQ(sigv4::parseTimestamp(bad), std::nullopt) << bad;
  }
  EXPECT_EQ(sigv4::parseHttpDate("Fri, 24 Mai 2013 00:00:00 GMT"), std::nullopt);
}

}  // namespace
}  // namespace varo::sandbox
