// Missing-translation reports; see translation_reports.h.
#include "web/ui/translation_reports.h"

#include "core/file.h"
#include "core/format.h"
#include "core/json.h"
#include "core/log.h"
#include "net/web_files.h"
#include "core/csv_text.h"
#include "net/dictionary.h"
#include "web/page_templates.h"

namespace {

const str white(" \t\r\n");

str sql_line(const str& file, const str& item, const str& language, const str& text, bool present)
{
    const str line = format("INSERT INTO element (file,entry,lang,user,content,adr,stamp) values ('%s', '%s', '%s', "
                            "'5TRANSLATE%s', '%s', '1.2.3.4', NOW());\n",
                            format_arg_str(sql_quote_text(file)), format_arg_str(sql_quote_text(item)),
                            format_arg_str(sql_quote_text(language)), format_arg_str(sql_quote_text(language.to_upper())),
                            format_arg_str(sql_quote_text(text)));
    return present ? str("# ") + line : line;
}

str list_line(const str& file, const str& item, const str* own, const str& english)
{
    const char tab = '\t';
    if (own == nullptr)
        return format("%s\t%s\t%s\r\n", format_arg_str(csv_quote_field(file, tab)),
                      format_arg_str(csv_quote_field(item, tab)), format_arg_str(csv_quote_field(english, tab)));
    return format("*%s\t%s\t%s\t%s\r\n", format_arg_str(csv_quote_field(file, tab)),
                  format_arg_str(csv_quote_field(item, tab)), format_arg_str(csv_quote_field(*own, tab)),
                  format_arg_str(csv_quote_field(english, tab)));
}

const str* text_of(const str& language, const str& file, const str& item)
{
    translation_map& d = translation_dictionary();
    auto l = d.find(language);
    if (l == d.end())
        return nullptr;
    auto f = l->second.find(file);
    if (f == l->second.end())
        return nullptr;
    auto i = f->second.find(item);
    return i == f->second.end() ? nullptr : &i->second;
}

void resolve_word(page_item_set& items, const str& page, const str& word)
{
    const int hash = word.find_char('#');
    if (hash >= 0) {
        const str rest = word.substr_from(hash + 1);
        const int second = rest.find_char('#');
        const str key = strip_file_extension(word.left(hash));
        const str item = second < 0 ? rest : rest.left(second);
        if (text_of(str("en"), key, item)) {
            items[key].insert(item);
            return;
        }
    }
    const str first = hash < 0 ? word : word.left(hash);
    if (text_of(str("en"), strip_file_extension(page), first)) {
        items[strip_file_extension(page)].insert(first);
        return;
    }
    if (text_of(str("en"), str("g"), first)) {
        items[str("g")].insert(first);
        return;
    }
    PBX_LOG(fac_general, 0, "Item %s not found", format_arg_str(word));
}

void collect(page_item_set& items, const str& page, int depth)
{
    const str text = get_file(page);
    str rest = text;
    for (;;) {
        const int open = rest.find(str("[["));
        if (open < 0)
            break;
        const int close = rest.substr_from(open + 2).find(str("]]"));
        if (close < 0)
            break;
        const str content = rest.substr(open + 2, close).trim(white);
        rest = rest.substr_from(open + 2 + close + 2);
        if (content.left(6).equals("#file ")) {
            if (depth < page_include_depth_limit)
                collect(items, content.substr_from(6).trim(white), depth + 1);
        } else if (!content.equals("#version") && !content.left(8).equals("#domain ")) {
            resolve_word(items, page, content.word(0, str(" ")));
        }
    }
    rest = text;
    for (;;) {
        const int open = rest.find(str("{lng"));
        if (open < 0)
            break;
        const int close = rest.substr_from(open + 4).find_char('}');
        if (close < 0)
            break;
        const str words = rest.substr(open + 4, close).trim(white);
        rest = rest.substr_from(open + 4 + close + 1);
        resolve_word(items, page, words.word(0, str(" ")));
    }
}

} // namespace

