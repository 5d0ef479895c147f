// A parsed INI file with the usual profile rules: sections and keys match
// without regard to letter case, the first matching key of the first matching
// section counts, blanks around names and values are removed, one pair of
// enclosing quotation marks is removed from a value, values are cut to
// MaxValueLength characters, lines starting with ";" are comments, lines end
// in LF or CR LF.
#pragma once

#include <cstddef>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>

namespace velmora::platform {

class ProfileFile
{
public:
    static constexpr std::size_t MaxValueLength = 2047;

    // Parses the text of a whole file. Any bytes are accepted.
    explicit ProfileFile(std::string_view text);

    // The value of a key, or nullptr when the section or key does not exist.
    [[nodiscard]] const std::string* Find(std::string_view section, std::string_view key) const;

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
    std::unordered_map<std::string, KeyMap, CaseFoldHash, CaseFoldEqual> sections_;
};

} // namespace velmora::platform
