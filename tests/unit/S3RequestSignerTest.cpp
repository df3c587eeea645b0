#include "Binary/Binary/Utils/S3RequestSigner.h"
#include "tests/support/SteppingClock.h"

#include <gmock/gmock.h>

// The signing standard's own examples.

namespace varo::binary {
namespace {

constexpr std::int64_t kPublishedTime = 1369353600;  // 2013-05-24T00:00:00Z
constexpr char kEmptyHash[] = "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855";
constexpr char kWelcomeHash[] = "44ce7dd67c959e0d3524ffac1771dfbba87d2b6b4b4e99e42034a8b803f8b072";

TEST(S3RequestSignerTest, PublishedRequestsGetTheirPublishedSignatures) {
  const struct {
    S3Request request;
    std::string headers;
    std::string signature;
  } cases[] = {
      {{.method = "GET",
        .path = "/test.txt",
        .headers = {{"Range", "bytes=0-9"}},
        .payloadHash = kEmptyHash},
       "host;range;x-amz-content-sha256;x-amz-date",
       "f0e8bdb87c964420e857bd35b5d6ed310bd44f0170aba48dd91039c6036bdb41"},
      {{.method = "PUT",
        .path = "/test$file.text",
        .headers = {{"x-amz-storage-class", "REDUCED_REDUNDANCY"},
                    {"Date", "Fri, 24 May 2013 00:00:00 GMT"}},
        .payloadHash = kWelcomeHash},
       "date;host;x-amz-content-sha256;x-amz-date;x-amz-storage-class",
       "98ad721746da40c64f1a55b78f14c238d841ea1380cd77a1b5971af0ece108bd"},
      {{.method = "GET", .path = "/", .query = {{"lifecycle", ""}}, .payloadHash = kEmptyHash},
       "host;x-amz-content-sha256;x-amz-date",
       "fea454ca298b7da1c68078a5d1bdbfbbe0d65c699e0f91ac7a200a0136783543"},
      {{.method = "GET",
        .path = "/",
        .query = {{"prefix", "J"}, {"max-keys", "2"}},
        .payloadHash = kEmptyHash},
       "host;x-amz-content-sha256;x-amz-date",
       "34b48302e7b5fa45bde8084f4b7868a86f0a534bc59db6670ed5711ef69dc6f7"},
  };
  const test::SteppingClock clock(kPublishedTime);
  const S3RequestSigner signer(
      {"AKIAIOSFODNN7EXAMPLE", "wJalrXUtnFEMI/K7MDENG/bPxRfiCYEXAMPLEKEY", ""}, "us-east-1", clock);
  for (const auto& wanted : cases) {
    S3Request request = wanted.request;
    request.host = "examplebucket.s3.amazonaws.com";
    const auto headers = signer.sign(request);
    ASSERT_TRUE(headers.ok());
    EXPECT_EQ(headers->back().value,
              "AWS4-HMAC-SHA256 Credential=AKIAIOSFODNN7EXAMPLE/20130524/us-east-1/s3/"
              "aws4_request, SignedHeaders=" +
                  wanted.headers + ", Signature=" + wanted.signature);
  }
}

}  // namespace
}  // namespace varo::binary
