// Failure messages name a table's case rather than dump its bytes: a case
// prints as its Label, or as its Name when it has no Label. A test file
// brings the printer in beside its case types with
// `using velmora::test::PrintTo;`, where GoogleTest's look-up finds it.
#pragma once

#include <gtest/gtest.h>
#include <ostream>
#include <string>

namespace velmora::test {

template <typename T>
requires requires(const T& c)
{
    c.Label;
}
void PrintTo(const T& c, std::ostream* out)
{
    *out << c.Label;
}

template <typename T>
requires(
    requires(const T& c) { c.Name; } &&
    !requires(const T& c) { c.Label; }) void PrintTo(const T& c, std::ostream* out)
{
    *out << c.Name;
}

// The test name of a table's case: its Name.
template <typename Case> std::string CaseName(const testing::TestParamInfo<Case>& info)
{
    return info.param.Name;
}

} // namespace velmora::test
