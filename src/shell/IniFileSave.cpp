/*
 * Reads, checks and writes the whole INI text for the Options editor through the config store.
 * SaveProblem is asked before a write and again after a failed one, so the reason shown names the
 * file or folder at fault. A successful write is followed by a settings reload.
 */
#include "shell/IniFileSave.h"

#include "config/IniStore.h"
#include "service/ServiceControl.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <unistd.h>

namespace velmora::shell {

namespace {

// "<reason>: <path>", as the system words the error number.
std::string Reason(int error, const std::string& path)
{
    return std::string(std::strerror(error)) + ": " + path;
}

} // namespace

std::string ReadIniText()
{
    std::string text = config::IniReadAll(config::IniTemplate);
    // Dropping the store's trailing NUL keeps comparisons with the editor's text byte-exact.
    if (!text.empty() && text.back() == '\0')
        text.pop_back();
    return text;
}

std::optional<std::string> OutsideChange(std::string_view read)
{
    std::string onDisk = ReadIniText();
    if (onDisk == read)
        return std::nullopt;
    return onDisk;
}

bool IniFileMissing()
{
    std::error_code error;
    const bool exists = std::filesystem::exists(config::IniFileName(), error);
    // A failed check gives false: the file counts as missing only when the check worked and found
    // nothing.
    return !exists && !error;
}

std::string SaveProblem()
{
    namespace fs = std::filesystem;
    fs::path target = config::IniFileName();
    std::error_code error;
    // canonical fails for a missing file or a link that leads nowhere; then the plain name is
    // checked.
    const fs::path resolved = fs::canonical(target, error);
    if (!error)
        target = resolved;
    // As the effective user, which is who writes.
    if (::faccessat(AT_FDCWD, target.c_str(), F_OK, AT_EACCESS) == 0 &&
        ::faccessat(AT_FDCWD, target.c_str(), W_OK, AT_EACCESS) != 0)
        return Reason(errno, target.string());
    // The file is saved by renaming a new file over it: its folder must take
    // new files.
    const fs::path folder = target.has_parent_path() ? target.parent_path() : fs::path(".");
    // Making and renaming an entry needs write and search permission on the folder; a bare file
    // name checks ".".
    if (::faccessat(AT_FDCWD, folder.c_str(), W_OK | X_OK, AT_EACCESS) != 0)
        return Reason(errno, folder.string());
    return {};
}

std::string ApplyIniText(std::string_view text)
{
    if (std::string problem = SaveProblem(); !problem.empty())
        return problem;
    std::string whole(text);
    if (!whole.empty() && whole.back() != '\n') {
        // LF only when the text has an LF and no CR LF: "a\nb" gets "\n", while "a\r\nb" and "a"
        // get "\r\n".
        const bool lf =
            whole.find('\n') != std::string::npos && whole.find("\r\n") == std::string::npos;
        whole += lf ? "\n" : "\r\n";
    }
    // Cleared so that a nonzero errno after the write comes from it; EIO is used when the store
    // set none.
    errno = 0;
    if (!config::IniWriteAll(whole)) {
        const int error = errno != 0 ? errno : EIO;
        // A permission problem found now is reported in preference to the raw error number.
        std::string problem = SaveProblem();
        return problem.empty() ? Reason(error, config::IniFileName()) : problem;
    }
    service::ReloadIfListening();
    return {};
}

} // namespace velmora::shell
