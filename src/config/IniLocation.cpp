/*
 * Decides where the INI file lives and creates it when it is missing. ChooseIniFile prefers the
 * file beside the executable and picks the per-user path from UserIniPath only for a program in a
 * bin folder that has no file beside it. CreateIniFile writes the text under a temporary name and
 * links it into place. When it fails, it reports the system error text and the path involved.
 */
#include "config/IniLocation.h"

#include "platform/ConfigFolder.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace velmora::config {

namespace {

std::string Reason(int error, const std::string& path)
{
    return std::string(std::strerror(error)) + ": " + path;
}

} // namespace

// "/usr/bin/velmora" and "/bin/velmora" count; "/opt/mybin/velmora" and a bare "velmora" do not.
bool IsInstalledProgram(std::string_view executablePath)
{
    const std::size_t slash = executablePath.rfind('/');
    if (slash == std::string_view::npos)
        return false;
    const std::string_view folder = executablePath.substr(0, slash);
    return folder == "/bin" || folder.ends_with("/bin");
}

std::string UserIniPath(std::string_view configFolder)
{
    if (configFolder.empty())
        return {};
    return std::string(configFolder) + "/velmora/velmora.INI";
}

TIniChoice ChooseIniFile(std::string_view executablePath, const std::string& besideName,
                         bool besideExists, std::string_view configFolder)
{
    // The flag is true only when the per-user path is chosen.
    if (besideExists || !IsInstalledProgram(executablePath) || configFolder.empty())
        return {besideName, false};
    return {UserIniPath(configFolder), true};
}

TIniCreation CreateIniFile(const std::string& path, std::string_view text, std::string& reason)
{
    reason.clear();
    // An existing file is left alone and never rewritten.
    if (::access(path.c_str(), F_OK) == 0)
        return TIniCreation::AlreadyThere;
    const std::size_t slash = path.rfind('/');
    // A file in the root folder, slash at 0, needs no folder to be made.
    if (slash != std::string::npos && slash > 0) {
        const std::string folder = path.substr(0, slash);
        if (const int error = platform::MakeFolders(folder); error != 0) {
            reason = Reason(error, folder);
            return TIniCreation::Failed;
        }
    }
    // Written beside the file and linked into place, so that a server that
    // starts meanwhile never reads half a file, and a file that appeared
    // meanwhile is kept.
    const std::string temporary = path + ".new";
    // O_TRUNC overwrites a .new file left behind by an earlier attempt.
    const int file = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (file < 0) {
        reason = Reason(errno, temporary);
        return TIniCreation::Failed;
    }
    std::size_t done = 0;
    int error = 0;
    // Short writes continue from where they stopped, EINTR is retried, and a write of zero bytes
    // is taken as EIO.
    while (done < text.size() && error == 0) {
        const ssize_t wrote = ::write(file, text.data() + done, text.size() - done);
        if (wrote < 0 && errno == EINTR)
            continue;
        if (wrote <= 0)
            error = wrote < 0 ? errno : EIO;
        else
            done += static_cast<std::size_t>(wrote);
    }
    // A close error is kept only when no write failed first.
    if (::close(file) != 0 && error == 0)
        error = errno;
    // link fails with EEXIST when the file appeared after the access check; the other file is kept
    // and the result is AlreadyThere.
    if (error == 0 && ::link(temporary.c_str(), path.c_str()) != 0) {
        error = errno;
        // A file system without hard links: renamed instead, which would
        // replace a file made in the moment since the check above.
        if ((error == EPERM || error == EOPNOTSUPP) &&
            ::rename(temporary.c_str(), path.c_str()) == 0)
            return TIniCreation::Created;
    }
    ::unlink(temporary.c_str());
    // The temporary name has been removed by now; after a successful link the file remains under
    // path alone.
    if (error == EEXIST)
        return TIniCreation::AlreadyThere;
    if (error != 0) {
        reason = Reason(error, path);
        return TIniCreation::Failed;
    }
    return TIniCreation::Created;
}

} // namespace velmora::config
