#include "pbx/notify/call_history.h"

#include <vector>

#include "core/format.h"
#include "core/time_text.h"
#include "db/large_table.h"
#include "db/schema.h"
#include "db/schema_columns.h"
#include "db/table.h"
#include "pbx/account/account_names.h"
#include "pbx/notify/report_times.h"
#include "net/dictionary.h"

namespace {

namespace ci = col::cdri;

str type_label(const str& type, const str& lang)
{
    struct label {
        const char* type;
        const char* section;
        const char* key;
    };
    static const label labels[] = {
        {"acd", "dom_accounts", "name_acd"},       {"hunt", "dom_accounts", "name_hunt"},
        {"mailbox", "dom_callog", "mailbox"},      {"attendant", "dom_accounts", "name_aa"},
        {"hoot", "dom_accounts", "name_page"},     {"orbit", "dom_accounts", "name_orbit"},
        {"conference", "dom_accounts", "name_conf"}, {"srvflag", "dom_accounts", "name_srv"},
        {"ivrnode", "dom_accounts", "name_ivr"},   {"cc", "dom_accounts", "name_cc"},
    };
    for (const label& l : labels)
        if (type == l.type)
            return translate_text(str(l.section), str(l.key), lang);
    return str();
}

str reason_label(const str& reason, const str& lang)
{
    static const char* const reasons[][2] = {
        {"admin", "adminexit"},   {"reason-hr", "hangup"},  {"reason-hw", "dropout"},
        {"reason-max", "maxcalls"}, {"reason-ra", "anonymous"}, {"reason-rr", "redirect"},
        {"reason-rw", "wait"},    {"reason-soap", "soap"},  {"reason-user", "userexit"},
    };
    for (const auto& r : reasons)
        if (reason == r[0])
            return translate_text(str("dom_acd3"), str(r[1]), lang);
    return translate_text(str("dom_acd3"), str("other"), lang);
}

// "Display:" "name" "(label)", each only when not empty.
str who_text(int account, const str& label)
{
    std::vector<str> words;
    const str display = account > 0 ? format_display_name(account) : str();
    if (!display.is_empty())
        words.push_back(display + str(":"));
    const str name = account > 0 ? get_account_name(account) : str();
    if (!name.is_empty())
        words.push_back(name);
    if (!label.is_empty())
        words.push_back(format("(%s)", format_arg_str(label)));
    str out;
    for (const str& w : words) {
        if (!out.is_empty())
            out.append_char(' ');
        out.append(w);
    }
    return out;
}

str rounded_duration(const str& milliseconds)
{
    return format_report_duration((milliseconds.to_int64() + 500) / 1000);
}

str stretch_row(large_table& cdri, int row, time_ms call_start, const str& lang)
{
    const time_ms start = parse_seconds_ms(cdri.get(row, ci::s));
    const int64_t offset = (int64_t(start.value) - int64_t(call_start.value)) / 1000;
    const int u = cdri.get(row, ci::u).to_int();
    const int e = cdri.get(row, ci::e).to_int();
    const str type = cdri.get(row, ci::y);
    const str extension_label = translate_text(str("dom_accounts"), str("name_ext"), lang);
    const str who = u == 0 && type == "attendant" ? who_text(e, extension_label) : who_text(u, type_label(type, lang));

    std::vector<str> items;
    const auto item = [&items](const str& label, const str& value) {
        items.push_back(format("<li>%m: %m</li>", format_arg_str(label), format_arg_str(value)));
    };
    static const char* const durations[][2] = {{"di", "durivr"}, {"dr", "durring"}, {"dt", "durtalk"}, {"dh", "durhold"}};
    for (const auto& d : durations) {
        const str ms = cdri.get(row, str(d[0]));
        if (ms.to_int64() > 0)
            item(translate_text(str("dom_acd4"), str(d[1]), lang), rounded_duration(ms));
    }
    if (e != 0) {
        const str display = format_display_name(e);
        const str name = get_account_name(e);
        item(extension_label,
             display.is_empty() ? name : format("%s (%s)", format_arg_str(display), format_arg_str(name)));
    }
    const str language = cdri.get(row, ci::l);
    if (!language.is_empty())
        item(translate_text(str("usr_header"), str("lang"), lang), language);
    const str reason = cdri.get(row, ci::r);
    if (!reason.is_empty())
        items.push_back(format("<li>%m: %m (%m)</li>", format_arg_str(translate_text(str("usr_header"), str("reason"), lang)),
                               format_arg_str(reason_label(reason, lang)), format_arg_str(reason)));
    str details;
    if (!items.empty()) {
        str joined;
        for (const str& i : items) {
            if (!joined.is_empty())
                joined.append_char('\n');
            joined.append(i);
        }
        details = format("<ul>%s</ul>", format_arg_str(joined));
    }
    return format("<tr class=\"cdr-detail\"><td style=\"vertical-align: top\"><p>%m</p></td>"
                  "<td style=\"vertical-align: top\"><p>%m</p>%s</td></tr>",
                  format_arg_str(format_report_duration(offset)), format_arg_str(who), format_arg_str(details));
}

}  // namespace

str format_call_history_html(int row, const str& language, bool running)
{
    if (row == 0)
        return str();
    str key, start;
    if (running) {
        key = tbl_cobjs.get(row, col::cobjs::id);
        start = tbl_cobjs.get(row, col::cobjs::t0);
    } else {
        key = tbl_cdr.get(row, col::cdr::i);
        start = tbl_cdr.get(row, col::cdr::t0);
    }
    const time_ms call_start = parse_seconds_ms(start);
    str rows;
    if (!key.is_empty()) {
        std::vector<int> stretches;
        for (const int r : tbl_cdri.find_all(ci::cid, key))
            stretches.push_back(r);
        for (const int r : stretches) {
            if (!rows.is_empty())
                rows.append_char('\n');
            rows.append(stretch_row(tbl_cdri, r, call_start, language));
        }
    }
    return format("<table class=\"cText\">%s</table>", format_arg_str(rows));
}
