/*
 * Asks the engine to group font faces into families. family_detect_command reads the faces,
 * family_detect writes them to a request file and runs the engine on it, parse_family_candidates
 * turns the output into records, and those are serialised again for the reply.
 */
#include "family/detect.h"

#include "base/utf8.h"
#include "engine/engine.h"
#include "engine/request_file.h"
#include "lib/dispatcher.h"

namespace brelvane {

json::Json family_detect_request(const std::vector<FamilyFaceFacts>& faces) {
  json::Json list = json::Json::array();
  for (const FamilyFaceFacts& face : faces) {
    // Each face is written by its record codec and parsed back, so the request keeps that codec's
    // field names and omissions, such as no rights member when it is absent.
    json::StringSink text;
    (void)write_family_face_facts(text, face);
    list.push_back(json::Json::parse(text.bytes()));
  }
  return json::Json{{"faces", std::move(list)}};
}

EngineResult<std::vector<FamilyCandidate>> parse_family_candidates(std::string text) {
  Result<std::vector<FamilyCandidate>> list = json::parse<std::vector<FamilyCandidate>>(text);
  if (!list) return EngineError(UnreadablePayload{list.error()});
  return std::move(*list);
}

std::string family_candidates_answer(const std::vector<FamilyCandidate>& list) {
  return json::to_text(list);
}

EngineResult<std::vector<FamilyCandidate>> family_detect(
    const std::string& request_dir, const std::vector<FamilyFaceFacts>& faces) {
  EngineResult<std::string> path = write_engine_request_file(
      request_dir, "family-faces", family_detect_request(faces), kRequestLimit);
  if (!path) return std::move(path.error());
  // Lives until the engine call below has returned, so the file exists while the engine runs and
  // is removed on failure too.
  RequestFileGuard guard(*path);
  return run_engine_once<std::vector<FamilyCandidate>>(
      {"family", "detect", lossy_utf8(*path), "--json"}, parse_family_candidates);
}

void family_detect_command(Call& call) {
  auto faces = read_arg<std::vector<FamilyFaceFacts>>(call, "faces", read_family_face_facts_list);
  if (!faces) return;
  EngineResult<std::vector<FamilyCandidate>> list =
      family_detect(request_file_dir(*call.app), *faces);
  if (list)
    call.reply->resolve_json_text(family_candidates_answer(*list));
  else
    call.reply->reject(engine_error_to_json(std::move(list.error())));
}

}  // namespace brelvane
