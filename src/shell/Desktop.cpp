/*
 * Tells, before Qt starts, whether a desktop session answers. A non-empty QT_QPA_PLATFORM is
 * enough on its own; otherwise a Wayland socket is tried, then the X display named in DISPLAY.
 * Each try connects a Unix stream socket and closes it at once.
 */
#include "shell/Desktop.h"

#include <cstddef>
#include <cstdlib>
#include <cstring>
#include <string>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

namespace velmora::shell {

namespace {

// True when a local socket at `path` (abstract when `abstract`) accepts a
// connection.
bool LocalSocketAnswers(const std::string& path, bool abstract)
{
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    // An abstract name starts with a NUL byte, which value-initialization already put in
    // sun_path[0].
    const std::size_t offset = abstract ? 1 : 0;
    // A name too long for sun_path counts as not answering.
    if (path.size() + offset >= sizeof address.sun_path)
        return false;
    std::memcpy(address.sun_path + offset, path.data(), path.size());
    const int socket = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (socket < 0)
        return false;
    const auto length =
        static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + offset + path.size());
    const bool answers = ::connect(socket, reinterpret_cast<sockaddr*>(&address), length) == 0;
    ::close(socket);
    return answers;
}

bool XDisplayAnswers(const char* display)
{
    std::string text = display;
    // Only local displays (":N", ":N.S", "unix:N") can be checked here; a
    // remote one is left to Qt.
    if (text.rfind("unix:", 0) == 0)
        text.erase(0, 4);
    if (text.empty() || text.front() != ':')
        return true;
    // ":1.0" gives "1", since the number stops before the dot; ":1" with no dot keeps the rest.
    const std::string number = text.substr(1, text.find('.') - 1);
    const std::string path = "/tmp/.X11-unix/X" + number;
    return LocalSocketAnswers(path, true) || LocalSocketAnswers(path, false);
}

} // namespace

bool DesktopAvailable()
{
    if (const char* platform = std::getenv("QT_QPA_PLATFORM"); platform && *platform)
        return true;
    if (const char* wayland = std::getenv("WAYLAND_DISPLAY"); wayland && *wayland) {
        const char* runtime = std::getenv("XDG_RUNTIME_DIR");
        const std::string path = wayland[0] == '/'
                                     ? std::string(wayland)
                                     : std::string(runtime ? runtime : "") + "/" + wayland;
        if (LocalSocketAnswers(path, false))
            return true;
    }
    const char* display = std::getenv("DISPLAY");
    return display != nullptr && *display != '\0' && XDisplayAnswers(display);
}

} // namespace velmora::shell
