// Runs a decoding in a child process, so that a library that crashes or hangs on hostile bytes
// takes only the child with it.
#pragma once

#include <functional>

#include "verify/decoders.h"
#include "verify/verify.h"

namespace delvaro {

inline constexpr std::string_view RejectedReason = "the decoder rejected it";
inline constexpr std::string_view TimedOutReason = "timed out";
inline constexpr std::string_view CrashedReason = "decoder crashed";
inline constexpr std::string_view OutOfMemoryReason = "out of memory";

// The verification a decoding gives: "verified" or a reason beginning with RejectedReason.
Verification VerificationOf(const Decoded& decoded);

// Forks, limits the child's CPU time and address space, runs the decoding there and waits for
// its answer at most the budget's wall-clock time, then kills it.
Verification RunIsolated(const std::function<Decoded()>& decode, const VerifyBudget& budget);

}  // namespace delvaro
