#pragma once
// Dates as the web server shows them.
#include <cstdint>

#include "core/str.h"

// "%s, %d %d %02d:%02d:%02d GMT" of the time in GMT with the three-letter
// English month first: "Mar, 18 2022 14:08:09 GMT".
str format_gmt_month_date(int64_t seconds);
