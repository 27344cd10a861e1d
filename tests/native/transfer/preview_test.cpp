/*
 * Takes preview records through reading from JSON, validation against a cache root, and the
 * serving of font bytes and command answers from the files they name. make_preview writes a real
 * pair of files and returns the matching record, so a case can spoil one part and leave the rest
 * valid. Tests of the library functions mostly work under root_, a directory named after the test,
 * while tests of the commands use transfer-previews below app_cache(), where the commands look.
 * The expected messages also pin the order in which checks run, so moving a check can break a case
 * that looks unrelated.
 */
#include "transfer/preview.h"

#include <gtest/gtest.h>
#include <openssl/evp.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "faces.h"
#include "family/support.h"

using namespace brelvane;
using namespace brelvane::testing_support;
using json::Json;
namespace fs = std::filesystem;

namespace {

// Writes lowercase hex with the high half of the byte first, so byte 0x5a becomes "5a". The case
// matters: validation refuses the same digest in capitals.
std::string sha256(const std::string& bytes) {
  unsigned char d[EVP_MAX_MD_SIZE];
  unsigned int n = 0;
  EVP_Digest(bytes.data(), bytes.size(), d, &n, EVP_sha256(), nullptr);
  std::string out;
  for (unsigned int i = 0; i < n; ++i) {
    static const char* hex = "0123456789abcdef";
    out += hex[d[i] >> 4];
    out += hex[d[i] & 15];
  }
  return out;
}

// A pair directory is named "pair-" plus 24 lowercase hex digits. The validation cases depart from
// this by letter case and by one digit either way.
const std::string kPair = "pair-0123456789abcdef01234567";
// A made-up digest will do for the plan and the source: validation looks at its form, 64 hex
// digits, and the pair holds no file to compare it with.
const std::string kPlan(64, 'c');
const std::string kSource(64, 'd');

// The commands are not told a root, so tests that call them must put their files here, under the
// isolated home.
std::string app_cache() {
  return (IsolatedEnvironment::root() / "home/.cache/de.orlimet.brelvane").string();
}

// A pair directory with its two files inside `root`; gives the record the engine would print.
Json make_preview(const std::string& root, const std::string& now_bytes = "now font",
                  const std::string& after_bytes = "after font", const std::string& pair = kPair) {
  // Each file name carries the role, the digest of the bytes and the format as extension, and
  // validation holds all three against the record. target_sha256 repeats the digest of the now
  // file because the two fields have to agree.
  fs::path dir = fs::path(root) / pair;
  fs::create_directories(dir);
  std::string now = (dir / ("now-" + sha256(now_bytes) + ".otf")).string();
  std::string after = (dir / ("after-" + sha256(after_bytes) + ".otf")).string();
  // Each stream is a temporary that closes at the end of its statement, so the bytes are written
  // out before a caller validates or reads the file.
  std::ofstream(now) << now_bytes;
  std::ofstream(after) << after_bytes;
  return {{"version", 1},
          {"directory", dir.string()},
          {"plan_sha256", kPlan},
          {"source_sha256", kSource},
          {"target_sha256", sha256(now_bytes)},
          {"target_format", "otf"},
          {"now", {{"role", "now"}, {"path", now}, {"sha256", sha256(now_bytes)}}},
          {"after", {{"role", "after"}, {"path", after}, {"sha256", sha256(after_bytes)}}}};
}

// EXPECT_TRUE does not end the helper, so a record that cannot be read is reported as a failure
// and a default TransferPreview goes on to the caller in place of a dereferenced error.
TransferPreview record(const Json& value) {
  Result<TransferPreview> r = json::from_value<TransferPreview>(value);
  EXPECT_TRUE(r) << r.error();
  return r ? *r : TransferPreview{};
}

// "ok" or the validation message.
std::string validated(const Json& preview, const std::string& root) {
  Result<TransferPreview> r = validate_transfer_preview(record(preview), root);
  if (!r) return r.error();
  // Validation must hand back the record as it was given. Paths that run through links are
  // therefore returned as written, not in resolved form.
  EXPECT_EQ(*r, record(preview));
  return "ok";
}

// Gives each test its own root, so that files left by one cannot satisfy or upset another. The
// directory used by the commands is the same for all tests, which is why TearDown deletes it
// whole.
class PreviewCache : public EngineCommand {
 protected:
  void SetUp() override {
    root_ = (IsolatedEnvironment::root() / "cache" /
             ::testing::UnitTest::GetInstance()->current_test_info()->name())
                .string();
    fs::create_directories(root_);
  }
  void TearDown() override {
    EngineCommand::TearDown();
    // remove_all accepts a path that does not exist, so tests that never wrote to this directory
    // need no special case.
    fs::remove_all(app_cache());
  }
  std::string root_;
};

const std::string kNotFound = "No such file or directory (os error 2)";

}  // namespace

