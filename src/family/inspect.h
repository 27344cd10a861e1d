// The family_inspect command: the engine's family facts per face, or an error record per file
// it cannot read, passed on to the page in a fixed member order.
#pragma once

#include <string>
#include <variant>
#include <vector>

#include "base/shell.h"
#include "engine/error.h"
#include "family/facts.h"
#include "records/inspect.h"

namespace brelvane {

// Untagged: read as a face first, as an error record second.
using FamilyInspected = std::variant<FamilyFaceFacts, InspectedError>;

// The engine's whole standard output to its elements, or unreadable_payload with the reader's
// message and position.
EngineResult<std::vector<FamilyInspected>> parse_family_inspected(std::string text);

std::string family_inspected_answer(const std::vector<FamilyInspected>& list);

// "family", "inspect", the paths in order, "--json".
std::vector<std::string> family_inspect_arguments(const std::vector<std::string>& paths);

// Dispatcher entry: argument `paths`.
void family_inspect_command(Call& call);

}  // namespace brelvane
