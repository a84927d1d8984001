#pragma once
// Number formats of dial plans and trunks, and the area-code table.
//
// A dial plan's or a trunk's "glob" names the form in which its patterns
// or headers see a number ("nanpa", "row", "noplus", ...). Areas are named
// sets of number prefixes ("areacodes.xml") that simple dial-plan patterns
// can name inside a class. Control half, ctrl_run_mutex held; the maps are
// written only while the file is read.
#include <cstddef>
#include <map>
#include <set>

#include "core/str.h"

// The number in the named format, relative to the country and area code.
// A number without "+" comes back unchanged.
str format_number(const str& number, const str& format, const str& country_code, const str& area_code);
// The trunk's "country_code" and "area_code"; the domain's when the trunk
// sets neither.
void get_trunk_country_area(int domain, int trunk, str& country_code, str& area_code);
// Adds the areas of an area-code file's text.
void parse_area_codes(const str& text);
// Reads the area-code file from the program data at start-up.
void load_area_code_table(const str& file_name);
// Area name (lower case) to its description, for the REST API.
const std::map<str, str>& get_area_descriptions();
// The number of areas read.
size_t area_code_map_size();
// The codes of an area; null when the name is not an area.
const std::set<str>* find_area_codes(const str& name);
