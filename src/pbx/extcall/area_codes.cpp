// Placeholder until number formats and area codes are built.
#include "pbx/extcall/area_codes.h"

namespace {
std::map<str, str> descriptions;
}

str format_number(const str& number, const str&, const str&, const str&) { return number; }
void get_trunk_country_area(int, int, str& country_code, str& area_code)
{
    country_code.clear();
    area_code.clear();
}
void parse_area_codes(const str&) {}
void load_area_code_table(const str&) {}
const std::map<str, str>& get_area_descriptions() { return descriptions; }
const std::set<str>* find_area_codes(const str&) { return nullptr; }
