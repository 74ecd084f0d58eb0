// How sure the module detectors are of their finds: real modules are high or medium, and the same
// modules with one of their format's fields out of range, or cut so that a walk falls back to the
// rest of the file, are rated down with a reason that names what failed.
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "detect/detectors.h"
#include "support/corpus.h"
#include "support/detector_testing.h"
#include "tracker_fixtures.h"

namespace delvaro {
namespace {

using namespace test;

// Variables at namespace scope in one file are initialised in the order of their definitions, so
// Corpus has to stay above Xmp, which is built from it.
const std::filesystem::path Corpus = CorpusPath();
const std::filesystem::path Xmp = Corpus / "libxmp/libxmp/test-dev/data";

// The file's bytes; empty when the corpus is not there.
std::string Real(const std::filesystem::path& file) {
    // Testing for the file first keeps a missing one from reaching ReadWholeFile. The empty string
    // then passes through Patched and substr unchanged, and the near-miss test takes it as the
    // sign to leave a row out.
    return std::filesystem::exists(file) ? ReadWholeFile(file.string()) : std::string();
}

// Overwrites bytes in place and never changes the length, so the offsets of other fields stay
// valid and calls can be nested. A patch that would reach past the end is dropped whole, not cut,
// which also lets an empty string through. A plain literal given as the patch ends at its first
// zero byte, so zeros have to come from std::string(n, '\0') or Bytes8.
std::string Patched(std::string bytes, size_t offset, std::string_view with) {
    if (bytes.size() >= offset + with.size()) bytes.replace(offset, with.size(), with);
    return bytes;
}

// Takes the bytes as numbers, zeros included, where a plain literal would end at the first zero:
// {0, 1} gives two bytes, which read as the little-endian 0x0100.
std::string Bytes8(std::initializer_list<uint8_t> values) {
    return std::string(values.begin(), values.end());
}

// Hands each detector a complete real file together with the offset of its signature. The find has
// to cover the file to its last byte as well as carry the expected rating, so a row fits only a
// file with nothing behind its module.
TEST(ModuleConfidence, RealModulesAreHighOrMedium) {
    DELVARO_NEED_CORPUS(Xmp);
    struct Case {
        std::filesystem::path file;
        Detector detector;
        int64_t position;  // where the signature matches
        Confidence expected;
        // The rows all expect High and leave this at its default; a row rated Medium would name
        // its reason here.
        const char* reason = "";
    } cases[] = {
        {Xmp / "m/Gidion_Graveland.mod", DetectMod, 1080, Confidence::High},
        // A StarTrekker module whose instruments are synthesised: no sample data at all, but
        // notes of its named instruments on the note table.
        {Xmp / "flt_am_envelope.mod", DetectMod, 1080, Confidence::High},
        {Xmp / "m/jimmy.stm", DetectStm, 24, Confidence::High},
        {Xmp / "st22_tempo.stm", DetectStm, 24, Confidence::High},
        {Xmp / "pattern_jump_st2_break.stm", DetectStm, 24, Confidence::High},
        {Corpus / "adplug/adplug/test/testmus/adlibsp.s3m", DetectS3m, 44, Confidence::High},
        {Xmp / "m/sonic_boom.669", Detect669, 0, Confidence::High},
        {Xmp / "m/fall1.mtm", DetectMtm, 0, Confidence::High},
        {Xmp / "TEMPO.MTM", DetectMtm, 0, Confidence::High},
        {Xmp / "pattern_jump_mtm_break.mtm", DetectMtm, 0, Confidence::High},
        {Xmp / "m/rew_vibr.ptm", DetectPtm, 44, Confidence::High},
        {Xmp / "pattern_loop_ptm.ptm", DetectPtm, 44, Confidence::High},
        {Xmp / "pattern_jump_ptm_break.ptm", DetectPtm, 44, Confidence::High},
        {Xmp / "m/breaking.mdl", DetectMdl, 0, Confidence::High},
        {Xmp / "PERIOD.MDL", DetectMdl, 0, Confidence::High},
        {Xmp / "m/battleship.fnk", DetectFnk, 0, Confidence::High},
        {Xmp / "fnk_fk08.fnk", DetectFnk, 0, Confidence::High},
        {Xmp / "m/ep-song1.psm", DetectPsm, 0, Confidence::High},
        {Xmp / "m/Avoid.amf", DetectAmf, 0, Confidence::High},
        {Xmp / "m/reborning.amf", DetectAmf, 0, Confidence::High},
        {Xmp / "format_dsmi_pan.amf", DetectAmf, 0, Confidence::High},
        {Xmp / "m/thunddrm.far", DetectFar, 0, Confidence::High},
        {Xmp / "far_effect1.far", DetectFar, 0, Confidence::High},
        {Xmp / "far_weird_events.far", DetectFar, 0, Confidence::High},
        {Xmp / "m/3d_foot.gdm", DetectGdm, 0, Confidence::High},
        {Xmp / "small.gdm", DetectGdm, 0, Confidence::High},
        {Xmp / "m/cybocult.ult", DetectUlt, 0, Confidence::High},
        {Xmp / "porta.ult", DetectUlt, 0, Confidence::High},
        {Xmp / "ult_double_toneporta.ult", DetectUlt, 0, Confidence::High},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.file.string());
        // Asked for each file again, because the directory can exist without a given file in it
        // and the S3M row lies outside Xmp. Otherwise Real could hand the detector an empty
        // string.
        DELVARO_NEED_CORPUS(c.file);
        const std::string real = Real(c.file);
        const std::optional<Find> find = DetectAt(c.detector, real, c.position);
        // The checks below dereference the find, so a missing one has to stop the test here.
        // ASSERT leaves the whole test and the later rows go unchecked, while a failed EXPECT is
        // only recorded and the loop goes on.
        ASSERT_TRUE(find.has_value());
        EXPECT_EQ(find->length, static_cast<int64_t>(real.size()));
        test::ExpectRated(*find, c.expected, c.reason);
    }
}

// An IT header of no orders, instruments, samples or patterns, centred pans and full volumes.
std::string ItHeader() {
    // The near-miss rows patch this header by fixed offsets, so a field added or resized here
    // moves their targets. The global volume is at 48: 4 for the tag, 26 for the title, 2 filled,
    // then eight 16-bit values.
    Bytes b;
    b.text("IMPM").text(Field("It title", 26)).fill(2).le16(0).le16(0).le16(0).le16(0);
    b.le16(0x0214).le16(0x0214).le16(0).le16(0).u8(128).u8(48).u8(6).u8(125).u8(128).u8(0);
    // These first three fields end at 64, where the 64 channel pans start; the 64 channel volumes
    // follow at 128. Offset 64 + 3 is therefore the pan of channel 3 counted from 0, 128 + 3 its
    // volume, and 64 + 8 with 56 bytes covers channels 8 to 63.
    b.le16(0).le32(0).fill(4).fill(64, 32).fill(64, 64);
    return b.str() + Body(100);
}

// A UniMOD header of 4 channels, 10 positions and 3 patterns.
std::string Uni(uint16_t tracks) {
    // With 4 channels and 3 patterns, 12 tracks agree with the other counts and 13 do not. The
    // rows below use both: agreement still gives only Medium, as the format stores no length, and
    // disagreement gives Low.
    return Bytes().text("UN05").u8(4).le16(10).le16(0).le16(3).le16(tracks).str() + Body(90);
}

// Two rows overwrite this module: two bytes at 58 hold the version and two at 68 the channel
// count. The version patch {0, 1} is read low byte first, which makes it 1.00.
std::string XmModule() {
    return Xm(276, {{9, 40}}, {{263, 40, {100}}}, 1, 1) + Body(50);
}

// Real modules are damaged in one chosen place, and crafted ones stand in for formats without a
// file. Several rows come in pairs that pin how the rating falls with the amount of damage: one
// 669 tempo out of range is Medium, three are Low; one MTM pan position of 64 is Medium, five are
// Low.
TEST(ModuleConfidence, NearMissesAreRatedDownWithTheirReason) {
    struct Case {
        const char* name;
        // A function instead of a string, so that a file is read and patched only when the loop
        // reaches its row, and its bytes are freed again before the next one.
        std::function<std::string()> bytes;  // empty: the corpus file is not there
        Detector detector;
        int64_t position;
        Confidence expected;
        const char* reason;  // a part of it
    };
    // Room behind the module for the patterns or samples a changed count adds.
    const auto patched = [](const char* file, size_t offset, std::string with) {
        // Captures by value because the lambda is called long after patched has returned;
        // references to its parameters would dangle by then.
        return [=] {
            const std::string bytes = Real(Xmp / file);
            // The emptiness test has to come before Body is added, or a missing file would turn
            // into 300000 bytes of filler and no longer count as missing.
            return bytes.empty() ? bytes : Patched(bytes, offset, with) + Body(300000);
        };
    };
    const auto cut = [](const char* file, size_t keep) {
        // Position 0 is valid even for an empty string, so a missing file stays empty here without
        // a test of its own. A file shorter than keep would come back whole, and its row would
        // then no longer test a cut.
        return [=] { return Real(Xmp / file).substr(0, keep); };
    };
    // A volume of 128, where a MOD sample's volume ends at 64.
    const std::string loud(1, '\x80');
    // Offsets count from the start of the module. A patch may span good fields to reach a later
    // one: the eleven PTM bytes from 28 clear the end-of-text byte and put 99 into the channel
    // count at 38. The MOD period 428 is 0x1AC, so writing 0xAD over its low byte at 1085 makes it
    // 429.
    const Case cases[] = {
        // MOD: sample records of 30 bytes from 20, the volume at 25 of each.
        {"MOD, eight loud samples",
         [&] {
             std::string mod = Real(Xmp / "m/Gidion_Graveland.mod");
             // Hits the volumes at 45, 75 and so on up to 255, one in each of the first eight
             // sample records. The finetune that the next row changes lies one byte before the
             // first of them, at 44.
             for (size_t s = 0; s < 8 && !mod.empty(); ++s) {
                 mod = Patched(mod, 20 + 30 * s + 25, loud);
             }
             return mod;
         },
         DetectMod, 1080, Confidence::Low, "sample volumes"},
        {"MOD, one finetune out of range", patched("m/Gidion_Graveland.mod", 44, "\x20"),
         DetectMod, 1080, Confidence::Medium, "finetunes"},
        {"MOD, an order entry above 127", patched("m/Gidion_Graveland.mod", 952, "\xC8"),
         DetectMod, 1080, Confidence::Low, "order entries"},
        {"MOD, an empty header before its tag",
         [] { return std::string(1080, '\0') + "M.K." + std::string(1024, '\0'); }, DetectMod,
         1080, Confidence::Low, "no song and no sample data"},
        // A song length of text before a tag, and zeros for the samples.
        {"MOD, samples without data or volume",
         [] {
             // 950 + 1 + 129 makes 1080, so the tag lands at the position the row gives. The
             // single byte at 950 is the song length, here 10, which is also a line feed.
             return std::string(950, '\0') + "\x0A" + std::string(129, '\0') + "M.K." +
                    std::string(1024, '\0');
         },
         DetectMod, 1080, Confidence::Low, "no sample holds data or a volume"},
        // Its first note's period (428) one off the note table, or all its notes gone: nothing
        // vouches for a module without sample data.
        {"MOD of synthesised instruments, a period off the table",
         patched("flt_am_envelope.mod", 1085, "\xAD"), DetectMod, 1080, Confidence::Medium,
         "no sample holds data"},
        {"MOD of synthesised instruments, no notes",
         [] {
             const std::string mod = Real(Xmp / "flt_am_envelope.mod");
             // The patterns start at 1084, right behind the four-byte tag. 1024 bytes are one
             // pattern: 64 rows of 4 channels with 4 bytes for each note.
             return mod.empty() ? mod : Patched(mod, 1084, std::string(1024, '\0'));
         },
         DetectMod, 1080, Confidence::Medium, "no sample holds data"},
        // The first byte of each note holds the high bits of its sample number.
        {"MOD, a note of sample 32", patched("m/Gidion_Graveland.mod", 1084, "\x20"), DetectMod,
         1080, Confidence::Medium, "notes"},
        {"MOD, its tag inside a word",
         patched("m/Gidion_Graveland.mod", 1080,
                 "OCTAGON\nOCTAVE\nOCTET\nODDITY\nORBIT\nOTTER\nOCTOPUS\n"),
         DetectMod, 1080, Confidence::Low, "notes"},
        {"STM, 100 patterns", patched("m/jimmy.stm", 33, "\x64"), DetectStm, 24, Confidence::Low,
         "patterns"},
        {"STM, no end-of-text byte", patched("m/jimmy.stm", 28, std::string(1, '\0')), DetectStm,
         24, Confidence::Medium, "end-of-text"},
        {"669, one tempo out of range", patched("m/sonic_boom.669", 241, "\x30"), Detect669, 0,
         Confidence::Medium, "tempo"},
        {"669, three tempos out of range", patched("m/sonic_boom.669", 241, "\x30\x30\x30"),
         Detect669, 0, Confidence::Low, "tempo"},
        {"669, an empty song", patched("m/sonic_boom.669", 113, "\xFF"), Detect669, 0,
         Confidence::Low, "no order"},
        {"669, 200 patterns", patched("m/sonic_boom.669", 111, "\xC8"), Detect669, 0,
         Confidence::Low, "sample, pattern or loop count"},
        {"S3M, no end-of-text byte",
         [] {
             const std::string s3m = Real(Corpus / "adplug/adplug/test/testmus/adlibsp.s3m");
             // Written out by hand because patched looks for its files below Xmp, and this one
             // lies elsewhere in the corpus.
             return s3m.empty() ? s3m : Patched(s3m, 28, std::string(1, '\0'));
         },
         DetectS3m, 44, Confidence::Medium, "end-of-text"},
        {"S3M, no end-of-text byte and type 0",
         [] {
             const std::string s3m = Real(Corpus / "adplug/adplug/test/testmus/adlibsp.s3m");
             // Two zeros clear the end-of-text byte at 28 and the type byte at 29. The row above
             // clears only the first and expects Medium; both together are Low.
             return s3m.empty() ? s3m : Patched(s3m, 28, std::string(2, '\0'));
         },
         DetectS3m, 44, Confidence::Low, "end-of-text"},
        {"MTM, a pan position of 64", patched("m/fall1.mtm", 40, "\x40"), DetectMtm, 0,
         Confidence::Medium, "pan positions"},
        {"MTM, five pan positions of 64", patched("m/fall1.mtm", 40, std::string(5, '\x40')),
         DetectMtm, 0, Confidence::Low, "pan positions"},
        {"MTM, version 2.0", patched("m/fall1.mtm", 3, "\x20"), DetectMtm, 0, Confidence::Medium,
         "version"},
        {"PTM, no end-of-text byte", patched("m/rew_vibr.ptm", 28, std::string(1, '\0')),
         DetectPtm, 44, Confidence::Medium, "end-of-text"},
        {"PTM, no end-of-text byte and 99 channels",
         patched("m/rew_vibr.ptm", 28, Bytes8({0, 3, 2, 0, 26, 0, 37, 0, 27, 0, 99})), DetectPtm,
         44, Confidence::Low, "channels"},
        {"MDL, a first block other than IN", patched("m/breaking.mdl", 5, "XX"), DetectMdl, 0,
         Confidence::Low, "block identifiers"},
        {"MDL, version 2.0", patched("PERIOD.MDL", 4, "\x20"), DetectMdl, 0, Confidence::Medium,
         "version"},
        {"FNK, no format text", patched("m/battleship.fnk", 12, std::string(4, '\0')), DetectFnk,
         0, Confidence::Low, "format text"},
        {"PSM, no FILE chunk", patched("m/ep-song1.psm", 8, "FILX"), DetectPsm, 0,
         Confidence::Low, "FILE"},
        {"AMF, cut inside its tracks", cut("m/Avoid.amf", 6000), DetectAmf, 0, Confidence::Low,
         "walk fell back"},
        {"AMF, version 5 (not walked)", patched("m/Avoid.amf", 3, "\x05"), DetectAmf, 0,
         Confidence::Low, "walk fell back"},
        {"FAR, version 2.0", patched("m/thunddrm.far", 49, "\x20"), DetectFar, 0,
         Confidence::Medium, "version"},
        {"FAR, cut inside its samples", cut("m/thunddrm.far", 100000), DetectFar, 0,
         Confidence::Medium, "walk fell back"},
        {"FAR, without its end bytes", patched("m/thunddrm.far", 44, std::string(3, ' ')),
         DetectFar, 0, Confidence::Low, "walk fell back"},
        {"GDM, no GMFS mark", patched("m/3d_foot.gdm", 71, "GMFX"), DetectGdm, 0, Confidence::Low,
         "GMFS"},
        {"GDM, a pan of 200", patched("m/3d_foot.gdm", 81, "\xC8"), DetectGdm, 0,
         Confidence::Medium, "pans"},
        {"GDM, cut inside its samples", cut("m/3d_foot.gdm", 50000), DetectGdm, 0,
         Confidence::Medium, "walk fell back"},
        {"ULT, cut inside its events", cut("m/cybocult.ult", 5000), DetectUlt, 0,
         Confidence::Medium, "walk fell back"},
        // Crafted: formats without real files at hand.
        {"XM, as written", XmModule, DetectXm, 0, Confidence::High, ""},
        {"XM, no channels", [] { return Patched(XmModule(), 68, std::string(2, '\0')); },
         DetectXm, 0, Confidence::Low, "channel count"},
        {"XM, version 1.00", [] { return Patched(XmModule(), 58, Bytes8({0, 1})); }, DetectXm, 0,
         Confidence::Medium, "version"},
        {"IT, as written", ItHeader, DetectIt, 0, Confidence::High, ""},
        {"IT, a channel volume of 200", [] { return Patched(ItHeader(), 130, "\xC8"); }, DetectIt,
         0, Confidence::Low, "channel pans or volumes"},
        // A common tracker saves its unused channels' pans as 0xFF: off, any pan below.
        {"IT, channels turned off with pan 0xFF",
         [] { return Patched(ItHeader(), 64 + 8, std::string(56, '\xFF')); }, DetectIt, 0,
         Confidence::High, ""},
        {"IT, a pan of 127 on a channel in use", [] { return Patched(ItHeader(), 64 + 3, "\x7F"); },
         DetectIt, 0, Confidence::Low, "channel pans or volumes"},
        {"IT, a channel turned off with a volume of 200",
         [] { return Patched(Patched(ItHeader(), 64 + 3, "\xFF"), 128 + 3, "\xC8"); }, DetectIt,
         0, Confidence::Low, "channel pans or volumes"},
        {"IT, a global volume of 200", [] { return Patched(ItHeader(), 48, "\xC8"); }, DetectIt,
         0, Confidence::Medium, "song volumes"},
        {"DMF, as written", [] { return Dmf({{"INFO", 10}, {"SEQU", 100}}); }, DetectDmf, 0,
         Confidence::High, ""},
        {"DMF, a chunk identifier that is no text",
         [] { return Dmf({{"INFO", 10}, {"se#u", 100}}); }, DetectDmf, 0, Confidence::Low,
         "chunk identifiers"},
        {"DMF, no ENDE within the walk's bound",
         [] { return Dmf(std::vector<Chunk>(17, {"SEQU", 4}), "XXXX") + Body(8); }, DetectDmf,
         0, Confidence::Low, "ENDE"},
        {"PAC, a size field alone",
         [] { return Bytes().text("PACG").le32(100).str() + Body(100); }, DetectPac, 0,
         Confidence::Medium, "size field"},
        {"UNI, counts that agree", [] { return Uni(12); }, DetectUni, 0, Confidence::Medium,
         "stores no length"},
        {"UNI, a track count that disagrees", [] { return Uni(13); }, DetectUni, 0,
         Confidence::Low, "tracks"},
        {"AMS, the signature alone", [] { return "Extreme0" + Body(100); }, DetectAms, 0,
         Confidence::Medium, "stores no length"},
        {"MXM, a header that is not sane", [] { return std::string("MXM\0", 4) + Body(3000); },
         DetectMxm, 0, Confidence::Low, "walk fell back"},
    };
    bool corpusMissing = false;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string bytes = c.bytes();
        // Empty bytes stand for a missing file and nothing else, so a crafted row must not produce
        // an empty string, or it would be reported as a hole in the corpus.
        if (bytes.empty()) {
            corpusMissing = true;
            continue;
        }
        const std::optional<Find> find = DetectAt(c.detector, bytes, c.position);
        ASSERT_TRUE(find.has_value());
        test::ExpectRated(*find, c.expected, c.reason);
    }
    // The crafted cases have been checked; those of real files were left out.
    if (corpusMissing) {
        // Kept for the end so that the macro cannot stop the test before the crafted rows have
        // run. If it lets the test go on, some row still came up empty, and the failure below
        // keeps that from passing unnoticed.
        DELVARO_NEED_CORPUS(Xmp);
        ADD_FAILURE() << "a file of the corpus is missing";
    }
}

}  // namespace
}  // namespace delvaro
