// Page template expansion; see web/page_templates.h.
//
// Output is gathered in a local text and handed to the connection's body
// before every nested expansion (an include, a loop) and at the end, so the
// pieces keep their order without copying the page more than once.
#include "web/page_templates.h"

#include "core/format.h"
#include "core/json.h"
#include "core/xml.h"
#include "db/schema.h"
#include "db/schema_columns.h"
#include "db/table.h"
#include "net/data_file.h"
#include "net/web_files.h"
#include "pbx/accounts.h"
#include "system/startup.h"
#include "web/connection/tcp_connection.h"
#include "web/connection/web_sessions.h"
#include "web/dictionary.h"
#include "web/ui/page_loops.h"

namespace {

const str white(" \t\r\n");

// How deep the expansion of "#file" includes is now (control thread only).
int include_depth = 0;

const char* build_platform()
{
#if defined(__x86_64__)
    return "Linux x86_64";
#elif defined(__aarch64__)
    return "Linux aarch64";
#else
    return "Linux";
#endif
}

void flush_output(tcp_connection& c, str& out)
{
    if (!out.is_empty()) {
        c.body.push_back(out);
        out = str();
    }
}

bool edit_mode(tcp_connection& c)
{
    return has_web_session(c) && find_web_session(c).value(str("editmode")).equals("true");
}

// Fills "{name}" with the session's values in one pass: what a value brings
// in is not scanned again.
str fill_named_values(tcp_connection& c, const str& text, bool json)
{
    const bool live = has_web_session(c);
    str out;
    int at = 0;
    for (;;) {
        const str rest = text.substr_from(at);
        const int open = rest.find_char('{');
        if (open < 0)
            break;
        const int close = rest.find_char('}');
        if (close < open)
            break;
        out += rest.left(open);
        const str name = rest.substr(open + 1, close - open - 1).trim(white);
        str value;
        if (live) {
            web_session& s = find_web_session(c);
            auto v = s.values.find(name);
            if (v != s.values.end())
                value = v->second;
        }
        out += json ? json_escape_string(value) : xml_escape(value);
        at += close + 1;
    }
    out += text.substr_from(at);
    return out;
}

void text_tag(tcp_connection& c, const str& file_key, const str& file_name, str words, str& out)
{
    bool quote = false, json = false;
    if (words.at(0) == '*') {
        quote = json = true;
        words = words.substr_from(1);
    }
    if (words.at(0) == '$') {
        quote = true;
        words = words.substr_from(1);
    }
    const str value = fill_named_values(c, translate_for_connection(c, file_key, words), json);
    if (!edit_mode(c)) {
        out += json ? json_escape_string(value) : value;
        return;
    }
    if (quote) {
        out += format("%s (%s)", format_arg_str(json ? json_escape_string(value) : value), format_arg_str(words));
        str file = file_key, item = words;
        const int hash = words.find_char('#');
        if (hash >= 0) {
            file = words.left(hash);
            const str rest = words.substr_from(hash + 1);
            const int second = rest.find_char('#');
            item = second < 0 ? rest : rest.left(second);
        }
        str& quoted = find_web_session(c).value(str("quoteditems"));
        if (!quoted.is_empty())
            quoted += ',';
        quoted += format("{\"id\":%j,\"text\":%j,\"file\":%j}", format_arg_str(item), format_arg_str(value),
                         format_arg_str(file));
        return;
    }
    out += format("<b style=\"font-weight:normal;\" id=\"lng-%s\">%s</b> <a href=\"javascript:void(0)\" "
                  "style=\"font-size:xx-small; vertical-align:top; color:grey;\" onclick=\"jedit('lng-%s', "
                  "'%s');\">Edit</a>",
                  format_arg_str(words), format_arg_str(value), format_arg_str(words), format_arg_str(file_name));
}

str version_tag(tcp_connection& c)
{
    if (c.account_id != 0) {
        auto t = user_version_tags.find(c.account_id);
        if (t != user_version_tags.end())
            return t->second;
    }
    if (c.domain_id != 0) {
        auto t = domain_version_tags.find(c.domain_id);
        if (t != domain_version_tags.end())
            return t->second;
    }
    return web_version_tag;
}

void item_tag(tcp_connection& c, const str& file_key, const str& content, str& out)
{
    if (content.left(6).equals("#file ")) {
        const str name = content.substr_from(6);
        if (include_depth >= page_include_depth_limit)
            return;
        str date;
        const str text = get_file(name, date, find_domain(c.host), 0);
        if (text.is_empty())
            return;
        flush_output(c, out);
        include_depth++;
        expand_page_template(c, text, name);
        include_depth--;
        return;
    }
    if (content.equals("#version")) {
        out += version_tag(c);
        return;
    }
    if (content.left(9).equals("#version ")) {
        const str word = content.substr_from(9).trim(white);
        if (word.equals("date"))
            out += str(pbx_build_date);
        else if (word.equals("time"))
            out += str(pbx_build_time);
        else if (word.equals("os"))
            out += str(build_platform());
        else
            out += str(pbx_version);
        return;
    }
    if (content.left(8).equals("#domain ")) {
        const str column = content.substr_from(8);
        const int domain = find_domain(c.host);
        // Secrets stored encrypted never reach a page.
        if (domain > 0 && tbl_domains.column_index(column) >= 0 && !tbl_domains.is_encrypted(column))
            out += tbl_domains.get(domain, column);
        return;
    }
    const bool editing = edit_mode(c);
    if (editing)
        c.translation_items.push_back({file_key, content});
    const str value = translate_for_connection(c, file_key, content);
    if (editing && value.is_empty())
        out += format("[%s]", format_arg_str(content));
    else
        out += value;
}

} // namespace

void expand_page_template(tcp_connection& c, const str& content, const str& file_name)
{
    const str file_key = strip_file_extension(file_name);
    str out;
    str t = content;
    for (;;) {
        if (c.status != 200) {
            flush_output(c, out);
            return;
        }
        int open = -1;
        const unsigned char* bytes = t.bytes();
        for (int i = 0; i < t.length(); i++) {
            if (bytes[i] == '[' || bytes[i] == '{') {
                open = i;
                break;
            }
        }
        if (open < 0)
            break;
        const str at = t.substr_from(open);
        if (at.left(4).equals("{lng")) {
            const int close = at.find_char('}');
            if (close < 0)
                break;
            out += t.left(open);
            text_tag(c, file_key, file_name, close > 5 ? at.substr(5, close - 5).trim(white) : str(), out);
            t = at.substr_from(close + 1);
        } else if (at.left(2).equals("[[")) {
            const int close = at.find(str("]]"));
            if (close < 0)
                break;
            out += t.left(open);
            item_tag(c, file_key, at.substr(2, close - 2).trim(white), out);
            t = at.substr_from(close + 2);
        } else if (at.left(11).equals("{loop start")) {
            const int start_close = at.find_char('}');
            if (start_close < 0)
                break;
            const int end_tag = at.substr_from(start_close + 1).find(str("{loop end"));
            if (end_tag < 0)
                break;
            const int end_start = start_close + 1 + end_tag;
            const int end_close_rel = at.substr_from(end_start).find_char('}');
            if (end_close_rel < 0)
                break;
            out += t.left(open);
            flush_output(c, out);
            expand_page_loop(c, at.substr(11, start_close - 11).trim(white),
                             at.substr(start_close + 1, end_start - start_close - 1), file_name);
            t = at.substr_from(end_start + end_close_rel + 1);
        } else {
            out += t.left(open + 1);
            t = t.substr_from(open + 1);
        }
    }
    out += t;
    flush_output(c, out);
}
