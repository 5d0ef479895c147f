// A DNS query as bytes, written by hand for benchmarks and fuzz targets that
// must not build their input with the codec they exercise.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace velmora::test {

// ID 0x1234, RD set, one question for `name` (dotted text) of `type`,
// class IN.
inline std::string QueryBytes(std::string_view name, std::uint16_t type)
{
    std::string query("\x12\x34\x01\x00\x00\x01\x00\x00\x00\x00\x00\x00", 12);
    std::size_t start = 0;
    while (start <= name.size()) {
        std::size_t dot = name.find('.', start);
        if (dot == std::string_view::npos)
            dot = name.size();
        query.push_back(static_cast<char>(dot - start));
        query.append(name.substr(start, dot - start));
        start = dot + 1;
    }
    query.push_back('\0');
    query.push_back(static_cast<char>(type >> 8));
    query.push_back(static_cast<char>(type & 0xFF));
    query.append("\x00\x01", 2);
    return query;
}

} // namespace velmora::test
