// The dictionary, help and language lists; see dictionary_help.h.
#include "web/rest_users/dictionary_help.h"

#include <set>

#include "core/format.h"
#include "core/json.h"
#include "core/log.h"
#include "net/help_links.h"
#include "system/registry.h"
#include "system/settings_table.h"
#include "net/connection/tcp_connection.h"
#include "net/connection/web_sessions.h"
#include "net/dictionary.h"
#include "web/http/http_response.h"
#include "web/rest/admin/admin_answers.h"
#include "web/rest/rest_access.h"

namespace {

const char* const unsupported_line = "REST: Unsupported call for domain admins";
const char* const built_in_audio[] = {"en", "de", "fr", "ca", "uk", "au", "gr", "ar", "jp"};

// A "+" in a path element arrives as a blank: "gmt 1" is the key "GMT+1".
str timezone_key(const str& item)
{
    if (item.left(3).equals("gmt"))
        return format("%s+%s", format_arg_str(str("GMT")), format_arg_str(item.substr_from(4)));
    return item.to_upper();
}

// A file key or a language names a dictionary file: letters, digits, ".",
// "_" and "-" only.
bool is_plain_name(const str& text)
{
    for (int i = 0; i < text.length(); i++) {
        const unsigned char ch = text.at(i);
        const bool ok = (ch >= 'a' && ch <= 'z') || (ch >= 'A' && ch <= 'Z') || (ch >= '0' && ch <= '9') ||
                        ch == '.' || ch == '_' || ch == '-';
        if (!ok)
            return false;
    }
    return true;
}

void store_translation(const str& file, const str& item, const str& language, const str& text, bool keep)
{
    if (!is_plain_name(file) || !is_plain_name(language)) {
        PBX_LOG(fac_webserver, 4, "Dictionary: refused the file %s or language %s", format_arg_str(file),
                format_arg_str(language));
        return;
    }
    add_translation(strip_file_extension(file), item, language, text, true, keep);
}

str join(const std::set<str>& entries)
{
    str out;
    for (const str& e : entries) {
        if (!out.is_empty())
            out.append_char(',');
        out.append(e);
    }
    return format("[%s]", format_arg_str(out));
}

} // namespace

void rest_system_dict(tcp_connection& c, const str& method, const str& body, const str& language, const str& file,
                      const str& item)
{
    if (!check_system_admin(c)) {
        answer_forbidden(c);
        return;
    }
    if (method.equals("GET")) {
        if (item.is_empty()) {
            const web_session& session = find_web_session(c);
            auto list = session.values.find(str("itemlist"));
            answer_json(c, list == session.values.end() ? str() : list->second);
            return;
        }
        const str key = file.equals("timezones.xml") ? timezone_key(item) : item;
        answer_json(c, format("%j", format_arg_str(translate_text(strip_file_extension(file), key, language))));
        return;
    }
    if (method.equals("POST") || method.equals("PUT")) {
        const json_value request = json_request_body(body);
        if (language.is_empty()) {
            bool keep = false;
            if (request.kind == json_object) {
                auto member = request.object().find(str("keep"));
                keep = member != request.object().end() && member->second.kind == json_bool && member->second.flag;
            }
            store_translation(json_get_string(request, str("file")), json_get_string(request, str("item")),
                              json_get_string(request, str("lang")), json_get_string(request, str("content")), keep);
        } else {
            const bool zones = file.equals("timezones.xml") || file.equals("timezones");
            store_translation(file, zones ? timezone_key(item) : item, language,
                              request.kind == json_string ? request.text : str(), false);
        }
        answer_json(c, str("{}"));
        return;
    }
    answer_unsupported_here(c, unsupported_line);
}

void rest_system_help(tcp_connection& c, const str& method, const str&, const str& language,
                      const std::vector<str>& items)
{
    if (!method.equals("GET")) {
        answer_unsupported_here(c, unsupported_line);
        return;
    }
    // The file is read before the base is taken: the links of the items
    // would read it only after "#" had been answered from what an earlier
    // request left (nothing at all on the first one).
    load_help_links();
    str members = format("%j:%j", format_arg_str(str("#")), format_arg_str(help_base_path(language)));
    for (const str& item : items) {
        if (item.is_empty())
            continue;
        members.append(format(",%j:%j", format_arg_str(item), format_arg_str(get_help_link(item, language, true))));
    }
    answer_json(c, format("{%s}", format_arg_str(members)));
}

str json_setting_codes(int index)
{
    if (index == registry_not_found)
        return str("[]");
    const str value = ctrl_read_registry(index);
    str out;
    for (int i = 0;; i++) {
        const str code = value.field(i, ' ');
        if (code.is_empty())
            break;
        if (!out.is_empty())
            out.append_char(',');
        out.append(format("%j", format_arg_str(code)));
    }
    return format("[%s]", format_arg_str(out));
}

str json_setting_code_labels(int index, const str& language)
{
    if (index == registry_not_found)
        return str("[]");
    const str value = ctrl_read_registry(index);
    str out;
    for (int i = 0;; i++) {
        const str code = value.word(i, str(" "));
        if (code.is_empty())
            break;
        if (!out.is_empty())
            out.append_char(',');
        out.append(format("{%j:%j}", format_arg_str(code), format_arg_str(translate_text(str("g"), code, language))));
    }
    return format("[%s]", format_arg_str(out));
}

// Empty pieces of languages_audio give no code.
str json_audio_language_codes()
{
    std::set<str> entries;
    const str value = ctrl_read_registry(setting::languages_audio);
    for (int i = 0;; i++) {
        const str code = value.word(i, str(" "));
        if (code.is_empty())
            break;
        entries.insert(format("%j", format_arg_str(code)));
    }
    for (const char* code : built_in_audio)
        entries.insert(format("%j", format_arg_str(str(code))));
    return join(entries);
}

str json_audio_language_labels(const str& language)
{
    std::set<str> entries;
    const str value = ctrl_read_registry(setting::languages_audio);
    auto add = [&](const str& code) {
        entries.insert(format("{%j:%j}", format_arg_str(code), format_arg_str(translate_text(str("g"), code, language))));
    };
    for (int i = 0;; i++) {
        const str code = value.word(i, str(" "));
        if (code.is_empty())
            break;
        add(code);
    }
    for (const char* code : built_in_audio)
        add(str(code));
    return join(entries);
}
