#include "tests/support/CallLog.h"
#include "tests/support/FileClientFixture.h"
#include "tests/support/RecordingLog.h"
#include "varo/client.h"

#include <gmock/gmock.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

namespace varo {
namespace {

using namespace std::chrono_literals;
using test::contentOf;
using test::textOf;
using test::writeFile;
using testing::HasSubstr;
using testing::Not;

using FileClientTest = test::FileClientFixture;

TEST_F(FileClientTest, UploadsListsDownloadsUpdatesAndRemoves) {
  FileClient files = client();
  const std::string content = sandbox::sampleBytes(200'000);
  writeFile(path("photo.jpg"), content);
  std::uint64_t last = 0;
  const auto uploaded =
      files.upload(Source::file(path("photo.jpg")), {.metadata = {{"owner", "ann's"}, {"kind", 3}}})
          .onProgress([&](const Progress& progress) {
            EXPECT_GE(progress.done, last);
            last = progress.done;
          })
          .get();
  ASSERT_TRUE(uploaded) << uploaded.error().message;
  EXPECT_EQ(last, content.size());
  EXPECT_EQ(uploaded->name, "photo.jpg");
  EXPECT_EQ(uploaded->size, Bytes(content.size()));

  const auto found = files.list(field("owner") == "ann's" && field("kind") == 3).get();
  ASSERT_TRUE(found) << found.error().message;
  ASSERT_EQ(found->size(), 1U);
  EXPECT_EQ(found->front().id, uploaded->id);
  EXPECT_EQ(found->front().size, Bytes(content.size()));
  EXPECT_EQ(files.list(field("owner") == "x' or owner eq 'ann").get()->size(), 0U);

  EXPECT_EQ(files.download(uploaded->id, path("copy.jpg")).get().value(), path("copy.jpg"));
  EXPECT_EQ(contentOf(path("copy.jpg")), content);
  std::string streamed;
  const Sink sink = [&](std::span<const std::byte> bytes) { streamed += textOf(bytes); };
  EXPECT_TRUE(files.download(uploaded->id, sink).get());
  EXPECT_EQ(streamed, content);

  ASSERT_TRUE(files.update(uploaded->id, {{"owner", "bob"}}).get());
  EXPECT_EQ(files.list(field("owner") == "bob").get()->size(), 1U);
  EXPECT_EQ(files.remove(uploaded->id).get().value(), 1U);
  EXPECT_TRUE(files.list().get()->empty());
}

TEST_F(FileClientTest, SendsWhatAReaderGivesAndRefusesWhatItMustNotDo) {
  const std::string content = sandbox::sampleBytes(300'000);
  const auto reader = [&content](std::size_t size) -> Reader {
    return [&content, size, at = std::size_t{0}](std::span<std::byte> buffer) mutable {
      const std::size_t count = std::min(buffer.size(), size - at);
      std::memcpy(buffer.data(), content.data() + at, count);
      at += count;
      return std::optional(count);
    };
  };
  FileClient files = client();
  const auto sent = files.upload(Source::reader(reader(content.size())), {.name = "a"}).get();
  ASSERT_TRUE(sent) << sent.error().message;
  std::string streamed;
  ASSERT_TRUE(files.download(sent->id, Sink([&](auto bytes) { streamed += textOf(bytes); })).get());
  EXPECT_EQ(streamed, content);

  const Reader stops = [](std::span<std::byte>) { return std::optional<std::size_t>(); };
  const Reader throws = [](std::span<std::byte>) -> std::optional<std::size_t> {
    throw std::runtime_error("no more tape");
  };
  const std::vector<std::pair<Source, std::string>> cases = {
      {Source::reader(Bytes(5), reader(4)), "4 bytes where 5"},
      {Source::reader(Bytes(5), reader(6)), "more bytes where 5"},
      {Source::reader(stops), "could not go on"},
      {Source::reader(throws), "no more tape"},
      {Source::file(path("none")), "none"},
  };
  for (const auto& [source, words] : cases) {
    const auto refused = files.upload(source, {.name = "a"}).get();
    ASSERT_FALSE(refused) << words;
    EXPECT_EQ(refused.error().kind, Kind::kLocalFile) << words;
    EXPECT_THAT(refused.error().message, HasSubstr(words));
  }
  EXPECT_EQ(files.list().get()->size(), 1U);
}

TEST_F(FileClientTest, DoesWhatIsAskedWhereTheFileIsThere) {
  const FileId id(storedFile("new"));
  FileClient files = client();
  writeFile(path("a.txt"), "old");
  const auto fetch = [&](IfExists ifExists) {
    return files.download(id, path("a.txt"), {.ifExists = ifExists}).get();
  };
  const auto refused = fetch(IfExists::kFail);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().kind, Kind::kConflict);
  EXPECT_EQ(fetch(IfExists::kKeep).value(), path("a.txt"));
  EXPECT_EQ(contentOf(path("a.txt")), "old");
  EXPECT_EQ(fetch(IfExists::kNumber).value(), path("a (1).txt"));
  EXPECT_EQ(fetch(IfExists::kNumber).value(), path("a (2).txt"));
  EXPECT_EQ(contentOf(path("a (2).txt")), "new");
  EXPECT_EQ(fetch(IfExists::kReplace).value(), path("a.txt"));
  EXPECT_EQ(contentOf(path("a.txt")), "new");
  EXPECT_EQ(files.download(id, path("no/such/folder")).get().error().kind, Kind::kLocalFile);

  std::filesystem::create_directory(path("folder"));
  std::filesystem::create_symlink(path("nowhere"), path("dangling"));
  server_->clearStats();
  for (const char* name : {"folder", "dangling"}) {
    for (const IfExists ifExists : {IfExists::kKeep, IfExists::kReplace}) {
      const auto noFile = files.download(id, path(name), {.ifExists = ifExists}).get();
      ASSERT_FALSE(noFile) << name;
      EXPECT_EQ(noFile.error().kind, Kind::kLocalFile) << noFile.error().message;
      EXPECT_THAT(noFile.error().message, HasSubstr(name));
    }
  }
  EXPECT_EQ(server_->serviceStats().requests, 0U);
}

TEST_F(FileClientTest, NamesTheOptionThatIsWrong) {
  const std::vector<std::pair<std::function<void(Options&)>, std::string>> cases = {
      {[](Options& o) { o.url = ""; }, "Options::url"},
      {[](Options& o) { o.url = "ftp://host"; }, "Options::url"},
      {[](Options& o) { o.url = "http://host/?a=b"; }, "Options::url"},
      {[](Options& o) { o.parallel = 0; }, "Options::parallel"},
      {[](Options& o) { o.chunkSize = 0_B; }, "Options::chunkSize"},
      {[](Options& o) { o.headers["X a"] = "b"; }, "Options::headers"},
      {[](Options& o) { o.headers["X-A"] = "b\r\nc"; }, "Options::headers"},
      {[](Options& o) { o.stallTimeout = 0s; }, "Options::stallTimeout"},
      {[](Options& o) { o.tls.caFile = "/none"; }, "Options::tls.caFile"},
      {[](Options& o) { o.tls.caDirectory = "/none"; }, "Options::tls.caDirectory"},
      {[](Options& o) { o.tls.clientKey = "/none"; }, "Options::tls.clientKey"},
      {[](Options& o) { o.tls.clientCertificate = "/none"; }, "Options::tls.clientCertificate"},
      {[](Options& o) { o.proxy = Proxy{.url = "proxy"}; }, "Options::proxy.url"},
      {[](Options& o) { o.perSecond = 0_B; }, "Options::perSecond"},
      {[](Options& o) { o.userAgent = "a\nb"; }, "Options::userAgent"},
      {[](Options& o) { o.retry.attempts = 0; }, "Options::retry.attempts is 0"},
      {[](Options& o) { o.retry.firstWait = -1ms; }, "Options::retry.firstWait"},
      {[](Options& o) { o.retry.longestWait = 1ms; }, "Options::retry.longestWait"},
      {[](Options& o) { o.retry.longestRetryAfter = 25h; }, "Options::retry.longestRetryAfter"},
      {[](Options& o) { o.retry.budget = -1ms; }, "Options::retry.budget"},
  };
  for (const auto& [spoil, words] : cases) {
    Options options{.url = "http://host"};
    spoil(options);
    const auto refused = FileClient::create(options);
    ASSERT_FALSE(refused) << words;
    EXPECT_EQ(refused.error().kind, Kind::kInvalidArgument);
    EXPECT_THAT(refused.error().message, HasSubstr(words));
  }
  for (const char* url : {"http://host/a?token=secret", "ftp://ann:secret@host"}) {
    EXPECT_THAT(FileClient::create({.url = url}).error().message, Not(HasSubstr("secret")));
  }
  FileClient files = client();
  EXPECT_EQ(files.removeWhere({}).get().error().kind, Kind::kInvalidArgument);
  EXPECT_EQ(files.removeWhere(field("a b") == 1).get().error().kind, Kind::kInvalidArgument);
  EXPECT_EQ(files.remove(FileId("a' or 'b")).get().error().kind, Kind::kInvalidArgument);
  EXPECT_EQ(files.update(FileId("a"), {{"b", "\xff"}}).get().error().kind, Kind::kInvalidArgument);
  writeFile(path("empty"), "");
  const Reader ends = [](std::span<std::byte>) { return std::optional<std::size_t>(0); };
  const std::vector<std::pair<Source, UploadOptions>> uploads = {
      {Source::text("x"), {}},
      {Source::text("x"), {.name = "caf\xe9"}},
      {Source::text("x"), {.name = "a", .metadata = {{"b", std::nan("")}}}},
      {Source::text("x"), {.name = "a", .chunkSize = 0_B}},
      {Source::text(""), {.name = "a"}},
      {Source::file(path("empty")), {}},
      {Source::reader(ends), {.name = "a"}},
  };
  for (const auto& [source, given] : uploads) {
    const auto refused = files.upload(source, given).get();
    ASSERT_FALSE(refused);
    EXPECT_EQ(nameOf(refused.error().kind), "invalidArgument") << refused.error().message;
  }
  EXPECT_EQ(server_->serviceStats().requests, 0U);
}

TEST_F(FileClientTest, ClientsSideBySideHaveTheirOwnLogsAndNames) {
  const test::RecordingLog process;
  test::CallLog<std::string> messages;
  Options options{.url = server_->url(), .userAgent = "camera/2", .logLevel = LogLevel::kTrace};
  options.log = [&](const LogRecord& record) {
    messages.add(record.message);
    throw std::runtime_error("of the application");
  };
  const FileClient logged = FileClient::create(options).value();
  const FileClient silent = client();
  for (const FileClient& files : {logged, silent}) {
    const auto file = files.upload(Source::text("x"), {.name = "x"}).get();
    ASSERT_TRUE(file) << file.error().message;
    EXPECT_TRUE(files.list().get());
    EXPECT_TRUE(files.download(file->id, path("x" + file->id.text())).get());
    EXPECT_TRUE(files.remove(file->id).get());
  }
  std::vector<std::string> ofProcess;
  for (const auto& line : process->lines()) ofProcess.push_back(line.text);
  EXPECT_THAT(ofProcess, testing::IsEmpty());
  EXPECT_EQ(*server_->requests().front().header("User-Agent"), "camera/2");
  EXPECT_EQ(*server_->requests().back().header("User-Agent"), "varobinary/" VARO_VERSION);
  EXPECT_THAT(messages.calls(), testing::Contains(HasSubstr("No criteria is defined")));
}

TEST_F(FileClientTest, AStopOfTheApplicationCancels) {
  server_->addFault({.action = {.stallAfter = 3, .stallFor = -1ms}});
  std::stop_source stop;
  auto watched = client().list().cancelWith(stop.get_token());
  stop.request_stop();
  EXPECT_EQ(watched.get().error().kind, Kind::kCancelled);
}

}  // namespace
}  // namespace varo
