// Failure messages name a table's case rather than dump its bytes: a case
// prints as its Label, or as its Name when it has no Label. A test file
// brings the printer in beside its case types with
// `using velmora::test::PrintTo;`, where GoogleTest's look-up finds it, and
// names the tests of a table with `CaseName<TheCase>`.
#pragma once

#include <gtest/gtest.h>
#include <ostream>
#include <string>
#include <tuple>

namespace velmora::test {

template <typename T>
concept LabelledCase = requires(const T& c)
{
    c.Label;
};

template <typename T>
concept NamedCase = LabelledCase<T> || requires(const T& c)
{
    c.Name;
};

// What a case goes by: its Label, or its Name when it has no Label.
template <NamedCase T> std::string CaseText(const T& c)
{
    if constexpr (LabelledCase<T>)
        return std::string(c.Label);
    else
        return std::string(c.Name);
}

template <NamedCase T> void PrintTo(const T& c, std::ostream* out)
{
    *out << CaseText(c);
}

// One part of a test name: a case's text, or a plain value as it prints.
template <typename T> std::string NamePart(const T& value)
{
    if constexpr (NamedCase<T>)
        return CaseText(value);
    else
        return testing::PrintToString(value);
}

// A case combined with other values (testing::Combine) is named after each
// of them, joined by "_": Address_Udp.
template <typename... T> std::string NamePart(const std::tuple<T...>& values)
{
    std::string name;
    std::apply([&name](const auto&... part) { ((name += "_" + NamePart(part)), ...); }, values);
    return name.substr(1);
}

// The test name of a table's case.
template <typename Case> std::string CaseName(const testing::TestParamInfo<Case>& info)
{
    return NamePart(info.param);
}

} // namespace velmora::test
