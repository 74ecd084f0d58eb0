/*
 * Builds byte strings for test files and manages the directories they are kept in. The multi-byte
 * writers break values up with shifts and masks, so the byte order does not depend on the host.
 * Builder calls return the same object and can be chained. TempDir and ChangeDir undo their work
 * in their destructors, passing errors to an error_code so that clean-up does not throw for a
 * failed file operation.
 */
#include "support/fixture_writer.h"

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <unistd.h>

namespace delvaro::test {

Bytes& Bytes::u8(uint8_t value) {
    data_ += static_cast<char>(value);
    return *this;
}
Bytes& Bytes::le16(uint16_t value) {
    return u8(static_cast<uint8_t>(value & 0xFF)).u8(static_cast<uint8_t>(value >> 8));
}
Bytes& Bytes::be16(uint16_t value) {
    return u8(static_cast<uint8_t>(value >> 8)).u8(static_cast<uint8_t>(value & 0xFF));
}
// The low half goes first: 0x12345678 is appended as 78 56 34 12.
Bytes& Bytes::le32(uint32_t value) {
    return le16(static_cast<uint16_t>(value & 0xFFFF)).le16(static_cast<uint16_t>(value >> 16));
}
Bytes& Bytes::be32(uint32_t value) {
    return be16(static_cast<uint16_t>(value >> 16)).be16(static_cast<uint16_t>(value & 0xFFFF));
}
Bytes& Bytes::text(std::string_view chars) {
    data_ += chars;
    return *this;
}
Bytes& Bytes::fill(size_t count, uint8_t value) {
    data_.append(count, static_cast<char>(value));
    return *this;
}
Bytes& Bytes::at(size_t offset, uint8_t value) {
    // This must precede the unsigned subtraction, which would wrap. With 10 bytes written, at(16)
    // adds six and at(10) adds none.
    if (offset < data_.size()) throw std::logic_error("Bytes::at: offset already written");
    return fill(offset - data_.size(), value);
}
Bytes& Bytes::append(const Bytes& other) { return text(other.str()); }
Bytes& Bytes::put(size_t offset, std::string_view chars) {
    // Growth fills any gap with zeros: with 4 bytes written, putting 2 at offset 6 gives 8 bytes.
    if (offset + chars.size() > data_.size()) data_.resize(offset + chars.size(), '\0');
    data_.replace(offset, chars.size(), chars);
    return *this;
}
Bytes& Bytes::putBe16(size_t offset, uint16_t value) {
    return put(offset, std::string{static_cast<char>(value >> 8), static_cast<char>(value & 0xFF)});
}
Bytes& Bytes::putLe16(size_t offset, uint16_t value) {
    return put(offset, std::string{static_cast<char>(value & 0xFF), static_cast<char>(value >> 8)});
}
Bytes& Bytes::putLe32(size_t offset, uint32_t value) {
    putLe16(offset, static_cast<uint16_t>(value & 0xFFFF));
    return putLe16(offset + 2, static_cast<uint16_t>(value >> 16));
}

TempDir::TempDir() {
    // A writable array, because mkdtemp replaces the X characters in place.
    char pattern[] = "/tmp/delvaro-test-XXXXXX";
    if (mkdtemp(pattern) == nullptr) throw std::runtime_error("mkdtemp failed");
    path_ = pattern;
}

TempDir::~TempDir() {
    std::error_code ignored;
    // Files a test made read-only must not stop the clean-up.
    std::filesystem::permissions(path_, std::filesystem::perms::owner_all,
                                 std::filesystem::perm_options::add, ignored);
    std::filesystem::remove_all(path_, ignored);
}

std::string TempDir::write(std::string_view name, std::string_view bytes) const {
    const std::string path = file(name);
    std::ofstream out(path, std::ios::binary);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    return path;
}

std::string ReadWholeFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream contents;
    // An empty or unopenable file yields an empty string.
    contents << in.rdbuf();
    return contents.str();
}

ChangeDir::ChangeDir(const std::string& path) : previous_(std::filesystem::current_path()) {
    std::filesystem::current_path(path);
}

ChangeDir::~ChangeDir() {
    std::error_code ignored;
    std::filesystem::current_path(previous_, ignored);
}

}  // namespace delvaro::test
