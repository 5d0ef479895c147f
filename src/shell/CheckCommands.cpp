/*
 * Implements the command-line tools. ParseToolOption is called once per argument to fill a
 * TToolOptions. RunTool then reads the INI file once and hands its whole text either to the check
 * path or to the explain path. Both paths print results to stdout and problems to stderr.
 */
#include "shell/CheckCommands.h"

#include "codec/MessageText.h"
#include "config/IniStore.h"
#include "net/SocketLayer.h"
#include "query/Explain.h"
#include "query/IniCheck.h"

#include <cerrno>
#include <charconv>
#include <cstdio>
#include <cstring>
#include <string_view>

namespace velmora::shell {

namespace {

// The whole file; false (with errno set) when it cannot be read.
bool ReadFile(const std::string& path, std::string& text)
{
    // The text is appended to, not replaced, so the caller passes an empty string.
    std::FILE* file = std::fopen(path.c_str(), "rb");
    if (file == nullptr)
        return false;
    char buffer[65536];
    std::size_t count = 0;
    while ((count = std::fread(buffer, 1, sizeof buffer, file)) > 0)
        text.append(buffer, count);
    const bool failed = std::ferror(file) != 0;
    // fclose may change errno, so the read's errno is saved and restored for the caller's
    // strerror.
    const int error = errno;
    std::fclose(file);
    errno = error;
    return !failed;
}

int RunCheck(const std::string& path, const std::string& text)
{
    bool errors = false;
    for (const query::TFinding& finding : query::CheckIni(text)) {
        // Every finding is printed, and a single error is enough to make the status 1.
        errors = errors || finding.Severity == query::TSeverity::Error;
        std::printf("%s\n", query::FormatFinding(path, finding).c_str());
    }
    return errors ? 1 : 0;
}

int RunExplain(const TToolOptions& options, const std::string& text)
{
    const std::optional<std::uint16_t> type = codec::ParseQuestionType(options.Type);
    if (!type) {
        std::fprintf(stderr, "velmora: unknown question type '%s'\n", options.Type.c_str());
        return 2;
    }
    query::TExplainOptions explain;
    explain.Tcp = options.Tcp;
    explain.LocalHostName = net::GetLocalHostName();
    const std::string_view count = options.Count;
    const auto [end, error] =
        std::from_chars(count.data(), count.data() + count.size(), explain.RequestCount);
    // Refuses an empty value and any trailing text: for "3x" from_chars parses 3 but leaves end
    // short of the string's end.
    if (count.empty() || error != std::errc() || end != count.data() + count.size()) {
        std::fprintf(stderr, "velmora: --count wants a number, not '%s'\n", options.Count.c_str());
        return 2;
    }
    const query::TExplanation result = query::Explain(text, options.Name, *type, explain);
    if (options.Raw)
        std::printf("%s\n", codec::HexBytes(result.Reply).c_str());
    else
        std::fputs(query::FormatExplanation(result).c_str(), stdout);
    return 0;
}

} // namespace

bool ParseToolOption(int argc, char** argv, int& i, TToolOptions& options)
{
    const std::string_view argument = argv[i];
    // Only --count demands a value; "--count" as the last argument falls through to the final else
    // and is refused.
    const bool hasValue = i + 1 < argc;
    if (argument == "--check") {
        options.Check = true;
    } else if (argument == "--explain") {
        options.Explain = true;
        // A name never starts with "-": what follows is the next option, and
        // taking it as the name would report a baffling question type.
        if (!hasValue || argv[i + 1][0] == '-') {
            // i stays on --explain, so the next argument is parsed as an option of its own.
            options.MissingName = true;
            return true;
        }
        options.Name = argv[++i];
        // The type is optional: the next argument unless it is an option.
        if (i + 1 < argc && argv[i + 1][0] != '-')
            options.Type = argv[++i];
    } else if (argument == "--raw") {
        options.Raw = true;
    } else if (argument == "--tcp") {
        options.Tcp = true;
    } else if (argument == "--count" && hasValue) {
        options.Count = argv[++i];
    } else {
        return false;
    }
    return true;
}

int RunTool(const TToolOptions& options, const std::string& iniFile)
{
    if (options.MissingName) {
        std::fprintf(stderr, "velmora: --explain: missing NAME (velmora --explain NAME [TYPE])\n");
        return 2;
    }
    const std::string path = iniFile.empty() ? config::IniFileName() : iniFile;
    std::string text;
    if (!ReadFile(path, text)) {
        std::fprintf(stderr, "velmora: cannot read %s: %s\n", path.c_str(), std::strerror(errno));
        return 2;
    }
    // Anything already buffered on stdout is written out before the tool prints.
    std::fflush(stdout);
    return options.Check ? RunCheck(path, text) : RunExplain(options, text);
}

} // namespace velmora::shell
