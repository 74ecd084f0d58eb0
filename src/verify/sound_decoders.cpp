// Sounds: libsndfile opens WAV, AIFF, AU, VOC and 8SVX from memory and reads every frame; Ogg
// streams go through libogg page by page and packet by packet, with libvorbis for Vorbis streams.
#include <algorithm>
#include <cstring>
#include <map>
#include <memory>
#include <vector>

#include "verify/decoders.h"

#ifdef DELVARO_HAVE_SNDFILE
#include <sndfile.h>
#endif
#ifdef DELVARO_HAVE_VORBIS
#include <ogg/ogg.h>
#include <vorbis/codec.h>
#endif

namespace delvaro {

#ifdef DELVARO_HAVE_SNDFILE
namespace {

// Turns a sound held in memory into a verdict, accepted with a length in seconds where one is
// known, or rejected with a reason. In the libsndfile half, callbacks serve the library from a
// shared cursor over the bytes, and the frames it decodes are counted against its header. In the
// Ogg half, DecodeOgg cuts the bytes into pages and hands them by serial number to Stream objects,
// which assemble packets, check them and keep the last sample position. Streams that play together
// form a link, and the lengths of successive links are added up.
struct Memory {
    FindBytes bytes;
    sf_count_t at = 0;
};

sf_count_t Length(void* memory) {
    return static_cast<sf_count_t>(static_cast<Memory*>(memory)->bytes.size());
}

// Keeps the cursor between 0 and the size, which Read relies on. The bounds are tested before
// adding: with 100 bytes, SEEK_END and -10 give 90, while SEEK_END and 1 give -1 and leave the
// cursor where it was.
sf_count_t Seek(sf_count_t offset, int whence, void* memory) {
    auto* m = static_cast<Memory*>(memory);
    const sf_count_t size = static_cast<sf_count_t>(m->bytes.size());
    const sf_count_t base = whence == SEEK_SET ? 0 : whence == SEEK_CUR ? m->at : size;
    if (offset < -base || offset > size - base) return -1;
    m->at = base + offset;
    return m->at;
}

// Near the end the count shrinks to what is left, so a short or zero result tells the library that
// the data is over.
sf_count_t Read(void* to, sf_count_t count, void* memory) {
    auto* m = static_cast<Memory*>(memory);
    const sf_count_t n =
        std::clamp<sf_count_t>(count, 0, static_cast<sf_count_t>(m->bytes.size()) - m->at);
    std::memcpy(to, m->bytes.data() + m->at, static_cast<size_t>(n));
    m->at += n;
    return n;
}

// The table of callbacks has a slot for writing, but the sound is opened with SFM_READ, so this
// takes nothing.
sf_count_t Write(const void*, sf_count_t, void*) { return 0; }

sf_count_t Tell(void* memory) { return static_cast<Memory*>(memory)->at; }

// SF_FORMAT_MPEG, named from libsndfile 1.1 on; older ones answer no MPEG stream with it.
constexpr int SndfileMpeg = 0x230000;

// The container types libsndfile may read a find of each format as: one entry for every format
// whose row names libsndfile as its decoder, and none for another.
struct SndfileTypes {
    FormatId format;
    int type;
    int alsoType;  // a second type of the same format, or 0
};
constexpr SndfileTypes SndfileTypeTable[] = {
    {FormatId::Mp3, SndfileMpeg, 0},
    {FormatId::Flac, SF_FORMAT_FLAC, 0},
    {FormatId::Wave, SF_FORMAT_WAV, SF_FORMAT_WAVEX},
    {FormatId::Aiff, SF_FORMAT_AIFF, 0},
    {FormatId::Au, SF_FORMAT_AU, 0},
    {FormatId::Voc, SF_FORMAT_VOC, 0},
    {FormatId::Svx8, SF_FORMAT_SVX, 0},
};

constexpr bool EverySndfileRowHasItsTypes() {
    for (const FormatRow& row : FormatTable) {
        const auto entries = std::count_if(
            std::begin(SndfileTypeTable), std::end(SndfileTypeTable),
            [&](const SndfileTypes& entry) { return entry.format == row.id; });
        if (entries != (row.decoder == Decoder::Sndfile ? 1 : 0)) return false;
    }
    return true;
}
static_assert(EverySndfileRowHasItsTypes(),
              "each format that libsndfile decodes has its container types here, once");

bool SndfileTypeFits(FormatId format, int type) {
    for (const SndfileTypes& entry : SndfileTypeTable) {
        if (entry.format == format) {
            return type == entry.type || (entry.alsoType != 0 && type == entry.alsoType);
        }
    }
    return false;
}

}  // namespace

Decoded DecodeWithSndfile(FormatId format, FindBytes bytes) {
    Memory memory{bytes, 0};
    // Filled by position: length, seek, read, write, tell. The callbacks get the address of
    // memory, which must outlive the handle.
    SF_VIRTUAL_IO io{Length, Seek, Read, Write, Tell};
    SF_INFO info{};
    SNDFILE* sound = sf_open_virtual(&io, SFM_READ, &info, &memory);
    // With no handle to ask, a null argument gets the error of the failed open.
    if (sound == nullptr) return Decoded::Reject(Brief(sf_strerror(nullptr)));
    Decoded decoded = Decoded::Reject("read as another kind of sound file");
    // The mask leaves the container type and drops the sample encoding and byte order. The
    // positive counts guard the buffer size and the division below.
    if (SndfileTypeFits(format, info.format & SF_FORMAT_TYPEMASK) && info.channels > 0 &&
        info.samplerate > 0) {
        // sf_readf_short counts frames, not samples, so the buffer needs room for 4096 of them in
        // all channels: 8192 shorts for stereo.
        std::vector<short> frames(size_t{4096} * static_cast<size_t>(info.channels));
        sf_count_t read = 0;
        for (sf_count_t got; (got = sf_readf_short(sound, frames.data(), 4096)) > 0;) read += got;
        // Asked before the counts are compared, since a decoding error also ends the loop early
        // and its own message says more.
        if (sf_error(sound) != SF_ERR_NO_ERROR) {
            decoded = Decoded::Reject(Brief(sf_strerror(sound)));
        } else if (read == 0 || (read != info.frames && format != FormatId::Mp3)) {
            // An MPEG stream without a frame count in its first frame has its frames estimated
            // from its size, tags included: what counts there is that its frames decode.
            decoded = Decoded::Reject("fewer frames than its header counts");
        } else {
            // The length comes from the frames really decoded: 441000 at 44100 a second are 10
            // seconds.
            decoded = Decoded::Accept(static_cast<double>(read) / info.samplerate);
        }
    }
    sf_close(sound);
    return decoded;
}
#endif

#ifdef DELVARO_HAVE_VORBIS
namespace {

// How much of a Vorbis stream's audio is decoded; beyond it each packet's mode is checked only,
// so that a long song costs little more than a short one.
constexpr int64_t DecodedSeconds = 30;

// One logical stream of the Ogg file, from its first page to its last.
class Stream {
public:
    Stream(int serial, int chain) : chain_(chain) {
        ogg_stream_init(&ogg_, serial);
        vorbis_info_init(&info_);
        vorbis_comment_init(&comment_);
    }
    // The reverse of the setup order: the block refers to the decoder state, and that to info_.
    // Both exist only once decoding_ is set.
    ~Stream() {
        if (decoding_) {
            vorbis_block_clear(&block_);
            vorbis_dsp_clear(&dsp_);
        }
        vorbis_comment_clear(&comment_);
        vorbis_info_clear(&info_);
        ogg_stream_clear(&ogg_);
    }
    // The library structures own buffers and point at one another, so a copy would free them
    // twice.
    Stream(const Stream&) = delete;
    Stream& operator=(const Stream&) = delete;

