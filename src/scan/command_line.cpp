/*
 * Turns the words of the command line into one CommandLine record, and holds the texts of the help
 * and of the format list. ParseCommandLine makes a Parser that walks the words once: options set
 * fields of the record or flags of the parser, and the other words gather as positionals. Rules
 * that depend on several options wait until every word is read, since options may stand anywhere
 * on the line; Complete then checks them and works out the paths and the mode. An error, or a
 * request such as help, replaces the whole record and ends the walk at once.
 */
#include "scan/command_line.h"

#include <cstdint>
#include <filesystem>
#include <optional>
#include <set>
#include <sstream>
#include <system_error>
#include <utility>

#include "detect/formats.h"
#include "extract/output_budget.h"
#include "platform/number_text.h"
#include "platform/text.h"
#include "scan/mode_words.h"
#include "scan/startup.h"
#include "scan/version.h"
#include "verify/verify.h"

namespace delvaro {

namespace {

// Builds a fresh record, so nothing that was parsed before the error reaches the caller beside the
// message.
CommandLine UsageError(std::string message) {
    CommandLine command;
    command.action = CommandLine::Action::UsageError;
    command.error = std::move(message);
    return command;
}

// The known types, each once, in the order of the format table, wrapped after about 70
// characters.
std::string KnownTypesText() {
    std::string text;
    // Several rows may share a type; the insert fails for a type met before, and its row is
    // skipped.
    std::set<std::string_view> seen;
    size_t lineStart = 0;
    for (const FormatRow& row : FormatTable) {
        if (!seen.insert(row.type).second) continue;
        if (!text.empty()) {
            text += ",";
            // The width is tested before the next type is added, so a line can pass 66 characters
            // by the length of one type. The newline brings one space and the common space below a
            // second, which matches the two-space indent the callers put before the first line.
            if (text.size() - lineStart > 66) {
                text += "\n ";
                lineStart = text.size();
            }
            text += " ";
        }
        text += row.type;
    }
    return text;
}

// Fills the type filter from a list such as "mod, .s3m,xm" or "-bmp,pcx"; an error text when the
// list is empty or names a type that no format has.
std::string TakeTypes(const std::string& list, FindFilter& filter) {
    std::string rest = list;
    // Only the very first character of the list can turn it into a list to leave out, and it then
    // holds for every item: "-bmp,pcx" leaves out both bmp and pcx.
    filter.excludeTypes = !rest.empty() && rest.front() == '-';
    if (filter.excludeTypes) rest.erase(0, 1);
    // A second -t replaces the first list and does not add to it.
    filter.types.clear();
    std::stringstream items(rest);
    std::string unknown;
    for (std::string item; std::getline(items, item, ',');) {
        while (!item.empty() && item.front() == ' ') item.erase(0, 1);
        while (!item.empty() && item.back() == ' ') item.pop_back();
        // One leading dot is dropped after the spaces are trimmed, so " .s3m" becomes "s3m". Items
        // left empty, as between two commas, are passed over.
        if (!item.empty() && item.front() == '.') item.erase(0, 1);
        if (item.empty()) continue;
        // Unknown names are gathered and not refused one by one, so that a single message names
        // them all. They also go into the filter, which keeps the empty-list test below apart from
        // this case; the caller discards the filter on an error.
        if (!IsKnownType(item)) unknown += (unknown.empty() ? "" : ", ") + item;
        filter.types.push_back(item);
    }
    if (filter.types.empty()) return "-t needs a list of extensions, such as mod,s3m,xm";
    if (!unknown.empty()) {
        return "unknown type " + unknown + " for -t; the known types are:\n  " +
               KnownTypesText();
    }
    return "";
}

// Takes its text by value because UpperCase changes its argument in place; the caller's string
// stays as it was.
std::string UpperCased(std::string text) {
    UpperCase(text);
    return text;
}

// Holds the state of one parse. The position, the positionals and the flags are not reset, so each
// command line needs a Parser of its own.
class Parser {
public:
    // Keeps a reference and no copy: the vector must outlive the parser and stay unchanged while
    // it runs.
    explicit Parser(const std::vector<std::string>& arguments) : arguments_(arguments) {}

