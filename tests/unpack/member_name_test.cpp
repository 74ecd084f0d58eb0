// The names of saved finds inside compressed data, after members whose names an archive's writer
// chose: each case a name that must not leave the output folder or make a file a shell or another
// system misreads.
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "unpack/member_name.h"

namespace delvaro {
namespace {

std::vector<WithinLink> Chain(std::vector<std::string> members) {
    std::vector<WithinLink> chain;
    for (std::string& member : members) {
        WithinLink link;
        link.member = std::move(member);
        chain.push_back(std::move(link));
    }
    return chain;
}

TEST(MemberFileName, HostileNamesStayInTheFolderAndReadable) {
    const std::string longName = std::string(200, 'a') + ".wav";
    const std::string longUtf8 = std::string(59, 'a') + "\xC3\xA9\xC3\xA9.mod";  // é é
    struct Case {
        std::vector<std::string> members;  // outermost first
        std::string extension;
        int attempt;
        std::optional<std::string> name;
    } cases[] = {
        {{"sound/fx.wav"}, "WAV", 1, "fx.wav"},
        {{"sound/fx.wav"}, "WAV", 3, "fx-3.wav"},
        {{"GAME.DAT"}, "MOD", 1, "GAME.DAT.MOD"},
        {{"GAME.DAT"}, "MOD", 2, "GAME.DAT-2.MOD"},
        {{"../../x.wav"}, "WAV", 1, "x.wav"},
        {{"..\\..\\windows\\x.wav"}, "WAV", 1, "x.wav"},
        {{"/etc/passwd"}, "WAV", 1, "passwd.WAV"},
        {{".."}, "WAV", 1, std::nullopt},
        {{"dir/"}, "WAV", 1, std::nullopt},
        {{""}, "WAV", 1, std::nullopt},
        {{"\x01\x1B[31m"}, "WAV", 1, "[31m.WAV"},
        {{"a\nb\tc\x7F\xC2\x85.wav"}, "WAV", 1, "abc.wav"},
        {{".hidden.wav"}, "WAV", 1, "hidden.wav"},
        {{"-rf .wav"}, "WAV", 1, "rf .wav"},
        {{"name. . "}, "WAV", 1, "name.WAV"},
        {{"a:b*c?.wav"}, "WAV", 1, "a_b_c_.wav"},
        {{"CON"}, "WAV", 1, "_CON.WAV"},
        {{"nul.wav"}, "WAV", 1, "_nul.wav"},
        {{"Com1.mod"}, "MOD", 1, "_Com1.mod"},
        {{"COM10.mod"}, "MOD", 1, "COM10.mod"},
        {{"console.wav"}, "WAV", 1, "console.wav"},
        {{longName}, "WAV", 1, std::string(60, 'a') + ".wav"},
        {{longName}, "WAV", 12, std::string(57, 'a') + "-12.wav"},
        // Cut where a character begins, not inside it.
        {{longUtf8}, "MOD", 1, std::string(59, 'a') + ".mod"},
        // The innermost member with a name that survives names the find.
        {{"pack.zip", "inner/song.xm"}, "XM", 1, "song.xm"},
        {{"pack.zip", ""}, "XM", 1, "pack.zip.XM"},
        {{"pack.zip", "../"}, "XM", 1, "pack.zip.XM"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.members.back());
        const std::optional<std::string> name = MemberFileName(Chain(c.members), c.extension, c.attempt);
        EXPECT_EQ(name, c.name);
        if (name) {
            EXPECT_LE(name->size(), MemberNameLimit);
            EXPECT_EQ(name->find('/'), std::string::npos);
        }
    }
}

}  // namespace
}  // namespace delvaro
