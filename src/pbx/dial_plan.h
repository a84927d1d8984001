#pragma once
// Dial plans, area codes and rates.
//
// Placeholder until the dial plan exists (SEAMS.md): nothing is loaded.
#include "core/str.h"

// Reads the area-code table from the file ("areacodes.xml" at start-up).
void load_area_code_table(const str& file_name);
// Loads the rate table of every "billcfg" row.
void load_rates();
