#include "console/key_decoder.h"

#include "platform/cp437.h"
#include "console/display.h"

namespace delvaro {
namespace {

constexpr uint8_t kEsc = 27;

// The UTF-8 sequence from position `from` of the held bytes, without taking any.
Utf8Sequence ScanUtf8(const std::deque<uint8_t>& bytes, size_t from) {
    char held[4];
    size_t count = 0;
    for (; count < 4 && from + count < bytes.size(); ++count) {
        held[count] = static_cast<char>(bytes[from + count]);
    }
    return DecodeUtf8(std::string_view(held, count));
}

// The key of a CSI sequence by its final byte and first parameter: ESC [ D, ESC [ 1 ~ ...
int CsiKey(uint8_t final, int parameter) {
    switch (final) {
        case 'A': return KeyUp;
        case 'B': return KeyDown;
        case 'C': return KeyRight;
        case 'D': return KeyLeft;
        case 'H': return KeyHome;
        case 'F': return KeyEnd;
        case '~':
            switch (parameter) {
                case 1: case 7: return KeyHome;
                case 4: case 8: return KeyEnd;
                case 3: return KeyDelete;
                default: return KeyNone;
            }
        default: return KeyNone;
    }
}

}  // namespace

void KeyDecoder::Feed(std::string_view bytes) {
    for (const char c : bytes) bytes_.push_back(static_cast<uint8_t>(c));
}

std::optional<int> KeyDecoder::Next(bool inputIdle) {
    if (bytes_.empty()) return std::nullopt;
    const auto take = [this](size_t count, int key) -> std::optional<int> {
        bytes_.erase(bytes_.begin(), bytes_.begin() + static_cast<std::ptrdiff_t>(count));
        return key;
    };
    const uint8_t first = bytes_[0];

    if (first == kEsc) {
        if (bytes_.size() == 1) {
            if (inputIdle) return take(1, kEsc);
            return std::nullopt;
        }
        const uint8_t second = bytes_[1];
        // Holding Esc down repeats ESC: each but the last is a key of its own.
        if (second == kEsc) return take(1, kEsc);
        if (second == '[') {
            // CSI: parameter and intermediate bytes up to a final byte 0x40-0x7E. A byte that
            // cannot belong to the sequence ends it early, so a broken one never swallows a key.
            int parameter = 0;
            bool firstParameter = true;
            for (size_t i = 2; i < bytes_.size(); ++i) {
                const uint8_t byte = bytes_[i];
                if (byte >= 0x40 && byte <= 0x7E) return take(i + 1, CsiKey(byte, parameter));
                if (byte < 0x20 || byte > 0x3F) return take(i, 0);
                // Only the first parameter names the key; "1;5D" (Ctrl-Left) is still Left.
                if (byte == ';') firstParameter = false;
                if (firstParameter && byte >= '0' && byte <= '9' && parameter < 1000) {
                    parameter = parameter * 10 + (byte - '0');
                }
            }
            if (inputIdle) return take(bytes_.size(), 0);
            return std::nullopt;
        }
        if (second == 'O') {
            if (bytes_.size() >= 3) return take(3, CsiKey(bytes_[2], 0));
            if (inputIdle) return take(2, 0);
            return std::nullopt;
        }
        // Alt with a key: the key's whole UTF-8 sequence goes with the ESC.
        if (second >= 0x80) {
            const Utf8Sequence scan = ScanUtf8(bytes_, 1);
            if (scan.status == Utf8Status::Incomplete && !inputIdle) return std::nullopt;
            return take(1 + scan.length, 0);
        }
        return take(2, 0);
    }

    if (first == 13) {
        if (bytes_.size() >= 2 && bytes_[1] == 10) return take(2, 13);
        return take(1, 13);
    }
    if (first == 10) return take(1, 13);
    if (first == 127 || first == 8) return take(1, 8);
    if (first == 3) return take(1, kEsc);
    if (first < 0x80) return take(1, first);

    const Utf8Sequence scan = ScanUtf8(bytes_, 0);
    switch (scan.status) {
        case Utf8Status::Complete:
            return take(scan.length, static_cast<int>(scan.codePoint));
        case Utf8Status::Incomplete:
            if (!inputIdle) return std::nullopt;
            return take(scan.length, 0);
        case Utf8Status::Broken:
            break;
    }
    return take(scan.length, 0);
}

}  // namespace delvaro
