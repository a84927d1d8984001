// The texts of the web interface: the system copy of a web file and its
// built-in original (rest/system/pagetemplate, pagedefault), translation
// entries of several files at once (translation), the translation edit mode
// of a session (langedit) and the languages and time zones on offer
// (localization). translation and localization need no login: the login
// page itself is translated with them. Main thread, ctrl_run_mutex held.
#include <map>

#include "core/clock.h"
#include "core/format.h"
#include "core/json.h"
#include "core/log.h"
#include "db/schema.h"
#include "db/schema_columns.h"
#include "db/table.h"
#include "net/web_files.h"
#include "pbx/locale/date_formats.h"
#include "services/provisioning/description_files.h"
#include "system/registry.h"
#include "system/settings_table.h"
#include "net/connection/tcp_connection.h"
#include "net/connection/web_sessions.h"
#include "net/dictionary.h"
#include "web/http/http_response.h"
#include "web/rest/admin/admin_answers.h"
#include "web/rest/admin_endpoints.h"
#include "web/rest/rest_access.h"
#include "web/rest_users/dictionary_help.h"
#include "web/ui/translation_reports.h"

namespace {

const char* const unsupported_for_admins = "REST: Unsupported call for domain admins";

// Writes the system copy of the web file: the first row of that name
// without domain and account, else a new one that keeps the built-in text
// as its original.
void store_system_copy(const str& name, const str& content)
{
    const str stamp = format_gmt_month_date(time_ms::now().seconds());
    int row = tbl_webpages.find_first_3col(col::webpages::name, name, col::webpages::domain, str(),
                                           col::webpages::user, str());
    if (row == 0) {
        row = tbl_webpages.new_row(false);
        if (row == 0)
            return;
        tbl_webpages.set(row, col::webpages::name, name, save::later);
        tbl_webpages.set(row, col::webpages::original, get_default_file(name, 0), save::later);
    }
    tbl_webpages.set(row, col::webpages::timestamp, stamp, save::later);
    tbl_webpages.set(row, col::webpages::content, content, save::now);
}

// The "file#item":"text" members of one element of the file list, for
// every English entry of its dictionary, in the language where it has the
// entry.
void add_translation_members(str& out, const str& element, const str& language)
{
    const str first = element.word(0, str(" "));
    if (first.is_empty())
        return;
    const str key = strip_file_extension(first);
    std::map<str, str> english, own;
    export_translations(key, str("en"), english);
    if (!language.equals("en"))
        export_translations(key, language, own);
    for (const auto& [item, text] : english) {
        auto local = own.find(item);
        if (!out.is_empty())
            out.append_char(',');
        out.append(format("%j:%j", format_arg_str(format("%s#%s", format_arg_str(element), format_arg_str(item))),
                          format_arg_str(local == own.end() ? text : local->second)));
    }
}

} // namespace

void rest_system_pagetemplate(tcp_connection& c, const str& method, const str& body, const str& name)
{
    if (!check_system_admin(c)) {
        answer_forbidden(c);
        return;
    }
    if (method == "GET") {
        answer_json(c, format("%j", format_arg_str(get_file(name))));
        return;
    }
    if (method == "POST" || method == "PUT") {
        // The web server reads stored copies back by path.
        if (!is_safe_path(name)) {
            PBX_LOG(fac_webserver, 3, "Template page name %s refused", format_arg_str(name));
            http_send_response_nocache(c, 400, str("Bad Request"), str(), str());
            return;
        }
        // Only a JSON string is a page's text: anything else would store an
        // empty page over the one served, so it is refused with why.
        const json_value text = json_request_body(body);
        if (text.kind != json_string) {
            const str why = text.kind == json_object && !text.object().empty()
                                ? format("the body is a JSON object; this route takes the page's text as one JSON "
                                         "string (the object {\"content\",\"comment\"} goes to "
                                         "rest/system/webtempl?name=%s); nothing stored",
                                         format_arg_str(name))
                                : str("the body is no JSON string (the page's text); nothing stored");
            log_rest_refusal(0, why);
            http_send_response_nocache(c, 400, str("Bad Request"), str("text/plain; charset=utf-8"), why);
            return;
        }
        store_system_copy(name, text.text);
        load_area_codes(0, name);
        answer_json(c, str("{}"));
        return;
    }
    answer_unsupported(c, unsupported_for_admins, 0);
}

void rest_system_pagedefault(tcp_connection& c, const str& method, const str&, const str& name)
{
    if (!check_system_admin(c)) {
        answer_forbidden(c);
        return;
    }
    if (method != "GET") {
        answer_unsupported(c, unsupported_for_admins, 0);
        return;
    }
    answer_json(c, format("%j", format_arg_str(get_default_file(name, 0))));
}

void rest_system_translation(tcp_connection& c, const str& method, const str&, const str& language,
                             const std::vector<str>& files)
{
    if (method != "GET") {
        answer_unsupported(c, unsupported_for_admins, 0);
        return;
    }
    str members;
    for (const str& element : files)
        add_translation_members(members, element, language);
    answer_json(c, format("{%s}", format_arg_str(members)));
}

void rest_system_langedit(tcp_connection& c, const str& method, const str& body, const str&)
{
    if (!check_system_admin(c)) {
        answer_forbidden(c);
        return;
    }
    // A caller known by Basic credentials alone has no session to keep the
    // mode in: it reads "false" and a change of it is not kept.
    const bool has_session = has_web_session(c);
    if (method == "GET") {
        const bool on = has_session && find_web_session(c).value(str("editmode")).equals("true");
        answer_json(c, str(on ? "true" : "false"));
        return;
    }
    if (method == "POST" || method == "PUT") {
        const bool on = json_get_string(json_request_body(body), str("editmode")).equals("true");
        str language;
        if (has_session) {
            web_session& session = find_web_session(c);
            session.value(str("editmode")) = str(on ? "true" : "false");
            language = session.value(str("lang"));
        }
        if (on) {
            download_dictionary();
            if (!language.is_empty() && !language.equals("en"))
                write_translation_reports(language);
        }
        answer_json(c, str("true"));
        return;
    }
    answer_unsupported(c, "REST: Unsupported call", c.domain_id);
}

void rest_system_localization(tcp_connection& c, const str& method, const str&, const str& language)
{
    if (!method.equals("GET")) {
        answer_unsupported_here(c, unsupported_for_admins);
        return;
    }
    str out;
    if (language.is_empty())
        out = format("{\"ivr\":%s,\"tone\":%s,\"web\":%s,\"zones\":%s}", format_arg_str(json_audio_language_codes()),
                     format_arg_str(json_setting_codes(setting::languages_tones)),
                     format_arg_str(json_setting_codes(setting::languages_web)),
                     format_arg_str(get_timezone_list(str())));
    else
        out = format("{\"ivr\":%s,\"tone\":%s,\"web\":%s,\"zones\":%s}",
                     format_arg_str(json_audio_language_labels(language)),
                     format_arg_str(json_setting_code_labels(setting::languages_tones, language)),
                     format_arg_str(json_setting_code_labels(setting::languages_web, language)),
                     format_arg_str(get_timezone_list(language)));
    answer_json(c, out);
}
