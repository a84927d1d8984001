#include "pbx/locale/display_text.h"

#include <ctime>

#include "core/clock.h"
#include "core/format.h"
#include "core/log.h"
#include "core/time_text.h"
#include "core/xml.h"
#include "db/large_table.h"
#include "db/schema.h"
#include "db/schema_columns.h"
#include "db/table.h"
#include "pbx/account/account_names.h"
#include "pbx/number/number_formats.h"
#include "pbx/account/accounts.h"
#include "pbx/locale/locale.h"
#include "net/sip/name_addr.h"
#include "system/registry.h"
#include "net/dictionary.h"

namespace {

bool is_phone_number_uri(const sip_uri& uri)
{
    return uri.get_param(str("user")).equals_nocase("phone");
}

// The clock and date conventions: the settings, else what the domain's
// country expects.
bool uses_12_hour_clock(const str& country)
{
    const str setting = ctrl_read_registry(setting::timeformat);
    if (setting.is_empty())
        return country == "1";
    return setting == "12";
}

str date_convention(const str& country)
{
    const str setting = ctrl_read_registry(setting::dateformat);
    if (!setting.is_empty())
        return setting;
    if (country == "1")
        return str("us");
    if (country == "61" || country == "44")
        return str("uk");
    return str("row");
}

str two_digits(int value)
{
    return str(value, 2);
}

// An absolute URL's scheme when it has one ("" for a relative reference):
// letters, digits, "+", "-" and "." after a letter, up to the first ":" that
// comes before any "/", "?" or "#" (RFC 3986 section 3.1).
str url_scheme(const str& url)
{
    for (int i = 0; i < url.length(); i++) {
        const unsigned char c = url.at(i);
        if (c == ':')
            return url.left(i);
        const bool letter = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
        const bool more = i > 0 && ((c >= '0' && c <= '9') || c == '+' || c == '-' || c == '.');
        if (!letter && !more)
            return str();
    }
    return str();
}

// Browsers drop blanks and control bytes around and inside a URL before
// they read its scheme, so such bytes could hide "javascript:"; a picture
// URL never needs them.
bool is_safe_picture_url(const str& url)
{
    for (int i = 0; i < url.length(); i++) {
        const unsigned char c = url.at(i);
        if (c <= 0x20 || c == 0x7f)
            return false;
    }
    const str scheme = url_scheme(url);
    return scheme.is_empty() || scheme.equals_nocase("http") || scheme.equals_nocase("https");
}

}  // namespace

str format_name_and_number(const str& first, const str& second)
{
    if (second.is_empty())
        return first;
    return format("%s (%s)", format_arg_str(first), format_arg_str(second));
}

str get_name_addr_user(const str& party)
{
    const name_addr address(party);
    return address.get_uri().get_user_or_number();
}

str format_party_text(const str& party, int domain, const str& extra)
{
    const name_addr address(party);
    const sip_uri& uri = address.get_uri();
    const str display = address.get_display_name();
    const str user = uri.get_user_or_number();
    const str host = uri.get_host();
    const int own_domain = find_domain(host);
    const str number = format_number_for_display(domain, user);
    if (!display.is_empty()) {
        const str second = own_domain == domain && domain != 0
                               ? number
                               : format("%s@%s", format_arg_str(number), format_arg_str(host));
        if (display == second)
            return display;
        return format("%s (%s)", format_arg_str(display), format_arg_str(second));
    }
    if (user.is_empty()) {
        const str word = translate_text(str("usr_core_files"), str("anonymous"), get_domain_web_language(domain));
        return word.is_empty() ? str("Unknown") : word;
    }
    if (is_phone_number_uri(uri) || own_domain == domain)
        return format_name_and_number(number, extra);
    return format("%s@%s", format_arg_str(number), format_arg_str(host));
}

str make_party_address(const str& party, int domain)
{
    const name_addr address(party);
    const sip_uri& uri = address.get_uri();
    const str user = uri.get_user_or_number();
    if (is_phone_number_uri(uri) || find_domain(uri.get_host()) == domain)
        return to_dialable_number(domain, user);
    return format("%s@%s", format_arg_str(user), format_arg_str(get_domain_name(domain)));
}

