// Where the searches hand their finds: the person at the keyboard, or a run without a screen.
#pragma once

#include <cstdint>
#include <string>

#include "detect/detector_support.h"
#include "platform/file_services.h"

namespace delvaro {

// The scanned file as the savers copy from it.
struct ScannedFile {
    std::string path;       // as it was opened
    FileHandle handle = 0;  // the handle the copy reads through
    int64_t size = 0;       // the length the listing found
};

class FindSink {
public:
    virtual ~FindSink() = default;
    // A find of a search; position is where the question says it was found.
    virtual void Offer(const Find& find, int64_t position, const ScannedFile& file) = 0;
    // A range saved without a question (the partial copy).
    virtual void Copy(const Find& find, const ScannedFile& file) = 0;
    // The finds of another file follow: none of them lies inside a find of the one before.
    virtual void BeginFile(const ScannedFile&) {}
    // What the scan tells of the file beside its finds: a stream inside that a cap stopped or
    // that could not be opened.
    virtual void Note(const std::string& /*text*/, const ScannedFile&) {}
};

}  // namespace delvaro
