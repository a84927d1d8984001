#include <map>
#include <set>
#include <vector>

#include "core/clock.h"
#include "core/format.h"
#include "core/hooks.h"
#include "core/log.h"
#include "core/text_util.h"
#include "core/time_text.h"
#include "db/large_table.h"
#include "db/schema.h"
#include "db/schema_columns.h"
#include "db/table.h"
#include "net/web_files.h"
#include "pbx/account/account_names.h"
#include "pbx/account/account_types.h"
#include "pbx/account/accounts.h"
#include "pbx/acd/acd_statistics.h"
#include "pbx/mail/cdr_report_email.h"
#include "pbx/locale/date_formats.h"
#include "pbx/locale/display_text.h"
#include "pbx/locale/locale.h"
#include "pbx/notify/report_times.h"
#include "pbx/notify/template_notices.h"
#include "pbx/locale/timezones.h"
#include "net/mail/email_address.h"
#include "net/sip/name_addr.h"
#include "pbx/mail/email_messages.h"
#include "pbx/mail/email_templates.h"
#include "system/registry.h"
#include "system/settings_table.h"
#include "core/encodings.h"

namespace {

using key_map = std::map<str, str>;

bool twelve_hour_clock(int domain)
{
    const str setting_value = ctrl_read_registry(setting::timeformat);
    if (!setting_value.is_empty())
        return setting_value == "12";
    return tbl_domains.get(domain, col::domains::country_code) == "1";
}

str date_format(int domain)
{
    const str setting_value = ctrl_read_registry(setting::dateformat);
    if (!setting_value.is_empty())
        return setting_value;
    const str cc = tbl_domains.get(domain, col::domains::country_code);
    if (cc == "1")
        return str("us");
    if (cc == "61" || cc == "44")
        return str("uk");
    return str("row");
}

// The eight-digit date as the domain writes it, its digits as they stand.
str report_date(const str& yyyymmdd, const str& style)
{
    const str year = yyyymmdd.left(4);
    const str month = yyyymmdd.substr(4, 2);
    const str day = yyyymmdd.substr(6, 2);
    if (style == "us")
        return format("%s/%s/%s", format_arg_str(month), format_arg_str(day), format_arg_str(year));
    if (style == "uk")
        return format("%s/%s/%s", format_arg_str(day), format_arg_str(month), format_arg_str(year));
    return format("%s.%s.%s", format_arg_str(day), format_arg_str(month), format_arg_str(year));
}

int64_t whole_seconds(const str& time)
{
    return int64_t(parse_seconds_ms(time).value / 1000);
}

// Each recipient of the list as "name<address>"; trimmed unless as_is.
template <typename Action>
void for_each_recipient(const str& addresses, bool as_is, Action action)
{
    for (const str& field : str_split(addresses, ';')) {
        if (field.is_empty())
            continue;
        const str entry = as_is ? field : field.trim(str(" \t\r\n"));
        str display, address;
        if (parse_email_address(entry, display, address))
            action(format_email_address(display, address));
    }
}

// The delivery every report shares.
void deliver_report(int domain, const str& addresses, const str& format_name, const str& subject, const str& body,
                    const str& table, email_header_list& headers)
{
    for_each_recipient(addresses, false, [&](const str& recipient) {
        PBX_LOG_DOMAIN(fac_email, 6, domain, "Sending CDR email to %s", format_arg_str(recipient));
        if (format_name == "html") {
            send_text_email_with_attachment(recipient, subject, body, str("text/html"), table, str("text/html"),
                                            str("cdr.htm"), headers);
        } else if (format_name == "txt") {
            send_text_email_with_attachment(recipient, subject, body, str("text/html"), table, str("text/plain"),
                                            str("cdr.txt"), headers);
        } else {
            set_email_header(str("Content-Type"), str("text/html"), headers, true);
            send_email_to_address(domain, recipient, body, headers, {});
        }
    });
}

str inline_flag(const str& format_name)
{
    return str(format_name == "html" || format_name == "txt" ? "false" : "true");
}

// The names of the distinct non-zero ids in the column of the rows.
str distinct_names(large_table& t, const resultset& rows, const str& column, bool trunks)
{
    std::set<int> seen;
    str names;
    for (const int row : rows) {
        const int id = t.get(row, column).to_int();
        if (id == 0 || !seen.insert(id).second)
            continue;
        if (!names.is_empty())
            names.append_char(' ');
        names.append(trunks ? tbl_trunks.get(id, col::trunks::name) : get_account_name(id));
    }
    return names;
}

struct account_report {
    str table;
    int64_t lines = 0;
    int64_t seconds = 0;
    int64_t idle = 0;
    str first_date;
};

// The extension report (cdre) or the account report (cdri) of the dates
// going back from the local date 12 hours ago.
account_report build_account_report(int account, int domain, const str& zone, int days, bool html, bool extension)
{
    account_report out;
    const bool twelve = twelve_hour_clock(domain);
    const bool any_hidden = !extension && tbl_cdr.find_first(col::cdr::n, str("true")) != 0;
    str date = format_date_yyyymmdd(int64_t(time_ms::now().seconds()) - 43200, zone);
    out.first_date = date;
    const str id(account, 0);
    for (int d = 0; d < days; d++, date = get_previous_day(date)) {
        resultset rows;
        if (extension)
            tbl_cdre.select_2col(rows, col::cdre::sd, date, col::cdre::u, id);
        else
            tbl_cdri.select_2col(rows, col::cdri::ds, date, col::cdri::u, id);
        large_table& t = extension ? tbl_cdre : tbl_cdri;
        for (const int row : rows) {
            const str cid = t.get(row, extension ? col::cdre::cid : col::cdri::cid);
            if (any_hidden) {
                const int call = tbl_cdr.find_first(col::cdr::i, cid);
                if (call != 0 && tbl_cdr.get(call, col::cdr::n) == "true")
                    continue;
            }
            const local_time l = get_localtime3(whole_seconds(t.get(row, extension ? col::cdre::s : col::cdri::s)), zone);
            const str start = format_clock_time(twelve, l.hours, l.minutes);
            const str from = text_to_html(format_report_party(domain, t.get(row, extension ? col::cdre::f : col::cdri::f)));
            const str to = text_to_html(format_report_party(domain, t.get(row, extension ? col::cdre::t : col::cdri::t)));
            int64_t seconds = 0;
            str duration;
            if (extension) {
                const str connect = t.get(row, col::cdre::c);
                if (!connect.is_empty()) {
                    seconds = std::max<int64_t>(0, whole_seconds(t.get(row, col::cdre::e)) - whole_seconds(connect));
                    duration = format_duration_hms(str(seconds, 0));
                }
                out.idle += t.get(row, col::cdre::idle).to_int64();
            } else {
                seconds = (t.get(row, col::cdri::dt).to_int64() + 500) / 1000;
                duration = format_duration_hms(str(seconds, 0));
            }
            out.seconds += seconds;
            out.lines++;
            const str who = extension ? str() : get_account_name(t.get(row, col::cdri::e).to_int());
            if (html)
                out.table.append(extension
                                     ? format("<tr><td>%s</td><td>%s</td><td>%s</td><td>%s</td></tr>\r\n",
                                              format_arg_str(start), format_arg_str(from), format_arg_str(to),
                                              format_arg_str(duration))
                                     : format("<tr><td>%s</td><td>%s</td><td>%s</td><td>%s</td><td>%s</td></tr>\r\n",
                                              format_arg_str(start), format_arg_str(from), format_arg_str(to),
                                              format_arg_str(duration), format_arg_str(who)));
            else
                out.table.append(extension ? format("%s\t%s\t%s\t%s\r\n", format_arg_str(start), format_arg_str(from),
                                                    format_arg_str(to), format_arg_str(duration))
                                           : format("%s\t%s\t%s\t%s\t%s\r\n", format_arg_str(start),
                                                    format_arg_str(from), format_arg_str(to),
                                                    format_arg_str(duration), format_arg_str(who)));
        }
    }
    if (html)
        out.table = str("<html>\r\n<table>\r\n") + out.table + str("</table>\r\n</html>\r\n");
    return out;
}

void send_account_report(int account, const str& addresses, int days, const str& format_name, bool extension)
{
    const int domain = get_account_domain(account);
    const str zone = extension ? get_account_timezone(account) : get_domain_timezone(domain);
    const account_report report = build_account_report(account, domain, zone, days, format_name == "html", extension);
    key_map keys;
    keys[str("lang")] = extension ? get_web_language(account) : get_domain_web_language(domain);
    keys[str("history")] = report.table;
    keys[str("inline")] = inline_flag(format_name);
    keys[str("total_calls")] = str(report.lines, 0);
    keys[str("total_duration")] = format_duration_hms(str(report.seconds, 0));
    keys[str("acd")] = str("false");
    keys[str("date")] = format("%s/%s/%s", format_arg_str(report.first_date.left(4)),
                               format_arg_str(report.first_date.substr(4, 2)),
                               format_arg_str(report.first_date.substr(6, 2)));
    if (extension)
        keys[str("total_idle")] = format_duration_hms(str(report.idle, 0));
    add_email_source_params(keys, domain);
    const char* name = extension ? "email_usr_cdr.htm" : "email_ivr_cdr.htm";
    str date;
    email_header_list headers;
    const str body = expand_email_template(get_file(str(name), date, domain, extension ? account : 0), domain, keys,
                                           str(name), headers);
    send_sms_copies(account, headers, str());
    const str subject =
        format("%s: %s", format_arg_str(get_account_address(account)), format_arg_str(get_html_title(body)));
    set_email_header(str("Subject"), subject, headers, true);
    deliver_report(domain, addresses, format_name, subject, body, report.table, headers);
}

}  // namespace

