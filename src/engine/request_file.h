// Request files: compact JSON written into a bounded buffer first, then into a new file named
// "<prefix>-<our pid>-<counter>.json" in the application cache directory (else the temporary
// directory). The counter is process-wide and starts at 1.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include "engine/error.h"
#include "json/record.h"
#include "json/writer.h"

namespace brelvane {

class AppHandle;

using BoundedRequestWriter = json::BoundedSink;

inline constexpr std::size_t kRequestLimit = 67108864;
inline constexpr std::size_t kSubsetRequestLimit = 20971520;

// Removes a one-shot request's file when the request is done, whatever the outcome.
class RequestFileGuard {
 public:
  explicit RequestFileGuard(std::string path) : path_(std::move(path)) {}
  RequestFileGuard(const RequestFileGuard&) = delete;
  ~RequestFileGuard();
  const std::string& path() const { return path_; }

 private:
  std::string path_;
};

// app_cache_dir, else the temporary directory.
std::string request_file_dir(const AppHandle& app);

// engine_request_limit {bytes: limit} when the buffer overflowed, else unreadable_payload.
EngineError request_serialisation_error(const BoundedRequestWriter& writer, const Status& failure);

// Creates the directory (with parents) and a new file holding the buffer. A failed write removes
// the partial file.
EngineResult<std::string> write_request_buffer(const std::string& dir, std::string_view prefix,
                                               const BoundedRequestWriter& writer);

// Serialises a record with its codec within kRequestLimit and writes it as a request file: the
// session files of the family and transfer workflows.
template <class Record>
EngineResult<std::string> write_record_request_file(const std::string& dir, std::string_view prefix,
                                                    const Record& record) {
  BoundedRequestWriter writer(kRequestLimit);
  Status st = json::write(writer, record);
  if (!st) return request_serialisation_error(writer, st);
  return write_request_buffer(dir, prefix, writer);
}

// Serialises `request` and writes it as a request file.
EngineResult<std::string> write_engine_request_file(const std::string& dir, std::string_view prefix,
                                                    const json::Json& request, std::size_t limit);

}  // namespace brelvane
