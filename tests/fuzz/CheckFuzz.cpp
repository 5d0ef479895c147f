// Any INI text through the checker and the explain walk: findings come in
// line order and point at lines of the text, and every reply the walk builds
// (asked over TCP, so never cut) is a well-formed message that the dig-style
// writer can write.
#include "FuzzSupport.h"
#include "query/Explain.h"
#include "query/IniCheck.h"

#include <algorithm>
#include <cstdlib>
#include <string>

namespace {

void Check(const std::string& text)
{
    using namespace velmora;
    const std::size_t lines = static_cast<std::size_t>(std::count(text.begin(), text.end(), '\n'));
    std::size_t previous = 1;
    for (const query::TFinding& finding : query::CheckIni(text)) {
        if (finding.Line < previous || finding.Line > lines + 1 || finding.Text.empty())
            std::abort();
        previous = finding.Line;
    }
    static const std::pair<const char*, std::uint16_t> Questions[] = {
        {"a", 1}, {"x.a.b", 15}, {"a.b", 255}, {"4.3.2.1.in-addr.arpa", 12}, {"a", 252}};
    for (const auto& [name, type] : Questions) {
        const query::TExplanation result = query::Explain(text, name, type, {true, 7, ""});
        if (!result.Reply.empty() && !fuzz::IsWellFormed(result.Reply))
            fuzz::Fail(name, result.Reply);
        if (query::FormatExplanation(result).empty())
            std::abort();
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const std::string text(reinterpret_cast<const char*>(data), size);
    Check(text);
    Check("[Private Domain Authoruty]\n" + text);
    return 0;
}
