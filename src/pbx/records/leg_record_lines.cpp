#include "pbx/records/leg_record_lines.h"

#include "core/clock.h"
#include "core/file.h"
#include "core/format.h"
#include "db/schema.h"
#include "db/schema_columns.h"
#include "db/table.h"
#include "pbx/account/account_names.h"
#include "pbx/locale/display_text.h"
#include "pbx/locale/locale.h"
#include "pbx/locale/timezones.h"
#include "net/sip/name_addr.h"
#include "system/registry.h"
#include "system/settings_table.h"
#include "net/dictionary.h"

namespace {

const char* const file_headings[19] = {"domain", "primary_cid", "call_id", "from",   "to",     "dir",   "type",
                                       "start",  "connect",     "end",     "trunk",  "local",  "remote", "recloc",
                                       "cmc",    "ipadr",       "cqdr",    "ivr_ext", "ivr_user"};

bool needs_quotes(const str& field, const str& separator)
{
    if (field.contains_char('"') || field.contains_char('\r') || field.contains_char('\n'))
        return true;
    return !separator.is_empty() && field.find(separator) >= 0;
}

// RFC 4180: a field that holds the separator, a quote or a line break is
// quoted, its quotes doubled, so a reader never splits it.
str csv_field(const str& field, const str& separator)
{
    if (!needs_quotes(field, separator))
        return field;
    str out("\"");
    for (int i = 0; i < field.length(); i++) {
        const char c = char(field.at(i));
        if (c == '"')
            out += '"';
        out += c;
    }
    out += '"';
    return out;
}

str joined(const std::vector<str>& items)
{
    str out;
    for (const str& item : items) {
        if (!out.is_empty())
            out += ' ';
        out += item;
    }
    return out;
}

str rounded_seconds(const str& milliseconds)
{
    if (milliseconds.is_empty())
        return str();
    return str((int64_t(milliseconds.to_int()) + 500) / 1000, 0);
}

str no_line_breaks(const str& value)
{
    if (!value.contains_char('\r') && !value.contains_char('\n'))
        return value;
    str out;
    for (int i = 0; i < value.length(); i++) {
        const char c = char(value.at(i));
        out += (c == '\r' || c == '\n') ? ' ' : c;
    }
    return out;
}

bool is_letter(char c)
{
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}

struct placeholder {
    char letter;       // 0: none
    const char* name;  // nullptr: none
    bool padded;
};

// In matching order: the first row whose letter or name fits.
const placeholder placeholders[] = {
    {'$', "$", true},
    {0, "primary_call_id", true},
    {'i', "call_id", true},
    {'v', "call_type", true},
    {'m', "domain", true},
    {'l', "lang", true},
    {'f', "sip_from", true},
    {'t', "sip_to", true},
    {'F', "calling", true},
    {'T', "called", true},
    {'I', "ivr_user", true},
    {'x', "trunk", true},
    {'R', "account", true},
    {'g', "charge", true},
    {'r', "redirect_dest", true},
    {'S', "start_time", true},
    {'C', "talk_duration", true},
    {'A', "ring_duration", true},
    {'E', "hold_duration", true},
    {'W', "wait_duration", true},
    {'M', "cmc", true},
    {0, "record_location", true},
    {'w', "start_date_time", false},
    {'b', "date", false},
    {'B', "time", false},
    {'e', "extension", true},
    {'o', "direction", true},
    {'c', "remote_call_id", true},
    {'d', "duration", true},
    {'s', "extn_duration", true},
};

str start_digits(const leg_record& r)
{
    const local_time at = get_localtime3(r.t0_seconds.to_int(), get_system_timezone());
    return format("%04d%02d%02d%02d%02d%02d", format_arg_int(at.year), format_arg_int(at.month), format_arg_int(at.day),
                  format_arg_int(at.hours), format_arg_int(at.minutes), format_arg_int(at.seconds));
}

str placeholder_value(int index, const leg_record& r)
{
    const str name = placeholders[index].name ? str(placeholders[index].name) : str();
    if (name == "$")
        return str("$");
    if (name == "primary_call_id")
        return r.primary;
    if (name == "call_id")
        return r.cid;
    if (name == "call_type")
        return r.type;
    if (name == "domain")
        return get_domain_name(r.domain);
    if (name == "lang")
        return r.lang;
    if (name == "sip_from")
        return r.from;
    if (name == "sip_to")
        return r.to;
    if (name == "calling")
        return cdr_party_number(r.domain, r.from);
    if (name == "called")
        return cdr_party_number(r.domain, r.to);
    if (name == "ivr_user")
        return r.iu.is_empty() ? str() : get_account_address(r.iu.to_int());
    if (name == "trunk")
        return r.trunk.is_empty() ? str() : r.trunk_name;
    if (name == "account")
        return r.charged_account.is_empty() ? str() : get_account_address(r.charged_account.to_int());
    if (name == "charge")
        return r.charged_account.is_empty() ? str() : get_account_name(r.charged_account.to_int());
    if (name == "redirect_dest")
        return r.remote;
    if (name == "start_time")
        return r.t0_seconds;
    if (name == "talk_duration" || name == "duration")
        return str(r.duration, 0);
    if (name == "ring_duration")
        return rounded_seconds(r.dr);
    if (name == "hold_duration")
        return rounded_seconds(r.dh);
    if (name == "wait_duration")
        return rounded_seconds(r.dw);
    if (name == "cmc")
        return r.cmc;
    if (name == "record_location")
        return joined(r.recording_files);
    if (name == "start_date_time")
        return start_digits(r);
    if (name == "date")
        return start_digits(r).left(8);
    if (name == "time")
        return start_digits(r).substr_from(8);
    if (name == "extension")
        return r.ext == 0 ? str() : get_account_name(r.ext);
    if (name == "direction")
        return str(r.dir == "in" ? "I" : "O");
    if (name == "remote_call_id")
        return cdr_party_number(r.domain, r.dir == "in" ? r.from : r.to);
    if (name == "extn_duration")
        return str(r.duration - (r.dh.is_empty() ? 0 : (int64_t(r.dh.to_int()) + 500) / 1000), 0);
    return str();
}

}  // namespace

