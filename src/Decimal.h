#pragma once

#include <cmath>
#include <cstdlib>
#include <optional>
#include <string>

// A number as a person types it or a save writes it ("100", "-3.5", "1e-05"):
// strtod alone would also read hexadecimal ("0x64" is 100), "inf" and "nan", and
// stop quietly at the first character it cannot use.
inline std::optional<double> parseDecimal (const std::string& text)
{
    if (text.empty() || text.find_first_not_of ("0123456789.eE+-") != std::string::npos)
        return std::nullopt;
    char* end = nullptr;
    const double value = std::strtod (text.c_str(), &end);
    if (end != text.c_str() + text.size() || ! std::isfinite (value))
        return std::nullopt;
    return value;
}
