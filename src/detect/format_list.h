// Every kind of find the program can report: its extension, its label as the find report shows it,
// and the search that finds it. The type filter of the batch runs checks its extensions here, and
// --list-types prints the rows. A detector that gains a format or a label adds its row here.
#pragma once

#include <algorithm>
#include <cctype>
#include <string_view>

namespace delvaro {

enum class FormatScan { Plain, Extended, Custom, Copy };

struct FormatRow {
    std::string_view extension;
    std::string_view label;  // <n> and <TYPE> stand for the parts that vary
    FormatScan scan;
};

inline constexpr FormatRow FormatList[] = {
    // Tracker modules.
    {"MOD", "<n> Channel MOD File", FormatScan::Plain},
    {"STM", "ScreamTracker 2.x", FormatScan::Plain},
    {"669", "669 File", FormatScan::Extended},
    {"S3M", "ScreamTracker 3.0", FormatScan::Plain},
    {"XM", "FastTracker 2.0 File", FormatScan::Plain},
    {"MTM", "MultiTracker Module", FormatScan::Plain},
    {"PTM", "PolyTracker File", FormatScan::Plain},
    {"IT", "Impulse Tracker", FormatScan::Plain},
    {"DMF", "Delusion Music File", FormatScan::Plain},
    {"MDL", "DigiTrakker MDL File", FormatScan::Plain},
    {"PAC", "SB Studio .PAC File", FormatScan::Plain},
    {"FNK", "FunkTracker File", FormatScan::Plain},
    {"PSM", "PSM File", FormatScan::Plain},
    {"DSM", "Digital Sound Module", FormatScan::Plain},
    {"AMF", "AMF File", FormatScan::Plain},
    {"FAR", "Farandole File", FormatScan::Plain},
    {"GDM", "GDM File", FormatScan::Plain},
    {"MXM", "MXM File", FormatScan::Plain},
    {"ULT", "UltraTracker File", FormatScan::Plain},
    {"UNI", "UniMOD File", FormatScan::Plain},
    {"AMS", "Extreme Tracker Module", FormatScan::Plain},
    // Songs.
    {"MID", "MIDI File", FormatScan::Plain},
    {"XMI", "XMI MIDI file", FormatScan::Plain},
    {"HMP", "HMP MIDI file", FormatScan::Plain},
    {"MUS", "MUS MIDI file", FormatScan::Plain},
    {"CMF", "CMF File", FormatScan::Plain},
    {"D00", "Vibrants D00 File", FormatScan::Plain},
    {"RAD", "Reality Adlib Tracker File", FormatScan::Plain},
    {"SAT", "SAdT File", FormatScan::Plain},
    {"SA2", "SAdT File", FormatScan::Plain},
    // Sounds.
    {"WAV", "Windows Wave file", FormatScan::Plain},
    {"SBK", "Emu SoundFont file (AWE32)", FormatScan::Plain},
    {"8SX", "8-bit SVX sound file", FormatScan::Plain},
    {"AIF", "AIFF sound file", FormatScan::Plain},
    {"VOC", "Creative Voice File", FormatScan::Plain},
    {"AU", "AU sound file", FormatScan::Plain},
    {"OGG", "Ogg Stream", FormatScan::Plain},
    // Pictures.
    {"BMP", "BMP Picture", FormatScan::Plain},
    {"LBM", "LBM Picture", FormatScan::Plain},
    {"SCX", "ColoRIX Image", FormatScan::Plain},
    {"PCX", "PCX File", FormatScan::Plain},
    {"GIF", "GIF Picture", FormatScan::Plain},
    {"JPG", "JPG Picture", FormatScan::Plain},
    {"PNG", "PNG Picture", FormatScan::Plain},
    // Animations.
    {"FLI", "AutoDesk Animation (FLI and FLC)", FormatScan::Extended},
    {"AVI", "Windows AVI file", FormatScan::Plain},
    {"ANM", "De Luxe Paint Animation", FormatScan::Plain},
    {"ANM", "LPF Animation", FormatScan::Plain},
    {"MOV", "QuickTime Movie file", FormatScan::Plain},
    // Containers of a kind not known, packed data, and the finds of the two modes.
    {"RFF", "Unknown RIFF file (<TYPE>)", FormatScan::Plain},
    {"IFF", "Unknown IFF file (<TYPE>)", FormatScan::Plain},
    {"DLZ", "Diet compressed datafile", FormatScan::Plain},
    {"TMP", "Custom (<TEXT>) File", FormatScan::Custom},
    {"$$$", "Partial copy", FormatScan::Copy},
};

inline constexpr std::string_view FormatScanName(FormatScan scan) {
    switch (scan) {
        case FormatScan::Plain: return "plain";
        case FormatScan::Extended: return "extended";
        case FormatScan::Custom: return "custom";
        case FormatScan::Copy: return "copy";
    }
    return "";
}

// Whether some row has the extension, compared without regard to case.
inline bool IsKnownExtension(std::string_view extension) {
    const auto same = [&](const FormatRow& row) {
        return std::equal(row.extension.begin(), row.extension.end(), extension.begin(),
                          extension.end(), [](char a, char b) {
                              return std::toupper(static_cast<unsigned char>(a)) ==
                                     std::toupper(static_cast<unsigned char>(b));
                          });
    };
    return std::any_of(std::begin(FormatList), std::end(FormatList), same);
}

}  // namespace delvaro
