#include "platform/ProfileFile.h"

#include <cstdint>
#include <cstring>

namespace velmora::platform {

namespace {

constexpr unsigned char FoldCase(char c)
{
    const auto u = static_cast<unsigned char>(c);
    return (u >= 'A' && u <= 'Z') ? static_cast<unsigned char>(u + 32) : u;
}

// Blanks and tabs around names and values are not part of them.
std::string_view TrimSpace(std::string_view text)
{
    const std::size_t start = text.find_first_not_of(" \t");
    if (start == std::string_view::npos)
        return {};
    const std::size_t end = text.find_last_not_of(" \t");
    return text.substr(start, end - start + 1);
}

std::string_view Unquote(std::string_view value)
{
    if (value.size() >= 2 && (value.front() == '"' || value.front() == '\'') &&
        value.back() == value.front())
        return value.substr(1, value.size() - 2);
    return value;
}

} // namespace

std::size_t ProfileFile::CaseFoldHash::operator()(std::string_view text) const noexcept
{
    // Eight bytes at a time with bit 5 set in every byte: letters that differ
    // only in case hash alike (a few other bytes do too, which equality sorts
    // out).
    constexpr std::uint64_t FoldBits = 0x2020202020202020ull;
    constexpr std::uint64_t Multiplier = 0x9E3779B97F4A7C15ull;
    std::uint64_t hash = text.size();
    std::size_t i = 0;
    for (; i + 8 <= text.size(); i += 8) {
        std::uint64_t word = 0;
        std::memcpy(&word, text.data() + i, 8);
        hash = (hash ^ (word | FoldBits)) * Multiplier;
        hash ^= hash >> 29;
    }
    std::uint64_t tail = 0;
    std::memcpy(&tail, text.data() + i, text.size() - i);
    hash = (hash ^ (tail | FoldBits)) * Multiplier;
    return static_cast<std::size_t>(hash ^ (hash >> 32));
}

bool ProfileFile::CaseFoldEqual::operator()(std::string_view a, std::string_view b) const noexcept
{
    if (a.size() != b.size())
        return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
        if (FoldCase(a[i]) != FoldCase(b[i]))
            return false;
    }
    return true;
}

ProfileFile::ProfileFile(std::string_view text)
{
    KeyMap* current = nullptr; // keys before the first section belong to none
    bool currentIsFirst = false;
    std::size_t position = 0;
    while (position < text.size()) {
        std::size_t end = text.find('\n', position);
        if (end == std::string_view::npos)
            end = text.size();
        std::string_view line = text.substr(position, end - position);
        position = end + 1;
        if (!line.empty() && line.back() == '\r')
            line.remove_suffix(1);
        line = TrimSpace(line);
        if (line.empty() || line.front() == ';')
            continue;

        if (line.front() == '[') {
            const std::size_t close = line.find(']');
            const std::string_view name =
                TrimSpace(line.substr(1, close == std::string_view::npos ? line.npos : close - 1));
            // A section named twice keeps the keys of its first occurrence only.
            auto [it, inserted] = sections_.try_emplace(std::string(name));
            current = &it->second;
            currentIsFirst = inserted;
            continue;
        }

        const std::size_t equals = line.find('=');
        if (current == nullptr || !currentIsFirst || equals == std::string_view::npos)
            continue;
        const std::string_view key = TrimSpace(line.substr(0, equals));
        std::string_view value = Unquote(TrimSpace(line.substr(equals + 1)));
        if (value.size() > MaxValueLength)
            value = value.substr(0, MaxValueLength);
        current->try_emplace(std::string(key), value);
    }
}

const std::string* ProfileFile::Find(std::string_view section, std::string_view key) const
{
    const auto s = sections_.find(section);
    if (s == sections_.end())
        return nullptr;
    const auto k = s->second.find(key);
    return k == s->second.end() ? nullptr : &k->second;
}

} // namespace velmora::platform
