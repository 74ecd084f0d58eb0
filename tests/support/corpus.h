// The folder of real files from public test suites, beside the project. Tests that use it skip
// when it is absent, except where DELVARO_REQUIRE_CORPUS is set (as CI does): there a missing
// folder fails the test, so that a run cannot pass by skipping them.
#pragma once

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>

namespace delvaro::test {

inline std::filesystem::path CorpusPath(const std::filesystem::path& relative = {}) {
    return std::filesystem::path(DELVARO_CORPUS_DIR) / relative;
}

inline bool CorpusRequired() {
    const char* value = std::getenv("DELVARO_REQUIRE_CORPUS");
    return value != nullptr && *value != '\0' && *value != '0';
}

}  // namespace delvaro::test

// Skips the test (fails it where the corpus is required) when the path does not exist.
#define DELVARO_NEED_CORPUS(path)                                                        \
    do {                                                                                 \
        if (!std::filesystem::exists(path)) {                                            \
            if (::delvaro::test::CorpusRequired()) FAIL() << "no corpus at " << (path);  \
            GTEST_SKIP() << "no corpus at " << (path);                                   \
        }                                                                                \
    } while (false)
