// Standard MIDI file: an "MThd" header chunk, then chunks of which as many are "MTrk" as the header
// counts tracks; chunks of other types are skipped, as players skip them. A track is a stream of
// events, each behind a variable-length delta time, to an end-of-track meta event.
#include <algorithm>
#include <string>
#include <vector>

#include "verify/decoders.h"

namespace delvaro {
namespace {

constexpr uint32_t DefaultTempo = 500000;  // microseconds a quarter note, 120 beats a minute

class Reader {
public:
    explicit Reader(FindBytes bytes) : bytes_(bytes) {}
    size_t Left() const { return bytes_.size() - at_; }
    bool Byte(uint8_t& value) {
        if (Left() < 1) return false;
        value = bytes_[at_++];
        return true;
    }
    bool Be16(uint32_t& value) { return Big(2, value); }
    bool Be32(uint32_t& value) { return Big(4, value); }
    bool Take(size_t count, FindBytes& taken) {
        if (Left() < count) return false;
        taken = bytes_.subspan(at_, count);
        at_ += count;
        return true;
    }
    bool Skip(size_t count) {
        FindBytes skipped;
        return Take(count, skipped);
    }
    // A variable-length quantity: seven bits a byte, high bit set on all but the last, at most
    // four bytes.
    bool Vlq(uint32_t& value) {
        value = 0;
        for (int n = 0; n < 4; ++n) {
            uint8_t b;
            if (!Byte(b)) return false;
            value = value << 7 | (b & 0x7Fu);
            if ((b & 0x80) == 0) return true;
        }
        return false;
    }

private:
    bool Big(size_t count, uint32_t& value) {
        if (Left() < count) return false;
        value = 0;
        for (size_t i = 0; i < count; ++i) value = value << 8 | bytes_[at_++];
        return true;
    }