str format_time_for_domain(int domain, const str& time, const str& timezone, bool with_year, bool with_seconds)
{
    const int64_t seconds = int64_t(parse_seconds_ms(time).seconds());
    const local_time local = get_localtime3(seconds, timezone);
    const str year(local.year, 0);
    const str month = two_digits(local.month);
    const str day = two_digits(local.day);
    const int hours = local.hours;
    const str minutes = two_digits(local.minutes);
    const str secs = two_digits(local.seconds);
    if (hours < 0 || hours > 23)
        return str();

    const str country = tbl_domains.get(domain, col::domains::country_code);
    str clock;
    if (uses_12_hour_clock(country)) {
        const int shown = hours == 0 ? 12 : hours > 12 ? hours - 12 : hours;
        const char* half = hours < 12 ? "A" : "P";
        clock = with_seconds ? format("%d:%s:%s%s", format_arg_int(shown), format_arg_str(minutes),
                                      format_arg_str(secs), format_arg_cstr(half))
                             : format("%d:%s%s", format_arg_int(shown), format_arg_str(minutes),
                                      format_arg_cstr(half));
    } else {
        const str hours_text = two_digits(hours);
        clock = with_seconds ? format("%s:%s:%s", format_arg_str(hours_text), format_arg_str(minutes),
                                      format_arg_str(secs))
                             : format("%s:%s", format_arg_str(hours_text), format_arg_str(minutes));
    }

    const str convention = date_convention(country);
    if (convention == "us") {
        return with_year ? format("%s/%s/%s %s", format_arg_str(month), format_arg_str(day), format_arg_str(year),
                                  format_arg_str(clock))
                         : format("%s/%s %s", format_arg_str(month), format_arg_str(day), format_arg_str(clock));
    }
    const char* separator = convention == "uk" ? "/" : ".";
    return with_year ? format("%s%s%s%s%s %s", format_arg_str(day), format_arg_cstr(separator), format_arg_str(month),
                              format_arg_cstr(separator), format_arg_str(year), format_arg_str(clock))
                     : format("%s%s%s %s", format_arg_str(day), format_arg_cstr(separator), format_arg_str(month),
                              format_arg_str(clock));
}

str format_duration_hms(const str& seconds)
{
    if (seconds.is_empty())
        return seconds;
    const int64_t n = seconds.to_int64();
    const int64_t hours = n / 3600;
    const str rest = format("%02d:%02d", format_arg_int(int((n % 3600) / 60)), format_arg_int(int(n % 60)));
    if (hours > 0)
        return format("%s:%s", format_arg_str(str(hours, 0)), format_arg_str(rest));
    return rest;
}

bool get_cdr_start_and_talk_time(int record, str& start, str& talk)
{
    start = tbl_cdrt.get(record, col::cdrt::s);
    if (start.is_empty())
        return false;
    const str connect = tbl_cdrt.get(record, col::cdrt::c);
    if (!connect.is_empty()) {
        const uint64_t connected = connect.to_unsigned();
        const uint64_t ended = tbl_cdrt.get(record, col::cdrt::e).to_unsigned();
        // A record whose end lies before its connect (a clock step, a torn
        // write) had no talk time; the difference must not wrap.
        talk = str(ended > connected ? ended - connected : uint64_t(0), 0);
    }
    return true;
}

str format_map_rows(const std::map<str, str>& rows, bool html, bool numbered)
{
    str out;
    int counter = 0;
    for (const auto& [key, value] : rows) {
        (void)key;
        counter++;
        const str prefix = numbered ? format("<td>%d</td>", format_arg_int(counter)) : str();
        out += format(html ? "<tr>%s%s</tr>\r\n" : "%s%s\r\n", format_arg_str(prefix), format_arg_str(value));
    }
    return out;
}

str format_set_rows(const std::set<str>& rows, bool html)
{
    str out;
    for (const str& value : rows)
        out += format(html ? "<tr>%s</tr>\r\n" : "%s\r\n", format_arg_str(value));
    return out;
}

str get_account_picture_url(const str& http_prefix, int account)
{
    const str placeholder("{x-pre-http}");
    str url = get_account_setting(account, col::extensions::picture);
    const int at = url.find(placeholder);
    if (at >= 0)
        url = url.left(at) + http_prefix + url.substr_from(at + placeholder.length());
    if (!url.is_empty() && !is_safe_picture_url(url)) {
        PBX_LOG(fac_webserver, 4, "Picture of account %d is not an http(s) or relative URL, not shown",
                format_arg_int(account));
        return str();
    }
    return url;
}

str get_account_picture_html(const str& http_prefix, int account)
{
    const str url = get_account_picture_url(http_prefix, account);
    if (url.is_empty())
        return url;
    return format("<img src=\"%s\" class=\"tiny\" onMouseOver=\"this.className='thumbnail'\" "
                  "onMouseOut=\"this.className='tiny'\">",
                  format_arg_str(xml_escape(url)));
}
