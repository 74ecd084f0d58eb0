// Hostile files for the scan's worst cases: a candidate of one signature row every few bytes, each
// with a header plausible enough that its detector goes on to walk, laid out so that the walk
// runs far. The generic kind puts only the row's signature; kinds of their own, per format family,
// give the headers that make a walk run.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace delvaro::bench {

struct HostileKind {
    std::string name;           // the row or the format it aims at, e.g. "pcx-rows"
    std::string optionText1;    // the option word its rows need ("X" for the two-byte rows)
    // The file's bytes: at least size bytes, the same for the same size.
    std::function<std::string(size_t size)> make;
};

// A byte string that repeats the unit until it holds at least size bytes.
std::string Repeat(const std::string& unit, size_t size);

// Every kind: one generic kind per signature row, then those of each family.
std::vector<HostileKind> AllHostileKinds();

// The kinds of each family, each in a file of its own.
std::vector<HostileKind> HostileMediaKinds();
std::vector<HostileKind> HostileModuleKinds();
std::vector<HostileKind> HostileSynthKinds();

}  // namespace delvaro::bench
