// Lists the finds of each file named, one JSON object a line, as `delvar --list --json` does.
//
//   list_finds [-t TYPE,TYPE...] FILE...
#include <delvaro/delvaro.h>

#include <cstdio>
#include <iostream>
#include <sstream>
#include <string>

namespace {

// Wraps the text in quotes and escapes the quote, the backslash, control bytes and 0x7F. Bytes
// from 0x80 up pass unchanged, so the result is valid JSON only if the text is UTF-8.
std::string Quoted(const std::string& text) {
    std::string out = "\"";
    for (const char c : text) {
        // Where char is signed, a byte such as 0xE9 would be negative and pass the test below 0x20
        // without this cast.
        const auto byte = static_cast<unsigned char>(c);
        if (c == '"' || c == '\\') {
            out += '\\';
            out += c;
        } else if (byte < 0x20 || byte == 0x7F) {
            char escaped[8];
            std::snprintf(escaped, sizeof escaped, "\\u%04x", byte);
            out += escaped;
        } else {
            out += c;
        }
    }
    return out + "\"";
}

}  // namespace

int main(int argc, char** argv) {
    delvaro::lib::ScanOptions options;
    int status = 0;
    for (int i = 1; i < argc; ++i) {
        const std::string word = argv[i];
        // Types add up over repeated -t words and apply only to files named after them.
        if (word == "-t" && i + 1 < argc) {
            std::stringstream types(argv[++i]);
            for (std::string type; std::getline(types, type, ',');) options.types.push_back(type);
            continue;
        }
        // Caught per file, so an error sets the exit status to 1 and the remaining files are still
        // scanned.
        try {
            delvaro::lib::ScanFile(word, options, [](const delvaro::lib::Find& f) {
                std::cout << "{\"file\": " << Quoted(f.file) << ", \"offset\": " << f.offset
                          << ", \"length\": " << f.length << ", \"format\": " << Quoted(f.label)
                          << ", \"ext\": " << Quoted(f.extension)
                          << ", \"detail\": " << Quoted(f.detail) << ", \"confidence\": "
                          << Quoted(delvaro::lib::ConfidenceName(f.confidence))
                          << ", \"reason\": " << Quoted(f.reason) << "}\n";
            });
        } catch (const delvaro::lib::Error& error) {
            std::cerr << "list_finds: " << error.what() << "\n";
            status = 1;
        }
    }
    return status;
}
