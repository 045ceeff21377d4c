#pragma once

#include "BinaryData.h"

// The editor reaches the panel photograph by this identifier. It cannot be the
// embedded file's own name: juceaide gives its private arrays exactly such names.
namespace BinaryData
{
inline const char* const& temp_binary_data_0 = panelbackground_png;
inline constexpr int temp_binary_data_0Size = panelbackground_pngSize;
} // namespace BinaryData
