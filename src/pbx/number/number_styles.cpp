#include "pbx/number/number_styles.h"

#include "db/schema.h"
#include "db/schema_columns.h"
#include "db/table.h"
#include "pbx/number/number_formats.h"
#include "core/str_constant.h"

namespace {

bool begins(const str& text, const char* prefix)
{
    const str p(prefix);
    return text.left(p.length()) == p;
}

// The digits of the number with its separators dropped; false at any other
// byte.
bool digits_of(const str& number, str& digits)
{
    for (int i = 0; i < number.length(); i++) {
        const unsigned char c = number.at(i);
        if (c >= '0' && c <= '9')
            digits.append_char(char(c));
        else if (c != '.' && c != '-' && c != ' ' && c != '(' && c != ')')
            return false;
    }
    return true;
}

str plus(const str& a, const str& b = str())
{
    return str_constant<"+">() + a + b;
}

}  // namespace

str globalize_number(int domain, const str& number, const str& style, const str& cc, const str& ac)
{
    if (number.at(0) == '+')
        return number;
    str d;
    if (!digits_of(number, d) || d.length() <= 5)
        return number;
    if (style == "nanpa" || style == "nanpa2") {
        if (begins(d, "011"))
            return plus(d.substr_from(3));
        if (d.length() == 10 || d.length() == 11)
            return plus(str_constant<"1">(), d.right(10));
        if (d.length() == 7 && ac.length() == 3)
            return plus(str_constant<"1">(), ac + d);
        return number;
    }
    if (style == "aus") {
        if (begins(d, "0011"))
            return plus(d.substr_from(4));
        if (begins(d, "0"))
            return plus(str_constant<"61">(), d.substr_from(1));
        return number;
    }
    if (style == "row" || style == "row2") {
        if (begins(d, "00"))
            return plus(d.substr_from(2));
        if (cc.is_empty())
            return number;
        if (begins(d, "0"))
            return plus(cc, d.substr_from(1));
        if (ac == "-")
            return plus(cc, d);
        if (!ac.is_empty())
            return plus(cc, ac + d);
        return number;
    }
    if (style == "noplus") {
        if (begins(d, "0011"))
            return plus(d.substr_from(4));
        if (begins(d, "011"))
            return plus(d.substr_from(3));
        if (begins(d, "00"))
            return plus(d.substr_from(2));
        if (begins(d, "0") && !cc.is_empty())
            return plus(cc, d.substr_from(1));
        return plus(d);
    }
    if (style == "no0") {
        if (begins(d, "00"))
            return plus(d.substr_from(2));
        return plus(cc, d);
    }
    if (!cc.is_empty())
        return national_to_global(cc, ac, d);
    return to_global_number(domain, d);
}

str trunk_global_number(int trunk, const str& number)
{
    const int domain = tbl_trunks.cell(trunk, col::trunks::domain).to_int();
    // Read in place: globalizing writes no table.
    const str* cc = &tbl_trunks.cell(trunk, col::trunks::country_code);
    const str* ac = &tbl_trunks.cell(trunk, col::trunks::area_code);
    if (cc->is_empty() && ac->is_empty()) {
        cc = &tbl_domains.cell(domain, col::domains::country_code);
        ac = &tbl_domains.cell(domain, col::domains::area_code);
    }
    return globalize_number(domain, number, tbl_trunks.cell(trunk, col::trunks::glob), *cc, *ac);
}