    CommandLine Parse();

private:
    // Takes one option; false ends the parse with command_ as it stands (help, an error...).
    bool TakeOption(const std::string& name, const std::string* attached, const std::string& shown);
    // Replaces command_ as a whole and returns false, so that TakeOption can end the parse with
    // "return Fail(...)". Callers that must return something else drop the result and leave the
    // error in command_.
    bool Fail(std::string message) {
        command_ = UsageError(std::move(message));
        return false;
    }
    // Starts again from a default record, so options given earlier have no effect: "--json --help"
    // gives the same record as "--help".
    bool Finish(CommandLine::Action action) {
        command_ = CommandLine{};
        command_.action = action;
        return false;
    }
    // --offset, --length, --hex, --max-size and --log; false for another option. An error is
    // left in command_.
    bool TakeBatchConvention(const std::string& name, const std::string& value,
                             const std::string& shown);
    // -x, --custom and --copy, as the words of the mode they give; false for another option. An
    // error is left in command_.
    bool TakeModeFlag(const std::string& name, const std::string& value);
    void TakePositional(const std::string& word);
    CommandLine Complete();

    const std::vector<std::string>& arguments_;
    // The index of the word being read. TakeOption and TakePositional move it forward when they
    // use up the next word as a value, and the loop in Parse then steps past that word.
    size_t i_ = 0;
    CommandLine command_;
    std::vector<std::string> positionals_;
    // These record what was given, for the checks in Complete. outputGiven_ is set by --max-output
    // as well as by -o, since both fall under the same rule.
    bool list_ = false, save_ = false, outputGiven_ = false, typesGiven_ = false;
    bool namesGiven_ = false;
    // Counts the accepted mode flags, repeats included, so "-x -x" is refused just like -x with
    // --copy.
    int modeFlags_ = 0;
    // The mode flag rewritten as the two words a user could have typed after the mask: "--custom
    // ABC:10" gives "!ABC" and "10".
    std::string flagText1_, flagText2_;
    // Empty until --min-confidence or --all is given. The default depends on whether the run is a
    // batch run, which is known only in Complete.
    std::optional<Confidence> minConfidence_;
    // Set by any option that TakeBatchConvention accepts; Complete refuses them all together
    // without --list or --yes.
    bool batchConventionGiven_ = false;
};

// A position or a length: decimal, or hexadecimal after 0x; none for anything else or 2^63 and
// more.
std::optional<int64_t> ParseWindowNumber(std::string_view text) {
    // At least one character must follow the prefix. "0x1F" is read as 31, while "0x" alone goes
    // on to the decimal reading and is refused there for its x.
    if (text.size() > 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X')) {
        return DigitsValue(text.substr(2), 16);
    }
    return DigitsValue(text, 10);
}

// True means that the name was recognised, not that the value was good: the results of Fail are
// dropped here, and TakeOption looks at command_.error to tell the two apart.
bool Parser::TakeBatchConvention(const std::string& name, const std::string& value,
                                 const std::string& shown) {
    if (name == "offset" || name == "length") {
        const std::optional<int64_t> number = ParseWindowNumber(value);
        if (!number) {
            Fail(shown + " takes a number of bytes, decimal or hexadecimal after 0x");
        } else if (name == "offset") {
            command_.filter.windowStart = *number;
        } else {
            command_.filter.windowLength = *number;
        }
    } else if (name == "hex") {
        command_.hexOffsets = true;
    } else if (name == "max-size") {
        // TYPE=N for one type (as -t names types), N for every type without a limit of its own.
        const size_t equals = value.find('=');
        // "mod=4M" splits into the type "mod" and a limit of 4M; "64M" has no equals sign and is
        // the limit for every type. The number is checked before the type, so when both are wrong
        // the message is about the number.
        const std::string type = equals == std::string::npos ? "" : value.substr(0, equals);
        const std::optional<int64_t> limit =
            ParseByteCount(equals == std::string::npos ? value : value.substr(equals + 1));
        if (!limit) {
            Fail("--max-size takes TYPE=BYTES or BYTES, such as mod=4M or 64M");
        } else if (equals == std::string::npos) {
            command_.choices.maxSize = *limit;
        } else if (!IsKnownType(type)) {
            Fail("unknown type " + type + " for --max-size; the known types are:\n  " +
                 KnownTypesText());
        } else {
            // Limits by type are appended, so the option can be repeated for different types,
            // whereas a repeated limit for every type overwrites the one before.
            command_.choices.maxSizeByType.emplace_back(type, *limit);
        }
    } else if (name == "log") {
        if (value.empty()) {
            Fail("--log needs a file name");
        } else {
            command_.logFile = value;
        }
    } else {
        return false;
    }
    return true;
}

// As in TakeBatchConvention, true with an error set means a recognised flag with a bad value. Such
// a flag returns before the count at the end is raised.
bool Parser::TakeModeFlag(const std::string& name, const std::string& value) {
    if (name == "extended") {
        flagText1_.assign(1, 'X');  // not = "X": GCC 12 warns wrongly (-Wrestrict) at -O3
    } else if (name == "custom") {
        // TEXT[:OFFSET]: a colon followed by something other than a number belongs to the text.
        std::string text = value;
        std::string offset;
        // The last colon is the one that may part the offset, so the text can hold colons itself:
        // "A:B:10" gives the text "A:B" and the offset "10", while "RIFF:WAVE" stays whole with no
        // offset.
        const size_t colon = value.rfind(':');
        if (colon != std::string::npos && ModeNumber(value.substr(colon + 1))) {
            text = value.substr(0, colon);
            offset = UpperCased(value.substr(colon + 1));
        }
        // Measured after the split, so the offset does not count towards the 255 characters, and
        // ":10" fails because no text is left.
        if (text.empty() || text.size() > 255) {
            Fail("--custom needs a text of 1 to 255 characters, then :OFFSET if wanted");
            return true;
        }
        flagText1_ = "!" + text;
        flagText2_ = offset;
    } else if (name == "copy") {
        // Here the first colon parts the two numbers. The end may be written in any case: "1:end"
        // passes the test and becomes the words "#1" and "END".
        const size_t colon = value.find(':');
        const std::string begin = value.substr(0, colon);
        const std::string end = colon == std::string::npos ? "" : value.substr(colon + 1);
        if (!ModeNumber(begin) || (!ModeNumber(end) && UpperCased(end) != "END")) {
            Fail("--copy needs BEGIN:END, numbers (hexadecimal after $) or END for the end");
            return true;
        }
        flagText1_ = "#" + UpperCased(begin);
        flagText2_ = UpperCased(end);
    } else {
        return false;
    }
    ++modeFlags_;
    return true;
}

// Works on long names only; Parse translates the short letters first. attached is null when no
// value was joined to the option, which differs from an empty one: "--output=" is refused as empty
// and does not take the next word. shown is the spelling the user typed, for the messages.
bool Parser::TakeOption(const std::string& name, const std::string* attached,
                        const std::string& shown) {
    // An option that reads value below must be listed here, or it would see an empty string and
    // refuse a joined value.
    static const std::set<std::string> withValue = {"output", "types", "names", "custom", "copy",
                                                    "max-output", "min-confidence", "offset",
                                                    "length", "max-size", "log", "jobs",
                                                    "depth", "max-unpacked", "max-ratio"};
    std::string value;
    if (withValue.count(name) != 0) {
        if (attached != nullptr) {
            value = *attached;
        } else if (i_ + 1 < arguments_.size()) {
            // The next word is taken whatever it looks like. "--types -bmp,pcx" relies on this,
            // since its list starts with a dash; it also means that "-o -l" names a directory
            // "-l".
            value = arguments_[++i_];
        } else if (name == "types") {
            // Reached only when nothing follows --types: it then asks for the list of formats
            // instead of setting a filter.
            return Finish(CommandLine::Action::ListTypes);
        } else {
            return Fail(shown + " needs a value; see --help");
        }
    } else if (attached != nullptr) {
        return Fail(shown + " takes no value");
    }

    if (name == "list") {
        list_ = true;
    } else if (name == "yes") {
        save_ = true;
    } else if (name == "json") {
        command_.json = true;
    } else if (name == "recursive") {
        command_.recursive = true;
    } else if (name == "output") {
        if (value.empty()) return Fail("-o needs a directory");
        command_.choices.outputDirectory = value;
        outputGiven_ = true;
    } else if (name == "types") {
        // TakeTypes writes straight into the record. A half-filled filter does no harm on an
        // error, because Fail throws the record away.
        const std::string error = TakeTypes(value, command_.filter);
        if (!error.empty()) return Fail(error);
        typesGiven_ = true;
    } else if (name == "names") {
        if (value != "number" && value != "offset" && value != "member") {
            return Fail("--names takes number, offset or member");
        }
        // Both flags are set from the same value, so at most one is true, the last --names wins,
        // and "number" clears them both.
        command_.choices.offsetNames = value == "offset";
        command_.choices.memberNames = value == "member";
        namesGiven_ = true;
    } else if (name == "max-output") {
        const std::optional<int64_t> limit = ParseByteCount(value);
        if (!limit) return Fail("--max-output takes a number of bytes, such as 500M or 2G");
        command_.choices.maxOutput = *limit;
        outputGiven_ = true;
    } else if (name == "verify") {
        // Refused while parsing, so a build without decoders stops before any file is scanned.
        if (!VerifyAvailable()) {
            return Fail("--verify is not available: this build has none of the decoders it uses");
        }
        command_.choices.verify = true;
    } else if (name == "depth") {
        // Deeper than this only a bomb nests.
        constexpr int64_t MostDepth = 16;
        // Two digits are enough for the largest depth, so longer text is refused unread, "016"
        // included. 0 is a valid answer and turns the unpacking off.
        const std::optional<int64_t> depth =
            value.size() <= 2 ? DigitsValue(value, 10) : std::nullopt;
        if (!depth || *depth > MostDepth) return Fail("--depth takes a number from 0 to 16");
        command_.unpackDepth = static_cast<int>(*depth);
    } else if (name == "max-unpacked") {
        const std::optional<int64_t> limit = ParseByteCount(value);
        if (!limit || *limit < 1) {
            return Fail("--max-unpacked takes a number of bytes, such as 500M or 4G");
        }
        command_.maxUnpacked = *limit;
    } else if (name == "max-ratio") {
        // At most nine digits, so the largest ratio that can be given is 999999999.
        const std::optional<int64_t> ratio =
            value.size() <= 9 ? DigitsValue(value, 10) : std::nullopt;
        if (!ratio || *ratio < 1) return Fail("--max-ratio takes a whole number of 1 or more");
        command_.maxRatio = *ratio;
    } else if (name == "min-confidence") {
        const std::optional<Confidence> level = ParseConfidence(value);
        if (!level) return Fail("--min-confidence takes high, medium or low");
        // --all writes to the same field, so of --all and --min-confidence the later one on the
        // line holds.
        minConfidence_ = *level;
    } else if (TakeModeFlag(name, value)) {
        // The error was empty when this call began, since an earlier one would have ended the
        // parse. Text in it now therefore comes from this option.
        if (!command_.error.empty()) return false;
    } else if (TakeBatchConvention(name, value, shown)) {
        if (!command_.error.empty()) return false;
        batchConventionGiven_ = true;
    } else if (name == "jobs") {
        // More threads than this only cost memory, whatever the machine.
        constexpr int MostJobs = 1024;
        // At most four digits, as -j has always taken them.
        const std::optional<int64_t> jobs =
            value.size() <= 4 ? DigitsValue(value, 10) : std::nullopt;
        // 0 is refused here, which lets Complete read a jobs value other than 0 as a sign that -j
        // was given.
        if (!jobs || *jobs < 1 || *jobs > MostJobs) {
            return Fail(shown + " takes the number of files to scan at once, 1 to " +
                        std::to_string(MostJobs));
        }
        command_.jobs = static_cast<int>(*jobs);
    } else if (name == "all") {
        minConfidence_ = Confidence::Low;
    } else if (name == "nested") {
        command_.filter.nested = true;
    } else if (name == "list-types") {
        // This and the two options below end the parse at once: words after them are not looked
        // at, but an error in a word before them has already won.
        return Finish(CommandLine::Action::ListTypes);
    } else if (name == "help") {
        return Finish(CommandLine::Action::Help);
    } else if (name == "version") {
        return Finish(CommandLine::Action::Version);
    } else {
        return Fail("unknown option " + shown + " (\"--\" ends the options)");
    }
    return true;
}

// Gathers the words that are not options. Only positionals are counted, so options may stand
// between the mask and its mode word.
void Parser::TakePositional(const std::string& word) {
    positionals_.push_back(word);
    // The word after !TEXT or #BEGIN is its number whatever it looks like, as it has always been.
    if (positionals_.size() == 2 && !word.empty() && (word.front() == '!' || word.front() == '#') &&
        IsModeWord(word) && i_ + 1 < arguments_.size()) {
        // Taken here, before Parse can see it, so that a number starting with a dash is not read
        // as an option. In "GAME.DAT #100 END" the word END is stored together with #100. X is
        // left out of the test because it has no number.
        positionals_.push_back(arguments_[++i_]);
    }
}

// Reads the words from left to right and stops at the first one that fails or asks for help.
// Complete runs only when all of them were accepted.
CommandLine Parser::Parse() {
    static const char* const shortNames[][2] = {{"l", "list"},    {"y", "yes"},   {"r", "recursive"},
                                                {"x", "extended"}, {"h", "help"}, {"o", "output"},
                                                {"t", "types"}, {"j", "jobs"}};
    bool optionsEnded = false;
    for (; i_ < arguments_.size(); ++i_) {
        const std::string& a = arguments_[i_];
        // A lone "-" and an empty word are too short to be options and become positionals;
        // Complete refuses both in a batch run. After "--" every word comes this way, a second
        // "--" too.
        if (optionsEnded || a.size() < 2 || a.front() != '-') {
            TakePositional(a);
            continue;
        }
        if (a == "--") {
            optionsEnded = true;
            continue;
        }
        if (a[1] == '-') {
            // The first equals sign ends the name, and later ones belong to the value:
            // "--max-size=mod=4M" gives the name "max-size" and the value "mod=4M".
            const size_t equals = a.find('=');
            const std::string name = a.substr(2, equals == std::string::npos ? std::string::npos
                                                                             : equals - 2);
            const std::string attached = equals == std::string::npos ? "" : a.substr(equals + 1);
            if (!TakeOption(name, equals == std::string::npos ? nullptr : &attached,
                            "--" + name)) {
                return command_;
            }
            continue;
        }
        // A cluster of short options; one that takes a value takes the rest of the word, or the
        // next word when the rest is empty.
        for (size_t k = 1; k < a.size(); ++k) {
            const std::string letter(1, a[k]);
            const char* name = nullptr;
            for (const auto& pair : shortNames) {
                if (letter == pair[0]) name = pair[1];
            }
            if (name == nullptr) {
                Fail("unknown option -" + letter + " (\"--\" ends the options)");
                return command_;
            }
            // These letters must agree with the names in withValue. A new short option with a
            // value that is missing here would have the rest of its word read as more letters.
            const bool takesValue = letter == "o" || letter == "t" || letter == "j";
            const std::string rest = a.substr(k + 1);
            if (!TakeOption(name, takesValue && !rest.empty() ? &rest : nullptr, "-" + letter)) {
                // A lone -t lists nothing: it asks for its list.
                if (letter == "t" && command_.action == CommandLine::Action::ListTypes) {
                    Fail("-t needs a list of extensions, such as mod,s3m,xm");
                }
                return command_;
            }
            // The rest of the word was the value, or was empty, so no letters remain to be read.
            if (takesValue) break;
        }
    }
    return Complete();
}

// Checks the rules between options, then fills in paths, mode and the defaults that depend on the
// kind of run. Each failing rule returns a fresh error record, so the order of the tests decides
// which message the user sees when several rules are broken.
CommandLine Parser::Complete() {
    if (list_ && save_) return UsageError("--list and --yes cannot be used together");
    const bool batch = list_ || save_;
    if (!batch && (command_.json || outputGiven_ || namesGiven_ || batchConventionGiven_)) {
        return UsageError("--json, -o, --names, --max-output, --offset, --length, --hex, "
                          "--max-size and --log need --list or --yes");
    }
    if (!batch && command_.jobs != 0) return UsageError("-j needs --list or --yes");
    if (modeFlags_ > 1) return UsageError("only one of -x, --custom and --copy may be given");
    // Only the second positional can be a mode word. With "a.dat b.dat X" the X is therefore one
    // more path.
    const bool modeWords = positionals_.size() >= 2 && IsModeWord(positionals_[1]);
    if (modeFlags_ == 1 && modeWords) {
        return UsageError("give the mode either as a word after the mask or as -x, --custom or "
                          "--copy, not both");
    }
    // The flags are said as the words, so that both mean one thing in both modes.
    const auto mode = [&] {
        return modeWords ? ParseModeWords(positionals_[1],
                                          positionals_.size() > 2 ? positionals_[2] : "")
                         : ParseModeWords(flagText1_, flagText2_);
    };
    // A mask and its mode words: the words after them are not looked at.
    command_.paths = modeWords ? std::vector<std::string>{positionals_[0]} : positionals_;

    // The run with the screen. It does not test for a missing path, except for the copy flag
    // below, and it leaves extra words after the mode unreported, where a batch run refuses them.
    if (!batch) {
        const ParsedMode parsed = mode();
        if (!parsed.error.empty()) return UsageError(parsed.error);
        command_.mode = parsed.mode;
        command_.filter.minConfidence = minConfidence_.value_or(AttendedMinConfidence);
        // A person judges each find: the nested ones are asked about too, their host named.
        command_.filter.nested = true;
        // A flag's mode holds for every path, as in a batch run; the copy takes one file.
        if (modeFlags_ == 1 && command_.mode.kind == ScanMode::PartialCopy &&
            positionals_.size() != 1) {
            return UsageError("without --list or --yes, --copy takes one mask");
        }
        return command_;
    }

    command_.action = list_ ? CommandLine::Action::List : CommandLine::Action::Save;
    command_.choices.save = save_;
    // Without the option the filter keeps the default it was made with, not the
    // AttendedMinConfidence of the full screen.
    if (minConfidence_) command_.filter.minConfidence = *minConfidence_;
    if (positionals_.empty()) return UsageError("no file mask given");
    // In a batch run an extra word was probably meant as another path. Dropping it silently would
    // leave a file unscanned, so these tests point to the flags, which hold for several paths.
    if (modeWords) {
        const char lead = positionals_[1].front();
        if ((lead == 'X' || lead == 'x') && positionals_.size() > 2) {
            return UsageError("no word may follow X; for several paths use -x");
        }
        // The mask, the mode word and its number make three, so "a.dat !ABC 10 b.dat" is refused
        // for its fourth word.
        if (positionals_.size() > 3) {
            return UsageError("too many words after the mask; for several paths use -x, --custom "
                              "or --copy in place of the mode words");
        }
    }
    const ParsedMode parsed = mode();
    if (!parsed.error.empty()) return UsageError(parsed.error);
    command_.mode = parsed.mode;
    // Tested after the mode is parsed, because the copy may come from the words or from the flag,
    // and both end up as the same kind.
    if (command_.filter.Windowed() && command_.mode.kind == ScanMode::PartialCopy) {
        return UsageError("--offset and --length choose what is scanned; the copy gives its own "
                          "range");
    }
    // These words could not be refused while they were read, since a positional may also be a mode
    // word or its number. "--" does not change the meaning of "-" here.
    for (const std::string& path : command_.paths) {
        if (path == "-") {
            return UsageError("- (standard input) cannot be scanned: the scan needs a file it "
                              "can seek in; write ./- for a file of that name");
        }
        if (path.empty()) return UsageError("an empty file name");
    }
    return command_;
}

}  // namespace

CommandLine ParseCommandLine(const std::vector<std::string>& arguments) {
    CommandLine command = Parser(arguments).Parse();
    // Set after the parse, because Fail and Finish replace the whole record; in this way the words
    // are there for errors and for help too.
    command.arguments = arguments;
    return command;
}

// Lists every row of the table, so a type with several rows appears several times, unlike in
// KnownTypesText.
std::string FormatTypesText() {
    std::string text = "TYPE EXT  LABEL                                SCAN\n";
    for (const FormatRow& row : FormatTable) {
        std::string line(row.type);
        // resize pads a short text but also cuts a long one: a type needs to fit in 4 characters,
        // and an extension in the next 5, to stay whole with a space behind it. The header above
        // uses the same columns.
        line.resize(5, ' ');
        line += row.extension;
        line.resize(10, ' ');
        line += row.label;
        // The label has 36 characters, from column 10 to 46. A longer one is not cut, unlike the
        // fields before it; it pushes the search name to the right.
        if (line.size() < 46) line.resize(46, ' ');
        text += line + " " + std::string(FormatSearchName(row.search)) + "\n";
    }
    return text;
}

// The defaults and limits named in these texts are plain words, not taken from the constants in
// the code, so a change to an option or its range has to be made here as well.
std::string HelpText() {
    std::string text;
    text += std::string(ProgramVersion) + ": finds the files stored inside other files and copies them out.\n\n";
    text += "Usage: delvar [options] filename [X | !TEXT OFFSET | #BEGIN END]\n"
            "       delvar [options] path...\n"
            "       delvar --list | --yes [options] path...\n\n";
    text += "The file name may be a mask with * and ? (in quotes, so that the shell leaves it\n"
            "alone). Without --list or --yes the scan runs full-screen in a colour\n"
            "terminal of at least 80 x 24 and asks \"Save it (Y/n/a)?\" for every find.\n\n";
    // The format lines come from a function, so this part of the help follows that source without
    // an edit here.
    for (const std::string& line : ExtractedFormatLines()) text += line + "\n";
    text += "\nWords after the file name:\n"
            "  X                 Turn on 669, FLI, FLC searching\n"
            "  !TEXT OFFSET      Custom header search (1..255 chars): the file starts OFFSET\n"
            "                    bytes before TEXT\n"
            "  #BEGIN END        Partial copy mode: copy bytes BEGIN to END (or END for the\n"
            "                    end of the file)\n";
    text += "\nOptions (anywhere on the line; short ones combine, as -lr; -- ends them):\n"
            "  -l, --list        Report every find; write nothing\n"
            "  -y, --yes         Save every find under the automatic names (1.MOD, 2.S3M...);\n"
            "                    an existing file is never replaced: its number is skipped;\n"
            "                    a find whose very bytes stand under that name already is\n"
            "                    reported as existing (a rerun writes no second copy)\n"
            "      --json        With -l or -y: one JSON object per find, one a line\n"
            "  -o, --output DIR  With -y: save into DIR (created if missing); default the\n"
            "                    current directory. With -r, DIR is never scanned\n"
            "      --max-output BYTES\n"
            "                    With -y: save no more than BYTES of extracts (500M, 2G);\n"
            "                    default 4 x the size of the scanned files, and never so\n"
            "                    much that the disk keeps less than 64 MiB free. Once a\n"
            "                    find is refused, only high finds that fit are saved\n"
            "  -t, --types LIST  Only finds with these types or extensions (mod,s3m,xm); a\n"
            "                    list that starts with - names the ones to leave out\n"
            "                    (-bmp,pcx); on the full screen the others are not asked\n"
            "      --types, --list-types\n"
            "                    Alone: every format's extension, label and search\n"
            "      --names offset\n"
            "                    With -y: save as FILE-OFFSET.EXT (GAME.DAT-00003039.MOD, the\n"
            "                    offset in hexadecimal); --names number is the default;\n"
            "                    --names member names a find inside compressed data after\n"
            "                    its member (fx.wav), the others numbered\n"
            "      --verify      Hand each find's bytes to a decoder of its format (modules,\n"
            "                    sounds, pictures, Ogg, MIDI) and report whether it reads\n"
            "                    them (JSON: verified, duration; on the full screen too)\n"
            "      --min-confidence high|medium|low\n"
            "                    Only finds of this confidence or more; default medium with\n"
            "                    -l or -y (the summary counts the finds left out), every find\n"
            "                    on the full screen\n"
            "      --all         As --min-confidence low\n"
            "      --depth N     Scan inside compressed data (zip, gzip, zlib, bzip2, xz,\n"
            "                    zstd, lz4) to depth N (default 3; 0: not at all); finds\n"
            "                    inside carry their chain (JSON: within) and are saved as\n"
            "                    their unpacked bytes\n"
            "      --max-unpacked BYTES\n"
            "                    Unpack at most BYTES from a stream and from a file (4G)\n"
            "      --max-ratio N Stop a stream past 16 MiB unpacked at N times its packed\n"
            "                    bytes (1000)\n"
            "      --nested      With -l or -y: also the finds that lie wholly inside another\n"
            "                    find listed (the frames of a movie, a picture's thumbnail),\n"
            "                    each with the offset of its host (JSON: inside); left out by\n"
            "                    default and counted in the summary. The full screen asks\n"
            "                    about them, naming the host\n"
            "  -j, --jobs N      With -l or -y: scan N files at once (default: one per\n"
            "                    processor core where the files average 256 KiB or more,\n"
            "                    else 1); the output, the saved files' numbers and the\n"
            "                    summary are those of -j 1\n"
            "  -r, --recursive   A mask applies in its directory and every directory below; a\n"
            "                    directory given as a path is scanned with all below it\n"
            "  -x, --extended    As the word X, for every path (on the full screen too)\n"
            "      --custom TEXT[:OFFSET]\n"
            "                    As the words !TEXT OFFSET, for every path\n"
            "      --copy BEGIN:END\n"
            "                    As the words #BEGIN END: the range of the first file of\n"
            "                    each path\n"
            "      --offset N, --length N\n"
            "                    With -l or -y: scan only N bytes of each file from the\n"
            "                    offset on (decimal, or hexadecimal after 0x); the file ends\n"
            "                    at the window's end, finds must begin in it, positions are\n"
            "                    the file's\n"
            "      --hex         With -l or -y: offsets in hexadecimal in the text lines\n"
            "      --max-size [TYPE=]BYTES\n"
            "                    With -l or -y: leave out finds longer than BYTES (64K, 4M),\n"
            "                    of one type or of every type; may be given again\n"
            "      --log FILE    With -l or -y: add a line with the version, the command line\n"
            "                    and the start time to FILE, then the JSON line of each find\n"
            "  -h, --help        This text\n"
            "      --version     The version\n";
    // Scripts depend on these exit codes. They match the ones promised for RunBatch, with the
    // usage error added to code 2.
    text += "\nWith -l or -y, several paths may be given: files, masks and directories (the\n"
            "files in it). - is refused: the scan needs a file it can seek in. Progress goes\n"
            "to standard error when it is a terminal, and every run ends with a summary line\n"
            "there: files scanned, bytes read, finds and files saved. Exit codes: 0 every\n"
            "path was scanned; 1 a file could not be read or a find could not be saved; 2 a\n"
            "usage error, or a path that matches no file. The full-screen run ends with 0,\n"
            "or with 1 when it cannot start (no terminal, one smaller than 80 x 24, or one\n"
            "without colours).\n";
    return text;
}

}  // namespace delvaro
