/*
 * Parses INI text into a case-insensitive map of sections, each holding a case-insensitive key
 * map. ForEachLine classifies each line and carries the current section from line to line; the
 * constructor and outside callers both read through it. The constructor keeps the first occurrence
 * of each section and key and records key order in Section::Order, which ForEachKey walks. Find
 * and ForEachKey look names up by string_view through the transparent hash and equality.
 */
#include "platform/ProfileFile.h"

#include <cstdint>
#include <cstring>

namespace velmora::platform {

namespace {

// Folds only ASCII A-Z; other bytes, including those above 127, compare as they are.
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

std::size_t TProfileFile::CaseFoldHash::operator()(std::string_view text) const noexcept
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
    // The last 0 to 7 bytes go into a zeroed word, so a 10-byte name mixes one full word and a
    // 2-byte tail padded with zeros; a length that is a multiple of 8 still mixes an empty tail.
    std::uint64_t tail = 0;
    std::memcpy(&tail, text.data() + i, text.size() - i);
    hash = (hash ^ (tail | FoldBits)) * Multiplier;
    return static_cast<std::size_t>(hash ^ (hash >> 32));
}

bool TProfileFile::CaseFoldEqual::operator()(std::string_view a, std::string_view b) const noexcept
{
    if (a.size() != b.size())
        return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
        if (FoldCase(a[i]) != FoldCase(b[i]))
            return false;
    }
    return true;
}

void TProfileFile::ForEachLine(std::string_view text,
                               const std::function<void(const TProfileLine&)>& visit)
{
    // Section names met so far, matched without regard to case, so "[A]" after "[a]" is marked as
    // not first.
    std::unordered_map<std::string, bool, CaseFoldHash, CaseFoldEqual> seen;
    TProfileLine current; // the section state carried from line to line
    std::size_t position = 0;
    while (position < text.size()) {
        std::size_t end = text.find('\n', position);
        if (end == std::string_view::npos)
            end = text.size();
        std::string_view line = text.substr(position, end - position);
        // Steps past the newline; after a final newline position equals the size, so no empty line
        // follows it.
        position = end + 1;
        ++current.Number;
        if (!line.empty() && line.back() == '\r')
            line.remove_suffix(1);
        line = TrimSpace(line);

        TProfileLine out = current;
        out.Text = line;
        if (line.empty()) {
            out.Kind = TProfileLine::TKind::Blank;
        } else if (line.front() == ';') {
            out.Kind = TProfileLine::TKind::Comment;
        } else if (line.front() == '[') {
            const std::size_t close = line.find(']');
            out.Kind = TProfileLine::TKind::Section;
            // Without a closing bracket the name runs to the end of the line; "[ab]" gives close 3
            // and substr(1, 2), "ab".
            out.Section =
                TrimSpace(line.substr(1, close == std::string_view::npos ? line.npos : close - 1));
            out.InSection = true;
            out.FirstOfSection = seen.try_emplace(std::string(out.Section), true).second;
            // Lines after this one inherit the section's name and first-occurrence flag through
            // current.
            current.Section = out.Section;
            current.InSection = true;
            current.FirstOfSection = out.FirstOfSection;
        } else if (const std::size_t equals = line.find('='); equals != std::string_view::npos) {
            out.Kind = TProfileLine::TKind::Key;
            out.Key = TrimSpace(line.substr(0, equals));
            out.RawValue = TrimSpace(line.substr(equals + 1));
            out.Value = Unquote(out.RawValue);
            // The cut applies after quotes are removed, so a quoted value keeps up to
            // MaxValueLength characters of its content.
            if (out.Value.size() > MaxValueLength)
                out.Value = out.Value.substr(0, MaxValueLength);
        } else {
            out.Kind = TProfileLine::TKind::NoEquals;
        }
        visit(out);
    }
}

bool TProfileFile::SameName(std::string_view a, std::string_view b) noexcept
{
    return CaseFoldEqual{}(a, b);
}

TProfileFile::TProfileFile(std::string_view text)
{
    // Keys before the first section belong to none; a section named twice
    // keeps the keys of its first occurrence only; the first of two equal
    // keys counts.
    Section* current = nullptr;
    ForEachLine(text, [&](const TProfileLine& line) {
        if (line.Kind == TProfileLine::TKind::Section) {
            // operator[] creates the empty section on its first line; a repeated section leaves
            // current null so its keys are skipped.
            current = line.FirstOfSection ? &sections_[std::string(line.Section)] : nullptr;
        } else if (line.Kind == TProfileLine::TKind::Key && current != nullptr) {
            const auto [entry, added] =
                current->Keys.try_emplace(std::string(line.Key), line.Value);
            // Only a newly inserted key enters Order, so the first of two equal keys wins and
            // Order lists each key once.
            if (added)
                current->Order.push_back(&*entry);
        }
    });
}

const std::string* TProfileFile::Find(std::string_view section, std::string_view key) const
{
    // The transparent hash and equality let a string_view be looked up without building a
    // std::string.
    const auto s = sections_.find(section);
    if (s == sections_.end())
        return nullptr;
    const auto k = s->second.Keys.find(key);
    return k == s->second.Keys.end() ? nullptr : &k->second;
}

void TProfileFile::ForEachKey(
    std::string_view section,
    const std::function<bool(std::string_view key, const std::string& value)>& visit) const
{
    const auto s = sections_.find(section);
    if (s == sections_.end())
        return;
    for (const KeyMap::value_type* entry : s->second.Order) {
        if (!visit(entry->first, entry->second))
            return;
    }
}

} // namespace velmora::platform
