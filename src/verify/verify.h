// Verification of a find by a decoder of its format: the find's bytes, alone, are handed to a
// well-kept library of the field (or, for MIDI, to an event walk of our own), which must read
// them as a real file. Each library runs in a worker process under a time and memory budget, so
// that hostile bytes that crash or hang it cost a "no" and never the program.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>

#include "detect/formats.h"
#include "platform/file_services.h"
#include "platform/stop_check.h"

namespace delvaro {

struct Verification {
    // None where no decoder for the format was built in, or where it could not be given the
    // bytes: no verdict, neither yes nor no.
    std::optional<bool> verified;
    std::optional<double> duration;  // seconds, for music where the decoder tells it
    std::string reason;              // short, when not verified
};

// What one decoding may spend before it counts as a "no".
struct VerifyBudget {
    int cpuSeconds = 2;
    int wallSeconds = 5;
    int64_t memoryBytes = int64_t{256} << 20;  // address space beyond what the program holds
    // Asked while the decoder runs (none: a signal); a stop ends the decoding with no verdict.
    StopCheck* stop = nullptr;
};

// True when the build has at least one decoder.
bool VerifyAvailable();
// True when the build has a decoder for the format.
bool VerifyCovers(FormatId format);
// Hands exactly these bytes (the find, in memory, never the rest of its file) to the decoder of
// the format.
Verification VerifyFind(FormatId format, std::span<const uint8_t> bytes,
                        const VerifyBudget& budget = {});
// The same for the range of the open file: the worker that decodes reads it, so that the bytes
// cross no socket.
Verification VerifyFileRange(FormatId format, FileHandle file, int64_t offset, int64_t length,
                             const VerifyBudget& budget = {});


}  // namespace delvaro
