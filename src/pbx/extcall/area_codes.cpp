#include "pbx/extcall/area_codes.h"

#include "core/log.h"
#include "core/xml.h"
#include "db/schema.h"
#include "db/schema_columns.h"
#include "db/table.h"
#include "net/web_files.h"

namespace {

// Written only by parse_area_codes; entries are added, never removed.
std::map<str, std::set<str>>& area_codes()
{
    static auto* codes = new std::map<str, std::set<str>>();
    return *codes;
}

std::map<str, str>& area_descriptions()
{
    static auto* descriptions = new std::map<str, str>();
    return *descriptions;
}

bool begins_with(const str& text, const str& prefix)
{
    return text.left(prefix.length()) == prefix;
}

// The national and international forms of the fixed-prefix plans: numbers
// of the own country lose "+" and its code (and get the national prefix),
// all others get the international prefix.
str fixed_plan_form(const str& number, const char* own_prefix, const char* national, const char* international)
{
    const str own(own_prefix);
    if (begins_with(number, own))
        return str(national) + number.substr_from(own.length());
    return str(international) + number.substr_from(1);
}

}  // namespace

str format_number(const str& number, const str& format, const str& country_code, const str& area_code)
{
    if (number.at(0) != '+')
        return number;
    const str digits = number.substr_from(1);
    const bool own_country = !country_code.is_empty() && begins_with(digits, country_code);
    const str national = own_country ? digits.substr_from(country_code.length()) : str();

    if (format == "nanpa")
        return fixed_plan_form(number, "+1", "", "011");
    if (format == "nanpa2")
        return begins_with(number, str("+1")) ? digits : str("011") + digits;
    if (format == "aus")
        return fixed_plan_form(number, "+61", "0", "0011");
    if (format == "jpn")
        return fixed_plan_form(number, "+81", "0", "010");
    if (format == "no0")
        return own_country ? national : str("00") + digits;
    if (format == "row") {
        if (own_country && !area_code.is_empty() && begins_with(national, area_code))
            return national.substr_from(area_code.length());
        return own_country ? str("0") + national : str("00") + digits;
    }
    if (format == "row2")
        return str("00") + digits;
    if (format == "row3")
        return own_country ? str("0") + national : str("00") + digits;
    if (format == "plus" || format == "norewrite")
        return number;
    if (format == "noplus")
        return digits;

    // No format or an unknown one: the country decides.
    if (country_code == "1")
        return format_number(number, str("nanpa"), country_code, area_code);
    if (country_code == "61")
        return format_number(number, str("aus"), country_code, area_code);
    if (country_code == "81")
        return format_number(number, str("jpn"), country_code, area_code);
    return format_number(number, str("row3"), country_code, area_code);
}

void get_trunk_country_area(int domain, int trunk, str& country_code, str& area_code)
{
    country_code = tbl_trunks.get(trunk, col::trunks::country_code);
    area_code = tbl_trunks.get(trunk, col::trunks::area_code);
    if (!country_code.is_empty() || !area_code.is_empty())
        return;
    country_code = tbl_domains.get(domain, col::domains::country_code);
    area_code = tbl_domains.get(domain, col::domains::area_code);
}

void parse_area_codes(const str& text)
{
    const xml_element root(text, true);
    if (root.get_name() != "codes")
        return;
    xml_for_each_child(root.get_text(), [](const xml_element& child) {
        if (child.name == "area") {
            const str name = child.get_attribute(str("name")).to_lower();
            const str description = child.get_attribute(str("description"));
            if (name.is_empty() || description.is_empty()) {
                PBX_LOG(fac_app, 1, "Unrecognized area code %s", format_arg_str(name));
            } else {
                std::set<str>& codes = area_codes()[name];
                const str value = child.get_value();
                // Codes are separated by blanks; line breaks and tabs
                // around a code are layout.
                const int n = value.length();
                for (int start = 0; start < n;) {
                    int end = start;
                    while (end < n && value.at(end) != ' ')
                        end++;
                    const str code = value.substr(start, end - start).trim(whitespace_str);
                    if (!code.is_empty())
                        codes.insert(code);
                    start = end + 1;
                }
                area_descriptions()[name] = description;
            }
        }
    });
}

void load_area_code_table(const str& file_name)
{
    parse_area_codes(get_file(file_name));
}

const std::map<str, str>& get_area_descriptions() { return area_descriptions(); }

size_t area_code_map_size() { return area_codes().size(); }

const std::set<str>* find_area_codes(const str& name)
{
    const auto& codes = area_codes();
    const auto it = codes.find(name);
    return it == codes.end() ? nullptr : &it->second;
}
