// The one reader of typed and saved numbers: the saved state, kem19-render's options
// and kem19-snapshot's values all go through it.

#include "Decimal.h"

#include <gtest/gtest.h>

namespace
{
struct DecimalCase
{
    const char* text;
    std::optional<double> value;
};

const DecimalCase decimalCases[] = {
    { "100", 100.0 },
    { "-3.5", -3.5 },
    { "+2.5", 2.5 },
    { ".5", 0.5 },
    { "1e-05", 1.0e-5 },
    { "2E3", 2000.0 },
    { "", std::nullopt },
    { "0x64", std::nullopt },   // strtod reads it as 100
    { "inf", std::nullopt },
    { "nan", std::nullopt },
    { "1e999", std::nullopt },  // beyond double: infinity
    { "12abc", std::nullopt },
    { " 1", std::nullopt },
    { "1 ", std::nullopt },
    { "1,5", std::nullopt },
    { "-", std::nullopt },
    { "1e", std::nullopt },
};

TEST (Decimal, ReadsWhatPeopleTypeAndSavesWriteAndNothingElse)
{
    for (const auto& c : decimalCases)
        EXPECT_EQ (parseDecimal (c.text), c.value) << "'" << c.text << "'";
}
} // namespace