    // Takes the page in and reads the packets it completes; the fault, or empty.
    std::string Page(ogg_page& page) {
        if (ended_) return "a page after the last of its stream";
        if (ogg_stream_pagein(&ogg_, &page) != 0) return "a page its stream does not take";
        for (;;) {
            ogg_packet packet;
            const int got = ogg_stream_packetout(&ogg_, &packet);
            if (got == 0) break;
            // A negative result marks a gap in the page sequence, where packet data was lost.
            if (got < 0) return "a page missing from a stream";
            const std::string fault = Packet(packet);
            if (!fault.empty()) return fault;
        }
        const ogg_int64_t granule = ogg_page_granulepos(&page);
        // A page on which no packet ends has the position -1, which must not replace the last real
        // one.
        if (granule >= 0) lastGranule_ = granule;
        if (ogg_page_eos(&page) != 0) {
            ended_ = true;
            // Checked after the packets are drained, so headers completed by this very page count.
            if (vorbis_ && headers_ < 3) return "a Vorbis stream that ends inside its headers";
        }
        return {};
    }

    bool Ended() const { return ended_; }
    int Chain() const { return chain_; }
    // The granule position of a Vorbis stream counts samples per channel, so the length covers
    // audio that was not decoded: 2646000 at 44100 gives 60 seconds. Other codecs yield no length.
    std::optional<double> Seconds() const {
        if (!vorbis_ || info_.rate <= 0) return {};
        return static_cast<double>(lastGranule_) / static_cast<double>(info_.rate);
    }

private:
    std::string Packet(ogg_packet& packet) {
        // The first packet settles the codec for the whole stream, and is then read below as the
        // first of the three Vorbis headers.
        if (packets_++ == 0) vorbis_ = vorbis_synthesis_idheader(&packet) == 1;
        if (!vorbis_) return {};  // a codec we have no decoder for: its pages were checked
        if (headers_ < 3) {
            if (vorbis_synthesis_headerin(&info_, &comment_, &packet) != 0) {
                return "a Vorbis header it cannot read";
            }
            // The decoder can be set up only when info_ has been filled by all three headers.
            if (++headers_ == 3) {
                if (vorbis_synthesis_init(&dsp_, &info_) != 0)
                    return "a Vorbis setup it cannot use";
                vorbis_block_init(&dsp_, &block_);
                decoding_ = true;
            }
            return {};
        }
        if (packet.bytes == 0) return {};  // allowed, and dropped by players
        // At 44100 samples a second, full decoding stops once 1323000 samples per channel have
        // come out.
        if (samples_ < DecodedSeconds * info_.rate) {
            if (vorbis_synthesis(&block_, &packet) != 0 ||
                vorbis_synthesis_blockin(&dsp_, &block_) != 0) {
                return "a Vorbis audio packet it cannot decode";
            }
            float** pcm;
            for (int n; (n = vorbis_synthesis_pcmout(&dsp_, &pcm)) > 0;) {
                samples_ += n;
                // Samples must be marked as consumed, or pcmout would offer the same ones again
                // and the loop would not end.
                vorbis_synthesis_read(&dsp_, n);
            }
        } else if (vorbis_packet_blocksize(&info_, &packet) <= 0) {
            return "a Vorbis audio packet of no mode";
        }
        return {};
    }

