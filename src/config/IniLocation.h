// Where the INI file lives when no --ini names it. The file beside the
// program, named after it, comes first: a build folder or a portable copy
// keeps its file there. An installed program (in a folder named bin, as
// make install and the package put it) has a folder its user cannot write
// to, so when no such file is there it reads the user's own file,
// $XDG_CONFIG_HOME/velmora/velmora.INI, made from the sample at the first
// start.
#pragma once

#include <string>
#include <string_view>

namespace velmora::config {

// The sample INI file (docs/sample.INI, the one also installed under
// share/doc/velmora), built into the program so that the first start needs
// no file of the installed tree. CR LF line ends, as the file has.
extern const std::string_view SampleIni;

// Whether the program at this path is an installed one: its folder is named
// "bin".
[[nodiscard]] bool IsInstalledProgram(std::string_view executablePath);

// The user's INI file under a configuration folder
// (CONFIG/velmora/velmora.INI); empty when the folder is empty.
[[nodiscard]] std::string UserIniPath(std::string_view configFolder);

struct TIniChoice
{
    std::string Path;
    bool UserFile = false; // the user's file of an installed program
};

// The INI file to read without --ini: `besideName` (the file named after the
// program) when `besideExists` or the program is not installed or no
// configuration folder can be told; otherwise the user's file.
[[nodiscard]] TIniChoice ChooseIniFile(std::string_view executablePath,
                                       const std::string& besideName, bool besideExists,
                                       std::string_view configFolder);

enum class TIniCreation
{
    Created,
    AlreadyThere,
    Failed
};

// Writes `text` to `path` when nothing is there, with the missing folders
// (mode 0755, the file 0644). A file that is there is never touched. On
// Failed, `reason` says why (the system's error and the path).
[[nodiscard]] TIniCreation CreateIniFile(const std::string& path, std::string_view text,
                                         std::string& reason);

} // namespace velmora::config
