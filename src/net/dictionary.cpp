// The translation dictionary; see net/dictionary.h.
#include "net/dictionary.h"

#include "core/file.h"
#include "core/format.h"
#include "core/json.h"
#include "core/log.h"
#include "db/schema.h"
#include "db/schema_columns.h"
#include "db/table.h"
#include "net/http_client.h"
#include "net/http_headers.h"
#include "net/web_files.h"
#include "system/registry.h"
#include "system/settings_table.h"
#include "net/connection/tcp_connection.h"
#include "net/connection/web_sessions.h"

translation_service_address translation_service;

translation_map& translation_dictionary()
{
    static translation_map* dictionary = new translation_map;
    return *dictionary;
}

namespace {

const str* find_text(const str& language, const str& file_key, const str& item)
{
    translation_map& d = translation_dictionary();
    auto l = d.find(language);
    if (l == d.end())
        return nullptr;
    auto f = l->second.find(file_key);
    if (f == l->second.end())
        return nullptr;
    auto i = f->second.find(item);
    if (i == f->second.end())
        return nullptr;
    return &i->second;
}

str quoted(const str& text)
{
    return str("\"") + json_escape_string(text) + str("\"");
}

str member_text(const json_value& object, const char* name)
{
    auto m = object.members.find(str(name));
    if (m == object.members.end() || m->second.kind != json_string)
        return str();
    return m->second.text;
}

void ignore_answer(const str&, const str&, const str&, int, const str&, const http_headers&)
{
}

void dictionary_answer(const str&, const str&, const str&, int status, const str& body, const http_headers&)
{
    on_dictionary_download(status, body);
}

// The members in the order the service expects (json_value would sort
// them), each a text.
str json_object_text(std::initializer_list<std::pair<const char*, str>> members)
{
    str out("{");
    bool first = true;
    for (const auto& m : members) {
        if (!first)
            out += ',';
        first = false;
        out += quoted(str(m.first));
        out += ':';
        out += quoted(m.second);
    }
    out += '}';
    return out;
}

void send_to_service(const str& body, bool wants_answer)
{
    if (translation_service.host.is_empty())
        return;
    http_headers headers;
    headers.add(str("Content-Type"), str("application/json"));
    http_client_request_full(0, str("dict"), str("https"), translation_service.host, str("/dict"), str("POST"), body,
                             headers, wants_answer ? dictionary_answer : ignore_answer, 15000, 15000, 1,
                             translation_service.check_certificate, true, str());
}

} // namespace

str strip_file_extension(const str& name)
{
    if (name.is_empty())
        return str("g");
    const int dot = name.rfind(str("."));
    return dot < 0 ? name : name.left(dot);
}

bool has_translation(const str& file_key, const str& item, const str& language)
{
    return find_text(language, file_key, item) != nullptr;
}

void set_translation(const str& file_key, const str& item, const str& language, const str& text)
{
    translation_dictionary()[language][file_key][item] = text;
}

str lookup_translation(const str& file_name, const str& item, const str& language)
{
    const str* text = find_text(language, strip_file_extension(file_name), item);
    return text ? *text : str();
}

const str* find_translation_text(const str& file_key, const str& item, const str& language)
{
    static const str general("g");
    static const str english("en");
    if (const str* text = find_text(language, file_key, item))
        return text;
    const int hash = item.find_char('#');
    if (hash >= 0) {
        const str rest = item.substr_from(hash + 1);
        const int second_hash = rest.find_char('#');
        const str second = second_hash < 0 ? rest : rest.left(second_hash);
        if (const str* text = find_text(language, strip_file_extension(item.left(hash)), second))
            return text;
    }
    if (const str* text = find_text(language, general, item))
        return text;
    if (!language.equals("en"))
        return find_translation_text(file_key, item, english);
    return nullptr;
}

str find_translation(const str& file_key, const str& item, const str& language)
{
    const str* text = find_translation_text(file_key, item, language);
    return text ? *text : str();
}

str translate_text(const str& file_key, const str& item, const str& language)
{
    return find_translation(file_key, item, language.is_empty() ? str("en") : language);
}

str translate_with_parameters(const str& file_key, const str& text, const str& language,
                              const std::map<str, str>& values)
{
    const str blanks(" ");
    str result = find_translation(file_key, text.word(0, blanks).trim(str(" \t\r\n")), language);
    for (int i = 0;; i++) {
        const str name = text.word(i + 1, blanks).trim(str(" \t\r\n"));
        if (name.is_empty())
            break;
        const str slot = format("{%d}", format_arg_int(i));
        const int at = result.find(slot);
        if (at < 0)
            break;
        auto v = values.find(name);
        const str value = v == values.end() ? str() : v->second;
        result = result.left(at) + value + result.substr_from(at + slot.length());
    }
    return result;
}

str connection_language(tcp_connection& c)
{
    str language;
    if (has_web_session(c)) {
        const std::map<str, str>& values = find_web_session(c).values;
        auto l = values.find(str("lang"));
        if (l != values.end())
            language = l->second;
    } else {
        language = ctrl_read_registry(setting::language_web);
    }
    return language.is_empty() ? str("en") : language;
}

