// The bundled demo file, as the tests make it: make_demo writes it and a manifest of where it put
// each module, so that expected bytes never come from the program under test.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace delvaro::test {

struct Embedded {
    int64_t offset = 0;
    int64_t length = 0;
    std::string extension;
    std::string title;
};

// Runs make_demo; its exit code, or -1 when it did not end normally.
int RunMakeDemo(const std::string& dataPath, const std::string& manifestPath);
// The manifest's lines: "offset length extension title".
std::vector<Embedded> ReadManifest(const std::string& path);

}  // namespace delvaro::test
