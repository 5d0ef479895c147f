// DNS messages as text, the way dig writes and reads them: question types by
// name, and whole messages (header, flags, counts, question, records) written
// for people to read. Like the rest of the codec it keeps no state and
// reports no errors: unreadable input has the defined results documented on
// each function. Every function may be called from any thread.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace velmora::codec {

// A question type as dig takes it: a name (A, NS, CNAME, SOA, PTR, MX, TXT,
// AAAA, ANY, AXFR, ...; any letter case), TYPEnnn, or a plain number, all
// 0-65535. Nothing for anything else.
[[nodiscard]] std::optional<std::uint16_t> ParseQuestionType(std::string_view text);

// The name of a type as dig writes it: "MX", or "TYPE99" when it has none.
[[nodiscard]] std::string QuestionTypeName(std::uint16_t type);

// A DNS message written as dig writes it: header, flags and counts, the
// question and the records with their TTLs, each field of a line at least one
// blank from the next. Cut or malformed messages are written as far as they
// can be read, with a line that says so; a message shorter than a header
// gives one line saying that.
[[nodiscard]] std::string FormatReply(std::string_view message);

// Lower-case hex pairs without separators.
[[nodiscard]] std::string HexBytes(std::string_view bytes);

} // namespace velmora::codec
