// Helpers shared by the unit tests.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <netinet/in.h>
#include <string>
#include <string_view>

namespace velmora::test {

// Bytes from readable notation: hex byte pairs ("c0 0c") and quoted label
// text ('web'), separated by blanks. Wire("03 'web' 00") is 5 bytes.
std::string Wire(std::string_view notation);

// The bytes as lower-case hex pairs separated by blanks, for failure output.
std::string Hex(std::string_view bytes);

// 127.0.0.1 with the port.
sockaddr_in Loopback(std::uint16_t port);

// The port a socket is bound to; 0 when it cannot be told.
std::uint16_t LocalPort(int socket);

// A port on 127.0.0.1 that both UDP and TCP could bind a moment ago; 0 when
// none was found.
std::uint16_t FreePort();

// Handles the main thread's messages until `done` holds or `limit` has
// passed; true when `done` holds. Main thread.
bool PumpUntil(const std::function<bool()>& done,
               std::chrono::milliseconds limit = std::chrono::milliseconds(5000));

// A temporary INI file that the INI store reads while the object lives; the
// store's previous file is restored afterwards. Main thread only.
class TempIni
{
public:
    explicit TempIni(std::string_view content = {});
    ~TempIni();
    TempIni(const TempIni&) = delete;
    TempIni& operator=(const TempIni&) = delete;

    // Rewrites the file from outside the store (as another program would).
    void Write(std::string_view content) const;
    const std::string& Path() const { return path_; }
    const std::string& Folder() const { return folder_; }

private:
    std::string folder_;
    std::string path_;
    std::string previous_;
};

} // namespace velmora::test