TEST_F(PreviewCache, ValidationTiesTheRecordToFilesInsideTheRoot) {
  const Json good = make_preview(root_);
  EXPECT_EQ(validated(good, root_), "ok");

  // Copies the valid record and replaces the one value the JSON pointer names, so a refusal can be
  // traced to that value alone.
  auto with = [&](const std::string& pointer, Json value) {
    Json p = good;
    p[Json::json_pointer(pointer)] = std::move(value);
    return p;
  };
  // The same digest with its letters raised, still true to the file's bytes, so only the letter
  // case can cause the refusal.
  const std::string upper_target = [&] {
    std::string t = good["target_sha256"];
    for (char& c : t) c = static_cast<char>(std::toupper(c));
    return t;
  }();
  const std::string dir = good["directory"];
  const std::string after = good["after"]["path"];
  // These directories really exist, so the refusal comes from the name or the place and not from a
  // missing path. The names have capitals, 23 digits and 25 digits; the last two directories are
  // named correctly but sit one level too deep and outside the root.
  fs::create_directories(fs::path(root_) / "pair-0123456789ABCDEF01234567");
  fs::create_directories(fs::path(root_) / "pair-0123456789abcdef0123456");
  fs::create_directories(fs::path(root_) / "pair-0123456789abcdef012345678");
  fs::create_directories(fs::path(root_) / "deeper" / kPair);
  fs::create_directories(IsolatedEnvironment::root() / "elsewhere" / kPair);
  // Both entries have a well-formed pair name, but one is a link to the valid pair and the other a
  // plain file. Following the link would wrongly accept the first.
  fs::create_directory_symlink(dir, fs::path(root_) / "pair-111111111111111111111111");
  std::ofstream(fs::path(root_) / "pair-222222222222222222222222") << "x";
  const std::string wrong_ext = dir + "/after-" + std::string(good["after"]["sha256"]) + ".ttf";
  const std::string wrong_sha = dir + "/after-" + std::string(64, 'e') + ".otf";
  // The copies hold the right bytes inside the right directory, which leaves the file name as the
  // only thing wrong with them.
  fs::copy_file(after, wrong_ext);
  fs::copy_file(after, wrong_sha);
  const std::string link = dir + "/link.otf";
  fs::create_symlink(after, link);

  struct Case {
    Json preview;
    std::string message;
  };
  // The order of checks shows in the messages: version and digests, format, directory, then each
  // artifact. A now digest that differs from target_sha256 is therefore reported as a plan
  // identity error, not as a now identity error. For an artifact, role and digest come before the
  // path, and the kind of file before its name. The last case points after at the now file, which
  // is a regular file in the right directory but has the wrong role in its name.
  const Case cases[] = {
      {with("/version", 2), "invalid Transfer preview version or plan identity"},
      {with("/target_sha256", upper_target), "invalid Transfer preview version or plan identity"},
      {with("/plan_sha256", std::string(63, 'c')),
       "invalid Transfer preview version or plan identity"},
      {with("/source_sha256", std::string(64, 'g')),
       "invalid Transfer preview version or plan identity"},
      {with("/now/sha256", std::string(64, 'a')),
       "invalid Transfer preview version or plan identity"},
      {with("/target_format", "OTF"), "invalid Transfer preview format"},
      {with("/target_format", "woff3"), "invalid Transfer preview format"},
      {with("/directory", root_ + "/pair-333333333333333333333333"),
       "invalid Transfer preview directory: " + kNotFound},
      {with("/directory", root_ + "/pair-111111111111111111111111"),
       "Transfer preview directory is not a regular directory"},
      {with("/directory", root_ + "/pair-222222222222222222222222"),
       "Transfer preview directory is not a regular directory"},
      {with("/directory", root_ + "/pair-0123456789ABCDEF01234567"),
       "Transfer preview directory escaped its cache root"},
      {with("/directory", root_ + "/pair-0123456789abcdef0123456"),
       "Transfer preview directory escaped its cache root"},
      {with("/directory", root_ + "/pair-0123456789abcdef012345678"),
       "Transfer preview directory escaped its cache root"},
      {with("/directory", root_ + "/deeper/" + kPair),
       "Transfer preview directory escaped its cache root"},
      {with("/directory", (IsolatedEnvironment::root() / "elsewhere" / kPair).string()),
       "Transfer preview directory escaped its cache root"},
      {with("/now/role", "after"), "invalid Transfer preview now identity"},
      {with("/after/role", "now"), "invalid Transfer preview after identity"},
      {with("/after/sha256", std::string(64, 'E')), "invalid Transfer preview after identity"},
      {with("/after/path", dir + "/gone.otf"), "invalid Transfer preview after path: " + kNotFound},
      {with("/after/path", link), "Transfer preview after is not a regular file"},
      {with("/after/path", dir), "Transfer preview after is not a regular file"},
      {with("/after/path", wrong_ext), "Transfer preview after escaped its cache directory"},
      {with("/after/path", wrong_sha), "Transfer preview after escaped its cache directory"},
      {with("/after/path", std::string(good["now"]["path"])),
       "Transfer preview after escaped its cache directory"},
  };
  for (const Case& c : cases) EXPECT_EQ(validated(c.preview, root_), c.message) << c.preview.dump();

  EXPECT_EQ(validated(good, root_ + "/absent"),
            "invalid Transfer preview cache root: " + kNotFound);

  // Links above the pair directory are fine, on either side.
  const std::string linked_root = root_ + "-link";
  // The root and the record's paths are both resolved before they are compared, so it makes no
  // difference which side goes through the link.
  fs::create_directory_symlink(root_, linked_root);
  EXPECT_EQ(validated(good, linked_root), "ok");
  Json through_link = good;
  // Only the directory and the now path are moved behind the link. The after path keeps its direct
  // form, so one record may mix both.
  through_link["directory"] = linked_root + "/" + kPair;
  through_link["now"]["path"] = linked_root + "/" + kPair + "/" +
                                fs::path(std::string(good["now"]["path"])).filename().string();
  EXPECT_EQ(validated(through_link, root_), "ok");
}