str format_report_party(int domain, const str& party)
{
    const name_addr address(party);
    const str display = address.get_display_name();
    const sip_uri& uri = address.get_uri();
    str identity;
    if (uri.get_param(str("user")) == "phone") {
        identity = uri.get_user_or_number();
    } else {
        identity = uri.get_user_or_number();
        const str host = uri.get_host();
        if (!host.is_empty() && host != get_domain_name(domain))
            identity = format("%s@%s", format_arg_str(identity), format_arg_str(host));
    }
    if (display == identity)
        return display;
    if (display.is_empty())
        return identity;
    return format("%s (%s)", format_arg_str(display), format_arg_str(identity));
}

cdr_report_table build_cdr_report_table(int domain, int days, bool html, int64_t now_seconds, int64_t offset)
{
    cdr_report_table out;
    const str zone = get_domain_timezone(domain);
    const bool trunk_only = tbl_domains.get(domain, col::domains::cdr_trunks) == "true";
    const str domain_id(domain, 0);
    str date = format_date_yyyymmdd(now_seconds - int64_t(days) * 86400 - offset, zone);
    std::vector<str> lines;
    if (html)
        lines.push_back(str("<html>\r\n<table>"));
    resultset rows, legs;
    for (int d = 0; d < days; d++) {
        date = get_next_day(date);
        out.last_date = date;
        if (domain == 0)
            tbl_cdr.select(rows, col::cdr::y, date);
        else
            tbl_cdr.select_2col(rows, col::cdr::y, date, col::cdr::d, domain_id);
        for (const int row : rows) {
            if (tbl_cdr.get(row, col::cdr::n) == "true")
                continue;
            const str cid = tbl_cdr.get(row, col::cdr::i);
            tbl_cdrt.select(legs, col::cdrt::cid, cid);
            const str trunks = distinct_names(tbl_cdrt, legs, col::cdrt::i, true);
            if (trunk_only && trunks.is_empty())
                continue;
            tbl_cdre.select(legs, col::cdre::cid, cid);
            const str extensions = distinct_names(tbl_cdre, legs, col::cdre::u, false);
            const str start = format_local_hour_minute(zone, parse_seconds_ms(tbl_cdr.get(row, col::cdr::t0)));
            const str from = format_party_text(tbl_cdr.get(row, col::cdr::f), domain, str());
            const str to = format_party_text(tbl_cdr.get(row, col::cdr::t), domain, str());
            const str connect = tbl_cdr.get(row, col::cdr::t1);
            str duration;
            int64_t seconds = 0;
            if (!connect.is_empty()) {
                // An end before the connect is no duration, not a wrapped
                // number.
                seconds = whole_seconds(tbl_cdr.get(row, col::cdr::t2)) - whole_seconds(connect);
                if (seconds < 0)
                    seconds = 0;
                duration = format_report_duration(seconds);
            }
            out.seconds += seconds;
            out.lines++;
            lines.push_back(format(html ? "<tr><td>%s</td><td>%s</td><td>%s</td><td>%s</td><td>%s</td><td>%s</td></tr>"
                                        : "%s\t%s\t%s\t%s\t%s\t%s",
                                   format_arg_str(start), format_arg_str(from), format_arg_str(to),
                                   format_arg_str(duration), format_arg_str(extensions), format_arg_str(trunks)));
        }
    }
    if (html)
        lines.push_back(str("</table>\r\n</html>"));
    out.table = str_join_with(lines, str("\r\n"));
    return out;
}

