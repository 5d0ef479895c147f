/*
 * Test helpers that convert between a hex-and-quoted-text notation and raw bytes, build loopback
 * IPv4 addresses, find a port free for both UDP and TCP, and pump the platform message loop until
 * a condition holds or a time limit passes. TempIni points the configuration at a temporary INI
 * file while it lives, then restores the previous file name and deletes its folder.
 */
#include "support/TestSupport.h"

#include "config/MIniU.h"
#include "platform/MessageLayer.h"

#include <arpa/inet.h>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <sys/socket.h>
#include <unistd.h>

namespace velmora::test {

// Each pair of hex digits becomes one byte, text between single quotes is copied as is, and
// whitespace is skipped, so "01 'ab' ff" gives the bytes 01 61 62 ff.
std::string Wire(std::string_view notation)
{
    std::string bytes;
    std::size_t i = 0;
    while (i < notation.size()) {
        const char c = notation[i];
        if (c == ' ' || c == '\n' || c == '\t') {
            ++i;
        } else if (c == '\'') {
            const std::size_t end = notation.find('\'', i + 1);
            if (end == std::string_view::npos)
                throw std::invalid_argument("Wire: unterminated quote");
            bytes.append(notation.substr(i + 1, end - i - 1));
            i = end + 1;
        } else {
            // A final character with no partner throws rather than being read as half a byte.
            if (i + 1 >= notation.size())
                throw std::invalid_argument("Wire: odd hex digit");
            bytes.push_back(
                static_cast<char>(std::stoi(std::string(notation.substr(i, 2)), nullptr, 16)));
            i += 2;
        }
    }
    return bytes;
}

std::string Hex(std::string_view bytes)
{
    static constexpr char Digits[] = "0123456789abcdef";
    std::string text;
    for (const char c : bytes) {
        const auto b = static_cast<unsigned char>(c);
        // A space goes only between bytes, so empty input gives an empty string and bytes 0x0a,
        // 0xff give "0a ff".
        if (!text.empty())
            text.push_back(' ');
        text.push_back(Digits[b >> 4]);
        text.push_back(Digits[b & 15]);
    }
    return text;
}

sockaddr_in Loopback(std::uint16_t port)
{
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    return address;
}

std::uint16_t LocalPort(int socket)
{
    sockaddr_in address{};
    socklen_t length = sizeof address;
    // Returns 0 on failure, which FreePort treats as no port found.
    if (::getsockname(socket, reinterpret_cast<sockaddr*>(&address), &length) != 0)
        return 0;
    return ntohs(address.sin_port);
}

std::uint16_t FreePort()
{
    // Binding UDP to port 0 lets the kernel choose a port, which is kept only if TCP can also bind
    // it; after 20 failed tries the result is 0.
    for (int attempt = 0; attempt < 20; ++attempt) {
        const int udp = ::socket(AF_INET, SOCK_DGRAM, 0);
        sockaddr_in address = Loopback(0);
        ::bind(udp, reinterpret_cast<const sockaddr*>(&address), sizeof address);
        const std::uint16_t port = LocalPort(udp);
        const int tcp = ::socket(AF_INET, SOCK_STREAM, 0);
        address = Loopback(port);
        const bool free = port != 0 && ::bind(tcp, reinterpret_cast<const sockaddr*>(&address),
                                              sizeof address) == 0;
        ::close(tcp);
        ::close(udp);
        if (free)
            return port;
    }
    return 0;
}

bool PumpUntil(const std::function<bool()>& done, std::chrono::milliseconds limit)
{
    const auto deadline = std::chrono::steady_clock::now() + limit;
    // done is checked before the deadline, so a condition already true returns true without
    // pumping.
    while (!done()) {
        if (std::chrono::steady_clock::now() >= deadline)
            return false;
        platform::WaitAndPump(std::chrono::milliseconds(5));
    }
    return true;
}

TempIni::TempIni(std::string_view content)
{
    std::string pattern = (std::filesystem::temp_directory_path() / "velmora-test-XXXXXX").string();
    if (mkdtemp(pattern.data()) == nullptr)
        throw std::runtime_error("TempIni: mkdtemp failed");
    folder_ = pattern;
    path_ = folder_ + "/velmora.INI";
    // Saved before IniUseFile so the destructor can switch back to it.
    previous_ = config::IniFileName();
    Write(content);
    config::IniUseFile(path_);
}

TempIni::~TempIni()
{
    config::IniUseFile(previous_);
    std::error_code ignored;
    std::filesystem::remove_all(folder_, ignored);
}

void TempIni::Write(std::string_view content) const
{
    // Write beside and rename, so the file's identity changes as any editor's
    // save would change it.
    const std::string temporary = path_ + ".new";
    {
        std::ofstream out(temporary, std::ios::binary | std::ios::trunc);
        out.write(content.data(), static_cast<std::streamsize>(content.size()));
    }
    std::filesystem::rename(temporary, path_);
}

} // namespace velmora::test
