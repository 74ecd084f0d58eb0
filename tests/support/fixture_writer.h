// A tiny byte writer for building fixtures in tests: a header shows in a few lines.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace delvaro::test {

class Bytes {
public:
    Bytes& u8(uint8_t value);
    Bytes& le16(uint16_t value);
    Bytes& be16(uint16_t value);
    Bytes& le32(uint32_t value);
    Bytes& be32(uint32_t value);
    Bytes& text(std::string_view chars);
    Bytes& fill(size_t count, uint8_t value = 0);
    // Pads with the value up to the absolute offset.
    Bytes& at(size_t offset, uint8_t value = 0);
    Bytes& append(const Bytes& other);
    // Overwrites bytes at an offset already written.
    Bytes& put(size_t offset, std::string_view chars);
    Bytes& putBe16(size_t offset, uint16_t value);
    Bytes& putLe16(size_t offset, uint16_t value);
    Bytes& putLe32(size_t offset, uint32_t value);

    size_t size() const { return data_.size(); }
    const std::string& str() const { return data_; }

private:
    std::string data_;
};

// A fresh directory under /tmp, removed with everything in it when the object goes.
class TempDir {
public:
    TempDir();
    ~TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;
    const std::string& path() const { return path_; }
    std::string file(std::string_view name) const { return path_ + "/" + std::string(name); }
    // Writes the bytes to a file in the directory and returns its path.
    std::string write(std::string_view name, std::string_view bytes) const;

private:
    std::string path_;
};

std::string ReadWholeFile(const std::string& path);

// Runs the body in the directory and comes back to the one before.
class ChangeDir {
public:
    explicit ChangeDir(const std::string& path);
    ~ChangeDir();
    ChangeDir(const ChangeDir&) = delete;
    ChangeDir& operator=(const ChangeDir&) = delete;

private:
    std::string previous_;
};

}  // namespace delvaro::test