TEST_F(PreviewCache, RecordsAreReadStrictly) {
  Json p = make_preview(root_);
  // A record may also come as an array in field order, and the nested artifacts choose their form
  // separately: now is an array here while after stays an object.
  Json as_array =
      Json::array({1, p["directory"], kPlan, kSource, p["target_sha256"], "otf",
                   Json::array({"now", p["now"]["path"], p["now"]["sha256"]}), p["after"]});
  EXPECT_EQ(record(as_array), record(p));
  Json negative = p;
  // The version is an unsigned number, so -1 already fails while reading and never reaches the
  // version check in validation.
  negative["version"] = -1;
  Json no_after = p;
  no_after.erase("after");
  Json short_artifact = p;
  // An artifact in array form needs three elements: role, path and digest.
  short_artifact["now"] = Json::array({"now", "x"});
  for (const Json& bad : {negative, no_after, short_artifact, Json("x")})
    EXPECT_FALSE(json::from_value<TransferPreview>(bad)) << bad.dump();
  EXPECT_EQ(json::from_value<TransferPreview>(Json(1)).error(),
            "invalid type: integer `1`, expected struct TransferPreview");
}

TEST_F(PreviewCache, FontsAreServedOnlyWithTheirDigest) {
  const Json good = make_preview(root_);
  TransferPreview p = record(good);
  Result<Bytes> now = read_transfer_preview_font(p, "now", root_);
  ASSERT_TRUE(now) << now.error();
  EXPECT_EQ(std::string(now->begin(), now->end()), "now font");
  Result<Bytes> after = read_transfer_preview_font(p, "after", root_);
  ASSERT_TRUE(after) << after.error();
  EXPECT_EQ(std::string(after->begin(), after->end()), "after font");

  TransferPreview broken = p;
  // The record is spoiled as well, which shows that the role is checked first: a bad role hides
  // the bad version, and a good role brings it out. Roles are matched exactly, so "NOW" is
  // refused.
  broken.version = 7;
  for (const char* role : {"NOW", "", "before"})
    EXPECT_EQ(read_transfer_preview_font(broken, role, root_).error(),
              "invalid Transfer preview font role");
  EXPECT_EQ(read_transfer_preview_font(broken, "now", root_).error(),
            "invalid Transfer preview version or plan identity");
  // The other artifact is validated too.
  broken = p;
  // Asking for now still fails when only the after artifact is wrong, because the whole record is
  // validated on each read.
  broken.after.role = "now";
  EXPECT_EQ(read_transfer_preview_font(broken, "now", root_).error(),
            "invalid Transfer preview after identity");

  // "changed!" has eight bytes, just like "now font", so the size cannot give the change away and
  // only the digest can.
  std::ofstream(p.now.path) << "changed!";
  EXPECT_EQ(read_transfer_preview_font(p, "now", root_).error(),
            "Transfer preview font size or identity changed");
  // The altered now file does not block after: content is compared with its digest only for the
  // font that was asked for.
  EXPECT_TRUE(read_transfer_preview_font(p, "after", root_));
  EXPECT_TRUE(fs::exists(p.now.path));  // a failure here removes nothing

  ASSERT_TRUE(remove_transfer_preview_cache(root_));
  EXPECT_EQ(read_transfer_preview_font(p, "after", root_).error(),
            "invalid Transfer preview cache root: " + kNotFound);
}