void cdr_local_time_once(str& text, const str& zone)
{
    if (text.is_empty())
        text = format_local_time(int64_t(time_ms::now().seconds()), zone);
}

str expand_cdr_file_name(const str& templ, const str& domain, const str& zone)
{
    str out;
    str now;
    int i = 0;
    while (i < templ.length()) {
        const char c = char(templ.at(i));
        if (c != '$') {
            out += c;
            i++;
            continue;
        }
        if (i + 1 >= templ.length())
            break;
        const char what = char(templ.at(i + 1));
        i += 2;
        switch (what) {
        case '$':
            out += '$';
            break;
        case 'c':
        case 'C':
            out += "cdr";
            break;
        case 'm':
        case 'M':
            out += get_domain_name(domain.to_int());
            break;
        case 'd':
        case 'D':
            cdr_local_time_once(now, zone);
            // "%d %s %s %s:%s:%s %d": year, month, day, then the time.
            out += format("%04d%s%s", format_arg_int(now.word(0, str(" ")).to_int()),
                          format_arg_str(now.word(1, str(" "))), format_arg_str(now.word(2, str(" "))));
            break;
        case 'h':
        case 'H':
            cdr_local_time_once(now, zone);
            out += now.word(3, str(" ")).left(2);
            break;
        default:
            break;  // an unknown placeholder is dropped
        }
    }
    return out;
}

str cdr_file_heading(const str& separator)
{
    str out;
    for (int i = 0; i < 19; i++) {
        if (i > 0)
            out += separator;
        out += file_headings[i];
    }
    out += '\n';
    return out;
}

str format_cdr_file_line(const leg_record& r, const str& separator)
{
    if (r.domain == 0)
        return str();
    const str zone = get_domain_timezone(r.domain);
    auto digits = [&](const str& t) { return format_time_digits(int64_t(t.to_unsigned()), zone); };
    const bool quality = ctrl_registry_cell(setting::cdr_call_quality_report) == "true";
    const str fields[19] = {get_domain_name(r.domain),
                            r.primary,
                            r.cid,
                            format_party_text(r.from, r.domain, str()),
                            format_party_text(r.to, r.domain, str()),
                            r.io,
                            r.type,
                            digits(r.start),
                            r.connect.is_empty() ? str() : digits(r.connect),
                            digits(r.end),
                            r.trunk.is_integer() ? r.trunk_name : str(),
                            r.local,
                            r.remote,
                            joined(r.recording_files),
                            r.cmc,
                            r.source,
                            quality ? r.report : str(),
                            r.ia,
                            r.iu};
    str out;
    for (int i = 0; i < 19; i++) {
        if (i > 0)
            out += separator;
        out += csv_field(fields[i], separator);
    }
    out += '\n';
    return out;
}

void make_leg_cdr_fields(const str& path, const str& line)
{
    const str name = path.trim(whitespace_str);
    if (name.is_empty())
        return;
    create_parent_directories(name);
    if (!file_exists(name))
        append_file(cdr_file_heading(ctrl_read_registry(setting::cdr_field_seperator)), name);
    if (!line.is_empty())
        append_file(line, name);
}

str cdr_pad_field(const str& text, int width)
{
    if (width <= 0)
        return text;
    if (text.length() >= width)
        return text.substr_from(text.length() - width);
    str out;
    for (int i = text.length(); i < width; i++)
        out += ' ';
    out += text;
    return out;
}

str cdr_party_number(int domain, const str& name_addr_text)
{
    const str number = name_addr_text.is_empty() ? str() : name_addr(name_addr_text).get_uri().get_user_or_number();
    if (!number.is_empty())
        return number;
    return translate_text(str("usr_core_files"), str("anonymous"), get_domain_web_language(domain));
}

str expand_cdr_format(const str& format_string, const leg_record& r)
{
    str out;
    int i = 0;
    const int n = format_string.length();
    while (i < n) {
        const char c = char(format_string.at(i));
        if (c != '$') {
            out += c;
            i++;
            continue;
        }
        i++;
        int width = 0;
        while (i < n && format_string.at(i) >= '0' && format_string.at(i) <= '9') {
            if (width < 100000)
                width = width * 10 + (format_string.at(i) - '0');
            i++;
        }
        char letter = 0;
        str name;
        if (i < n && format_string.at(i) == '(') {
            int close = i + 1;
            while (close < n && format_string.at(close) != ')')
                close++;
            if (close < n) {
                name = format_string.substr(i + 1, close - i - 1);
                i = close + 1;
            }
        } else if (i < n && (is_letter(char(format_string.at(i))) || format_string.at(i) == '$')) {
            letter = char(format_string.at(i));
            i++;
        }
        if (letter == 0 && name.is_empty())
            continue;
        for (int p = 0; p < int(std::size(placeholders)); p++) {
            const bool fits = (letter != 0 && placeholders[p].letter == letter) ||
                              (!name.is_empty() && placeholders[p].name != nullptr && name == placeholders[p].name);
            if (!fits)
                continue;
            const str value = no_line_breaks(placeholder_value(p, r));
            out += placeholders[p].padded ? cdr_pad_field(value, width) : value;
            break;
        }
    }
    return out;
}
