// The `resolve` command of drop intake, as the dispatcher runs it on the blocking pool.
#pragma once

#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"
#include "base/shell.h"
#include "dropped/drop.h"
#include "runtime/pool.h"

namespace brelvane::dropped {

// The folder under which archives are extracted when they cannot be extracted beside
// themselves: the application cache directory when it resolves, else the temporary directory.
std::string extraction_fallback_root(const std::optional<std::string>& cache_dir);

// The command's work as one job on the blocking pool, awaited; fails with the run time's text
// when the job was cancelled.
Result<DropResolution> resolve_blocking(const std::vector<std::string>& paths,
                                        const std::optional<std::string>& cache_dir,
                                        runtime::ThreadPool& pool = runtime::blocking_pool());

// The answer as compact JSON text, members in declaration order.
std::string drop_resolution_text(const DropResolution& resolution);

// The whole task of `resolve` once its argument is read: the resolution on the blocking pool,
// then one answer: the resolution as JSON text, or drop_processing_failed.
void answer_resolve(const std::vector<std::string>& paths,
                    const std::optional<std::string>& cache_dir, Reply& reply,
                    runtime::ThreadPool& pool = runtime::blocking_pool());

// The rejection when the blocking job fails: the error payload of the coded engine error
// "drop_processing_failed" {detail}.
nlohmann::json drop_processing_failed(std::string_view detail);

}  // namespace brelvane::dropped