TEST_F(PreviewCache, FontsAreBoundedAt64MiB) {
  const std::string exact(kPreviewFontLimit, 'x');
  // Both files have correct digests, so size alone decides: now sits exactly on the limit and
  // after is one byte over. Serving now also shows that the oversized partner does not matter
  // until it is requested.
  TransferPreview p = record(make_preview(root_, exact, exact + "y"));
  Result<Bytes> served = read_transfer_preview_font(p, "now", root_);
  ASSERT_TRUE(served) << served.error();
  EXPECT_EQ(served->size(), kPreviewFontLimit);
  EXPECT_EQ(read_transfer_preview_font(p, "after", root_).error(),
            "Transfer preview font is not a bounded regular file");
}

TEST_F(PreviewCache, CleanupRemovesTheRootOnly) {
  auto cleanup = [] {
    auto a = call("transfer_cleanup_preview", Json::object());
    EXPECT_EQ(a.kind, "resolve") << a.value.dump();
    EXPECT_EQ(a.value, nullptr);
  };
  const fs::path root = fs::path(app_cache()) / "transfer-previews";
  // Cleaning up an absent root must succeed too, so the command can be called at any time and more
  // than once.
  cleanup();  // nothing there
  make_preview(root.string());
  cleanup();
  EXPECT_FALSE(fs::exists(root));

  const fs::path target = IsolatedEnvironment::root() / "kept";
  fs::create_directories(target / "inside");
  // The parent directory is still there because cleanup took away only transfer-previews; without
  // it the link could not be created. The command must then delete the link itself and leave the
  // directory behind it alone.
  fs::create_directory_symlink(target, root);
  cleanup();
  // symlink_status does not follow links, so a link left behind would be noticed even if its
  // target were gone.
  EXPECT_FALSE(fs::exists(fs::symlink_status(root)));
  EXPECT_TRUE(fs::exists(target / "inside"));
}

TEST_F(PreviewCache, PreviewFontCommandAnswersBytesOrUnreadablePayload) {
  const std::string root = (fs::path(app_cache()) / "transfer-previews").string();
  Json good = make_preview(root);
  auto now = call("transfer_preview_font", {{"preview", good}, {"role", "now"}});
  ASSERT_EQ(now.kind, "bytes") << now.value.dump();
  EXPECT_EQ(now.value, Json(Bytes{'n', 'o', 'w', ' ', 'f', 'o', 'n', 't'}));

  // A well-formed request that the reader refuses gives a coded object with the message as detail.
  // An argument that does not parse gives a plain string naming the argument, as the malformed
  // case shows.
  auto bad_role = call("transfer_preview_font", {{"preview", good}, {"role", "Now"}});
  EXPECT_EQ(bad_role.value, Json({{"code", "unreadable_payload"},
                                  {"params", {{"detail", "invalid Transfer preview font role"}}}}));
  auto malformed = call("transfer_preview_font", {{"preview", {{"version", 1}}}, {"role", "now"}});
  ASSERT_TRUE(malformed.value.is_string()) << malformed.value.dump();
  EXPECT_NE(malformed.value.get<std::string>().find("`preview`"), std::string::npos);
}

