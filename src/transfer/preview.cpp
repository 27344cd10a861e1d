/*
 * Has the engine render a pair of preview fonts, checks the record it returns, and later serves
 * the bytes of one font of that pair. The commands keep no state in memory: they share only the
 * cache root on disk, and the page passes the record back when it wants a font. For that reason
 * the record is validated both when the engine returns it and before a font is opened. A preview
 * has to exist before a font can be read, and removing the cache makes older records useless.
 */
#include "transfer/preview.h"

#include <fcntl.h>
#include <openssl/evp.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

#include "base/utf8.h"
#include "engine/engine.h"
#include "engine/monitor.h"
#include "engine/request_file.h"
#include "lib/dispatcher.h"
#include "runtime/pool.h"
#include "runtime/process.h"
#include "transfer/answer.h"

namespace brelvane {

namespace {

// A tag for parse_record_or_failure that carries only a name and no data.
struct PreviewResponse {
  static constexpr std::string_view failed_name = "variant TransferPreviewResponse::Failed";
};

// Two lowercase digits per byte, so 32 digest bytes give 64 characters, the form validation
// demands of the recorded hash. length starts at 0, so a digest call that produces nothing gives
// an empty string, which cannot equal a validated hash.
std::string sha256_hex(const Bytes& bytes) {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  EVP_Digest(bytes.data(), bytes.size(), digest, &length, EVP_sha256(), nullptr);
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out;
  for (unsigned int i = 0; i < length; ++i) {
    // High half first: byte 0xaf gives index 10, then 15, and so "af".
    out.push_back(kHex[digest[i] >> 4]);
    out.push_back(kHex[digest[i] & 15]);
  }
  return out;
}

class FileCloser {
 public:
  // Takes over an open descriptor and closes it on every return path. Do not copy it, or the
  // descriptor would be closed twice.
  explicit FileCloser(int fd) : fd_(fd) {}
  ~FileCloser() { ::close(fd_); }

 private:
  int fd_;
};

}  // namespace

EngineResult<TransferPreview> parse_transfer_preview_response(std::string text) {
  return parse_record_or_failure<TransferPreview, PreviewResponse>(text, "TransferPreviewResponse");
}

EngineResult<TransferPreview> transfer_preview(const std::string& request_dir,
                                               const std::string& cache_root,
                                               const TransferSession& session) {
  EngineResult<std::string> path =
      write_transfer_request_file(request_dir, "transfer-preview-session", session);
  if (!path) return std::move(path.error());
  // Set up before the engine runs, so the request file also goes away when the engine or the
  // validation fails.
  RequestFileGuard guard(*path);
  EngineResult<TransferPreview> preview = run_engine_once<TransferPreview>(
      {"transfer", "preview", lossy_utf8(*path), "--cache", lossy_utf8(cache_root), "--json"},
      parse_transfer_preview_response);
  if (!preview) return preview;
  Result<TransferPreview> valid = validate_transfer_preview(*preview, cache_root);
  if (!valid) {
    (void)remove_path(cache_root);
    // The removal status is dropped above so that the caller gets the validation message. An
    // engine failure has already returned and leaves the cache as it was.
    return EngineError(UnreadablePayload{valid.error()});
  }
  return preview;
}

Result<Bytes> read_transfer_preview_font(const TransferPreview& preview, std::string_view role,
                                         const std::string& cache_root) {
  // With other roles refused here, the choice below can treat everything that is not "now" as
  // "after".
  if (role != "now" && role != "after") return fail("invalid Transfer preview font role");
  Result<TransferPreview> valid = validate_transfer_preview(preview, cache_root);
  if (!valid) return fail(valid.error());
  const TransferPreviewArtifact& artifact = role == "now" ? preview.now : preview.after;

  int fd = ::open(artifact.path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return fail("Transfer preview font read failed: " + runtime::os_error_text(errno));
  FileCloser closer(fd);
  struct stat st;
  // Asks the open descriptor, not the path, so type and size belong to the file that is read.
  if (::fstat(fd, &st) != 0)
    return fail("Transfer preview font read failed: " + runtime::os_error_text(errno));
  if (!S_ISREG(st.st_mode) || static_cast<std::uint64_t>(st.st_size) > kPreviewFontLimit)
    return fail("Transfer preview font is not a bounded regular file");

  // One byte past the bound tells a file that grew since fstat.
  Bytes bytes(static_cast<std::size_t>(st.st_size) + 1);
  std::size_t got = 0;
  // For a 1000-byte file the buffer is 1001: one read brings 1000 bytes, the next returns 0 and
  // ends the loop. If the file has grown, the buffer fills and doubles to 2002, up to one byte
  // past the limit.
  for (;;) {
    if (got == bytes.size()) {
      // A full buffer of limit plus one proves the file too large, and the size check after the
      // loop rejects it.
      if (bytes.size() > kPreviewFontLimit) break;
      bytes.resize(std::min(bytes.size() * 2, kPreviewFontLimit + 1));
    }
    ssize_t n = ::read(fd, bytes.data() + got, bytes.size() - got);
    // A signal interrupted the read before any data came; try again.
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return fail("Transfer preview font read failed: " + runtime::os_error_text(errno));
    if (n == 0) break;
    got += static_cast<std::size_t>(n);
  }
  // Cuts off the unused tail, which would otherwise be hashed too.
  bytes.resize(got);
  if (got > kPreviewFontLimit || sha256_hex(bytes) != artifact.sha256)
    return fail("Transfer preview font size or identity changed");
  return bytes;
}

Status remove_transfer_preview_cache(const std::string& cache_root) {
  return remove_path(cache_root);
}

void transfer_preview_command(Call& call) {
  auto session = read_arg<TransferSession>(call, "session", read_transfer_session);
  if (!session) return;
  EngineResult<TransferPreview> preview = transfer_preview(
      request_file_dir(*call.app), transfer_preview_cache_root(*call.app), *session);
  if (preview)
    call.reply->resolve_json_text(json::to_text(*preview));
  else
    call.reply->reject(engine_error_to_json(std::move(preview.error())));
}

void transfer_preview_font_command(Call& call) {
  auto preview = read_arg<TransferPreview>(call, "preview");
  if (!preview) return;
  auto role = read_arg<std::string>(call, "role");
  if (!role) return;
  std::string root = transfer_preview_cache_root(*call.app);
  // Two layers: the outer result tells whether the blocking job ran, the inner one whether the
  // font could be read. Both have to be tested before the bytes are taken.
  Result<Result<Bytes>> bytes = runtime::run_blocking<Result<Bytes>>(
      [&] { return read_transfer_preview_font(*preview, *role, root); });
  if (!bytes)
    call.reply->reject(engine_error_to_json(UnreadablePayload{bytes.error()}));
  else if (!*bytes)
    call.reply->reject(engine_error_to_json(UnreadablePayload{bytes->error()}));
  else
    call.reply->resolve_bytes(std::move(bytes->value()));
}

void transfer_cleanup_preview_command(Call& call) {
  std::string root = transfer_preview_cache_root(*call.app);
  // Nested like the font read: first whether the job ran, then whether the removal worked.
  Result<Status> removed =
      runtime::run_blocking<Status>([&] { return remove_transfer_preview_cache(root); });
  if (!removed)
    call.reply->reject(engine_error_to_json(UnreadablePayload{removed.error()}));
  else if (!*removed)
    call.reply->reject(engine_error_to_json(UnreadablePayload{removed->error()}));
  else
    call.reply->resolve(nullptr);
}

}  // namespace brelvane
