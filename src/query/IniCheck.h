// The INI checker: what the server will make of an INI text, line by line,
// found with the engine's own rules (the profile parser's lines, the text
// routines, the fit-order lookup, the wire encoding of names and addresses),
// so that what it says is what the server does. Pure: it reads no file and no
// process state, so the Options dialog runs it on text not yet saved.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace velmora::query {

enum class TSeverity
{
    Error,   // the server does not do what the line evidently means
    Warning, // the server does it, but not quite as written
    Note,    // worth knowing
};

struct TFinding
{
    std::size_t Line = 0; // from 1
    TSeverity Severity = TSeverity::Note;
    std::string Text;

    bool operator==(const TFinding&) const = default;
};

// The findings of an INI text, in line order (findings of one line in the
// order they were made). Any bytes are accepted; the work is linear in the
// text, apart from alias chains, which are bounded.
[[nodiscard]] std::vector<TFinding> CheckIni(std::string_view text);

// "error", "warning" or "note".
[[nodiscard]] std::string_view SeverityName(TSeverity severity);

// "FILE:LINE: error: text".
[[nodiscard]] std::string FormatFinding(std::string_view file, const TFinding& finding);

// Levenshtein distance of two names, letter case aside, capped at `limit` + 1
// (names further apart than that all give limit + 1).
[[nodiscard]] std::size_t NameDistance(std::string_view a, std::string_view b, std::size_t limit);

} // namespace velmora::query
