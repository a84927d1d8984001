#include "pbx/account/account_types.h"

#include <cstddef>
#include <cstdint>
#include <string>

#include "db/schema.h"
#include "db/schema_columns.h"
#include "db/table.h"
#include "pbx/account/accounts.h"
#include "pbx/registrar/registrar_contacts.h"
#include "net/sip/name_addr.h"
#include "core/str_constant.h"

namespace {

// Asked at nearly every step of a call, mostly of the account whose
// settings the step reads as well: the type comes from the same kept
// answer as those settings, without reading and comparing the cell again.
bool has_type(int account, const table& rows)
{
    if (account <= 0)
        return false;
    return account_type_rows(account) == &rows;
}

resultset drop_disabled(resultset rows)
{
    resultset enabled;
    for (int row : rows)
        if (tbl_users.get(row, col::users::disabled) != "true")
            enabled.insert(row);
    return enabled;
}

bool is_trim_byte(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

std::string trimmed(const std::string& text)
{
    size_t begin = 0;
    size_t end = text.size();
    while (begin < end && is_trim_byte(text[begin]))
        ++begin;
    while (end > begin && is_trim_byte(text[end - 1]))
        --end;
    return text.substr(begin, end - begin);
}

// Leading blanks and tabs, an optional sign, the digits that follow; values
// beyond int saturate rather than wrap into a plausible keep time.
int64_t read_integer(const std::string& text)
{
    size_t i = 0;
    while (i < text.size() && (text[i] == ' ' || text[i] == '\t'))
        ++i;
    bool negative = false;
    if (i < text.size() && (text[i] == '+' || text[i] == '-'))
        negative = text[i++] == '-';
    int64_t value = 0;
    for (; i < text.size() && text[i] >= '0' && text[i] <= '9'; ++i) {
        value = value * 10 + (text[i] - '0');
        if (value > INT32_MAX)
            value = INT32_MAX;
    }
    return negative ? -value : value;
}

}  // namespace

bool is_extension(int account) { return has_type(account, tbl_extensions); }
bool is_attendant(int account) { return has_type(account, tbl_attendants); }
bool is_callingcard(int account) { return has_type(account, tbl_callingcards); }
bool is_hunt(int account) { return has_type(account, tbl_hunts); }
bool is_hoot(int account) { return has_type(account, tbl_hoots); }
bool is_srvflag(int account) { return has_type(account, tbl_srvflags); }
bool is_ivrnode(int account) { return has_type(account, tbl_ivrnodes); }
bool is_alert(int account) { return has_type(account, tbl_alerts); }
bool is_acd(int account) { return has_type(account, tbl_acds); }
bool is_conference(int account) { return has_type(account, tbl_conferences); }
bool is_orbit(int account) { return has_type(account, tbl_orbits); }

resultset find_enabled_accounts(const str& column, const str& value)
{
    return drop_disabled(tbl_users.find_all(column, value));
}

resultset find_enabled_accounts_2col(const str& column1, const str& value1, const str& column2,
                                     const str& value2)
{
    return drop_disabled(tbl_users.find_all_2col(column1, value1, column2, value2));
}

bool leg_has_extension_and_trunk(int leg)
{
    if (leg <= 0)
        return false;
    return !tbl_legs.get(leg, "ext").is_empty() && !tbl_legs.get(leg, "trunk").is_empty();
}

int count_domain_contacts(int domain)
{
    int64_t total = 0;
    for (int account : find_enabled_accounts(str_constant<"domain">(), str(domain, 0))) {
        if (!is_extension(account))
            continue;
        contact_lists contacts;
        get_account_contacts(account, contacts);
        total += contacts.registrations.size();
    }
    return total > INT32_MAX ? INT32_MAX : int(total);
}

int parse_duration(const str& text)
{
    std::string t = trimmed(std::string(text.data(), text.length()));
    if (t.empty())
        return 0;
    int64_t factor = 0;
    switch (t.back()) {
    case 's': factor = 1; break;
    case 'm': factor = 60; break;
    case 'h': factor = 3600; break;
    case 'd': factor = 86400; break;
    case 'w': factor = 604800; break;
    default: break;  // no unit: the whole text is a number of seconds
    }
    int64_t seconds = factor == 0 ? read_integer(t) : read_integer(trimmed(t.substr(0, t.size() - 1))) * factor;
    if (seconds > INT32_MAX)
        return INT32_MAX;
    if (seconds < INT32_MIN)
        return INT32_MIN;
    return int(seconds);
}

bool is_duration_text(const str& text)
{
    const std::string t = trimmed(std::string(text.data(), text.length()));
    size_t digits = 0;
    while (digits < t.size() && t[digits] >= '0' && t[digits] <= '9')
        digits++;
    if (digits == t.size())
        return true;
    if (digits == 0)
        return false;
    const std::string unit = trimmed(t.substr(digits));
    return unit.size() == 1 && std::string("smhdw").find(unit[0]) != std::string::npos;
}

bool is_count_text(const str& text)
{
    const std::string t = trimmed(std::string(text.data(), text.length()));
    return !t.empty() && t.size() <= 9 && t.find_first_not_of("0123456789") == std::string::npos;
}

int count_of_text(const str& text)
{
    return is_count_text(text) ? text.trim(str(" \t\r\n")).to_int() : -1;
}

bool is_unknown_destination(int domain, const name_addr& address)
{
    const str user = address.get_uri().get_user_or_number();
    if (find_account(domain, user) > 0)
        return false;
    const char* p = user.data();
    const int n = user.length();
    if (n < 3)
        return true;
    for (int i = 0; i < n; ++i) {
        if (p[i] >= '0' && p[i] <= '9')
            continue;
        if (p[i] == '+' && i == 0)
            continue;
        return true;
    }
    return false;
}

str resolve_language(int account)
{
    return get_domain_language(tbl_users.get(account, col::users::domain).to_int());
}
