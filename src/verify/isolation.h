// Runs the decodings in worker processes of a pool, so that a library that crashes or hangs on
// hostile bytes takes only a worker with it. A worker is forked once and then decodes find after
// find, each sent by its socket; one that crashes, runs out of its time or memory, or has served
// its share of jobs or bytes is replaced by a fresh one at the next find.
#pragma once

#include <cstdint>
#include <string_view>

#include "verify/decoders.h"
#include "verify/verify.h"

namespace delvaro {

inline constexpr std::string_view RejectedReason = "the decoder rejected it";
inline constexpr std::string_view TimedOutReason = "timed out";
inline constexpr std::string_view CrashedReason = "decoder crashed";
inline constexpr std::string_view OutOfMemoryReason = "out of memory";
// No verdict: the reason goes on with the system's words for what was missing.
inline constexpr std::string_view NotStartedReason =
    "not verified: could not start the decoder process";
inline constexpr std::string_view UnreadReason = "its bytes could not be read";
// No verdict: something outside the decoder ended its process (a kill, the system's lack of
// memory), which says nothing about the bytes.
inline constexpr std::string_view EndedFromOutsideReason = "decoder process ended from outside";
// No verdict: the caller's stop (a signal) ended the decoding.
inline constexpr std::string_view InterruptedReason = "interrupted";

// The verification a decoding gives: "verified" or a reason beginning with RejectedReason.
Verification VerificationOf(const Decoded& decoded);

// The decoding a worker runs on the bytes it has read.
using DecodeFunction = Decoded (*)(FormatId format, FindBytes bytes);

// Hands the range of the open file to an idle worker that decodes with the function (starting
// one where none is idle) and waits for its verdict at most the budget's wall-clock time; the
// worker reads the bytes itself, under the budget's memory and CPU time.
Verification RunIsolated(DecodeFunction decode, FormatId format, int fd, int64_t offset,
                         int64_t length, const VerifyBudget& budget);
// The same for bytes in memory.
Verification RunIsolated(DecodeFunction decode, FormatId format, FindBytes bytes,
                         const VerifyBudget& budget);

}  // namespace delvaro
