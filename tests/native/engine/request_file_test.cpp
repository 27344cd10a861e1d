/*
 * Checks how a request is written to a numbered JSON file for the engine: its name, content,
 * permissions, size limit and errors. The number in the name is read back to show that one counter
 * serves different prefixes and that failed writes leave it alone. The order of the writes in the
 * first test therefore matters.
 */
#include "engine/request_file.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>

#include "fixture.h"

using namespace brelvane;
using namespace brelvane::testing_support;
namespace fs = std::filesystem;
using json::Json;

namespace {

// Takes the number out of a name made of prefix, process id and counter. With process id 123,
// "family-faces-123-7.json" has a head of 17 characters and a tail of 5, which leaves "7".
std::uint64_t counter_of(const std::string& path, std::string_view prefix) {
  std::string name = fs::path(path).filename();
  std::string head = std::string(prefix) + "-" + std::to_string(getpid()) + "-";
  EXPECT_EQ(name.rfind(head, 0), 0u) << name;
  EXPECT_EQ(name.substr(name.size() - 5), ".json");
  return std::stoull(name.substr(head.size(), name.size() - head.size() - 5));
}

std::size_t entries(const fs::path& dir) {
  std::size_t n = 0;
  for ([[maybe_unused]] auto& e : fs::directory_iterator(dir)) ++n;
  return n;
}

}  // namespace

TEST(RequestFile, NamesCountAcrossPrefixesAndFailures) {
  const fs::path dir = IsolatedEnvironment::root() / "cache" / "deep";
  Json request = Json::parse(R"({"b":[1,2.5,"x"],"a":{}})");
  auto first = write_engine_request_file(dir, "family-faces", request, kRequestLimit);
  ASSERT_TRUE(first.ok());
  EXPECT_EQ(read_text(*first), R"({"a":{},"b":[1,2.5,"x"]})");
  struct stat st;
  ASSERT_EQ(stat(first->c_str(), &st), 0);
  // The mask can only be read by setting it, so it is put back at once. A mask of 022, for
  // example, makes the expected mode 0644.
  mode_t mask = umask(0);
  umask(mask);
  EXPECT_EQ(st.st_mode & 0777, 0666 & ~mask);
  std::uint64_t n = counter_of(*first, "family-faces");

  // Over the limit: no number used, no file.
  auto big = write_engine_request_file(dir, "subset-read", Json(std::string(100, 'x')), 50);
  ASSERT_FALSE(big.ok());
  EXPECT_EQ(json::to_text(engine_error_to_json(big.error())),
            R"({"code":"engine_request_limit","params":{"bytes":50}})");
  EXPECT_EQ(entries(dir), 1u);

  // The directory cannot be made: a failure of its own.
  const fs::path blocked = IsolatedEnvironment::root() / "file";
  // With a plain file in the parent's place, "sub" cannot be created below it whatever rights the
  // user has.
  write_script("file", "");
  auto bad = write_engine_request_file(blocked / "sub", "x", request, kRequestLimit);
  ASSERT_FALSE(bad.ok());
  EXPECT_TRUE(std::holds_alternative<UnreadablePayload>(bad.error()));

  auto second = write_engine_request_file(dir, "subset-write", request, kRequestLimit);
  ASSERT_TRUE(second.ok());
  // Just one more than the first number: neither the oversized request nor the blocked directory
  // used one up.
  EXPECT_EQ(counter_of(*second, "subset-write"), n + 1);
}

TEST(RequestFile, ExactlyTheLimitFits) {
  const fs::path dir = IsolatedEnvironment::root() / "req";
  Json request = std::string(20971520 - 2, 'a');  // the quotes make it 20 MiB
  auto fits = write_engine_request_file(dir, "subset-read", request, kSubsetRequestLimit);
  ASSERT_TRUE(fits.ok());
  EXPECT_EQ(fs::file_size(*fits), kSubsetRequestLimit);
  request = std::string(20971520 - 1, 'a');
  auto over = write_engine_request_file(dir, "subset-read", request, kSubsetRequestLimit);
  ASSERT_FALSE(over.ok());
  EXPECT_EQ(std::get<Coded>(over.error()).params, Json({{"bytes", 20971520}}));
  // The limit belongs to the call: the request just refused as one byte too long passes under
  // kRequestLimit.
  auto family = write_engine_request_file(dir, "family-faces", request, kRequestLimit);
  EXPECT_TRUE(family.ok());
}
