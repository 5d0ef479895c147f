/*
 * Builds and writes the XDG autostart desktop entry that starts the program at login.
 * DesktopExecLine escapes each word in two layers: first the Exec quoting, then the escapes of the
 * file's string type. AutostartEntry places that line in a fixed entry. EnableAutostart writes the
 * entry to a temporary file and renames it into place; DisableAutostart unlinks it. Both give
 * empty text on success, or an error text followed by the path.
 */
#include "shell/Autostart.h"

#include "platform/ConfigFolder.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace velmora::shell {

namespace {

std::string Reason(int error, const std::string& path)
{
    return std::string(std::strerror(error)) + ": " + path;
}

} // namespace

std::string AutostartFolder()
{
    const std::string config = platform::UserConfigFolder();
    return config.empty() ? std::string() : config + "/autostart";
}

std::string DesktopExecLine(const std::vector<std::string>& words)
{
    std::string line;
    for (const std::string& word : words) {
        // An empty word is quoted so that it stays an argument. The '\0' test matters because
        // strchr finds the terminator of its string when asked for '\0'.
        bool quote = word.empty();
        for (const char c : word)
            quote = quote || (c != '\0' && std::strchr(" \t\n\"'\\><~|&;$*?#()`", c) != nullptr);
        std::string argument;
        for (const char c : word) {
            // Inside quotes, these four take a backslash.
            if (quote && (c == '"' || c == '`' || c == '$' || c == '\\'))
                argument += '\\';
            // '%' is doubled whether or not the word is quoted, so "50%" becomes "50%%".
            if (c == '%')
                argument += '%';
            argument += c;
        }
        // Worked example: the word a"b is quoted because of '"'; the argument becomes "a\"b"; the
        // string escape then doubles the backslash, giving "a\\"b".
        if (quote)
            argument = "\"" + argument + "\"";
        // The value is also a string of the file format, where a backslash
        // is written twice and control characters as escapes.
        std::string value;
        for (const char c : argument) {
            switch (c) {
            case '\\':
                value += "\\\\";
                break;
            case '\n':
                value += "\\n";
                break;
            case '\t':
                value += "\\t";
                break;
            case '\r':
                value += "\\r";
                break;
            default:
                value += c;
                break;
            }
        }
        if (!line.empty())
            line += ' ';
        line += value;
    }
    return line;
}

std::string AutostartEntry(const std::vector<std::string>& words)
{
    return "[Desktop Entry]\n"
           "Type=Application\n"
           "Name=Velmora\n"
           "GenericName=DNS Server\n"
           "Comment=Small authoritative DNS server in the system tray\n"
           "Exec=" +
           DesktopExecLine(words) +
           "\n"
           "Icon=velmora\n"
           "Terminal=false\n"
           "X-GNOME-Autostart-enabled=true\n";
}

std::string EnableAutostart(std::string_view name, const std::vector<std::string>& words,
                            std::string& path)
{
    const std::string folder = AutostartFolder();
    if (folder.empty()) {
        path.clear();
        return "neither XDG_CONFIG_HOME nor HOME names a folder";
    }
    // The path is set before any step that can fail, so the caller can name it in every result.
    path = folder + "/" + std::string(name) + ".desktop";
    if (const int error = platform::MakeFolders(folder); error != 0)
        return Reason(error, folder);
    // Written beside the entry and renamed over it, so that a session never
    // reads half an entry.
    const std::string temporary = path + ".new";
    const std::string content = AutostartEntry(words);
    const int file = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (file < 0)
        return Reason(errno, temporary);
    std::size_t done = 0;
    // A short write loops on the rest, and an interrupted write is retried.
    while (done < content.size()) {
        const ssize_t wrote = ::write(file, content.data() + done, content.size() - done);
        if (wrote < 0 && errno == EINTR)
            continue;
        if (wrote <= 0) {
            const int error = errno;
            ::close(file);
            ::unlink(temporary.c_str());
            return Reason(error, temporary);
        }
        done += static_cast<std::size_t>(wrote);
    }
    // close is checked because it can report a write error. When close fails, rename is not tried.
    // rename replaces any old entry in one step.
    if (::close(file) != 0 || ::rename(temporary.c_str(), path.c_str()) != 0) {
        const int error = errno;
        ::unlink(temporary.c_str());
        return Reason(error, path);
    }
    return {};
}

std::string DisableAutostart(std::string_view name, std::string& path, bool& wasOn)
{
    wasOn = false;
    const std::string folder = AutostartFolder();
    if (folder.empty()) {
        path.clear();
        return "neither XDG_CONFIG_HOME nor HOME names a folder";
    }
    path = folder + "/" + std::string(name) + ".desktop";
    if (::unlink(path.c_str()) == 0) {
        wasOn = true;
        return {};
    }
    // An entry that is already absent counts as success, with wasOn left false.
    return errno == ENOENT ? std::string() : Reason(errno, path);
}

} // namespace velmora::shell
