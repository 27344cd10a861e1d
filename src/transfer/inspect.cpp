/*
 * Asks the engine to inspect a source and a target font and answers the page with the parsed
 * result, written out again as JSON. Each side may be a face or an error record with no tag to
 * tell them apart, so the codec at the end cuts out the value's text and tries the face form
 * first, then the error form. When writing, the alternative held by the variant picks the form. An
 * engine error rejects the call.
 */
#include "transfer/inspect.h"

#include "engine/engine.h"
#include "lib/dispatcher.h"

namespace brelvane {

namespace {

constexpr std::string_view kNoVariant =
    "data did not match any variant of untagged enum TransferInspected";

// The face form: an object with exactly one string "role"; the facts come from the members with
// fact names, every other member ignored.
std::optional<TransferFaceInspection> read_face(std::string_view text) {
  // Two passes over the same text: this one finds the role and steps over the other members, the
  // second fills the facts.
  json::Reader scan(text);
  json::Kind kind;
  if (!scan.peek(kind) || kind != json::Kind::object || !scan.begin_object()) return std::nullopt;
  TransferFaceInspection face;
  int roles = 0;
  bool first = true, more = true;
  std::string_view key;
  while (scan.next_member(first, more, key) && more) {
    if (key == "role") {
      ++roles;
      // A repeated role is still read and counted, so {"role":"a","role":"b"} ends with a count of
      // 2 and is refused below, as is an object with none.
      face.role.clear();
      if (!scan.read_string(face.role)) return std::nullopt;
    } else if (!scan.skip_value()) {
      return std::nullopt;
    }
  }
  if (scan.failed() || roles != 1) return std::nullopt;
  json::Reader r(text);
  if (!json::RecordCodec<TransferFaceFacts>::read_object(r, face.facts, "role") || !r.finish())
    return std::nullopt;
  return face;
}

}  // namespace

// The face must come first, as the order settles any text that fits both forms. The reasons why
// each form failed are dropped for one fixed message.
Result<TransferInspected> read_transfer_inspected(std::string_view text) {
  if (std::optional<TransferFaceInspection> face = read_face(text))
    return TransferInspected(std::move(*face));
  TransferInspectionError error;
  json::ReadError ignored;
  if (json::parse(text, error, ignored)) return TransferInspected(std::move(error));
  return fail(std::string(kNoVariant));
}


EngineResult<TransferInspectionResult> parse_transfer_inspection(std::string text) {
  // Source and target go through the codec at the end, so a value of neither form on one side
  // fails the whole answer.
  Result<TransferInspectionResult> result = json::parse<TransferInspectionResult>(text);
  if (!result) return EngineError(UnreadablePayload{result.error()});
  return std::move(*result);
}

std::string transfer_inspection_answer(const TransferInspectionResult& result) {
  json::StringSink out;
  (void)json::write(out, result);
  return out.take();
}

std::vector<std::string> transfer_inspect_arguments(const std::string& source,
                                                    const std::string& target) {
  return {"transfer", "inspect", source, target, "--json"};
}

void transfer_inspect_command(Call& call) {
  auto source = read_arg<std::string>(call, "source");
  if (!source) return;
  auto target = read_arg<std::string>(call, "target");
  if (!target) return;
  EngineResult<TransferInspectionResult> result = run_engine_once<TransferInspectionResult>(
      transfer_inspect_arguments(*source, *target), parse_transfer_inspection);
  if (result)
    call.reply->resolve_json_text(transfer_inspection_answer(*result));
  else
    call.reply->reject(engine_error_to_json(std::move(result.error())));
}

}  // namespace brelvane

namespace brelvane::json {

bool Codec<TransferInspected>::read(Reader& r, TransferInspected& out) {
  Kind kind;
  if (!r.peek(kind)) return false;
  // The value is read whole before its form is known.
  std::size_t start = r.offset();
  if (!r.skip_value()) return false;
  Result<TransferInspected> read =
      read_transfer_inspected(r.text().substr(start, r.offset() - start));
  if (!read) return r.fail(read.error());
  out = std::move(*read);
  return true;
}

Status Codec<TransferInspected>::write(Sink& s, const TransferInspected& v) {
  if (const auto* face = std::get_if<TransferFaceInspection>(&v)) {
    Open st;
    if (Status e = begin_object(s, true, st); !e) return e;
    if (Status e = write_key(s, st, "role"); !e) return e;
    if (Status e = write_string(s, face->role); !e) return e;
    // Continues the object opened above, so the facts follow the role as its siblings and not as a
    // nested object.
    if (Status e = RecordCodec<TransferFaceFacts>::write_members(s, face->facts, st); !e) return e;
    return end_object(s, st);
  }
  // With the face ruled out, the error record is the only alternative left.
  return json::write(s, std::get<TransferInspectionError>(v));
}

}  // namespace brelvane::json
