// A parsed INI file with the usual profile rules: sections and keys match
// without regard to letter case, the first matching key of the first matching
// section counts, blanks around names and values are removed, one pair of
// enclosing quotation marks is removed from a value, values are cut to
// MaxValueLength characters, lines starting with ";" are comments, lines end
// in LF or CR LF.
#pragma once

#include <cstddef>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace velmora::platform {

// One line of an INI text as the profile rules read it.
struct TProfileLine
{
    enum class TKind
    {
        Blank,    // empty or blanks only
        Comment,  // starts with ";"
        Section,  // "[name]"
        Key,      // "key=value"
        NoEquals, // anything else: not read
    };
    TKind Kind = TKind::Blank;
    std::size_t Number = 0; // from 1
    // The line without its end, blanks and tabs removed at both ends.
    std::string_view Text;
    // Section lines: the name. Other lines: the name of the section they lie
    // in (empty before the first section line, see InSection).
    std::string_view Section;
    bool InSection = false;
    // False for a section line whose name came before, and for the lines in
    // it: the keys of a section named twice are read from its first
    // occurrence only.
    bool FirstOfSection = true;
    // Key lines: the key as matched (blanks and tabs around it removed), the
    // value with blanks and tabs removed but quotes still on, and the value
    // as a key read gives it (one pair of enclosing quotes removed, cut to
    // MaxValueLength).
    std::string_view Key;
    std::string_view RawValue;
    std::string_view Value;
};

class TProfileFile
{
public:
    static constexpr std::size_t MaxValueLength = 2047;

    // Parses the text of a whole file. Any bytes are accepted.
    explicit TProfileFile(std::string_view text);

    // Reads the text line by line with the rules of the parser and hands
    // each line to `visit`, in order. The views point into `text`.
    static void ForEachLine(std::string_view text,
                            const std::function<void(const TProfileLine&)>& visit);

    // True when two section or key names match (letter case aside).
    [[nodiscard]] static bool SameName(std::string_view a, std::string_view b) noexcept;

    // The value of a key, or nullptr when the section or key does not exist.
    [[nodiscard]] const std::string* Find(std::string_view section, std::string_view key) const;

    // Hands each key of a section that Find reads, with its value, to
    // `visit` in the order of the file, until `visit` gives false. Visits
    // nothing when the section does not exist.
    void ForEachKey(
        std::string_view section,
        const std::function<bool(std::string_view key, const std::string& value)>& visit) const;

private:
    struct CaseFoldHash
    {
        using is_transparent = void;
        std::size_t operator()(std::string_view text) const noexcept;
    };
    struct CaseFoldEqual
    {
        using is_transparent = void;
        bool operator()(std::string_view a, std::string_view b) const noexcept;
    };
    using KeyMap = std::unordered_map<std::string, std::string, CaseFoldHash, CaseFoldEqual>;
    struct Section
    {
        KeyMap Keys;
        // The entries of Keys in the order of the file (the nodes of an
        // unordered_map stay where they are when it grows).
        std::vector<const KeyMap::value_type*> Order;
    };
    std::unordered_map<std::string, Section, CaseFoldHash, CaseFoldEqual> sections_;
};

} // namespace velmora::platform