str translate_in_language(const str& file_key, const str& text, const str& language,
                          const std::map<str, str>& values)
{
    // A text with parameters has a second blank-separated word.
    const unsigned char* b = text.bytes();
    const int n = text.length();
    int i = 0;
    while (i < n && b[i] == ' ')
        i++;
    while (i < n && b[i] != ' ')
        i++;
    while (i < n && b[i] == ' ')
        i++;
    if (i < n)
        return translate_with_parameters(file_key, text, language, values);
    return find_translation(file_key, text, language);
}

str translate_for_connection(tcp_connection& c, const str& file_key, const str& text)
{
    static const std::map<str, str> no_values;
    const std::map<str, str>& values = has_web_session(c) ? find_web_session(c).values : no_values;
    return translate_in_language(file_key, text, connection_language(c), values);
}

void add_translation(const str& file_key, const str& item, const str& language, const str& text, bool publish,
                     bool keep)
{
    if (publish && !item.is_empty() && !language.is_empty())
        send_to_service(json_object_text({{"action", str("add-translation")},
                                          {"file", file_key},
                                          {"entry", item},
                                          {"lang", language},
                                          {"user", translation_service.installation},
                                          {"keep", str(language.equals("en") && keep ? "Y" : "N")},
                                          {"content", text}}),
                        false);
    set_translation(file_key, item, language, text);
    if (publish)
        save_dictionary();
}

void export_translations(const str& file_key, const str& language, std::map<str, str>& map)
{
    translation_map& d = translation_dictionary();
    auto l = d.find(language);
    if (l == d.end())
        return;
    auto f = l->second.find(file_key);
    if (f == l->second.end())
        return;
    for (const auto& [item, text] : f->second) {
        if (file_key.equals("g") && item.equals("copyright"))
            map[item] = ctrl_read_registry(setting::app_copyright);
        else
            map[item] = text;
    }
}

void load_dictionary()
{
    // The copy this program saved comes before the built-in one, unless an
    // operator stored a modified copy of the file.
    str text;
    const str saved_path = get_user_dir() + str("dict.json");
    const bool customised =
        tbl_webpages.find_first_2col(col::webpages::name, str("dict.json"), col::webpages::domain, str()) != 0;
    if (!customised && file_exists(saved_path)) {
        text = without_bom(read_file(saved_path, true));
    } else {
        text = get_file(str("dict.json"));
    }
    json_value root(text);
    if (root.kind != json_object)
        root = json_value();

    str list;
    if (root.members.count(str("en")))
        list = str("en");
    for (const auto& [name, value] : root.members) {
        (void)value;
        if (name.is_empty() || name.equals("null") || name.equals("en"))
            continue;
        if (!list.is_empty())
            list += ' ';
        list += name;
    }
    ctrl_write_registry(setting::languages_web, list, true);

    translation_map& d = translation_dictionary();
    d.clear();
    for (const auto& [language, files] : root.members) {
        std::map<str, std::map<str, str>>& language_map = d[language];
        for (const auto& [file_key, items] : files.members) {
            std::map<str, str>& file_map = language_map[file_key];
            for (const auto& [item, value] : items.members)
                file_map[item] = value.kind == json_string ? value.text : str();
        }
    }
}

str dictionary_text()
{
    str out("{");
    bool first_language = true;
    for (const auto& [language, files] : translation_dictionary()) {
        if (!first_language)
            out += ',';
        first_language = false;
        out += str("\n") + quoted(language) + str(":{");
        bool first_file = true;
        for (const auto& [file_key, items] : files) {
            if (!first_file)
                out += ',';
            first_file = false;
            out += str("\n ") + quoted(file_key) + str(":{");
            bool first_item = true;
            for (const auto& [item, text] : items) {
                if (!first_item)
                    out += ',';
                first_item = false;
                out += str("\n  ") + quoted(item) + str(":") + quoted(text);
            }
            out += str("\n }");
        }
        out += str("\n}");
    }
    out += '}';
    return out;
}

bool save_dictionary()
{
    const str path = get_user_dir() + str("dict.json");
    create_parent_directories(path);
    if (!write_file(dictionary_text(), path)) {
        PBX_LOG(fac_general, 2, "Could not write %s", format_arg_str(path));
        return false;
    }
    return true;
}

void download_dictionary()
{
    send_to_service(json_object_text({{"action", str("get-latest")}, {"code", translation_service.installation}}),
                    true);
}

void on_dictionary_download(int status, const str& body)
{
    const json_value answer(body);
    if (status >= 200 && status <= 299 && answer.kind == json_array) {
        translation_dictionary().clear();
        for (const json_value& entry : answer.items) {
            if (entry.kind != json_object)
                continue;
            const str file_key = strip_file_extension(member_text(entry, "file"));
            const str item = member_text(entry, "entry");
            const str language = member_text(entry, "lang");
            if (language.is_empty() || language.equals("null")) {
                PBX_LOG(fac_general, 4, "Language entry %s %s has no language", format_arg_str(file_key),
                        format_arg_str(item));
                continue;
            }
            add_translation(file_key, item, language, member_text(entry, "content"), false, false);
        }
    }
    save_dictionary();
}

void select_web_language(const str& list, str& language)
{
    const str blanks(" ");
    const str first = list.word(0, blanks);
    if (first.is_empty())
        return;
    for (int i = 0;; i++) {
        const str entry = list.word(i, blanks);
        if (entry.is_empty()) {
            language = first;
            return;
        }
        if (entry == language)
            return;
    }
}

str restrict_web_language(const str& language)
{
    str chosen = language;
    select_web_language(ctrl_read_registry(setting::languages_web), chosen);
    return chosen;
}