    FindBytes bytes_;
    size_t at_ = 0;
};

struct TempoChange {
    uint64_t tick;
    uint32_t microsPerQuarter;
};

struct Track {
    uint64_t ticks = 0;  // to its end-of-track event
    std::vector<TempoChange> tempos;
};

// The data bytes that follow a channel message's status.
int DataBytes(uint8_t status) {
    const int kind = status >> 4;
    return kind == 0xC || kind == 0xD ? 1 : 2;
}

// Walks the events of one track to its end; the reason where it is not a sound track.
std::string WalkTrack(FindBytes chunk, Track& track) {
    Reader r(chunk);
    uint8_t running = 0;
    while (r.Left() > 0) {
        uint32_t delta;
        if (!r.Vlq(delta)) return "a broken delta time";  // over four bytes, or cut short
        track.ticks += delta;
        uint8_t status;
        if (!r.Byte(status)) return "the track ends inside an event";
        int data = 0;  // data bytes still to read
        if (status < 0x80) {
            // Running status. Meta events and system exclusive messages leave it standing:
            // real files rely on that, and players allow it.
            if (running == 0) return "a data byte stands where a status must";
            data = DataBytes(running) - 1;
        } else if (status < 0xF0) {
            running = status;
            data = DataBytes(status);
        } else if (status == 0xF0 || status == 0xF7) {
            uint32_t length;
            if (!r.Vlq(length) || !r.Skip(length))
                return "a system exclusive message runs past the track";
        } else if (status == 0xFF) {
            uint8_t type;
            uint32_t length;
            FindBytes body;
            if (!r.Byte(type) || !r.Vlq(length) || !r.Take(length, body)) {
                return "a meta event runs past the track";
            }
            if (type == 0x2F) return length == 0 ? "" : "an end-of-track event with a body";
            if (type == 0x51) {
                if (length != 3) return "a tempo event not 3 bytes long";
                const uint32_t tempo = uint32_t{body[0]} << 16 | uint32_t{body[1]} << 8 | body[2];
                if (tempo == 0) return "a tempo of zero";
                track.tempos.push_back({track.ticks, tempo});
            }
        } else {
            return "a status byte that a file cannot hold";
        }
        for (; data > 0; --data) {
            uint8_t b;
            if (!r.Byte(b)) return "the track ends inside an event";
            if (b >= 0x80) return "a channel message lacks its data bytes";
        }
    }
    return "a track without an end-of-track event";
}

// Seconds to the tick, a quarter note being the division's ticks long at the tempo in force.
double Seconds(uint64_t endTick, uint32_t ticksPerQuarter, std::vector<TempoChange> tempos) {
    std::stable_sort(tempos.begin(), tempos.end(),
                     [](const TempoChange& a, const TempoChange& b) { return a.tick < b.tick; });
    double micros = 0;
    uint64_t tick = 0;
    uint32_t tempo = DefaultTempo;
    for (const TempoChange& change : tempos) {
        if (change.tick >= endTick) break;
        micros += static_cast<double>(change.tick - tick) * tempo / ticksPerQuarter;
        tick = change.tick;
        tempo = change.microsPerQuarter;
    }
    micros += static_cast<double>(endTick - tick) * tempo / ticksPerQuarter;
    return micros / 1e6;
}

}  // namespace

Decoded WalkMidi(FindBytes bytes) {
    Reader r(bytes);
    FindBytes magic;
    uint32_t headerLength, format, trackCount, division;
    if (!r.Take(4, magic) || !std::equal(magic.begin(), magic.end(), "MThd")) {
        return Decoded::Reject("no MThd header");
    }
    if (!r.Be32(headerLength) || headerLength < 6 || !r.Be16(format) || !r.Be16(trackCount) ||
        !r.Be16(division) || !r.Skip(headerLength - 6)) {
        return Decoded::Reject("the header is cut short");
    }
    if (format > 2) return Decoded::Reject("format " + std::to_string(format));
    if (trackCount == 0) return Decoded::Reject("no tracks");
    // A division with its top bit set counts frames of SMPTE time: minus the frames a second in
    // the high byte, the ticks a frame in the low one.
    const bool smpte = (division & 0x8000) != 0;
    const int framesPerSecond = 256 - static_cast<int>(division >> 8);
    const uint32_t ticksPerFrame = division & 0xFF;
    if (smpte && ((framesPerSecond != 24 && framesPerSecond != 25 && framesPerSecond != 29 &&
                   framesPerSecond != 30) ||
                  ticksPerFrame == 0)) {
        return Decoded::Reject("a division of unknown SMPTE frames");
    }
    if (!smpte && division == 0) return Decoded::Reject("a division of zero ticks");

    std::vector<Track> tracks;
    while (tracks.size() < trackCount) {
        FindBytes type, chunk;
        uint32_t length;
        if (!r.Take(4, type) || !r.Be32(length)) {
            return Decoded::Reject("the file ends before track " +
                                   std::to_string(tracks.size() + 1));
        }
        if (!r.Take(length, chunk)) {
            return Decoded::Reject("a chunk runs past the end of the file");
        }
        if (!std::equal(type.begin(), type.end(), "MTrk")) continue;
        Track track;
        const std::string fault = WalkTrack(chunk, track);
        if (!fault.empty()) {
            return Decoded::Reject("track " + std::to_string(tracks.size() + 1) + ": " + fault);
        }
        tracks.push_back(std::move(track));
    }

    double seconds = 0;
    if (smpte) {
        const double frames = framesPerSecond == 29 ? 29.97 : framesPerSecond;
        uint64_t ticks = 0;
        for (const Track& t : tracks)
            ticks = format == 2 ? ticks + t.ticks : std::max(ticks, t.ticks);
        seconds = static_cast<double>(ticks) / (frames * ticksPerFrame);
    } else if (format == 2) {
        // Independent patterns, played one after the other, each with its own tempo.
        for (const Track& t : tracks) seconds += Seconds(t.ticks, division, t.tempos);
    } else {
        // The tracks play together, and a tempo event in any of them sets the tempo of all.
        std::vector<TempoChange> tempos;
        uint64_t ticks = 0;
        for (const Track& t : tracks) {
            tempos.insert(tempos.end(), t.tempos.begin(), t.tempos.end());
            ticks = std::max(ticks, t.ticks);
        }
        seconds = Seconds(ticks, division, std::move(tempos));
    }
    return Decoded::Accept(seconds);
}

}  // namespace delvaro
