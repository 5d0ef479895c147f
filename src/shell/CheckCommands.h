// The command-line tools beside the server: `--check` lists what the server
// will make of an INI file, `--explain NAME [TYPE]` walks one question
// through the engine and prints the reply the server would send.
#pragma once

#include <string>

namespace velmora::shell {

struct TToolOptions
{
    bool Check = false;
    bool Explain = false;
    // Set when --explain came without a NAME (at the end, or before another
    // option); RunTool then says so.
    bool MissingName = false;
    std::string Name;
    std::string Type = "A";
    // Print only the reply's bytes, in hex, on one line.
    bool Raw = false;
    bool Tcp = false;
    std::string Count = "1";

    [[nodiscard]] bool Wanted() const { return Check || Explain; }
};

// Takes the tool option at argv[i] (and the values after it, advancing i);
// false when argv[i] is none of them.
bool ParseToolOption(int argc, char** argv, int& i, TToolOptions& options);

// Runs the tool on the INI file (the one the server would read when empty)
// and gives the exit status: 0, 1 when --check found errors, 2 when the file
// cannot be read or an argument is wrong.
[[nodiscard]] int RunTool(const TToolOptions& options, const std::string& iniFile);

} // namespace velmora::shell
