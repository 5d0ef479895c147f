/*
 * Gives the fuzz targets three helpers. UseZone writes INI text to one temporary file and loads
 * the authority settings from it. Fail dumps a request and its reply in hex, then aborts.
 * IsWellFormed walks a DNS message byte by byte: it checks the header counts, skips the single
 * question, then walks each answer with SkipName and checks its RDATA with RdataWellFormed. The
 * walk must end exactly at the last byte.
 */
#include "FuzzSupport.h"

#include "config/AuthoritySettings.h"
#include "config/IniStore.h"

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>

namespace velmora::fuzz {

namespace {

// Reads a big-endian field, so the caller must keep at + 1 in range; bytes 0x01 0x02 give 258.
std::uint16_t U16(std::string_view m, std::size_t at)
{
    return static_cast<std::uint16_t>(static_cast<std::uint8_t>(m[at]) << 8 |
                                      static_cast<std::uint8_t>(m[at + 1]));
}

// Walks one name at `at`; false when it is malformed. `at` ends after the
// name as written (after its zero byte or pointer).
bool SkipName(std::string_view m, std::size_t& at)
{
    std::size_t length = 1; // the final zero byte
    std::size_t position = at;
    bool jumped = false;
    // The cap ends the walk even when a backward pointer leads into labels that reach the same
    // pointer again.
    for (int steps = 0; steps < 256; ++steps) {
        if (position >= m.size())
            return false;
        const auto byte = static_cast<std::uint8_t>(m[position]);
        if (byte == 0) {
            if (!jumped)
                at = position + 1;
            // Length counts each label, its length byte and the final zero; "a.b" gives 1 + 2 + 2
            // = 5.
            return length <= 255;
        }
        // Only the first pointer moves `at`, since the bytes a pointer leads to belong to earlier
        // parts of the message.
        if ((byte & 0xC0) == 0xC0) {
            if (position + 1 >= m.size())
                return false;
            const std::size_t target = U16(m, position) & 0x3FFF;
            if (target >= position)
                return false; // pointers go back only
            if (!jumped)
                at = position + 2;
            jumped = true;
            position = target;
            continue;
        }
        // The reserved top-bit patterns 0x40 and 0x80 are rejected, as is any label running past
        // the end.
        if ((byte & 0xC0) != 0 || position + 1 + byte > m.size())
            return false;
        length += byte + 1u;
        position += byte + 1u;
    }
    return false;
}

// The names inside RDATA of the types the server writes, and nothing after.
bool RdataWellFormed(std::string_view m, std::uint16_t type, std::size_t at, std::size_t end)
{
    switch (type) {
    case 1:
        return end - at == 4;
    case 28:
        return end - at == 16;
    case 2:
    case 5:
    case 12:
        return SkipName(m, at) && at == end;
    case 15:
        // MX: a 2-byte preference comes before the name.
        at += 2;
        return at <= end && SkipName(m, at) && at == end;
    case 6:
        // SOA: two names, then five 32-bit fields totalling 20 bytes.
        return SkipName(m, at) && SkipName(m, at) && at + 20 == end;
    default:
        return true;
    }
}

} // namespace

void UseZone(std::string_view text)
{
    // The path is computed once, so every call overwrites the same file.
    static const std::string path =
        (std::filesystem::temp_directory_path() / "velmora-fuzz.INI").string();
    {
        std::ofstream out(path, std::ios::binary | std::ios::trunc);
        out.write(text.data(), static_cast<std::streamsize>(text.size()));
    }
    config::IniUseFile(path);
    config::LoadAuthoritySettings();
}

void Fail(std::string_view request, std::string_view reply)
{
    for (const std::string_view bytes : {request, reply}) {
        for (const char c : bytes)
            std::fprintf(stderr, "%02x ", static_cast<unsigned>(static_cast<std::uint8_t>(c)));
        std::fprintf(stderr, "\n");
    }
    std::abort();
}

bool IsWellFormed(std::string_view m)
{
    if (m.size() < 12 || U16(m, 4) != 1)
        return false;
    std::size_t at = 12;
    if (!SkipName(m, at) || at + 4 > m.size())
        return false;
    at += 4;
    // Only the answer count at offset 6 is walked, so any authority or additional records leave
    // bytes over and fail the final check.
    for (std::uint16_t record = 0; record < U16(m, 6); ++record) {
        if (!SkipName(m, at) || at + 10 > m.size())
            return false;
        const std::uint16_t type = U16(m, at);
        const std::size_t rdlength = U16(m, at + 8);
        // Type, class, TTL and RDLENGTH take 2 + 2 + 4 + 2 = 10 bytes.
        at += 10;
        if (at + rdlength > m.size() || !RdataWellFormed(m, type, at, at + rdlength))
            return false;
        at += rdlength;
    }
    return at == m.size();
}

} // namespace velmora::fuzz
