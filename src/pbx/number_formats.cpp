#include "pbx/number_formats.h"

#include "core/log.h"
#include "db/schema.h"
#include "db/schema_columns.h"
#include "db/table.h"

namespace {

bool begins(const str& text, const char* prefix)
{
    const str p(prefix);
    return text.left(p.length()) == p;
}

str after(const str& text, const char* prefix)
{
    return text.substr_from(str(prefix).length());
}

str without_trunk_prefix(const str& ac)
{
    return ac.at(0) == '0' ? ac.substr_from(1) : ac;
}

str cannot_convert(const str& number, const str& cc)
{
    if (cc == "1")
        PBX_LOG(fac_general, 7, "Cannot convert number %s into global format (country code 1)", format_arg_str(number));
    else
        PBX_LOG(fac_general, 7, "Cannot convert number %s into global format (country code %s)", format_arg_str(number),
                format_arg_str(cc));
    return number;
}

// North America: "011" is the international prefix, numbers have ten digits.
str nanp_to_global(const str& ac, const str& number)
{
    const int n = number.length();
    if (begins(number, "011") && n > 6)
        return str("+") + after(number, "011");
    if (n == 11 && number.at(0) == '1')
        return str("+") + number;
    if (n == 10)
        return str("+1") + number;
    if (n == 7 && ac.length() == 3)
        return str("+1") + ac + number;
    return cannot_convert(number, str("1"));
}

// Countries whose international prefix is ipfx and whose national numbers
// begin with the trunk prefix "0"; a number without it is local to ac.
str trunk_prefix_to_global(const str& cc, const str& ac, const str& number, const char* ipfx)
{
    if (begins(number, ipfx))
        return str("+") + after(number, ipfx);
    if (number.at(0) == '0')
        return str("+") + cc + number.substr_from(1);
    if (!ac.is_empty() && ac != "-")
        return str("+") + cc + ac + number;
    return number;
}

// Spain and Italy keep no trunk prefix: the national number is dialled whole.
str closed_plan_to_global(const str& cc, const str& number)
{
    if (begins(number, "00"))
        return str("+") + after(number, "00");
    return str("+") + cc + number;
}

}  // namespace

str national_to_global(const str& cc, const str& ac, const str& number)
{
    if (number.at(0) == '+' || number.length() <= 5 || !number.is_digits())
        return number;
    if (cc == "1")
        return nanp_to_global(ac, number);
    if (cc == "41") {
        if (begins(number, "00"))
            return str("+") + after(number, "00");
        if (number.at(0) == '0')
            return str("+41") + number.substr_from(1);
        if (number.length() >= 9)
            return str("+41") + number.right(9);
        return number;
    }
    if (cc == "61")
        return trunk_prefix_to_global(cc, ac, number, "0011");
    if (cc == "81")
        return trunk_prefix_to_global(cc, ac, number, "010");
    if (cc == "34" || cc == "39")
        return closed_plan_to_global(cc, number);
    if (!cc.is_integer())
        return number;
    if (begins(number, "00"))
        return str("+") + after(number, "00");
    if (number.at(0) == '0')
        return str("+") + cc + number.substr_from(1);
    if (ac == "-")
        return str("+") + cc + number;
    if (!ac.is_empty())
        return str("+") + cc + without_trunk_prefix(ac) + number;
    return cannot_convert(number, cc);
}

str to_global_number(int domain, const str& number)
{
    return to_global_number_trunk(domain, 0, number);
}

str to_global_number_trunk(int domain, int trunk, const str& number)
{
    if (number.at(0) == '+')
        return number;
    if (trunk != 0) {
        str cc = tbl_trunks.get(trunk, col::trunks::country_code);
        if (!cc.is_empty())
            return national_to_global(cc, without_trunk_prefix(tbl_trunks.get(trunk, col::trunks::area_code)),
                                      number);
    }
    if (domain != 0 && tbl_domains.row_exists(domain) && number.length() > 5)
        return national_to_global(tbl_domains.get(domain, col::domains::country_code),
                                  without_trunk_prefix(tbl_domains.get(domain, col::domains::area_code)), number);
    return number;
}
