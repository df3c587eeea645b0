#include "Binary/Binary/Utils/RequestSigner.h"
#include "Binary/Binary/Utils/S3HMACGenerator.h"
#include "Binary/Binary/Utils/SigningKeyCache.h"
#include "Platform/Foundation/Error.h"
#include "tests/support/Files.h"
#include "tests/support/RecordingLog.h"
#include "tests/support/SteppingClock.h"

#include <array>

namespace varo::binary {
namespace {

using namespace platform;
using namespace test;
using namespace testing;
using enum S3OperationType;

constexpr std::int64_t kPublishedTime = 1369353600;  // 2013-05-24T00:00:00Z
const std::string kSecret = "wJalrXUtnFEMI/K7MDENG/bPxRfiCYEXAMPLEKEY";

Dictionary authParameters(const Dictionary& more = {}) {
  Dictionary parameters{{"accessKeyID", "AKIAIOSFODNN7EXAMPLE"},
                        {"secretAccessKey", kSecret},
                        {"regionName", "us-east-1"},
                        {"bucketName", "examplebucket"},
                        {"objectName", "test.txt"}};
  parameters.addEntries(more);
  return parameters;
}

Dictionary requestTemplate(const std::string& method) {
  return {{"method", method},
          {"Host", "examplebucket.s3.amazonaws.com"},
          {"AuthParameters", Dictionary{{"serviceName", "s3"}}}};
}

class S3HMACGeneratorTest : public testing::Test {
 protected:
  const SteppingClock clock_{kPublishedTime};
};

TEST_F(S3HMACGeneratorTest, QueryLineIsSortedEncodedAndEndsInAnAmpersand) {
  S3HMACGenerator signer(authParameters(), requestTemplate("GET"), Data(), kDownload, clock_);
  signer.setQueryParameters(Dictionary{{"b", "x y&z=\xC3\xA9%\"#[]"},
                                       {"a b", ""},
                                       {"B", nullptr},
                                       {"c", 5},
                                       {"a", "!$'()*+,;:@/?~"}});
  const std::string line = "B=&a=!$'()*+,;:@/?~&a b=&b=x%20y&z=%C3%A9%25%22%23%5B%5D&c=5&\n";
  EXPECT_THAT(*signer.prepareCanonicalRequest(), StartsWith("GET\n/test.txt\n" + line));
  signer.setQueryParameters(Dictionary{});
  EXPECT_THAT(*signer.prepareCanonicalRequest(), StartsWith("GET\n/test.txt\n\nhost:"));
}

TEST_F(S3HMACGeneratorTest, AbsentAndOddInputsAreSignedAsEmptyTexts) {
  const Dictionary odd{{"accessKeyID", nullptr}, {"regionName", nullptr}, {"Host", nullptr},
                       {"method", nullptr},      {"objectName", nullptr}, {"AuthParameters", 5}};
  for (const Dictionary& input : {Dictionary(), odd}) {
    S3HMACGenerator signer(input, input, std::nullopt, kUpload, clock_);
    const Dictionary headers = *signer.getRequestHeaders(kUpload);
    EXPECT_FALSE(headers.contains("Host"));
    EXPECT_THAT(headers["Authorization"].textValue(),
                StartsWith("AWS4-HMAC-SHA256 Credential=/20130524///aws4_request,SignedHeaders="
                           "content-type;x-amz-content-sha256;x-amz-date,Signature="));
  }
}

TEST_F(S3HMACGeneratorTest, UnreadablePayloadGivesItsErrorAndSecretsAreToldNowhere) {
  const test::RecordingLog log;
  const auto file = platform::File::createUnnamed(testing::TempDir()).value();
  S3HMACGenerator broken(authParameters(), requestTemplate("PUT"),
                         Data::fromFileRegion(file, 0, 100), kUpload, clock_);
  const auto headers = broken.getRequestHeaders(kUpload);
  ASSERT_FALSE(headers.ok());
  EXPECT_EQ(headers.error()->domain(), platform::kPosixErrorDomain);
  EXPECT_THAT(headers.error()->description(), Not(HasSubstr(kSecret)));

  S3HMACGenerator signer(authParameters(), requestTemplate("GET"), Data(), kDownload, clock_);
  const Value signedHeaders(*signer.getRequestHeaders(kDownload));
  EXPECT_THAT(signedHeaders.description(), Not(HasSubstr("Signature=")));
  EXPECT_THAT(log->lines(), IsEmpty());
}

TEST_F(S3HMACGeneratorTest, TimeStampAndDateAreReadOneAfterTheOther) {
  // The time stamp is that of the last second of a day, the scope's date that of the next day.
  const SteppingClock midnight(1709251199, 1);
  S3HMACGenerator signer(authParameters(), requestTemplate("GET"), Data(), kDownload, midnight);
  const Dictionary headers = *signer.getRequestHeaders(kDownload);
  EXPECT_EQ(headers["X-Amz-Date"].textValue(), "20240229T235959Z");
  EXPECT_THAT(headers["Authorization"].textValue(), HasSubstr("/20240301/us-east-1/"));
}

TEST_F(S3HMACGeneratorTest, KeptKeysBelongToTheirScopeAlone) {
  using Scope = std::array<std::string, 4>;  // secret, date, region, service
  std::vector<Scope> scopes = {
      {"s", "20130524", "us", "s3"}, {"s2", "20130524", "us", "s3"}, {"s", "20130525", "us", "s3"},
      {"s", "20130524", "eu", "s3"}, {"s", "20130524", "us", "iam"}, {"s2", "0130524", "us", "s3"},
      {"s", "20130524u", "s", "s3"}, {"s", "20130524", "us/s3", ""}, {"", "", "", ""}};
  // More than are kept, so that keys are replaced all the time.
  for (std::size_t i = 0; i < 2 * SigningKeyCache::kCapacity; ++i) {
    scopes.push_back({"k" + std::to_string(i), "20130524", "us", "s3"});
  }
  const auto derived = [](const Scope& scope) {
    std::string key = "AWS4" + scope[0];
    for (const std::string& text : {scope[1], scope[2], scope[3], std::string("aws4_request")}) {
      key = BaseHMACGenerator::HmacSHA256(text, key, HmacAlgorithm::kSha256)->bytes();
    }
    return key;
  };
  std::vector<std::string> keys;
  for (const Scope& scope : scopes) keys.push_back(derived(scope));
  // In several orders: a key that is kept, and one that was replaced.
  for (std::size_t n = 0; n < 10 * scopes.size(); ++n) {
    const std::size_t i = n * (1 + n / scopes.size()) % scopes.size();
    const auto& [secret, date, region, service] = scopes[i];
    ASSERT_EQ(S3HMACGenerator::getSignatureKey(secret, date, region, service)->bytes(), keys[i]);
  }
}

TEST(RequestSignerTest, EachRequestIsSignedAtItsOwnTime) {
  Dictionary filled = requestTemplate("GET");
  Dictionary parameters = authParameters({{"serviceName", "s3"}});
  filled.set("AuthParameters", parameters);
  constexpr std::int64_t kTwentyMinutes = 1200;
  // Read twice for a request: for the time stamp and for its day.
  const SteppingClock clock(kPublishedTime, kTwentyMinutes / 2);
  const auto signer = RequestSigner::ofDownload(filled, clock);
  for (const std::int64_t minutes : {0, 20, 40}) {
    const auto headers = signer->headers();
    ASSERT_TRUE(headers.ok());
    const SteppingClock then(kPublishedTime + minutes * 60);
    S3HMACGenerator alone(parameters, filled, Data(), kDownload, then);
    EXPECT_EQ(*headers, *alone.getRequestHeaders(kDownload)) << minutes;
    EXPECT_EQ((*headers)["X-Amz-Date"],
              Value("20130524T00" + std::to_string(minutes / 10) + "000Z"))
        << minutes;
  }
  EXPECT_THAT(signer->description(), Not(HasSubstr(kSecret)));
}

}  // namespace
}  // namespace varo::binary
