// The error of every engine call, and the payload {code, params} with which commands reject.
#pragma once

#include <nlohmann/json.hpp>
#include <string>
#include <variant>

#include "base/result.h"

namespace brelvane {

struct SidecarUnavailable {
  std::string detail;
};
struct EngineFailed {
  std::string text;  // the captured standard error, or another failure text
};
struct UnreadablePayload {
  std::string detail;
};
struct Coded {
  std::string code;
  nlohmann::json params;
};

using EngineError = std::variant<SidecarUnavailable, EngineFailed, UnreadablePayload, Coded>;

template <class T>
using EngineResult = Expected<T, EngineError>;

// {"code":…, "params":…}
nlohmann::json engine_error_to_json(EngineError error);

}  // namespace brelvane
