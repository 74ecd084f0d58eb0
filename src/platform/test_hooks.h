// Hooks that only the tests' build of the file services has: the program is built without them.
#pragma once

#include <cstdint>

namespace delvaro {

// After this many more bytes, every read fails as on a bad disk (it delivers the bytes before
// that point, then nothing). Negative: reads are left alone.
void InjectReadFailure(int64_t afterBytes);

// What a decoding child of the verification does instead of decoding.
enum class DecoderFault : uint8_t { None, Crash, Spin, Sleep, Hoard };
void InjectDecoderFault(DecoderFault fault);

}  // namespace delvaro
