/*
 * Checks a whole stick for a list of terminal models. CheckStick activates each model's simulated
 * terminal on the stick. With the first model it reads the package list and the [command] lines
 * through the installer's own readers, runs the model-independent word checks once and creates one
 * LineRow per line. For every model it then identifies the terminal, and JudgePackage walks each
 * package's lines in order: it sets each row's status for that model, stops at the line that ends
 * the run and records the language texts the run shows. CheckLanguage judges those texts after the
 * last model, and ProblemList merges findings that several models share.
 */
#include "sim/pkgcheck/stick_check.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <set>
#include <sstream>

#include "flashworker/arm7_program.h"
#include "flashworker/flash_regions.h"
#include "flashworker/logo_slots.h"
#include "flashworker/worker.h"
#include "installer/command_reference.h"
#include "installer/command_table.h"
#include "installer/command_tokens.h"
#include "installer/commands_logo.h"
#include "installer/ini_reader.h"
#include "installer/logo_archive.h"
#include "installer/logo_bitmap.h"
#include "installer/package_list.h"
#include "platform/format.h"
#include "platform/fs.h"
#include "sim/cmd/shell_lines.h"
#include "sim/pkgcheck/encoding_check.h"
#include "sim/pkgcheck/identification.h"
#include "sim/pkgcheck/terminal_model.h"