TEST_F(PreviewCache, PreviewCommandValidatesTheEnginesRecord) {
  const std::string root = (fs::path(app_cache()) / "transfer-previews").string();
  Json good = make_preview(root);
  // The newlines after the record are allowed, whereas a second record further down is refused as
  // trailing characters.
  set_engine_path_for_testing(engine_printing(good.dump() + "\n\n", 2));
  auto a = call("transfer_preview", {{"session", transfer_session()}});
  ASSERT_EQ(a.kind, "text") << a.value.dump();
  // The answer is the validated record written out again, not the engine's raw text passed
  // through.
  EXPECT_EQ(a.text, json::to_text(record(good)));
  EXPECT_EQ(Json::parse(a.text), good);
  std::string args = read_text(test_path("args"));
  // The end of the session file's name varies, so the arguments are checked in two parts: up to
  // that name, and from ".json" onward.
  EXPECT_EQ(args.rfind("transfer\npreview\n" + app_cache() + "/transfer-preview-session-", 0), 0u)
      << args;
  EXPECT_EQ(args.substr(args.find(".json\n")), ".json\n--cache\n" + root + "\n--json\n");
  EXPECT_EQ(read_text(test_path("request-copy")), transfer_session_text());
  // The request file must be gone after each outcome: success here, a refused record and an engine
  // that cannot be found further down.
  EXPECT_EQ(files_named("transfer-preview-session"), 0);

  // A coded failure leaves the cache as the engine left it.
  set_engine_path_for_testing(
      engine_printing(R"({"params":{},"error":"transfer_source_changed"})"));
  auto coded = call("transfer_preview", {{"session", transfer_session()}});
  // The engine's "error" becomes "code" in the answer, and its params are carried over.
  EXPECT_EQ(coded.value, Json({{"code", "transfer_source_changed"}, {"params", Json::object()}}));
  EXPECT_TRUE(fs::exists(root + "/" + kPair));

  Json no_after = good;
  no_after.erase("after");
  const std::string no_variant =
      "data did not match any variant of untagged enum TransferPreviewResponse";
  const std::pair<std::string, std::string> unreadable[] = {
      {no_after.dump(), no_variant},
      {R"({"error":"e"})", no_variant},
      {R"(["e",{}])", no_variant},
      {good.dump() + "\n" + good.dump(), "trailing characters at line 2 column 1"},
  };
  for (const auto& [text, detail] : unreadable) {
    set_engine_path_for_testing(engine_printing(text));
    auto r = call("transfer_preview", {{"session", transfer_session()}});
    EXPECT_EQ(r.value, Json({{"code", "unreadable_payload"}, {"params", {{"detail", detail}}}}))
        << text;
  }
  // Unreadable output removes nothing; the pair written at the start has survived all four cases.
  EXPECT_TRUE(fs::exists(root + "/" + kPair));

  // A record that fails validation removes the whole root.
  Json outside = make_preview((IsolatedEnvironment::root() / "outside").string());
  // This pair is complete and correctly named but lies under another root, so reading succeeds and
  // validation fails. The valid pair from earlier disappears with the root.
  set_engine_path_for_testing(engine_printing(outside.dump()));
  auto escaped = call("transfer_preview", {{"session", transfer_session()}});
  EXPECT_EQ(escaped.value,
            Json({{"code", "unreadable_payload"},
                  {"params", {{"detail", "Transfer preview directory escaped its cache root"}}}}));
  EXPECT_FALSE(fs::exists(root));
  EXPECT_EQ(files_named("transfer-preview-session"), 0);

  set_engine_path_for_testing(test_path("no-engine"));
  auto missing = call("transfer_preview", {{"session", transfer_session()}});
  EXPECT_EQ(missing.value["code"], "sidecar_unavailable");
  EXPECT_EQ(files_named("transfer-preview-session"), 0);
}
