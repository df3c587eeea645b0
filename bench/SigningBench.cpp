// Question: how many signed header sets are made a second, beside a bare loop over OpenSSL that
// makes the same texts and digests, with the day's key derived for each or kept, as ours is?
//
//   varo_signing_bench ours|bare|bare-kept SETS
//   varo_signing_bench file PATH DIGEST
//
// Prints the sets a second, of downloads, each of another object; botocore_signing.py does the same
// with botocore. The last form signs the upload of the file, whose SHA-256 has to be this one.

#include "Binary/Binary/Utils/S3HMACGenerator.h"

#include <fmt/format.h>
#include <openssl/evp.h>
#include <openssl/hmac.h>

#include <array>
#include <charconv>
#include <chrono>
#include <ctime>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace {

using varo::binary::S3HMACGenerator;
using varo::binary::S3OperationType;
using varo::platform::Data;
using varo::platform::Dictionary;
using Clock = std::chrono::steady_clock;

constexpr std::string_view kAccessKey = "AKIAIOSFODNN7EXAMPLE";
constexpr std::string_view kSecret = "wJalrXUtnFEMI/K7MDENG/bPxRfiCYEXAMPLEKEY";
constexpr std::string_view kRegion = "us-east-1";
constexpr std::string_view kService = "s3";
constexpr std::string_view kHost = "objects.example:9000";
constexpr std::string_view kEmptyHash =
    "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855";

/// What is sent beside the host.
struct HeaderSet {
  std::string date;
  std::string authorization;
  std::string contentHash;
};
using Sign = std::function<std::optional<HeaderSet>(const std::string& objectName)>;

Dictionary authParameters(const std::string& objectName) {
  return {{"accessKeyID", kAccessKey},
          {"secretAccessKey", kSecret},
          {"regionName", kRegion},
          {"bucketName", "bucket"},
          {"objectName", objectName}};
}

Dictionary requestTemplate(const char* method) {
  return {{"method", method},
          {"Host", kHost},
          {"AuthParameters", Dictionary{{"serviceName", kService}}}};
}

Sign ours() {
  return [request = requestTemplate("GET")](const std::string& name) -> std::optional<HeaderSet> {
    S3HMACGenerator signer(authParameters(name), request, Data(), S3OperationType::kDownload);
    const auto headers = signer.getRequestHeaders(S3OperationType::kDownload);
    if (!headers) return std::nullopt;
    return HeaderSet{(*headers)["X-Amz-Date"].textValue(), (*headers)["Authorization"].textValue(),
                     (*headers)["X-Amz-Content-SHA256"].textValue()};
  };
}

using Digest = std::array<unsigned char, 32>;

Digest hmac(const void* key, std::size_t length, std::string_view text) {
  Digest code{};
  unsigned int size = 0;
  HMAC(EVP_sha256(), key, static_cast<int>(length),
       reinterpret_cast<const unsigned char*>(text.data()), text.size(), code.data(), &size);
  return code;
}

std::string hex(const Digest& digest) {
  constexpr std::string_view kDigits = "0123456789abcdef";
  std::string text;
  text.reserve(2 * digest.size());
  for (const unsigned char byte : digest) {
    text += kDigits[byte >> 4U];
    text += kDigits[byte & 15U];
  }
  return text;
}

Digest signingKey(const std::string& date) {
  const std::string first = std::string("AWS4").append(kSecret);
  Digest key = hmac(first.data(), first.size(), date);
  for (const std::string_view text : {kRegion, kService, std::string_view("aws4_request")}) {
    key = hmac(key.data(), key.size(), text);
  }
  return key;
}

Sign bare(bool keepsKey) {
  return [keepsKey, kept = Digest(),
          keptDate = std::string()](const std::string& name) mutable -> std::optional<HeaderSet> {
    // The clock that ours reads: std::time may still tell the second before.
    const std::time_t now = std::chrono::system_clock::to_time_t(std::chrono::system_clock::now());
    std::tm utc{};
    gmtime_r(&now, &utc);
    std::array<char, 32> stamp{};
    std::string time(stamp.data(),
                     std::strftime(stamp.data(), stamp.size(), "%Y%m%dT%H%M%SZ", &utc));
    const std::string date = time.substr(0, 8);
    const std::string scope = fmt::format("{}/{}/{}/aws4_request", date, kRegion, kService);
    constexpr std::string_view kSigned = "host;x-amz-content-sha256;x-amz-date";
    const std::string canonical =
        fmt::format("GET\n/{}\n\nhost:{}\nx-amz-content-sha256:{}\nx-amz-date:{}\n\n{}\n{}", name,
                    kHost, kEmptyHash, time, kSigned, kEmptyHash);
    Digest hash{};
    if (EVP_Digest(canonical.data(), canonical.size(), hash.data(), nullptr, EVP_sha256(),
                   nullptr) != 1) {
      return std::nullopt;
    }
    const std::string text = fmt::format("AWS4-HMAC-SHA256\n{}\n{}\n{}", time, scope, hex(hash));
    if (!keepsKey || keptDate != date) {
      kept = signingKey(date);
      keptDate = date;
    }
    return HeaderSet{
        time,
        fmt::format("AWS4-HMAC-SHA256 Credential={}/{},SignedHeaders={},Signature={}", kAccessKey,
                    scope, kSigned, hex(hmac(kept.data(), kept.size(), text))),
        std::string(kEmptyHash)};
  };
}

/// Both sides make the same set; tried again where a second has passed between the two.
bool agree(const Sign& left, const Sign& right) {
  for (int attempt = 0; attempt < 5; ++attempt) {
    const auto one = left("a b/c");
    const auto other = right("a b/c");
    if (!one || !other) return false;
    if (one->date != other->date) continue;
    return one->authorization == other->authorization && one->contentHash == other->contentHash;
  }
  return false;
}

int measure(const Sign& sign, int sets) {
  if (!agree(ours(), bare(false)) || !agree(sign, bare(true))) return 1;
  const auto start = Clock::now();
  for (int i = 0; i < sets; ++i) {
    if (!sign(fmt::format("photos/2024/image-{:08}.jpg", i))) return 1;
  }
  const std::chrono::duration<double> took = Clock::now() - start;
  fmt::print("{}\n", sets / took.count());
  return 0;
}

int signFile(const std::string& path, std::string_view digest) {
  const auto payload = Data::fromFile(path);
  if (!payload) return 1;
  S3HMACGenerator signer(authParameters("file"), requestTemplate("PUT"), *payload,
                         S3OperationType::kUpload);
  const auto headers = signer.getRequestHeaders(S3OperationType::kUpload);
  return headers && (*headers)["X-Amz-Content-SHA256"].textValue() == digest ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
  const std::string_view mode = argc > 1 ? argv[1] : "";
  const std::string_view argument = argc > 2 ? argv[2] : "";
  int sets = 0;
  std::from_chars(argument.begin(), argument.end(), sets);
  int status = 2;
  if (argc == 4 && mode == "file") status = signFile(argv[2], argv[3]);
  if (argc == 3 && sets > 0) {
    if (mode == "ours") status = measure(ours(), sets);
    if (mode == "bare") status = measure(bare(false), sets);
    if (mode == "bare-kept") status = measure(bare(true), sets);
  }
  if (status == 2) {
    fmt::print(stderr, "usage: varo_signing_bench ours|bare|bare-kept SETS | file PATH DIGEST\n");
  } else if (status != 0) {
    fmt::print(stderr, "varo_signing_bench: a set could not be made, or the two differ\n");
  }
  return status;
}
