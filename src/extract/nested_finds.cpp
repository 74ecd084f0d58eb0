#include "extract/nested_finds.h"

#include <algorithm>

namespace delvaro {

namespace {

// Finds reach a sink nearly in the order of their starts: one search after the other goes over a
// chunk (32 KiB), and a find may begin up to 1080 bytes before its signature. A find that begins
// this far past a host's end shows that no later find can begin inside it.
constexpr int64_t Reach = int64_t{64} << 10;
// Hosts that overlap without nesting are rare: a few open ones are all that real files need.
constexpr size_t MostHosts = 32;

int64_t EndOf(const Find& find) { return find.start + std::max<int64_t>(find.length, 0); }

}  // namespace

NestedFinds::Verdict NestedFinds::Judge(const Find& find) {
    Verdict verdict{true, HostOf(find)};
    if (verdict.inside && !listNested_) {
        verdict.listed = false;
        ++leftOut_;
    }
    return verdict;
}

std::optional<int64_t> NestedFinds::HostOf(const Find& find) {
    std::erase_if(hosts_, [&](const Range& host) { return host.end <= find.start - Reach; });
    const int64_t end = EndOf(find);
    const Range* innermost = nullptr;
    for (const Range& host : hosts_) {
        // A find of the very range of its host is another reading of the same bytes, not a part.
        const bool inside = host.start <= find.start && end <= host.end &&
                            (host.start < find.start || end < host.end);
        // A host rated lower than the find cannot vouch that the find is only a part of it.
        if (!inside || host.confidence < find.confidence) continue;
        if (innermost == nullptr || host.start > innermost->start ||
            (host.start == innermost->start && host.end < innermost->end)) {
            innermost = &host;
        }
    }
    if (innermost == nullptr) return {};
    // As the host's own line gives its offset.
    return std::max<int64_t>(innermost->start, 0);
}

void NestedFinds::Host(const Find& find) {
    if (find.restOfData || find.length <= 0) return;
    if (hosts_.size() == MostHosts) {
        // The one that closes first would be the first to go.
        const auto closesFirst = [](const Range& a, const Range& b) { return a.end < b.end; };
        hosts_.erase(std::min_element(hosts_.begin(), hosts_.end(), closesFirst));
    }
    hosts_.push_back(Range{find.start, EndOf(find), find.confidence});
}

}  // namespace delvaro
