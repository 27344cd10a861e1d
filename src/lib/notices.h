// The third-party notices document, generated at build time from what the programs contain.
#pragma once

#include <string_view>

namespace brelvane {

std::string_view third_party_notices_text();

}  // namespace brelvane
