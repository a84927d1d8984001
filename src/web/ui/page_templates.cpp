// Page template expansion; see web/page_templates.h.
//
// Output is gathered in a local text and handed to the connection's body
// before every nested expansion (an include, a loop) and at the end, so the
// pieces keep their order without copying the page more than once.
#include "web/page_templates.h"

#include <cstring>
#include <map>

#include "core/format.h"
#include "core/json.h"
#include "core/xml.h"
#include "db/schema.h"
#include "db/schema_columns.h"
#include "db/table.h"
#include "net/data_file.h"
#include "net/web_files.h"
#include "pbx/account/accounts.h"
#include "net/connection/tcp_connection.h"
#include "net/connection/web_sessions.h"
#include "system/startup_state.h"
#include "net/dictionary.h"
#include "web/ui/page_loops.h"

namespace {

const str white(" \t\r\n");

// How deep the expansion of "#file" includes is now (control thread only).
int include_depth = 0;

// What stays the same while one template expands: looked up once, not per
// tag (the session look-ups are map searches).
struct page_context {
    bool editing = false;
    str language;
    const std::map<str, str>* values = nullptr;  // the session's; null without one
};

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
str fill_named_values(const page_context& p, const str& text, bool json)
{
    if (text.find_char('{') < 0)
        return text;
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
        if (p.values != nullptr) {
            auto v = p.values->find(name);
            if (v != p.values->end())
                value = v->second;
        }
        out += json ? json_escape_string(value) : xml_escape(value);
        at += close + 1;
    }
    out += text.substr_from(at);
    return out;
}

void text_tag(tcp_connection& c, const page_context& p, const str& file_key, const str& file_name, str words,
              str& out)
{
    static const std::map<str, str> no_values;
    // The common tag: one word, shown as its text without parameters.
    if (!p.editing && words.at(0) != '*' && words.at(0) != '$' && words.find_char(' ') < 0) {
        const str* text = find_translation_text(file_key, words, p.language);
        if (text == nullptr)
            return;
        if (text->find_char('{') < 0) {
            out += *text;
            return;
        }
    }
    bool quote = false, json = false;
    if (words.at(0) == '*') {
        quote = json = true;
        words = words.substr_from(1);
    }
    if (words.at(0) == '$') {
        quote = true;
        words = words.substr_from(1);
    }
    const str value = fill_named_values(
        p, translate_in_language(file_key, words, p.language, p.values ? *p.values : no_values), json);
    if (!p.editing) {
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

void item_tag(tcp_connection& c, const page_context& p, const str& file_key, const str& content, str& out)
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
    static const std::map<str, str> no_values;
    if (p.editing)
        c.translation_items.push_back({file_key, content});
    const str value = translate_in_language(file_key, content, p.language, p.values ? *p.values : no_values);
    if (p.editing && value.is_empty())
        out += format("[%s]", format_arg_str(content));
    else
        out += value;
}

// The bytes from..to of the text without blanks, tabs, CR and LF at either
// end, as one view.
str trimmed_slice(const str& text, int from, int to)
{
    const unsigned char* b = text.bytes();
    auto is_white = [](unsigned char x) { return x == ' ' || x == '\t' || x == '\r' || x == '\n'; };
    while (from < to && is_white(b[from]))
        from++;
    while (to > from && is_white(b[to - 1]))
        to--;
    return from < to ? text.substr(from, to - from) : str();
}

} // namespace

void expand_page_template(tcp_connection& c, const str& content, const str& file_name)
{
    const str file_key = strip_file_extension(file_name);
    page_context p;
    p.editing = edit_mode(c);
    p.language = connection_language(c);
    if (has_web_session(c))
        p.values = &find_web_session(c).values;
    // The scan works on offsets into the template: a text view per step
    // would take the string lock each time.
    const unsigned char* bytes = content.bytes();
    const int n = content.length();
    auto starts = [&](int at, const char* word) {
        const int len = int(strlen(word));
        return at + len <= n && memcmp(bytes + at, word, size_t(len)) == 0;
    };
    auto find_byte = [&](int from, unsigned char byte) {
        const void* hit = from < n ? memchr(bytes + from, byte, size_t(n - from)) : nullptr;
        return hit ? int(static_cast<const unsigned char*>(hit) - bytes) : -1;
    };
    auto find_text = [&](int from, const char* word) {
        const int len = int(strlen(word));
        for (int i = from; i + len <= n; i++) {
            const void* hit = memchr(bytes + i, word[0], size_t(n - i));
            if (!hit)
                return -1;
            i = int(static_cast<const unsigned char*>(hit) - bytes);
            if (i + len <= n && memcmp(bytes + i, word, size_t(len)) == 0)
                return i;
        }
        return -1;
    };
    str out;
    int pos = 0;   // the first byte not yet given out
    int scan = 0;  // where the search for the next tag goes on
    for (;;) {
        if (c.status != 200) {
            flush_output(c, out);
            return;
        }
        int open = -1;
        for (int i = scan; i < n; i++) {
            if (bytes[i] == '[' || bytes[i] == '{') {
                open = i;
                break;
            }
        }
        if (open < 0)
            break;
        if (starts(open, "{lng")) {
            const int close = find_byte(open, '}');
            if (close < 0)
                break;
            out.append_bytes(bytes + pos, open - pos);
            const int words = close - open;
            text_tag(c, p, file_key, file_name, words > 5 ? trimmed_slice(content, open + 5, close) : str(), out);
            pos = scan = close + 1;
        } else if (starts(open, "[[")) {
            const int close = find_text(open, "]]");
            if (close < 0)
                break;
            out.append_bytes(bytes + pos, open - pos);
            item_tag(c, p, file_key, trimmed_slice(content, open + 2, close), out);
            pos = scan = close + 2;
        } else if (starts(open, "{loop start")) {
            const int start_close = find_byte(open, '}');
            if (start_close < 0)
                break;
            const int end_start = find_text(start_close + 1, "{loop end");
            if (end_start < 0)
                break;
            const int end_close = find_byte(end_start, '}');
            if (end_close < 0)
                break;
            out.append_bytes(bytes + pos, open - pos);
            flush_output(c, out);
            expand_page_loop(c, content.substr(open + 11, start_close - open - 11).trim(white),
                             content.substr(start_close + 1, end_start - start_close - 1), file_name);
            pos = scan = end_close + 1;
        } else {
            scan = open + 1;
        }
    }
    out.append_bytes(bytes + pos, n - pos);
    flush_output(c, out);
}