void send_cdr_report_email(int domain, const str& addresses, int days, const str& format_name, int64_t offset)
{
    const cdr_report_table report =
        build_cdr_report_table(domain, days, format_name == "html", int64_t(time_ms::now().seconds()), offset);
    key_map keys;
    keys[str("lang")] = get_domain_web_language(domain);
    keys[str("history")] = report.table;
    keys[str("inline")] = inline_flag(format_name);
    keys[str("total_calls")] = str(report.lines, 0);
    keys[str("total_duration")] = format_report_duration(report.seconds);
    keys[str("date")] = report.last_date.is_empty() ? str() : report_date(report.last_date, date_format(domain));
    add_email_source_params(keys, domain);
    str date;
    email_header_list headers;
    const str body =
        expand_email_template(get_file(str("email_cdr.htm"), date, domain, 0), domain, keys, str("email_cdr.htm"), headers);
    const str title = get_html_title(body);
    const str display = tbl_domains.get(domain, col::domains::display);
    const str subject = display.is_empty() ? title
                                           : format("%s (%s): %s", format_arg_str(display),
                                                    format_arg_str(get_domain_name(domain)), format_arg_str(title));
    set_email_header(str("Subject"), subject, headers, true);
    deliver_report(domain, addresses, format_name, subject, body, report.table, headers);
}

