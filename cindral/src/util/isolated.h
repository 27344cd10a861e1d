// Runs a piece of work in a child process, for library calls that damaged input can crash in
// ways no check of ours can catch: the child's fault ends only the child, and the caller reports
// an error for that input while the rest of the batch goes on.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <vector>

namespace cindral {

// The bytes `work` gave in the child; none when the child died or could not report.
std::optional<std::vector<std::uint8_t>> run_isolated(
    const std::function<std::vector<std::uint8_t>()>& work);

// Off, the work runs in the process itself (fuzzing wants the sanitizers to see it).
void set_isolation(bool on);

}  // namespace cindral