bool is_report_language(const str& language)
{
    if (language.is_empty() || language.length() > 16)
        return false;
    for (int i = 0; i < language.length(); i++) {
        const unsigned char c = language.at(i);
        const bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' ||
                        c == '_';
        if (!ok)
            return false;
    }
    return true;
}

str sql_quote_text(const str& text)
{
    str out;
    const unsigned char* b = text.bytes();
    const int n = text.length();
    for (int i = 0; i < n;) {
        const unsigned char c = b[i];
        int length = 1;
        if (c >= 0xF0)
            length = c >= 0xF8 ? 1 : 4;
        else if (c >= 0xE0)
            length = 3;
        else if (c >= 0xC0)
            length = 2;
        if (c < 0x80 || (c >= 0x80 && c < 0xC0) || c >= 0xF8) {
            // A byte that begins no sequence stands for the character of
            // that code.
            if (c == '\'')
                out += str("''");
            else if (c < 0x80)
                out += char(c);
            else {
                out += char(0xC0 | (c >> 6));
                out += char(0x80 | (c & 0x3F));
            }
            i++;
            continue;
        }
        bool whole = i + length <= n;
        for (int k = 1; whole && k < length; k++)
            whole = (b[i + k] & 0xC0) == 0x80;
        if (whole && length < 4)
            out.append_bytes(b + i, length);
        i += whole ? length : (i + length <= n ? length : n - i);
    }
    return out;
}

void collect_page_items(page_item_set& items, const str& page)
{
    collect(items, page, 0);
}

void write_page_translation_report(const str& language, const str& page)
{
    if (!is_report_language(language))
        return;
    page_item_set items;
    collect_page_items(items, page);
    str sql, list;
    for (const auto& [file, set] : items) {
        for (const str& item : set) {
            const str* english = text_of(str("en"), file, item);
            const str* own = text_of(language, file, item);
            const str en = english ? *english : str();
            sql += sql_line(file, item, language, own ? *own : en, own != nullptr);
            list += list_line(file, item, own, en);
        }
    }
    write_file(sql, format("missing-user-%s.sql", format_arg_str(language)));
    write_file(list, format("missing-user-%s.csv", format_arg_str(language)));
}

void write_translation_reports(const str& language)
{
    if (!is_report_language(language)) {
        PBX_LOG(fac_general, 3, "No translation report for the language %s", format_arg_str(language));
        return;
    }
    str sql, list;
    translation_map& d = translation_dictionary();
    auto en = d.find(str("en"));
    if (en != d.end()) {
        for (const auto& [file, items] : en->second) {
            for (const auto& [item, text] : items) {
                if (text_of(language, file, item))
                    continue;
                sql += sql_line(file, item, language, text, false);
                list += list_line(file, item, nullptr, text);
            }
        }
    }
    write_file(sql, format("missing-all-%s.sql", format_arg_str(language)));
    write_file(list, format("missing-all-%s.csv", format_arg_str(language)));
    write_page_translation_report(language, str("coded-texts.htm"));

    str prefix;
    str english, own;
    for (int attempt = 0; attempt < 10; attempt++) {
        english = read_file(prefix + str("pbxwavfiles/en.json"), true);
        own = read_file(prefix + format("pbxwavfiles/%s.json", format_arg_str(language)), true);
        if (!english.is_empty() || !own.is_empty())
            break;
        prefix += str("../");
    }
    if (english.is_empty() && own.is_empty())
        return;
    const json_value english_json(english), own_json(own);
    if (english_json.kind != json_object || own_json.kind != json_object)
        return;
    str entries;
    for (const auto& [name, value] : english_json.members) {
        if (own_json.members.count(name))
            continue;
        if (!entries.is_empty())
            entries += str(",\n");
        entries += format("%j:%j", format_arg_str(name), format_arg_str(value.kind == json_string ? value.text : str()));
    }
    if (!entries.is_empty())
        write_file(str("{\n") + entries + str("\n}\n"), format("missing-ivr-%s.json", format_arg_str(language)));
}
