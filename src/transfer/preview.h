// The preview commands: transfer_preview has the engine render the unchanged and the
// transferred target font into the preview cache and answers the validated record;
// transfer_preview_font serves one font of such a pair after validating it again and checking
// its digest; transfer_cleanup_preview removes the whole cache root.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "base/shell.h"
#include "engine/error.h"
#include "transfer/preview_cache.h"
#include "transfer/session.h"

namespace brelvane {

inline constexpr std::size_t kPreviewFontLimit = 67108864;

// A TransferPreview, or a failure object {error, params} that becomes the coded error.
EngineResult<TransferPreview> parse_transfer_preview_response(std::string text);

// Writes the request file into `request_dir`, runs the engine with the cache root, validates its
// preview (removing the whole root when that fails) and removes the request file again.
EngineResult<TransferPreview> transfer_preview(const std::string& request_dir,
                                               const std::string& cache_root,
                                               const TransferSession& session);

// The bytes of the role's font, read once from one open file and checked against its digest.
Result<Bytes> read_transfer_preview_font(const TransferPreview& preview, std::string_view role,
                                         const std::string& cache_root);

// remove_path on the cache root.
Status remove_transfer_preview_cache(const std::string& cache_root);

// Dispatcher entries.
void transfer_preview_command(Call& call);
void transfer_preview_font_command(Call& call);
void transfer_cleanup_preview_command(Call& call);

}  // namespace brelvane
