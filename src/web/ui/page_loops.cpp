// Page loops; see page_loops.h.
#include "web/ui/page_loops.h"

#include "core/format.h"
#include "core/log.h"
#include "db/large_table.h"
#include "db/resultset.h"
#include "db/schema.h"
#include "db/schema_columns.h"
#include "db/table.h"
#include "pbx/account/account_names.h"
#include "pbx/account/account_types.h"
#include "pbx/account/accounts.h"
#include "pbx/locale/display_text.h"
#include "net/sip/name_addr.h"
#include "net/connection/tcp_connection.h"
#include "net/connection/web_sessions.h"
#include "web/page_templates.h"

namespace {

constexpr int call_history_limit = 25;
constexpr int adrbook_default_limit = 20;

// Bytes 64 to 127 to their keypad digit.
const char keypad_table[] = "0222333444555666777788899990000002223334445556667777888999900000";

void call_history(tcp_connection& c, web_session& s, const char* kind, const str& body, const str& file_name)
{
    const int account = s.value(str("id")).to_int();
    const int domain = get_account_domain(account);
    const str zone = get_account_timezone(account);
    large_table_walk walk;
    int row = tbl_cdre.last_match_2col(walk, col::cdre::u, str(account, 1), col::cdre::ct, str(kind));
    for (int shown = 0; row > 0 && shown < call_history_limit; shown++, row = tbl_cdre.previous_match(walk, row)) {
        const name_addr party(tbl_cdre.get(row, col::cdre::f));
        const str number = party.get_uri().get_user_or_number();
        const str display = party.get_display_name();
        s.value(str("name")) = display.is_empty() ? number : display;
        s.value(str("number")) = number;
        s.value(str("time")) = format_time_for_domain(domain, tbl_cdre.get(row, col::cdre::s), zone, true, false);
        expand_page_template(c, body, file_name);
    }
}

bool name_matches(const str& name, const str& digits)
{
    return name.length() >= digits.length() && keypad_digits(name.left(digits.length())) == digits;
}

str display_of(const str& first, const str& last)
{
    if (!first.is_empty() && !last.is_empty())
        return first + str(" ") + last;
    return first + last;
}

void store(adrbook_matches& result, const adrbook_match& m)
{
    result[format("%s %s %s", format_arg_str(m.last_name), format_arg_str(m.first_name), format_arg_str(m.number))] =
        m;
}

void adrbook_search(tcp_connection& c, web_session& s, const str& words, const str& body, const str& file_name)
{
    int limit = words.word(1, str(" ")).to_int();
    if (limit <= 0)
        limit = adrbook_default_limit;
    auto match_param = s.request_params.find(str("match"));
    const str digits = match_param == s.request_params.end() ? str() : match_param->second;
    const int account = s.value(str("id")).to_int();
    const int domain = get_account_domain(account);
    if (account <= 0 || !tbl_users.get(account, col::users::type).equals("extensions"))
        return;
    const int extension = tbl_users.get(account, col::users::id).to_int();
    if (extension <= 0)
        return;
    adrbook_matches result;
    str preference = tbl_extensions.get(extension, col::extensions::adrbook_pref);
    if (preference.is_empty())
        preference = tbl_domains.get(domain, col::domains::adrbook_pref);
    if (!preference.equals("personal"))
        collect_domain_adrbook_matches(result, str(domain, 1), digits, limit);
    if (!preference.equals("domain"))
        collect_personal_adrbook_matches(result, str(account, 1), digits, limit);
    str include_local = tbl_extensions.get(extension, col::extensions::include_local);
    if (include_local.is_empty())
        include_local = tbl_domains.get(domain, col::domains::include_local);
    if (!include_local.equals("false")) {
        for (int other : find_enabled_accounts_2col(col::users::domain, str(domain, 1), col::users::type,
                                                    str("extensions"))) {
            const int x = tbl_users.get(other, col::users::id).to_int();
            const str first = tbl_extensions.get(x, col::extensions::first_name);
            const str last = tbl_extensions.get(x, col::extensions::display_name);
            if (first.is_empty() && last.is_empty())
                continue;
            if (!name_matches(first, digits) && !name_matches(last, digits))
                continue;
            const str number = get_account_name(other);
            store(result, {first, last, display_of(first, last), number, number});
        }
    }
    int shown = 0;
    for (const auto& [key, m] : result) {
        (void)key;
        if (shown++ >= limit)
            break;
        s.value(str("first_name")) = m.first_name;
        s.value(str("last_name")) = m.last_name;
        s.value(str("name")) = m.display_name;
        s.value(str("number")) = m.number;
        s.value(str("display")) = m.display_number;
        expand_page_template(c, body, file_name);
    }
}

} // namespace

str keypad_digits(const str& text)
{
    str out;
    const unsigned char* bytes = text.bytes();
    for (int i = 0; i < text.length(); i++) {
        const unsigned char b = bytes[i];
        out += b >= 64 && b < 128 ? keypad_table[b - 64] : '0';
    }
    return out;
}

void collect_adrbook_matches(adrbook_matches& result, const resultset& rows, const str& digits, int limit)
{
    for (int row : rows) {
        if (limit <= 0)
            break;
        const str first = tbl_adrbook.get(row, col::adrbook::first);
        const str last = tbl_adrbook.get(row, col::adrbook::name);
        if (first.is_empty() && last.is_empty())
            continue;
        if (!name_matches(first, digits) && !name_matches(last, digits))
            continue;
        const str number = tbl_adrbook.get(row, col::adrbook::number);
        if (number.is_empty())
            continue;
        store(result, {first, last, display_of(first, last), number,
                       tbl_adrbook.get(row, col::adrbook::display_number)});
        limit--;
    }
}

void collect_domain_adrbook_matches(adrbook_matches& result, const str& domain, const str& digits, int limit)
{
    collect_adrbook_matches(
        result, tbl_adrbook.find_all_2col(col::adrbook::domain, domain, col::adrbook::user, str()), digits, limit);
}

void collect_personal_adrbook_matches(adrbook_matches& result, const str& account, const str& digits, int limit)
{
    collect_adrbook_matches(result, tbl_adrbook.find_all(col::adrbook::user, account), digits, limit);
}

void expand_page_loop(tcp_connection& c, const str& words, const str& body, const str& file_name)
{
    if (!has_web_session(c))
        return;
    web_session& s = find_web_session(c);
    const str type = words.word(0, str(" "));
    if (type.equals("missed"))
        call_history(c, s, "m", body, file_name);
    else if (type.equals("dialed"))
        call_history(c, s, "d", body, file_name);
    else if (type.equals("received"))
        call_history(c, s, "r", body, file_name);
    else if (type.equals("adrbook"))
        adrbook_search(c, s, words, body, file_name);
    else
        PBX_LOG_DOMAIN(fac_webserver, 3, c.domain_id, "Unknown loop type %s", format_arg_str(type));
}
