#include "pbx/number/number_formats.h"

#include "core/log.h"
#include "core/str_constant.h"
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
        return str_constant<"+">() + after(number, "011");
    if (n == 11 && number.at(0) == '1')
        return str_constant<"+">() + number;
    if (n == 10)
        return str_constant<"+1">() + number;
    if (n == 7 && ac.length() == 3)
        return str_constant<"+1">() + ac + number;
    return cannot_convert(number, str_constant<"1">());
}

// Countries whose international prefix is ipfx and whose national numbers
// begin with the trunk prefix "0"; a number without it is local to ac.
str trunk_prefix_to_global(const str& cc, const str& ac, const str& number, const char* ipfx)
{
    if (begins(number, ipfx))
        return str_constant<"+">() + after(number, ipfx);
    if (number.at(0) == '0')
        return str_constant<"+">() + cc + number.substr_from(1);
    if (!ac.is_empty() && ac != "-")
        return str_constant<"+">() + cc + ac + number;
    return number;
}

// Spain and Italy keep no trunk prefix: the national number is dialled whole.
str closed_plan_to_global(const str& cc, const str& number)
{
    if (begins(number, "00"))
        return str_constant<"+">() + after(number, "00");
    return str_constant<"+">() + cc + number;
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
            return str_constant<"+">() + after(number, "00");
        if (number.at(0) == '0')
            return str_constant<"+41">() + number.substr_from(1);
        if (number.length() >= 9)
            return str_constant<"+41">() + number.right(9);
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
        return str_constant<"+">() + after(number, "00");
    if (number.at(0) == '0')
        return str_constant<"+">() + cc + number.substr_from(1);
    if (ac == "-")
        return str_constant<"+">() + cc + number;
    if (!ac.is_empty())
        return str_constant<"+">() + cc + without_trunk_prefix(ac) + number;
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

namespace {

str without_plus(const str& number)
{
    return number.substr_from(1);
}

// A number inside the country: the national part without its trunk prefix;
// the own area code is left out, and plans without area codes dial in full.
str local_dialable(const str& cc, const str& ac, const str& number)
{
    const str subscriber = without_trunk_prefix(number.substr_from(1 + cc.length()));
    const str area = without_trunk_prefix(ac);
    if (!area.is_empty() && subscriber.left(area.length()) == area)
        return subscriber.substr_from(area.length());
    if (area == "-")
        return subscriber;
    return str_constant<"0">() + subscriber;
}

str join(const std::vector<str>& groups, size_t from, const char* separator)
{
    str out;
    for (size_t i = from; i < groups.size(); i++) {
        if (i > from)
            out.append_cstr(separator);
        out += groups[i];
    }
    return out;
}

}  // namespace

str global_to_dialable(const str& cc, const str& ac, const str& number)
{
    if (number.at(0) != '+')
        return number;
    if (cc == "1") {
        if (begins(number, "+1") && number.length() == 12)
            return number.substr_from(2);
        return str_constant<"011">() + without_plus(number);
    }
    if (cc == "61")
        return begins(number, "+61") ? str_constant<"0">() + after(number, "+61") : str_constant<"0011">() + without_plus(number);
    if (cc == "81")
        return begins(number, "+81") ? str_constant<"0">() + after(number, "+81") : str_constant<"010">() + without_plus(number);
    if (cc == "34")
        return begins(number, "+34") ? after(number, "+34") : str_constant<"00">() + without_plus(number);
    if (cc == "39" || cc == "45")
        return number.substr(1, 2) == cc ? number.substr_from(3) : str_constant<"00">() + without_plus(number);
    if (!cc.is_integer())
        return number;
    if (without_plus(number).left(cc.length()) == cc)
        return local_dialable(cc, ac, number);
    return str_constant<"00">() + without_plus(number);
}

str to_dialable_number(int domain, const str& number)
{
    if (number.length() <= 5 || number.at(0) != '+')
        return number;
    return global_to_dialable(tbl_domains.get(domain, col::domains::country_code),
                              tbl_domains.get(domain, col::domains::area_code), number);
}

str format_number_for_display(int domain, const str& number)
{
    if (number.at(0) != '+')
        return number;
    const str cc = tbl_domains.get(domain, col::domains::country_code);
    if (!cc.is_integer())
        return number;
    const str ac = without_trunk_prefix(tbl_domains.get(domain, col::domains::area_code));
    std::vector<str> groups = split_global_number(number);
    if (groups.size() < 2 || groups[0].at(0) != '+')
        return join(groups, 0, " ");
    if (groups[0] == str_constant<"+">() + cc) {
        // Own country: national notation as the domain's callers write it.
        if (cc == "39")
            return join(groups, 1, " ");
        if (groups[1] == ac)
            return join(groups, 2, " ");
        if (cc == "1")
            return str_constant<"(">() + groups[1] + ") " + join(groups, 2, "-");
        groups[1] = str_constant<"0">() + groups[1];
        return join(groups, 1, " ");
    }
    if (cc == "1") {
        groups[0] = without_plus(groups[0]);
        return str_constant<"011 ">() + join(groups, 0, " ");
    }
    return join(groups, 0, " ");
}