namespace pkgcheck {

namespace fs = std::filesystem;

namespace {

// The mount name of the stick in the simulated terminal; the stick paths below all start with
// \Harddisk\.
constexpr char16_t kStickRoot[] = u"Harddisk";
constexpr char16_t kLanguageFile[] = u"\\Harddisk\\Terminal\\language.ini";
constexpr char kLanguageFileName[] = "Terminal\\language.ini";
constexpr char16_t kScratchFolder[] = u"\\pkgcheck";
constexpr char kOptional[] = "optional";
constexpr char kNotOverwrite[] = "not_overwrite";
// Parameter block versions up to this one are refused for update_fpga; version 5 and above pass
// CheckFpga's version test.
constexpr int kFpgaNewestVersionWithoutFpga = 4;

bool IsLogoCommand(const std::string& word) {
    return word == "copy_logo" || word == "copy_logo_all" || word == "copy_logo_zip" ||
           word == "copy_winlogo";
}

// Each separator starts a new part, so "a||b" gives "a", "", "b". A trailing separator adds no
// empty part, and empty text gives no part at all.
std::vector<std::string> Split(const std::string& text, char separator) {
    std::vector<std::string> parts;
    std::stringstream in(text);
    for (std::string part; std::getline(in, part, separator);) parts.push_back(part);
    return parts;
}

std::string Lower(std::string text) {
    // The cast to unsigned char keeps bytes above 0x7F out of the negative range that tolower does
    // not accept.
    for (char& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return text;
}

// The Levenshtein distance kept in one row. row[j] holds the distance from the first i letters of
// a to the first j letters of b, and `diagonal` holds the previous row's value at j-1. "copz" and
// "copy" give 1.
size_t EditDistance(const std::string& a, const std::string& b) {
    std::vector<size_t> row(b.size() + 1);
    for (size_t j = 0; j <= b.size(); ++j) row[j] = j;
    for (size_t i = 1; i <= a.size(); ++i) {
        size_t diagonal = row[0];
        row[0] = i;
        for (size_t j = 1; j <= b.size(); ++j) {
            size_t above = row[j];
            row[j] = std::min({row[j] + 1, row[j - 1] + 1, diagonal + (a[i - 1] == b[j - 1] ? 0 : 1)});
            diagonal = above;
        }
    }
    return row[b.size()];
}

// A word that is close to one of `known` (other case, or two letters off); empty when none.
std::string CloseWord(const std::string& word, const std::vector<std::string>& known) {
    // A case-only match wins over any near word, so "Copy" gives "copy" even when another
    // candidate is also within two letters.
    for (const std::string& candidate : known) {
        if (Lower(word) == Lower(candidate)) return candidate;
    }
    for (const std::string& candidate : known) {
        // Words of three letters or fewer are only matched by case; "delet" is one letter from
        // "delete" and gives it.
        if (word.size() > 3 && EditDistance(Lower(word), candidate) <= 2) return candidate;
    }
    return {};
}

std::string Utf8(ce::WStringView text) { return ce::ToUtf8(text); }

std::string Quoted(const std::string& text) { return "\"" + text + "\""; }

// One [command] line as the installer's section reader and token splitter give it.
struct CommandLine {
    // The 1-based line of the stick file, set by NumberLines; it stays 0 when the text is not
    // found behind the header.
    int number = 0;
    std::string raw;
    // False when the token splitter refuses the line; tokens then holds kTokenCount empty words.
    bool splitOk = true;
    // Counted from the whitespace of raw, apart from the splitter, so that words beyond
    // kTokenCount still show.
    size_t wordCount = 0;
    std::vector<std::string> tokens;  // always kTokenCount entries
    // True when the first token names a command of the installer's command table.
    bool known = false;
    std::string Token(size_t index) const { return index < tokens.size() ? tokens[index] : std::string(); }
};

// A description file of a package folder and the kinds of list entries it gives.
struct PackageFile {
    std::string folder;
    std::string fileName;
    std::string display;  // "Install_CE\install.ini"
    // True for an install package; backup_restore_data_kvrim is refused and ends the run only in
    // such a package.
    bool installKind = false;
    bool sectionHasLine = false;  // the section reader gave a line, an empty one too: the run starts
    std::vector<CommandLine> lines;
};

// Read as the terminal reads, so a pipe or device on the stick never blocks the check.
std::string ReadStickFile(ce::WStringView path) { return ce::ReadWholeFile(path).value_or(std::string()); }

std::string LeftTrimmed(const std::string& text) {
    // Only spaces are trimmed; a leading tab stays part of the text.
    size_t start = text.find_first_not_of(' ');
    return start == std::string::npos ? std::string() : text.substr(start);
}

// The file line numbers of the lines that the section reader returned, found in order behind the header.
void NumberLines(const std::string& content, std::vector<CommandLine>& lines) {
    size_t header = content.find("[command]");
    if (header == std::string::npos) return;
    std::vector<std::string> fileLines = Split(content, '\n');
    for (std::string& line : fileLines)
        if (!line.empty() && line.back() == '\r') line.pop_back();
    size_t at = static_cast<size_t>(std::count(content.begin(), content.begin() + header, '\n'));
    for (CommandLine& line : lines) {
        std::string wanted = LeftTrimmed(line.raw);
        // Each search starts behind the last line found, so two identical lines get two numbers in
        // file order. A line that is not found keeps number 0 and does not move the start.
        for (size_t look = at; look < fileLines.size(); ++look) {
            std::string candidate = LeftTrimmed(fileLines[look]);
            if (candidate == wanted || (look == at && candidate.find(wanted) != std::string::npos)) {
                line.number = static_cast<int>(look) + 1;
                at = look + 1;
                break;
            }
        }
    }
}

// The [command] lines that hold something; `anyLine` tells whether the section gave a line at all.
std::vector<CommandLine> ReadCommandLines(const std::string& terminalPath, bool& anyLine) {
    std::vector<CommandLine> lines;
    anyLine = false;
    // IniSectionReader keeps its place between calls: the start call opens the section, and each
    // call with kIniSectionNext gives the next line until it returns null.
    installer::CommandTokens tokens;
    for (const char* text =
             installer::IniSectionReader(terminalPath.c_str(), "[command]", installer::kIniSectionStart);
         text; text = installer::IniSectionReader(nullptr, nullptr, installer::kIniSectionNext)) {
        anyLine = true;
        // An empty line still counts as a line of the section, which decides between text_command
        // and text_no_command, but it is not checked.
        if (*text == '\0') continue;
        CommandLine line;
        line.raw = text;
        line.splitOk = tokens.Split(line.raw);
        std::istringstream words(line.raw);
        for (std::string word; words >> word;) ++line.wordCount;
        // tokens always gets kTokenCount entries, empty ones when the split failed, so Token(i)
        // needs no split check.
        for (size_t index = 0; index < installer::kTokenCount; ++index)
            line.tokens.emplace_back(line.splitOk ? tokens[index] : std::string_view());
        line.known = line.splitOk && installer::FindCommand(line.tokens[0]) != nullptr;
        lines.push_back(std::move(line));
    }
    // The numbers come from the raw file, read apart from the INI reader, after all lines are
    // collected.
    NumberLines(ReadStickFile(ce::FromCp1252(terminalPath)), lines);
    return lines;
}

// Gives "\Harddisk\FOLDER\NAME". An empty name leaves a trailing backslash, which CheckBatchFile
// strips for %1.
ce::WString PackagePath(const PackageFile& package, const std::string& name) {
    return u"\\Harddisk\\" + ce::FromCp1252(package.folder) + u"\\" + ce::FromCp1252(name);
}

// The tokens of a logo line that name files (for the flash commands "not_overwrite" is no file).
std::vector<std::string> LogoCandidates(const CommandLine& line) {
    installer::CommandTokens tokens;
    std::vector<std::string> names;
    // The command's worker option changes which tokens BuildLogoFileList takes as names; a line
    // the splitter refuses names no file.
    if (tokens.Split(line.raw))
        installer::BuildLogoFileList(tokens, installer::LogoWorkerOption(line.Token(0)) != 0, names);
    return names;
}

// Collects problems; the same problem on several models becomes one with their names.
class ProblemList {
  public:
    // Two problems are the same when file, line and message agree. The model is then added once to
    // the existing entry, and an empty model adds none. A problem first added without a model is
    // printed for every model in a plan unless a later Add names one.
    void Add(const std::string& file, int line, const std::string& model, const std::string& message) {
        for (Problem& problem : problems_) {
            if (problem.file == file && problem.line == line && problem.message == message) {
                if (!model.empty() &&
                    std::find(problem.models.begin(), problem.models.end(), model) == problem.models.end())
                    problem.models.push_back(model);
                return;
            }
        }
        problems_.push_back(
            Problem{file, line, model.empty() ? std::vector<std::string>{} : std::vector<std::string>{model},
                    message});
    }
    // Moves the list out, leaving this one empty.
    std::vector<Problem> Take() { return std::move(problems_); }

  private:
    std::vector<Problem> problems_;
};

// A language text that a run shows, with the number of values the installer passes for it.
struct TextUse {
    std::string file;
    int line = 0;
    std::string key;
    // The number of values the installer formats into the text; CheckLanguage compares it with the
    // text's placeholders.
    int values = 0;
};

// ---- model-independent checks of one line ----

void CheckOptionWord(const std::string& file, const CommandLine& line, size_t index,
                     const std::string& allowed, ProblemList& problems) {
    // An empty option word is allowed. A word found among the "|"-separated words of `allowed`
    // passes, and a near one is reported as misspelt rather than as unknown.
    std::string token = line.Token(index);
    if (token.empty()) return;
    std::vector<std::string> words = Split(allowed, '|');
    if (std::find(words.begin(), words.end(), token) != words.end()) return;
    std::string close = CloseWord(token, words);
    std::string message = "word " + std::to_string(index) + " " + Quoted(token) + " is not " +
                          (words.size() == 1 ? Quoted(words[0]) : "one of " + allowed) +
                          ": the installer does not take it as the option";
    if (!close.empty())
        message = "misspelt option " + Quoted(token) + ", the installer only knows " + Quoted(close);
    problems.Add(file, line.number, "", message);
}

void CheckFileOnStick(const std::string& file, const CommandLine& line, const PackageFile& package,
                      const std::string& name, ProblemList& problems) {
    // The existence test goes through the terminal's file layer. When it fails, a non-empty text
    // from NameInOtherEncoding replaces the note on case.
    if (name.empty() || ce::FileExists(PackagePath(package, name))) return;
    std::string other = NameInOtherEncoding(PackagePath(package, ""), name);
    problems.Add(file, line.number, "",
                 "file " + Quoted(Utf8(ce::FromCp1252(name))) + " is not in " + package.folder +
                     (other.empty() ? " (names are compared without case)" : ": " + other));
}

// Reports what the terminal misreads in a stick file that it reads as 8-bit text.
void CheckEightBitText(const std::string& display, const std::string& bytes, const std::string& consequence,
                       ProblemList& problems) {
    for (const EncodingFinding& finding : EightBitTextFindings(bytes, consequence))
        problems.Add(display, finding.line, "", finding.message);
}

// The lines of a batch file that the terminal's cmd.exe (as emulated) does not run, and the files its copy
// and batch lines name that are not on the stick. %0 is the batch file, %1 the package folder.
void CheckBatchFile(const PackageFile& package, const std::string& name, ProblemList& problems) {
    const ce::WString path = PackagePath(package, name);
    std::optional<std::string> bytes = ce::ReadWholeFile(path);
    if (!bytes) return;  // reported as a missing file
    const std::string display = package.folder + "\\" + name;
    CheckEightBitText(display, *bytes, "the shell runs none of its lines as written", problems);
    const ce::WString packageFolder = PackagePath(package, "");
    // %0 is the batch file's full path and %1 the package folder without its trailing backslash,
    // such as \Harddisk\Install_CE.
    const std::vector<ce::WString> arguments = {path, packageFolder.substr(0, packageFolder.size() - 1)};
    int number = 0;
    for (const ce::WString& text : kvsim::BatchFileLines(*bytes)) {
        ++number;
        kvsim::ShellCommand command = kvsim::ParseShellLine(kvsim::ExpandBatchArguments(text, arguments));
        if (command.kind == kvsim::ShellLine::NotRun) {
            problems.Add(
                display, number, "",
                Quoted(Utf8(command.line)) +
                    " is not run by the emulated cmd.exe (rem, echo, copy, del, md, rd and batch files "
                    "are): a dry-run skips it");
            continue;
        }
        ce::WString source;
        // For a copy line word 1 is the source; for a batch-file line word 0 is the file to run.
        // Sources with wildcards are not looked up.
        if (command.kind == kvsim::ShellLine::Copy && command.words.size() > 1) source = command.words[1];
        if (command.kind == kvsim::ShellLine::BatchFile) source = command.words[0];
        if (source.empty() || source.find_first_of(u"*?") != ce::WString::npos) continue;
        ce::WString absolute = source[0] == u'\\' ? source : packageFolder + source;
        bool onStick = ce::WStringView(absolute).substr(0, 10) == u"\\Harddisk\\" || source[0] != u'\\';
        if (onStick && !ce::FileExists(absolute))
            problems.Add(display, number, "", Quoted(Utf8(source)) + " is not on the stick");
    }
}

void CheckLineWords(const PackageFile& package, const CommandLine& line, ProblemList& problems) {
    const std::string& file = package.display;
    const std::string word = line.Token(0);
    // A refused line is reported once here, and JudgePackage marks it as ending the run on every
    // model.
    if (!line.splitOk) {
        problems.Add(file, line.number, "", "a word of 1000 bytes or more: the installer refuses the line");
        return;
    }
    if (!line.known) {
        // A line whose first word is empty or starts with ';' is not reported as unknown.
        if (word.empty() || word[0] == ';') return;
        std::vector<std::string> commandWords;
        for (const installer::CommandWord& known : installer::CommandWords())
            commandWords.push_back(known.word);
        std::string close = CloseWord(word, commandWords);
        problems.Add(file, line.number, "",
                     "unknown command word " + Quoted(word) + ": the installer ignores the line silently" +
                         (close.empty() ? "" : " (meant " + Quoted(close) + "?)"));
        return;
    }
    // A wordCount above kTokenCount means words beyond the token table.
    if (line.wordCount > installer::kTokenCount)
        problems.Add(file, line.number, "",
                     "more than 10 words: the installer drops the words after the tenth");
    if (IsLogoCommand(word)) {
        std::vector<std::string> names = LogoCandidates(line);
        if (names.empty()) problems.Add(file, line.number, "", "no logo file named");
        for (const std::string& name : names) {
            // For the flash logo commands, a name within two letters of not_overwrite is reported
            // as a misspelt option; copy_winlogo's names are always looked up as files.
            if (word != "copy_winlogo" && CloseWord(name, {kNotOverwrite}) == kNotOverwrite)
                problems.Add(file, line.number, "",
                             "misspelt option " + Quoted(name) + ", the installer only knows " +
                                 Quoted(kNotOverwrite) + " and takes this word for a file name");
            else
                CheckFileOnStick(file, line, package, name, problems);
        }
        // For copy_logo_zip, word 2 must be not_overwrite unless BuildLogoFileList took it as a
        // file name.
        if (word == "copy_logo_zip" && !line.Token(2).empty() && line.Token(2) != kNotOverwrite &&
            std::find(names.begin(), names.end(), line.Token(2)) == names.end())
            problems.Add(file, line.number, "", "word 2 is not " + Quoted(kNotOverwrite));
        return;
    }
    const installer::CommandReference* rule = installer::FindCommandReference(word);
    if (!rule) return;
    // Only the first empty required word is reported, with the count of words before it: a rule
    // needing 2 words on a line with only word 1 reports 1.
    for (size_t index = 1; index <= rule->required; ++index) {
        if (line.Token(index).empty()) {
            problems.Add(
                file, line.number, "",
                word + " needs " + std::to_string(rule->required) +
                    " word(s) after the command, the line has " + std::to_string(index - 1) +
                    (rule->stopsWithoutWords ? ": the run stops with an error" : ": the line does nothing"));
            break;
        }
    }
    if (rule->optionToken) CheckOptionWord(file, line, rule->optionToken, rule->options, problems);
    // Only the first word behind rule->lastRead is reported.
    for (size_t index = rule->lastRead + 1; index < installer::kTokenCount; ++index) {
        if (!line.Token(index).empty()) {
            problems.Add(file, line.number, "",
                         "word " + std::to_string(index) + " " + Quoted(line.Token(index)) +
                             " is not read by " + word);
            break;
        }
    }
    // Bit i of fileTokens marks token i as a file of the package; a value of 6 marks words 1 and
    // 2.
    for (size_t index = 1; index < installer::kTokenCount; ++index)
        if (rule->fileTokens & (1u << index))
            CheckFileOnStick(file, line, package, line.Token(index), problems);
    if ((word == "call" || word == "callbat") && line.Token(1).find(".bat") != std::string::npos)
        CheckBatchFile(package, line.Token(1), problems);
    if (word == "copy") {
        std::string source = line.Token(1);
        if (!source.empty() && source[0] != '\\') CheckFileOnStick(file, line, package, source, problems);
        if (!source.empty() && source[0] == '\\' && Lower(source).rfind("\\harddisk\\", 0) == 0 &&
            !ce::FileExists(ce::FromCp1252(source)))
            problems.Add(file, line.number, "", "file " + Quoted(source) + " is not on the stick");
        if (!line.Token(2).empty() && line.Token(2)[0] != '\\')
            problems.Add(file, line.number, "",
                         "destination " + Quoted(line.Token(2)) + " is no absolute path");
    }
    if (word == "delete" && !line.Token(1).empty() && line.Token(1).find('\\') == std::string::npos)
        problems.Add(file, line.number, "", "delete needs a path with a backslash");
    if (word == "backup_restore_data_kvrim" && package.installKind)
        problems.Add(file, line.number, "",
                     "backup_restore_data_kvrim in install.ini: the installer refuses the line with "
                     "text_invalid_param and the run stops");
}

// ---- per model ----

bool StartsWith(ce::WStringView text, ce::WStringView prefix) {
    return text.substr(0, prefix.size()) == prefix;
}

// Whether a known line runs on the model, as the installer's applicability rules decide.
bool Applies(const CommandLine& line, const TerminalModel& model) {
    const std::string word = line.Token(0);
    std::string underscore = Utf8(model.underscore);
    bool optional = false;
    // update_fpga without "optional" applies on every model, and CheckFpga then judges it; with
    // "optional" it runs only on the KV_RIM_3 VM.
    if (word == "update_fpga") {
        optional = line.Token(3) == kOptional;
        return !optional || StartsWith(model.spaced, u"KV_RIM_3 VM");
    }
    if (word == "update_arm7") {
        bool family = (StartsWith(model.spaced, u"KV_RIM_3") && !StartsWith(model.spaced, u"KV_RIM_3 VM")) ||
                      StartsWith(model.spaced, u"KV_RIM_1N");
        // The line never runs outside the KV_RIM_3 family (its VM excluded) and KV_RIM_1N. An
        // optional one runs only when word 2 is this model's underscore name.
        return family && !(line.Token(3) == kOptional && line.Token(2) != underscore);
    }
    // Word 3 "optional" with another model's hardware name skips the line. Without it the line
    // runs, and CheckWince reports the mismatch; update_bios uses words 4 and 3 the same way.
    if (word == "update_wince") return !(line.Token(3) == kOptional && line.Token(2) != underscore);
    if (word == "update_bios") return !(line.Token(4) == kOptional && line.Token(3) != underscore);
    if (word == "copy") return !(line.Token(3) == "nokv2" && model.spaced == u"KV_RIM");
    // RefusesPackage settles install_platform before this test, so on a model it does not refuse
    // the line is skipped.
    if (word == "install_platform") return false;
    if (word == "backup_restore_intern") return line.Token(2) == "backup" || line.Token(2) == "restore";
    return true;
}

// Whether the line lacks a word its command can't go without: the run stops there, before the command looks
// at the model.
bool LacksNeededWord(const CommandLine& line) {
    installer::CommandTokens tokens;
    // Splits raw again because the installer's test takes a CommandTokens; a line the splitter
    // refuses does not count as lacking a word.
    return tokens.Split(line.raw) && installer::LacksNeededWord(tokens);
}

bool RefusesPackage(const CommandLine& line, const TerminalModel& model) {
    // nokv2 refuses only the KV_RIM model and nokv1n only the KV_RIM_1N QX; any other word lets
    // the package go on.
    if (line.Token(0) != "install_platform") return false;
    return (line.Token(1) == "nokv2" && model.spaced == u"KV_RIM") ||
           (line.Token(1) == "nokv1n" && model.spaced == u"KV_RIM_1N QX");
}

// `call` ends the run when its program starts; one that is missing makes the installer ask, and the default
// answer goes on with the next line.
bool EndsRun(const CommandLine& line, const PackageFile& package) {
    const std::string word = line.Token(0);
    // backup_restore_data_kvrim ends the run only in an install package.
    return word == "quit" || word == "exit" || word == "switchoff" ||
           (word == "call" && ce::FileExists(PackagePath(package, line.Token(1)))) ||
           (word == "backup_restore_data_kvrim" && package.installKind);
}

// The logo slots of the model's parameter block as the worker's logo writes of one run leave them, worked out
// with the worker's own slot rules.
class LogoSlotPlan {
  public:
    // block_ is declared before version_, so it exists when ReadParameterBlock fills it and
    // returns the version; the two members must keep this order.
    explicit LogoSlotPlan(const TerminalModel& model)
        : display_{static_cast<uint32_t>(model.displayWidth), static_cast<uint32_t>(model.displayHeight),
                   static_cast<uint32_t>(model.bitsPerPixel)},
          areaStart_(flashworker::LogoAreaStart(model.spaced)),
          version_(hwid::ReadParameterBlock(block_)) {}

    // The worker's refusal of the logo that the installer hands over for this bitmap; none when the worker
    // takes it (its slot is then recorded for the next logo).
    std::optional<ce::WString> Write(const installer::LogoBitmapHeader& header, bool everyCandidate) {
        // The request is parsed from the worker command line the installer builds, past its first
        // three characters, and placed against the slot table read from the current block.
        ce::WString commandLine = installer::WorkerLogoCommandLine(header, everyCandidate);
        ce::WStringView operands =
            ce::WStringView(commandLine).substr(std::min<size_t>(3, commandLine.size()));
        flashworker::SlotTable table = flashworker::ReadSlotTable(block_);
        flashworker::LogoPlacement placement =
            flashworker::PlaceLogo(table, display_, flashworker::ParseLogoRequest(operands), areaStart_);
        flashworker::LogoSlot& slot = table.slots[placement.index];
        if (auto refusal = flashworker::LogoAreaRefusal(placement, slot, areaStart_)) return refusal;
        // Only an accepted logo changes the block, and only for a version whose block length is
        // not 0, so the next logo of the run sees this slot as taken.
        slot.size = static_cast<uint32_t>(placement.bytes);
        if (hwid::ParameterBlockLength(version_) != 0)
            flashworker::RecordLogoSlot(block_, version_, table, placement.index);
        return std::nullopt;
    }

  private:
    flashworker::LogoDisplay display_;
    uint32_t areaStart_;
    hwid::ParameterBuffer block_;
    int32_t version_;
};

// Ties the line being judged to the model, the shared problem list, the text uses and the slot
// plan; it lives for one line, and everything it refers to must outlive it.
struct ModelContext {
    const TerminalModel& model;
    const PackageFile& package;
    const CommandLine& line;
    ProblemList& problems;
    std::vector<TextUse>& texts;
    LogoSlotPlan& logoSlots;

    // Set by the first problem that stops and never cleared; the caller ends the run behind this
    // line.
    bool stopsRun = false;

    // A problem that stops the run here, unless `stops` is false (the installer asks and may go on).
    void Problem(const std::string& message, bool stops = true) {
        // Problems carry the model name, so ProblemList merges the same finding on several models.
        problems.Add(package.display, line.number, model.name, message);
        stopsRun = stopsRun || stops;
    }
    void Text(const std::string& key, int values) {
        texts.push_back({package.display, line.number, key, values});
    }
    // Variant 1 terminals show text_error_dll_2, all others text_error_dll.
    std::string ErrorText() const { return model.variant == 1 ? "text_error_dll_2" : "text_error_dll"; }
};

std::string DisplayText(const TerminalModel& model) {
    return std::to_string(model.displayWidth) + "x" + std::to_string(model.displayHeight);
}

std::string HardwareMismatch(const std::string& named, const TerminalModel& model) {
    return "the worker refuses the image: the line names " + named + ", the terminal is " +
           Utf8(model.underscore);
}

void CheckWince(ModelContext& context) {
    const CommandLine& line = context.line;
    // Word 2 names the hardware; on a mismatch nothing else is checked.
    if (line.Token(2) != Utf8(context.model.underscore))
        return context.Problem(HardwareMismatch(line.Token(2), context.model));
    ce::WString path = PackagePath(context.package, line.Token(1));
    // A missing image is not judged here.
    if (ce::FileExists(path) && flashworker::FileContainsText(path, context.model.spaced, 2) == 0)
        context.Problem(Quoted(line.Token(1)) + " does not hold the identifier " +
                        Quoted(Utf8(context.model.spaced)) + ": the worker refuses it");
}

// A refusal of the worker, as its text says it.
std::string WorkerRefusal(const ce::WString& refusal) { return "the worker refuses it: " + Utf8(refusal); }

// The size of a package file; 0 when it can't be opened (the run stops before the worker then).
uint64_t FileBytes(const ce::WString& path) {
    ce::File file(path, ce::OpenMode::ReadExisting);
    // A negative size is clamped to 0 as well.
    return file.IsOpen() ? static_cast<uint64_t>(std::max<int64_t>(file.Size(), 0)) : 0;
}

void CheckBios(ModelContext& context) {
    const CommandLine& line = context.line;
    const TerminalModel& model = context.model;
    if (line.Token(3) != Utf8(model.underscore))
        return context.Problem(HardwareMismatch(line.Token(3), model));
    // Only the KV_RIM_2, KV_RIM_3 and KV_RIM_1N families take a BIOS; on others the run stops
    // here.
    if (!StartsWith(model.underscore, u"KV_RIM_2") && !StartsWith(model.underscore, u"KV_RIM_3") &&
        !StartsWith(model.underscore, u"KV_RIM_1N"))
        return context.Problem("the worker writes no BIOS on " + Utf8(model.underscore));
    ce::WString path1 = PackagePath(context.package, line.Token(1));
    ce::WString path2 = PackagePath(context.package, line.Token(2));
    // Image 2 must hold the model's banner. The sizes of both images are then checked against the
    // BIOS regions, with 0 for a file that can't be opened.
    if (ce::FileExists(path2) && flashworker::FileContainsText(path2, model.banner, 1) == 0)
        return context.Problem("BIOS image 2 " + Quoted(line.Token(2)) +
                               " does not hold the version banner " + Quoted(Utf8(model.banner)) +
                               ": the worker refuses it");
    if (auto refusal = flashworker::BiosRegionRefusal(path1, FileBytes(path1), path2, FileBytes(path2),
                                                      model.underscore))
        context.Problem(WorkerRefusal(*refusal));
}

void CheckFpga(ModelContext& context) {
    if (!StartsWith(context.model.spaced, u"KV_RIM_3 VM"))
        return context.Problem("the worker refuses it: only the KV_RIM_3 VM has an FPGA");
    if (context.model.parameterVersion <= kFpgaNewestVersionWithoutFpga)
        return context.Problem("the worker refuses it: parameter block version " +
                               std::to_string(context.model.parameterVersion) +
                               " is too old for an FPGA update");
    const ce::WString path = PackagePath(context.package, context.line.Token(1));
    ce::File file(path, ce::OpenMode::ReadExisting);
    if (!file.IsOpen()) return;
    const uint64_t size = FileBytes(path);
    // A first size check uses the least data the whole file can hold, before the header is read.
    if (auto refusal = flashworker::FpgaRegionRefusal(path, flashworker::LeastFpgaData(size)))
        return context.Problem(WorkerRefusal(*refusal));
    // The header read must start with "FPGA" and ends at the first 'X', and the data behind it
    // must fit the region. With 1000 bytes and the 'X' at index 20, 979 bytes are checked.
    char head[flashworker::kFpgaHeaderLimit] = {};
    size_t got = file.Read(head, sizeof head);
    if (got < 4 || std::memcmp(head, "FPGA", 4) != 0)
        return context.Problem(Quoted(context.line.Token(1)) +
                               " does not begin with \"FPGA\": the worker refuses it");
    const size_t headerEnd = static_cast<size_t>(std::find(head, head + got, 'X') - head);
    if (headerEnd == got)
        return context.Problem(Quoted(context.line.Token(1)) +
                               ": no \"X\" ends its header within 62 bytes, the worker writes nothing");
    if (auto refusal = flashworker::FpgaRegionRefusal(path, size - headerEnd - 1))
        context.Problem(WorkerRefusal(*refusal));
}

void CheckArm7(ModelContext& context) {
    const ce::WString& spaced = context.model.spaced;
    ce::WString marker;
    // KV_RIM_1N images need the 1N marker and every other model but the KV_RIM_3 P_CONTROL the KV3
    // one. For the P_CONTROL, and for a missing file, nothing is checked.
    if (StartsWith(spaced, u"KV_RIM_1N"))
        marker = u"$Comment: KV1N LPC";
    else if (spaced != u"KV_RIM_3 P_CONTROL")
        marker = u"Comment: KV3 LPC";
    ce::WString path = PackagePath(context.package, context.line.Token(1));
    if (marker.empty() || !ce::FileExists(path)) return;
    if (flashworker::HexImageContainsText(path, marker) == 0)
        context.Problem(Quoted(context.line.Token(1)) + " does not hold " + Quoted(Utf8(marker)) +
                        " for this co-processor (or a record is damaged): the worker refuses it");
}

std::string SizeText(const installer::LogoBitmapHeader& header) {
    return std::to_string(header.width) + "x" + std::to_string(installer::PictureHeight(header));
}

// Why the installer refuses to convert the bitmap at `path`, as its decoder says; none when it converts.
std::optional<std::string> ConversionRefusal(const ce::WString& path) {
    std::vector<uint8_t> pixels;
    std::string refusal;
    // A non-zero return means the bitmap converts, and no refusal is given.
    if (installer::ConvertLogoBitmap(ce::ToCp1252(path), &pixels, &refusal) != 0) return std::nullopt;
    return refusal;
}

std::string RefusedBitmap(const std::string& name, const std::string& refusal) {
    return Quoted(name) + " is no bitmap the installer converts: " + refusal;
}

// A logo candidate without a bitmap header: the installer says it can't be opened and the run ends.
std::string NotOpened(const std::string& name, const ce::WString& path) {
    // An existing file without a header is too short; otherwise it could not be opened.
    return Quoted(name) + (ce::FileExists(path) ? " is shorter than a bitmap header" : " can't be opened") +
           ": the run stops";
}

// Hands a bitmap that the installer writes to the worker's slot rules; a slot outside the logo area stops the
// run.
void WriteLogoSlot(ModelContext& context, const installer::LogoBitmapHeader& header, const std::string& name,
                   bool everyCandidate) {
    if (auto refusal = context.logoSlots.Write(header, everyCandidate))
        context.Problem("the worker refuses the logo " + Quoted(name) + ": " + Utf8(*refusal));
}

// The candidates from the last to the first, as copy_logo and copy_winlogo try them: one that can't be used
// or does not fit is passed over unless it is the last one left. The logo commands write the one they take.
void CheckLogoCandidates(ModelContext& context,
                         const std::vector<std::pair<ce::WString, std::string>>& bitmaps, bool exactOnly) {
    // The last candidate is tried first and index 0 last. With a.bmp and b.bmp on a 320x240
    // display, an exact b.bmp is taken and a smaller one is passed over. a.bmp, being final, is
    // then taken even when it is smaller, with a problem that does not stop the run.
    for (size_t left = bitmaps.size(); left-- > 0;) {
        const auto& [path, name] = bitmaps[left];
        std::optional<installer::LogoBitmapHeader> header = installer::ReadLogoBitmapHeader(path);
        const bool final = left == 0;
        // copy_winlogo asks and tries the next candidate; the flash logo commands end the run.
        if (!header && exactOnly && !final) continue;
        if (!header) return context.Problem(NotOpened(name, path));
        if (!installer::HasConvertibleSize(*header)) {
            if (final) return context.Problem(RefusedBitmap(name, ConversionRefusal(path).value_or("")));
            continue;
        }
        installer::LogoFit fit =
            installer::FitOnDisplay(*header, context.model.displayWidth, context.model.displayHeight);
        // Only an exact fit is taken early; the final candidate is judged whatever its fit.
        if (fit != installer::LogoFit::Exact && !final) continue;
        if (fit == installer::LogoFit::TooLarge) {
            context.Problem("no logo fits the " + DisplayText(context.model) + " display: " + Quoted(name) +
                            " is " + SizeText(*header) + ", the run stops");
            return;
        }
        if (fit == installer::LogoFit::TooSmall)
            context.Problem(Quoted(name) + " (" + SizeText(*header) + ") is smaller than the " +
                                DisplayText(context.model) +
                                " display: the installer asks whether to write it",
                            false);
        // copy_winlogo writes no logo slot, so its check ends with the fit.
        if (exactOnly) return;
        if (std::optional<std::string> refusal = ConversionRefusal(path)) {
            if (final) return context.Problem(RefusedBitmap(name, *refusal));
            continue;
        }
        // The first candidate that converts is written and ends the search.
        return WriteLogoSlot(context, *header, name, false);
    }
    // copy_winlogo that found no picture at all ends the run.
    if (exactOnly) context.Problem("no bitmap named that Windows CE could show: the run stops");
}

// copy_logo_all writes every candidate, from the last to the first; the first it can't use ends the run.
void CheckLogoAll(ModelContext& context) {
    std::vector<std::string> names = LogoCandidates(context.line);
    // Each write sees the slots taken by the ones before it; a refused slot sets stopsRun and ends
    // the loop.
    for (size_t left = names.size(); left-- > 0 && !context.stopsRun;) {
        ce::WString path = PackagePath(context.package, names[left]);
        std::optional<installer::LogoBitmapHeader> header = installer::ReadLogoBitmapHeader(path);
        if (!header) return context.Problem(NotOpened(names[left], path));
        if (std::optional<std::string> refusal = ConversionRefusal(path))
            return context.Problem(RefusedBitmap(names[left], *refusal));
        WriteLogoSlot(context, *header, names[left], true);
    }
}

void CheckLogoArchive(ModelContext& context) {
    const TerminalModel& model = context.model;
    // With logo code 5 and a 320-pixel display, the model's logo is logo_05_320.bmp and the
    // fallback logo_00_320.bmp; the model's own logo is tried first.
    ce::WString logo = ce::Format(u"logo_%02d_%03d.bmp", model.logoCode, model.displayWidth);
    ce::WString fallback = ce::Format(u"logo_00_%03d.bmp", model.displayWidth);
    std::vector<std::string> archives = LogoCandidates(context.line);
    std::vector<std::pair<ce::WString, std::string>> bitmaps;
    for (const std::string& name : archives) {
        ce::WString archive = PackagePath(context.package, name);
        if (!ce::FileExists(archive)) return context.Problem(NotOpened(name, archive));
        // Every archive is unpacked into the same scratch folder of the simulated terminal.
        ce::CreateDirectory(kScratchFolder);
        ce::WString found;
        for (const ce::WString& item : {logo, fallback}) {
            if (installer::DecompressFile(archive.c_str(), kScratchFolder, installer::kLogoArchivePassword,
                                          item.c_str()) == 0) {
                found = item;
                break;
            }
        }
        if (found.empty()) {
            context.Problem("archive " + Quoted(name) + " gives neither " + Utf8(logo) + " nor " +
                            Utf8(fallback) + " with the password: the run stops");
            return;
        }
        // The bitmap is named "archive:bitmap" in problems and then judged like copy_logo's
        // candidates.
        bitmaps.emplace_back(ce::WString(kScratchFolder) + u"\\" + found, name + ":" + Utf8(found));
    }
    CheckLogoCandidates(context, bitmaps, false);
}

// A missing word (reported once for every model) or a firmware file the worker can't open ends the run.
void CheckNeededWords(ModelContext& context) {
    const std::string word = context.line.Token(0);
    const installer::CommandReference* rule = installer::FindCommandReference(word);
    if (!rule) return;
    // CheckLineWords already reported a missing word once, so here it only ends the run, with no
    // problem per model.
    if (LacksNeededWord(context.line)) context.stopsRun = true;
    // delete finds its matches in the folder before the last backslash: a path without one stops the run.
    if (word == "delete" && context.line.Token(1).find('\\') == std::string::npos) context.stopsRun = true;
    // Only the update_ commands are checked for missing files: a missing file named by any token
    // up to lastRead stops their run.
    if (context.stopsRun || word.rfind("update_", 0) != 0) return;
    for (size_t index = 1; index <= rule->lastRead; ++index) {
        if (!(rule->fileTokens & (1u << index))) continue;
        ce::WString path = PackagePath(context.package, context.line.Token(index));
        if (!ce::FileExists(path))
            return context.Problem("the worker can't open " + Quoted(context.line.Token(index)) +
                                   ": the run stops");
    }
}

void CheckRunningLine(ModelContext& context) {
    const CommandLine& line = context.line;
    const std::string word = line.Token(0);
    const bool variant3 = context.model.variant == 3;
    // Needed words are checked first, so the language texts of a line that stops there are not
    // recorded.
    CheckNeededWords(context);
    if (context.stopsRun) return;
    if (word == "update_wince") {
        // Each Text call records a key with the number of values the installer formats into it;
        // the error text takes 3.
        context.Text("text_ce", 0), context.Text("text_ce_2", 0), context.Text("text_registry", 0);
        context.Text(context.ErrorText(), 3);
        if (!line.Token(1).empty()) CheckWince(context);
    } else if (word == "update_bios") {
        context.Text("text_bios", 0), context.Text("text_bios_2", 0), context.Text(context.ErrorText(), 3);
        if (!line.Token(3).empty()) CheckBios(context);
    } else if (word == "update_fpga") {
        context.Text("text_fpga", 0), context.Text("text_fpga_2", 0), context.Text(context.ErrorText(), 3);
        if (!line.Token(1).empty()) CheckFpga(context);
    } else if (word == "update_arm7") {
        context.Text("text_arm7", 3), context.Text("text_arm7_2", 0), context.Text(context.ErrorText(), 3);
        if (!line.Token(1).empty()) CheckArm7(context);
    } else if (word == "copy_logo" || word == "copy_logo_zip" || word == "copy_logo_all") {
        context.Text("text_logo", 3), context.Text("text_logo_2", 0), context.Text("text_logo_3", 0);
        context.Text(context.ErrorText(), 3);
        if (word == "copy_logo_all") return CheckLogoAll(context);
        if (word == "copy_logo_zip") return CheckLogoArchive(context);
        std::vector<std::pair<ce::WString, std::string>> bitmaps;
        for (const std::string& name : LogoCandidates(line))
            bitmaps.emplace_back(PackagePath(context.package, name), name);
        CheckLogoCandidates(context, bitmaps, false);
    } else if (word == "copy_winlogo") {
        context.Text("text_winlogo", 3), context.Text("text_winlogo_2", 3);
        std::vector<std::pair<ce::WString, std::string>> bitmaps;
        for (const std::string& name : LogoCandidates(line))
            bitmaps.emplace_back(PackagePath(context.package, name), name);
        // With exactOnly, a candidate without a header is passed over unless it is the last, and
        // no logo slot is written.
        CheckLogoCandidates(context, bitmaps, true);
    } else if (word == "copy") {
        context.Text("text_copy_3", 6);
    } else if (word == "delete") {
        context.Text("text_delete_3", 3);
    } else if (word == "call" || word == "callbat") {
        context.Text("text_batch", 3), context.Text("text_batch_2", 3), context.Text("text_batch_error", 3);
    } else if (word == "quit") {
        context.Text("text_end_program", 0);
    } else if (word == "exit") {
        // Variant 3 terminals use the _2 texts for exit and switchoff; quit always shows
        // text_end_program.
        context.Text(variant3 ? "text_end_program_2" : "text_end_program", 0);
    } else if (word == "switchoff") {
        context.Text(variant3 ? "text_switchoff_2" : "text_switchoff", 0);
    }
}

// A line behind the end of the run is checked as if it ran, so that a stick is mended in one go: what it
// would do wrong is reported as not reached.
void CheckUnreachedLine(const PackageFile& package, const CommandLine& line, const TerminalModel& model,
                        const LogoSlotPlan& logoSlots, ProblemList& problems) {
    // Lines that would not run on the model even if reached are not judged.
    if (!line.known || RefusesPackage(line, model) || !Applies(line, model)) return;
    // Its own problem list, texts and copy of the slot plan keep the trial out of the run's
    // findings, language uses and slots. Each problem comes back marked as not reached.
    ProblemList unreached;
    std::vector<TextUse> texts;
    LogoSlotPlan slots = logoSlots;
    ModelContext context{model, package, line, unreached, texts, slots};
    CheckRunningLine(context);
    for (const Problem& problem : unreached.Take())
        problems.Add(problem.file, problem.line, model.name,
                     "not reached; would also fail: " + problem.message);
}

// Judges every line of a package on one model and records what it shows.
void JudgePackage(const PackageFile& package, const TerminalModel& model, bool identified,
                  std::vector<LineRow>& rows, ProblemList& problems, std::vector<TextUse>& texts) {
    // An unidentified terminal shows no package, so every line is not reached, nothing is judged
    // and no start or end text is recorded.
    bool ended = !identified;
    bool anyLine = package.sectionHasLine;
    LogoSlotPlan logoSlots(model);
    if (!identified) anyLine = false;
    // text_command is shown when the section gave any line, an empty one too.
    if (anyLine) texts.push_back({package.display, 0, "text_command", 0});
    for (const CommandLine& line : package.lines) {
        LineRow* row = nullptr;
        // The row built by CheckStick is found by file, number and text; if several rows match,
        // the last one is used.
        for (LineRow& candidate : rows)
            if (candidate.file == package.display && candidate.line == line.number &&
                candidate.text == line.raw)
                row = &candidate;
        std::string status;
        if (ended) {
            status = kStatusNotReached;
            if (identified) CheckUnreachedLine(package, line, model, logoSlots, problems);
        } else if (!line.splitOk) {
            // A word the installer's token table can't hold ends the run with text_invalid_param.
            status = kStatusRuns;
            ended = true;
        } else if (!line.known) {
            status = kStatusIgnored;
        } else if (RefusesPackage(line, model)) {
            status = kStatusRefuses;
            texts.push_back({package.display, line.number,
                             line.Token(1) == "nokv2" ? "text_not_for_kv2" : "text_not_for_kv1n", 0});
            ended = true;
        } else if (!Applies(line, model) && !LacksNeededWord(line)) {
            status = kStatusSkipped;
        } else {
            status = kStatusRuns;
            ModelContext context{model, package, line, problems, texts, logoSlots};
            CheckRunningLine(context);
            // EndsRun or any problem that stops the run makes every later line not reached.
            ended = EndsRun(line, package) || context.stopsRun;
        }
        if (row) row->status[model.name] = status;
        // endsRun marks the line on which this model's run ends.
        if (row && status == kStatusRuns && ended) row->endsRun.insert(model.name);
    }
    // A run that gets past the last line shows the end text; a section without lines shows
    // text_no_command instead.
    if (!ended && anyLine)
        texts.push_back(
            {package.display, 0, model.variant == 3 ? "text_end_program_2" : "text_end_program", 0});
    if (identified && !anyLine)
        texts.push_back(
            {package.display, 0, model.variant == 1 ? "text_no_command_2" : "text_no_command", 0});
}

// ---- language file ----

// Placeholders of a format text: every conversion but "%%", and a "*" width or precision takes one more.
int PlaceholderCount(ce::WStringView text) {
    int count = 0;
    for (size_t at = 0; at < text.size(); ++at) {
        if (text[at] != u'%') continue;
        if (at + 1 < text.size() && text[at + 1] == u'%') {
            ++at;
            continue;
        }
        // Flags, width, precision and length letters are skipped. Each '*' takes a value, and the
        // conversion letter after them one more. "%d of %*d%%" counts 3, and a '%' at the very end
        // counts none.
        size_t look = at + 1;
        while (look < text.size() && std::u16string_view(u"-+ #0123456789.*hlLIwzjt").find(text[look]) !=
                                         std::u16string_view::npos) {
            if (text[look] == u'*') ++count;
            ++look;
        }
        if (look < text.size()) ++count;
        at = look;
    }
    return count;
}

int LanguageLineOf(const std::string& key) {
    std::string content = ReadStickFile(kLanguageFile);
    std::vector<std::string> lines = Split(content, '\n');
    for (size_t index = 0; index < lines.size(); ++index) {
        std::string line = lines[index];
        // Spaces and tabs are removed everywhere in the line before it is matched against "key=";
        // the result is 1-based, or 0 when no line matches.
        line.erase(std::remove_if(line.begin(), line.end(), [](char c) { return c == ' ' || c == '\t'; }),
                   line.end());
        if (line.rfind(key + "=", 0) == 0) return static_cast<int>(index) + 1;
    }
    return 0;
}

// A missing language file is one problem, and every text check is then skipped.
void CheckLanguage(const std::vector<TextUse>& texts, ProblemList& problems) {
    if (!ce::FileExists(kLanguageFile)) {
        problems.Add(kLanguageFileName, 0, "", "missing: every text of the installer is empty");
        return;
    }
    // Each key is reported at most once as missing and once for its count, at the first use.
    std::set<std::string> reported;
    for (const TextUse& use : texts) {
        ce::WString key = ce::FromCp1252(use.key);
        ce::WString text = installer::IniReadValueW(kLanguageFile, u"[language]", key);
        // A text counts as missing only when the wide read is empty and the narrow read finds no
        // key, so an empty value that is present is not reported.
        if (text.empty() && !installer::IniReadValueA(ce::ToCp1252(kLanguageFile), "[language]", use.key)) {
            if (reported.insert("missing " + use.key).second)
                problems.Add(use.file, use.line, "",
                             "language text " + use.key + " is missing from " + kLanguageFileName +
                                 ": the line shows nothing");
            continue;
        }
        int placeholders = PlaceholderCount(text);
        // Fewer placeholders than values are allowed. The finding sits on the key's line of the
        // language file, not on the package line.
        if (placeholders > use.values && reported.insert("count " + use.key).second)
            problems.Add(kLanguageFileName, LanguageLineOf(use.key), "",
                         use.key + " has " + std::to_string(placeholders) +
                             " placeholders, the installer passes " + std::to_string(use.values));
    }
}

// ---- identification files ----

Identification CheckIdentification(const TerminalModel& model, ProblemList& problems) {
    Identification identification = IdentifyModel(model, kStickRoot);
    const std::vector<std::string>& matching = identification.matching;
    // Terminals that need no identification get no findings here.
    if (!identification.needed) return identification;
    if (matching.empty())
        problems.Add(
            "Terminal", 0, model.name,
            "no identification file fits: the installer can't identify the terminal and shows its Info "
            "screen instead of the packages");
    // Only the first two matching files are named.
    if (matching.size() > 1)
        problems.Add("Terminal", 0, model.name,
                     "identification files " + matching[0] + " and " + matching[1] +
                         " both match the terminal: the installer shows text_device_double");
    return identification;
}

// ---- packages ----

std::vector<PackageFile> FindPackageFiles(ProblemList& problems) {
    installer::PackageList list;
    installer::FindPackages(list, kStickRoot);
    std::vector<PackageFile> files;
    std::set<std::string> listed;
    // The installer's list positions are 1-based.
    for (size_t position = 1; position <= list.Count(); ++position) {
        std::optional<installer::PackageEntry> entry = list.Get(position);
        PackageFile file;
        file.folder = ce::ToCp1252(entry->folderName);
        file.fileName = ce::ToCp1252(installer::DescriptionFileName(entry->kind));
        file.display = file.folder + "\\" + file.fileName;
        file.installKind = entry->kind == installer::kInstallPackage;
        listed.insert(file.folder);
        // The narrow INI readers take the Cp1252 form of the path.
        std::string path = ce::ToCp1252(PackagePath(file, file.fileName));
        if (entry->kind != installer::kRestoreEntry)
            CheckEightBitText(file.display, ReadStickFile(PackagePath(file, file.fileName)),
                              "the package will not appear in the list", problems);
        // The key follows the entry's kind, so a file that gives both a backup and a restore entry
        // is checked for both keys.
        const char* key = entry->kind == installer::kInstallPackage ? "ListEntry"
                          : entry->kind == installer::kBackupEntry  ? "ListEntryBackup"
                                                                    : "ListEntryRestore";
        if (!installer::IniReadValueA(path, "[global]", key))
            problems.Add(file.display, 0, "",
                         std::string("no ") + key + " in [global]: the entry is not shown in the list");
        if (entry->kind == installer::kRestoreEntry) continue;  // the backup entry reads the same file
        file.lines = ReadCommandLines(path, file.sectionHasLine);
        files.push_back(std::move(file));
    }
    if (files.empty()) problems.Add("Install*", 0, "", "no package: the list shows only the Info line");
    // Install* folders that gave no list entry are reported as no package.
    for (const ce::FindData& found : ce::FindFiles(u"\\Harddisk\\Install*")) {
        std::string folder = ce::ToCp1252(found.name);
        if ((found.attributes & ce::kAttrDirectory) && !listed.count(folder))
            problems.Add(folder, 0, "",
                         "neither install.ini nor install_backup_restore.ini: the folder is no package");
    }
    return files;
}

}  // namespace

StickReport CheckStick(const CheckOptions& options) {
    StickReport report;
    std::error_code error;
    // Each error return leaves readable false, which gives exit code 2.
    if (!fs::is_directory(options.stickDir, error)) {
        report.error = "the stick folder " + options.stickDir + " can't be read";
        return report;
    }
    // Without --model every profile is checked.
    report.models = options.models.empty() ? AllModelNames() : options.models;
    if (report.models.empty()) {
        report.error = "no terminal profiles in " + ProfileFolder();
        return report;
    }
    std::string stick = fs::absolute(options.stickDir).string();
    ProblemList problems;
    std::vector<PackageFile> packages;
    std::vector<TextUse> texts;
    bool first = true;
    for (const std::string& name : report.models) {
        TerminalModel model;
        // Each model gets its own scratch folder under scratchDir, named after the model.
        if (!ActivateModel(name, stick, options.scratchDir + "/" + name, &model)) {
            report.error = "no terminal profile " + name + " in " + ProfileFolder();
            return report;
        }
        // The stick-wide checks and the line rows run once, with the first model active, because
        // they do not depend on the model; the \Harddisk paths are read only after a model is
        // activated on the stick.
        if (first) {
            packages = FindPackageFiles(problems);
            for (const ce::FindData& found : ce::FindFiles(u"\\Harddisk\\Terminal\\*.inf"))
                CheckEightBitText("Terminal\\" + Utf8(found.name),
                                  ReadStickFile(u"\\Harddisk\\Terminal\\" + found.name),
                                  "the file fits no terminal", problems);
            for (const PackageFile& package : packages) {
                // Each folder enters the plan's package list once, in the installer's order.
                if (std::find(report.packages.begin(), report.packages.end(), package.folder) ==
                    report.packages.end())
                    report.packages.push_back(package.folder);
                if (!package.sectionHasLine) {
                    report.withoutLines.insert(package.folder);
                    problems.Add(package.display, 0, "",
                                 "no [command] lines: the installer shows text_no_command");
                }
                for (const CommandLine& line : package.lines) {
                    CheckLineWords(package, line, problems);
                    report.lines.push_back(
                        LineRow{package.display, package.folder, line.number, line.raw, {}, {}});
                }
            }
            first = false;
        }
        Identification identification = CheckIdentification(model, problems);
        // A model that is not asked for keys gets an empty entry, which the plan prints as "-".
        report.identificationKeys[name] = identification.asked;
        if (!identification.Identified()) report.unidentified.insert(name);
        for (const PackageFile& package : packages)
            JudgePackage(package, model, identification.Identified(), report.lines, problems, texts);
        report.profiles[name] = model.profilePath;
    }
    // The language check runs once, after every model, over the texts of all runs.
    CheckLanguage(texts, problems);
    report.keyPrompt = TestKeyPrompt(kStickRoot);
    report.problems = problems.Take();
    report.readable = true;
    return report;
}

int ExitCodeOf(const StickReport& report) {
    if (!report.readable) return 2;
    return report.problems.empty() ? 0 : 1;
}

}  // namespace pkgcheck
