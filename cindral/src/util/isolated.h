// Runs a piece of work in a child process, for library calls that damaged input can crash in
// ways no check of ours can catch: the child's fault ends only the child, and the caller reports
// an error for that input while the rest of the batch goes on.
#pragma once

#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace cindral {

// The bytes `work` gave in the child; none when the child died or could not report.
std::optional<std::vector<std::uint8_t>> run_isolated(
    const std::function<std::vector<std::uint8_t>()>& work);

// What a child said as it went, and how it ended.
struct IsolatedRun {
  std::vector<std::uint8_t> said;  // everything `send` passed on, up to the child's end
  bool completed = false;          // the work returned and every byte reached the caller
  std::string death;               // when not: the signal's or exit status's text
};

// `work` gets a `send` that passes bytes to the caller at once, so that what the child said
// before it died is not lost.
IsolatedRun run_isolated_speaking(
    const std::function<void(const std::function<void(std::span<const std::uint8_t>)>& send)>&
        work);

// Off, the work runs in the process itself (fuzzing wants the sanitizers to see it).
void set_isolation(bool on);

// A lock that isolated work may take: it is held while forking, so that no other thread holds
// it at that moment (the child keeps only the forking thread, and would wait on it for ever).
void hold_while_forking(std::mutex& m);

}  // namespace cindral
