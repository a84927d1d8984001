#pragma once
// Area-code lists of the countries whose display grouping depends on where
// the area code ends: codes without the trunk prefix 0, mobile and service
// prefixes among them. Constant data; safe from any thread.
#include "core/str.h"

enum class area_code_plan { austria, italy, netherlands, germany, japan };

// Whether the digits are one of the plan's codes, exactly.
bool is_listed_area_code(area_code_plan plan, const str& digits);
// The sorted lists, for the check that they can be searched by halving.
int area_code_count(area_code_plan plan);
const char* area_code_at(area_code_plan plan, int index);
