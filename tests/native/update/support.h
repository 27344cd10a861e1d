// Readable results in test failures.
#pragma once

#include <ostream>

#include "update/update_check.h"

namespace brelvane {

inline void PrintTo(const UpdateCheckResult& result, std::ostream* os) {
  *os << update_check_result_json(result);
}

}  // namespace brelvane
