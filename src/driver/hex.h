// The one reader of hexadecimal text: bare digits with an optional H suffix.
#pragma once
#include <cstdint>
#include <string_view>

// Malformed text gives 0; more than 16 digits keep the value of the last 16.
int64_t HexToInt(std::string_view text);
