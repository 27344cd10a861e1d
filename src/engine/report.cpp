/*
 * Loads a JSON report from a path and answers a command with its value or an error.
 * read_report_command runs read_report_file as a blocking job, which checks the path, checks the
 * opened descriptor again, reads with a cap and parses. The first step that fails ends the reading
 * with its own EngineError.
 */
#include "engine/report.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "engine/engine.h"
#include "json/reader.h"
#include "lib/dispatcher.h"
#include "runtime/fd.h"
#include "runtime/pool.h"
#include "runtime/process.h"

namespace brelvane {

namespace {

EngineError report_io_error(int err) {
  if (err == ENOENT) return Coded{"report_missing", json::Json::object()};
  return UnreadablePayload{runtime::os_error_text(err)};
}

EngineError report_limit_error() {
  return Coded{"report_read_limit", {{"bytes", static_cast<std::uint64_t>(kReportLimit)}}};
}

std::optional<EngineError> check(const struct stat& st) {
  if (!S_ISREG(st.st_mode)) return UnreadablePayload{"report_not_regular_file"};
  if (static_cast<std::uint64_t>(st.st_size) > kReportLimit) return report_limit_error();
  return std::nullopt;
}

EngineResult<std::string> read_capped(int fd) {
  std::string out;
  char buf[kReadChunk];
  for (;;) {
    // Asks for at most one byte past the limit: with exactly 67108864 bytes held, want is 1, so a
    // read of 0 accepts the file and a read of 1 rejects it.
    std::size_t want = std::min(kReportLimit + 1 - out.size(), kReadChunk);
    ssize_t n = ::read(fd, buf, want);
    if (n < 0) {
      if (errno == EINTR) continue;
      return EngineError(UnreadablePayload{runtime::os_error_text(errno)});
    }
    if (n == 0) return out;
    if (static_cast<std::size_t>(n) > kReportLimit - out.size()) return report_limit_error();
    out.append(buf, n);
  }
}

}  // namespace

EngineResult<json::Json> read_report_file(const std::string& path) {
  if (!runtime::passes_whole(path))
    return EngineError(UnreadablePayload{std::string("path ") + runtime::kNulByteText});
  struct stat st;
  if (::stat(path.c_str(), &st) != 0) return report_io_error(errno);
  // Tested before opening, because opening a FIFO for reading would wait for a writer.
  if (auto e = check(st)) return std::move(*e);
  runtime::UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (!fd.valid()) return report_io_error(errno);
  // The path may name another file by now, so the descriptor is checked too; the file can still
  // grow, hence the count in read_capped.
  if (::fstat(fd.get(), &st) != 0)
    return EngineError(UnreadablePayload{runtime::os_error_text(errno)});
  if (auto e = check(st)) return std::move(*e);
  EngineResult<std::string> bytes = read_capped(fd.get());
  if (!bytes) return std::move(bytes.error());
  json::Json value;
  json::ReadError error;
  if (!json::parse_value(*bytes, value, error))
    return EngineError(UnreadablePayload{error.with_position()});
  return value;
}

void read_report_command(Call& call) {
  auto path = read_arg<std::string>(call, "path");
  if (!path) return;
  // The outer Result tells whether the job ran, the inner one whether the report was read.
  Result<EngineResult<json::Json>> done =
      runtime::run_blocking<EngineResult<json::Json>>([&] { return read_report_file(*path); });
  if (!done) {
    call.reply->reject(engine_error_to_json(UnreadablePayload{done.error()}));
    return;
  }
  if (done->ok())
    call.reply->resolve(std::move(done->value()));
  else
    call.reply->reject(engine_error_to_json(std::move(done->error())));
}

}  // namespace brelvane