    ogg_stream_state ogg_;
    vorbis_info info_;
    vorbis_comment comment_;
    vorbis_dsp_state dsp_{};
    vorbis_block block_{};
    int chain_;
    bool decoding_ = false;
    bool ended_ = false;
    bool vorbis_ = false;
    int headers_ = 0;
    int64_t packets_ = 0;
    int64_t samples_ = 0;
    ogg_int64_t lastGranule_ = 0;
};

// Frees the page buffer on whichever return or exception ends DecodeOgg.
class Sync {
public:
    Sync() { ogg_sync_init(&sync_); }
    ~Sync() { ogg_sync_clear(&sync_); }
    Sync(const Sync&) = delete;
    Sync& operator=(const Sync&) = delete;
    ogg_sync_state* get() { return &sync_; }

private:
    ogg_sync_state sync_;
};

}  // namespace

Decoded DecodeOgg(FindBytes bytes) {
    constexpr size_t Feed = 65536;
    Sync sync;
    std::map<int, std::unique_ptr<Stream>> streams;
    size_t fed = 0, paged = 0;
    int chain = -1;  // streams that begin while none is open start a new link of the chain
    for (;;) {
        ogg_page page;
        const long seek = ogg_sync_pageseek(sync.get(), &page);
        if (seek < 0) return Decoded::Reject("bytes that are no Ogg page");
        if (seek == 0) {
            if (fed == bytes.size()) break;
            const size_t n = std::min(Feed, bytes.size() - fed);
            char* buffer = ogg_sync_buffer(sync.get(), static_cast<long>(n));
            if (buffer == nullptr) throw std::bad_alloc();
            std::memcpy(buffer, bytes.data() + fed, n);
            ogg_sync_wrote(sync.get(), static_cast<long>(n));
            fed += n;
            continue;
        }
        paged += static_cast<size_t>(seek);
        const int serial = ogg_page_serialno(&page);
        auto found = streams.find(serial);
        if (ogg_page_bos(&page) != 0) {
            if (found != streams.end()) return Decoded::Reject("a stream that begins twice");
            const bool anyOpen = std::any_of(streams.begin(), streams.end(),
                                             [](const auto& s) { return !s.second->Ended(); });
            if (!anyOpen) ++chain;
            found = streams.emplace(serial, std::make_unique<Stream>(serial, chain)).first;
        } else if (found == streams.end()) {
            return Decoded::Reject("a page of a stream that never began");
        }
        const std::string fault = found->second->Page(page);
        if (!fault.empty()) return Decoded::Reject(fault);
    }
    if (paged != bytes.size()) return Decoded::Reject("the last page is cut short");
    if (streams.empty()) return Decoded::Reject("no Ogg page");
    std::vector<double> links(static_cast<size_t>(chain + 1), 0.0);
    bool timed = false;
    for (const auto& [serial, stream] : streams) {
        // A stream whose last page lacks the end-of-stream flag is played to its last page by its
        // readers: some writers never set the flag.
        if (const auto seconds = stream->Seconds()) {
            double& link = links[static_cast<size_t>(stream->Chain())];
            link = std::max(link, *seconds);
            timed = true;
        }
    }
    if (!timed) return Decoded::Accept();
    double seconds = 0;
    for (const double link : links) seconds += link;
    return Decoded::Accept(seconds);
}
#endif

}  // namespace delvaro