void send_ivr_cdr_email(int account, const str& addresses, int days, const str& format_name)
{
    send_account_report(account, addresses, days, format_name, false);
}

void send_account_cdr_email(int, int account, const str& addresses, int days, const str& period,
                            const str& format_name)
{
    if (account == 0)
        return;
    if (is_acd(account)) {
        send_queue_report_email(account, addresses, days, period, format_name);
        return;
    }
    if (!is_extension(account)) {
        send_ivr_cdr_email(account, addresses, days, format_name);
        return;
    }
    send_account_report(account, addresses, days, format_name, true);
}

void send_queue_report_email(int acd, const str& addresses, int days, const str& period, const str& format_name)
{
    if (addresses.is_empty())
        return;
    if (format_name == "charts") {
        hooks::script_acd_stat_email(acd, addresses, days, period);
        return;
    }
    const int domain = get_account_domain(acd);
    key_map keys;
    acd_statistics_report(acd, keys, days, format_name);
    keys[str("lang")] = get_domain_web_language(domain);
    const str display = tbl_acds.get(tbl_users.get(acd, col::users::id).to_int(), col::acds::display);
    keys[str("name")] = display.is_empty() ? get_account_name(acd) : display;
    keys[str("inline")] = inline_flag(format_name);
    add_email_source_params(keys, domain);
    str date;
    email_header_list headers;
    const str body = expand_email_template(get_file(str("email_queue.htm"), date, domain, 0), domain, keys,
                                           str("email_queue.htm"), headers);
    send_sms_copies(acd, headers, str());
    const str title = get_html_title(body);
    const str domain_display = tbl_domains.get(domain, col::domains::display);
    const str subject =
        domain_display.is_empty() ? title : format("%s: %s", format_arg_str(domain_display), format_arg_str(title));
    set_email_header(str("Subject"), subject, headers, true);
    const str calls = keys[str("calls")];
    const str table = format_name == "html"
                          ? format("<html>\r\n<table>\r\n%s</table>\r\n</html>\r\n", format_arg_str(calls))
                          : calls;
    // The queue report takes the entries as they stand.
    for_each_recipient(addresses, true, [&](const str& recipient) {
        PBX_LOG_DOMAIN(fac_email, 6, domain, "Sending queue email to %s", format_arg_str(recipient));
        if (format_name == "html") {
            send_text_email_with_attachment(recipient, subject, body, str("text/html"), table, str("text/html"),
                                            str("cdr.htm"), headers);
        } else if (format_name == "txt") {
            send_text_email_with_attachment(recipient, subject, body, str("text/html"), table, str("text/plain"),
                                            str("cdr.txt"), headers);
        } else {
            set_email_header(str("Content-Type"), str("text/html"), headers, true);
            send_email_to_address(domain, recipient, body, headers, {});
        }
    });
}
