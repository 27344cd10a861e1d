/*
 * Turns each kind of engine error into its JSON payload: three have a fixed code and a single text
 * parameter, while Coded brings its own code and parameters. The error is taken by value so its
 * contents can be moved out.
 */
#include "engine/error.h"

namespace brelvane {

nlohmann::json engine_error_to_json(EngineError error) {
  using nlohmann::json;
  struct Visit {
    json operator()(SidecarUnavailable& e) {
      return {{"code", "sidecar_unavailable"}, {"params", {{"detail", std::move(e.detail)}}}};
    }
    json operator()(EngineFailed& e) {
      return {{"code", "engine_failed"}, {"params", {{"stderr", std::move(e.text)}}}};
    }
    json operator()(UnreadablePayload& e) {
      return {{"code", "unreadable_payload"}, {"params", {{"detail", std::move(e.detail)}}}};
    }
    json operator()(Coded& e) {
      json out = json::object();
      out["code"] = std::move(e.code);
      out["params"] = std::move(e.params);
      return out;
    }
  };
  return std::visit(Visit{}, error);
}

}  // namespace brelvane
