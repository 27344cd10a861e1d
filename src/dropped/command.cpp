/*
 * Runs drop resolution as a job on the thread pool and turns its outcome into one answer to the
 * page. answer_resolve waits for the job, then either writes the resolution as JSON text or
 * rejects with a coded error. Inputs that were refused one by one are part of the successful
 * answer; the rejection is for a failure of the job itself.
 */
#include "dropped/command.h"

#include "dropped/text.h"
#include "engine/error.h"
#include "json/writer.h"
#include "lib/paths.h"
#include "platform/directories.h"

namespace brelvane::dropped {

std::string extraction_fallback_root(const std::optional<std::string>& cache_dir) {
  return cache_dir ? *cache_dir : platform::temp_dir();
}

Result<DropResolution> resolve_blocking(const std::vector<std::string>& paths,
                                        const std::optional<std::string>& cache_dir,
                                        runtime::ThreadPool& pool) {
  std::string root = extraction_fallback_root(cache_dir);
  // The job borrows paths and root by reference, which works only because this call waits for it;
  // a job that outlived the call would read dead objects.
  return runtime::run_blocking<DropResolution>(
      [&paths, &root] { return resolve_dropped_paths(paths, root); }, pool);
}

// Written by hand through the sink because the Json type sorts its keys, while this text keeps
// fonts, extracted, refused in that order.
std::string drop_resolution_text(const DropResolution& resolution) {
  // Sinks of text never fail, so the statuses carry nothing.
  json::StringSink sink;
  auto strings = [&sink](const std::vector<std::string>& items) {
    // Each array or object has its own state, so nested ones need separate variables.
    json::Open state;
    (void)json::begin_array(sink, !items.empty(), state);
    for (const auto& item : items) {
      (void)json::next_element(sink, state);
      (void)json::write_string(sink, item);
    }
    (void)json::end_array(sink, state);
  };
  json::Open top;
  (void)json::begin_object(sink, true, top);
  (void)json::write_key(sink, top, "fonts");
  strings(resolution.fonts);
  (void)json::write_key(sink, top, "extracted");
  strings(resolution.extracted);
  (void)json::write_key(sink, top, "refused");
  json::Open list;
  (void)json::begin_array(sink, !resolution.refused.empty(), list);
  for (const auto& refusal : resolution.refused) {
    (void)json::next_element(sink, list);
    json::Open item, error, params;
    (void)json::begin_object(sink, true, item);
    (void)json::write_key(sink, item, "path");
    (void)json::write_string(sink, refusal.path);
    (void)json::write_key(sink, item, "error");
    (void)json::begin_object(sink, true, error);
    (void)json::write_key(sink, error, "code");
    (void)json::write_string(sink, refusal.error.code());
    (void)json::write_key(sink, error, "params");
    // The copy is needed: to_json returns a temporary, and a reference into it would dangle during
    // the loop. Its ordered type keeps the parameters in the order they were inserted, and each
    // value is a string, as get<std::string> requires.
    auto members = refusal.error.to_json()["params"];
    (void)json::begin_object(sink, true, params);
    for (const auto& [key, value] : members.items()) {
      (void)json::write_key(sink, params, key);
      (void)json::write_string(sink, value.get<std::string>());
    }
    (void)json::end_object(sink, params);
    (void)json::end_object(sink, error);
    (void)json::end_object(sink, item);
  }
  (void)json::end_array(sink, list);
  (void)json::end_object(sink, top);
  return std::move(sink.text());
}

void answer_resolve(const std::vector<std::string>& paths,
                    const std::optional<std::string>& cache_dir, Reply& reply,
                    runtime::ThreadPool& pool) {
  auto outcome = resolve_blocking(paths, cache_dir, pool);
  // The early return keeps to one answer for each call.
  if (!outcome) {
    reply.reject(drop_processing_failed(outcome.error()));
    return;
  }
  reply.resolve_json_text(drop_resolution_text(*outcome));
}

nlohmann::json drop_processing_failed(std::string_view detail) {
  return engine_error_to_json(Coded{"drop_processing_failed", {{"detail", std::string(detail)}}});
}

}  // namespace brelvane::dropped
