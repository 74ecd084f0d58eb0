// The nested finds of a file and of the streams unpacked from it: a find hosts only finds of the
// same data, and the finds of a stream come between those of the data around it, so the hosts of
// each stream on the way to the current one are kept, those of streams left behind dropped.
#pragma once

#include <cstdint>
#include <vector>

#include "extract/nested_finds.h"

namespace delvaro {

class NestingByStream {
public:
    explicit NestingByStream(bool listNested) : listNested_(listNested) { BeginFile(); }
    // The nested finds of the data that a find of this chain lies in.
    NestedFinds& Of(const std::vector<WithinLink>& chain);
    void BeginFile();
    int64_t LeftOut() const;

private:
    struct Level {
        std::vector<WithinLink> chain;
        NestedFinds nested;
    };
    bool listNested_;
    std::vector<Level> levels_;  // the file's first, then each stream inside the one before
    int64_t leftOutBefore_ = 0;  // of the levels dropped
};

}  // namespace delvaro
