// The user pages' option lists; see user_lists.h.
#include "web/rest_users/user_lists.h"

#include <map>
#include <string>
#include <vector>

#include "core/clock.h"
#include "core/file.h"
#include "core/format.h"
#include "core/json.h"
#include "core/log.h"
#include "db/resultset.h"
#include "db/schema.h"
#include "db/schema_columns.h"
#include "db/table.h"
#include "pbx/account/account_names.h"
#include "pbx/account/account_types.h"
#include "pbx/account/accounts.h"
#include "pbx/directory/address_book.h"
#include "pbx/conference/conference_call.h"
#include "pbx/conference/conference_schedules.h"
#include "pbx/locale/date_formats.h"
#include "pbx/locale/locale.h"
#include "pbx/locale/timezones.h"
#include "services/provisioning/description_files.h"
#include "system/registry.h"
#include "system/settings_file.h"
#include "system/settings_table.h"
#include "net/connection/tcp_connection.h"
#include "net/connection/web_sessions.h"
#include "net/dictionary.h"
#include "core/encodings.h"
#include "web/http/http_response.h"
#include "web/rest/admin/admin_answers.h"
#include "web/rest/rest_access.h"
#include "web/rest_users/form_save.h"
#include "net/connection/session_table.h"
#include "core/url.h"

namespace {

struct list_request {
    tcp_connection& c;
    web_session& session;
    int domain;
    int account;
    str elements[6];
    bool edit_mode = false;
    str language;
    // The requester's own domain: the session's, else (Basic credentials
    // carry no session) the path's, which the access check admitted.
    int own_domain = 0;
};

str session_value(const web_session& session, const char* key)
{
    auto it = session.values.find(str(key));
    return it == session.values.end() ? str() : it->second;
}

// A label, followed in edit mode by the key that produced it.
str marked(const list_request& r, const str& label, const str& key)
{
    return r.edit_mode ? format("%s:%s", format_arg_str(label), format_arg_str(key)) : label;
}

str selected(bool on)
{
    return str(on ? "true" : "false");
}

str join(const std::vector<str>& entries)
{
    str out;
    for (const str& e : entries) {
        if (!out.is_empty())
            out.append_char(',');
        out.append(e);
    }
    return out;
}

str list_object(const std::vector<str>& entries)
{
    return format("{\"list\":[%s]}", format_arg_str(join(entries)));
}

// A system setting a spec names, unless the registry marks it as holding a
// secret (a password, a key): the pages are open to every user.
bool readable_setting(const str& name, str& value)
{
    const int index = registry_index_of(name);
    if (name.is_empty() || index == registry_not_found)
        return false;
    value = registry_is_sensitive(index) ? str() : ctrl_read_registry(index);
    return true;
}

// The current value from a setting, else from a session cell reference.
str current_value(list_request& r, const str& name)
{
    str value;
    if (readable_setting(name, value))
        return value;
    return get_session_table_value(r.session, name);
}

str list_languages(list_request& r)
{
    str current;
    const int row = tbl_users.get(r.account, col::users::id).to_int();
    const str& column = r.elements[1];
    // An encrypted column (a password) never reaches a page.
    if (row != 0 && !column.is_empty() && tbl_extensions.column_index(column) >= 0 &&
        !tbl_extensions.is_encrypted(column))
        current = tbl_extensions.get(row, column);
    std::vector<str> entries;
    str label = translate_text(strip_file_extension(r.elements[4]), r.elements[3], r.language);
    if (r.edit_mode)
        label = format("%s:%s#%s", format_arg_str(label), format_arg_str(r.elements[4]), format_arg_str(r.elements[3]));
    entries.push_back(format("{\"name\":%j,\"value\":\"\",\"selected\":%j}", format_arg_str(label),
                             format_arg_str(selected(current.is_empty()))));
    str codes;
    if (readable_setting(r.elements[2], codes))
        for (int i = 0;; i++) {
            const str word = codes.word(i, str(" \t"));
            if (word.is_empty())
                break;
            entries.push_back(format("{\"name\":%j,\"value\":\"%s\",\"selected\":%j}",
                                     format_arg_str(marked(r, translate_text(str("g"), word, r.language), word)),
                                     format_arg_str(word), format_arg_str(selected(current == word))));
        }
    return list_object(entries);
}

str list_timezones(list_request& r)
{
    str unused;
    const int index = registry_index_of(r.elements[1]);
    const bool secret = index != registry_not_found && registry_is_sensitive(index);
    return format("{\"list\":[%s]}", format_arg_str(get_json_timezone_options(
                                         r.session, secret ? str() : r.elements[1], r.elements[2], r.language)));
}

str list_moh(list_request& r)
{
    const str key = r.elements[3].is_empty() ? str() : r.elements[4] + str("#") + r.elements[3];
    const int current = current_value(r, r.elements[1]).to_int();
    std::vector<str> entries;
    entries.push_back(format("{\"name\":%j,\"value\":\"\",\"selected\":%j}",
                             format_arg_str(marked(r, translate_text(str("g"), key, r.language), key)),
                             format_arg_str(selected(current == 0))));
    for (int row = 1; row < tbl_mohs.get_next_row(); row++) {
        if (!tbl_mohs.row_exists(row))
            continue;
        const str owner = tbl_mohs.get(row, col::mohs::domain);
        if (!owner.is_empty() && owner.to_int() != r.own_domain)
            continue;
        entries.push_back(format("{\"name\":%j,\"value\":\"%s\",\"selected\":%j}",
                                 format_arg_str(tbl_mohs.get(row, col::mohs::name)), format_arg_str(str(row, 0)),
                                 format_arg_str(selected(current == row))));
    }
    return list_object(entries);
}

str list_melodies(list_request& r)
{
    const str file = ctrl_read_registry(setting::ring_description);
    const str current = current_value(r, r.elements[1]);
    std::vector<str> entries;
    if (!r.elements[2].is_empty()) {
        const str key = file + str("#") + r.elements[2];
        entries.push_back(format("{\"name\":%j,\"value\":\"\"}",
                                 format_arg_str(marked(r, translate_text(str("g"), key, r.language), key))));
    }
    // The control half's own copy of the tones, by name in byte order: the
    // SIP half's header table belongs to the other lock and knows no types.
    for (const auto& [name, tone] : ringtone_definitions) {
        if (tone.intercom)
            continue;
        str label = lookup_translation(file, name, r.language);
        if (label.is_empty())
            label = name;
        entries.push_back(format("{\"name\":%j,\"value\":\"%s\",\"selected\":%j}", format_arg_str(label),
                                 format_arg_str(name), format_arg_str(selected(current == name))));
    }
    return list_object(entries);
}

str list_flags(list_request& r)
{
    const str& column = r.elements[1];
    const bool secret = (tbl_users.column_index(column) >= 0 && tbl_users.is_encrypted(column)) ||
                        (tbl_extensions.column_index(column) >= 0 && tbl_extensions.is_encrypted(column));
    const str current = column.is_empty() || secret ? str() : get_account_setting(r.account, column);
    const int current_id = current.to_int();
    std::vector<str> entries;
    const str empty_key = r.elements[5] + str("#") + r.elements[2];
    entries.push_back(format("{\"name\":%j,\"value\":\"\"}",
                             format_arg_str(marked(r, translate_text(str("g"), empty_key, r.language), empty_key))));
    const str specify_key = r.elements[5] + str("#") + r.elements[3];
    entries.push_back(format("{\"name\":%j,\"value\":\"specify\",\"selected\":%j}",
                             format_arg_str(marked(r, translate_text(str("g"), specify_key, r.language), specify_key)),
                             format_arg_str(selected(current == "specify"))));
    for (int flag : find_enabled_accounts_2col(col::users::type, str("srvflags"), col::users::domain, str(r.domain, 0)))
        entries.push_back(format("{\"name\":%j,\"value\":%j,\"selected\":%j}",
                                 format_arg_str(tbl_srvflags.get(tbl_users.get(flag, col::users::id).to_int(),
                                                                 col::srvflags::display)),
                                 format_arg_str(str(flag, 0)), format_arg_str(selected(current_id == flag))));
    return list_object(entries);
}

str list_actsync(list_request& r)
{
    const str search = r.elements[2].to_lower();
    std::vector<str> entries;
    for (int row : tbl_syncedcontacts.find_all(col::syncedcontacts::user, str(r.account, 0))) {
        if (row == 0)
            continue;
        const str number = tbl_syncedcontacts.get(row, col::syncedcontacts::number);
        const str first = tbl_syncedcontacts.get(row, col::syncedcontacts::first);
        const str name = tbl_syncedcontacts.get(row, col::syncedcontacts::name);
        if (!matches_search(search, number) && !matches_search(search, first) && !matches_search(search, name))
            continue;
        entries.push_back(format("{\"id\":%j,\"firstname\":%j,\"lastname\":%j,\"number\":%j,\"number2\":%j,"
                                 "\"mobile\":%j,\"type\":%j}",
                                 format_arg_str(str(row, 0)), format_arg_str(first), format_arg_str(name),
                                 format_arg_str(number),
                                 format_arg_str(tbl_syncedcontacts.get(row, col::syncedcontacts::number2)),
                                 format_arg_str(tbl_syncedcontacts.get(row, col::syncedcontacts::mobile)),
                                 format_arg_str(tbl_syncedcontacts.get(row, col::syncedcontacts::type))));
    }
    return list_object(entries);
}

str list_confrooms(list_request& r)
{
    const str file = r.elements[4].is_empty() ? str("g") : r.elements[4];
    const str label = translate_for_connection(r.c, file, r.elements[3]);
    std::vector<str> entries;
    for (int room : find_enabled_accounts_2col(col::users::type, str("conferences"), col::users::domain,
                                               str(r.domain, 0))) {
        const int row = tbl_users.get(room, col::users::id).to_int();
        if (!tbl_conferences.get(row, col::conferences::type).equals("scheduled"))
            continue;
        const str account_name = get_account_name(room);
        const str room_name = tbl_conferences.get(row, col::conferences::name);
        const str option = room_name.is_empty() ? account_name
                                                : format("%s (%s)", format_arg_str(text_to_html(room_name)),
                                                         format_arg_str(account_name));
        entries.push_back(format("{\"name\":%j,\"value\":%j,\"selected\":\"false\"}", format_arg_str(option),
                                 format_arg_str(account_name)));
    }
    if (entries.empty())
        entries.push_back(format("{\"name\":%j,\"value\":\"-\",\"selected\":\"false\"}",
                                 format_arg_str(text_to_html(label))));
    return list_object(entries);
}

uint64_t unsigned_cell(const str& cell)
{
    uint64_t value = 0;
    for (int i = 0; i < cell.length() && cell.at(i) >= '0' && cell.at(i) <= '9'; i++) {
        if (value > (UINT64_MAX - 9) / 10)
            break;
        value = value * 10 + uint64_t(cell.at(i) - '0');
    }
    return value;
}

str list_confs(list_request& r)
{
    const str zone = get_account_timezone(r.account);
    const int64_t cutoff = int64_t(time_ms::now().seconds()) - ctrl_read_registry(setting::conf_expiry).to_int64();
    std::vector<str> entries;
    for (int row : tbl_schedules.find_all(col::schedules::moderator, str(r.account, 0))) {
        const str start = tbl_schedules.get(row, col::schedules::start);
        const str name = tbl_schedules.get(row, col::schedules::name);
        if (!start.is_empty() && cutoff > 0 && unsigned_cell(tbl_schedules.get(row, col::schedules::end)) < uint64_t(cutoff) &&
            !tbl_schedules.get(row, col::schedules::record).equals("true")) {
            PBX_LOG_DOMAIN(fac_app, 6, r.domain, "Deleting expired conference %s", format_arg_str(name));
            delete_conference_schedule(row);
            continue;
        }
        const str when = format_local_time(int64_t(unsigned_cell(start)), zone);
        const str display = format("%s/%s/%s %s", format_arg_str(when.word(1, str(" "))),
                                   format_arg_str(when.word(2, str(" "))), format_arg_str(when.word(0, str(" "))),
                                   format_arg_str(when.word(3, str(" "))));
        const str recording = conference_recording_path(row);
        const str link = file_exists(recording)
                             ? format("<audio controls preload=\"none\"><source src=\"playback.wav?file=%s\" "
                                      "type=\"audio/wav\"></audio>",
                                      format_arg_str(url_encode(recording)))
                             : str();
        entries.push_back(format(
            "{\"confid\":%j,\"name\":%j,\"recording\":%j,\"initcall\":%j,\"display\":%j,\"username\":%j,"
            "\"modpin\":%j,\"userpin\":%j,\"filelink\":%j}",
            format_arg_str(str(row, 0)), format_arg_str(name),
            format_arg_str(str(tbl_schedules.get(row, col::schedules::record).equals("true") ? " (R)" : "")),
            format_arg_str(str(tbl_schedules.get(row, col::schedules::initiate_call).equals("true") ? " (A)" : "")),
            format_arg_str(display),
            format_arg_str(get_account_name(tbl_schedules.get(row, col::schedules::id).to_int())),
            format_arg_str(tbl_schedules.get(row, col::schedules::mpin)),
            format_arg_str(tbl_schedules.get(row, col::schedules::upin)), format_arg_str(link)));
    }
    return list_object(entries);
}

str list_greeting_files(list_request& r)
{
    const str id(r.account, 0);
    std::vector<str> entries;
    auto test = [&](const str& path, const char* tag) {
        if (file_exists(path))
            entries.push_back(format("%j", format_arg_str(str(tag))));
    };
    test(str("recordings/name") + id + str(".wav"), "name");
    const char* personal[] = {"personal1", "personal2", "personal3", "personal4", "personal5"};
    for (int i = 0; i < 5; i++)
        test(str("recordings/personal") + id + format("-%d.wav", format_arg_int(i + 1)), personal[i]);
    test(str("recordings/ringback") + id + str(".wav"), "ringback");
    return list_object(entries);
}

void delete_conf(list_request& r, const str& body)
{
    const json_value request = json_request_body(body);
    if (request.kind != json_object)
        return;
    auto member = request.object().find(str("confid"));
    if (member == request.object().end() || member->second.kind != json_string)
        return;
    const int row = member->second.text.to_int();
    if (r.account == 0)
        return;
    if (row > 0 && tbl_schedules.get(row, col::schedules::moderator).to_int() == r.account)
        delete_conference_schedule(row);
    else
        PBX_LOG_DOMAIN(fac_webserver, 2, r.domain, "%s",
                       format_arg_str(str("Cannot delete conference because ID does not match moderator ID")));
}

} // namespace

void rest_user_list(tcp_connection& c, int domain, int account, const str& method, const str& body, const str& spec)
{
    if (!check_account_access(c, account)) {
        answer_forbidden_plain(c);
        return;
    }
    list_request r{c, find_web_session(c), domain, account, {}, false, str()};
    for (int i = 0; i < 6; i++)
        r.elements[i] = spec.word(i, str(","));
    r.own_domain = c.domain_id > 0 ? c.domain_id : domain;
    r.edit_mode = session_value(r.session, "editmode").equals("true");
    r.language = session_value(r.session, "lang");
    if (r.language.is_empty())
        r.language = get_system_web_language();
    const str& name = r.elements[0];
    if (method.equals("POST") || method.equals("PUT")) {
        if (name.equals("saveform")) {
            rest_account_form_save(c, domain, account, body);
            return;
        }
        if (name.equals("delete_conf"))
            delete_conf(r, body);
        answer_json(c, str("{}"));
        return;
    }
    if (!method.equals("GET")) {
        answer_unsupported_here(c, "REST: Unsupported call for domain admins");
        return;
    }
    if (name.equals("list_languages"))
        answer_json(c, list_languages(r));
    else if (name.equals("list_timezones"))
        answer_json(c, list_timezones(r));
    else if (name.equals("list_moh"))
        answer_json(c, list_moh(r));
    else if (name.equals("list_melodies"))
        http_send_response(c, 200, str("Ok"), str("application/json"), list_melodies(r));
    else if (name.equals("list_flags"))
        http_send_response(c, 200, str("Ok"), str("application/json"), list_flags(r));
    else if (name.equals("list_adrbook")) {
        int count = r.elements[2].to_int();
        if (count < 1)
            count = session_value(r.session, "maxlen").to_int();
        answer_json(c, write_adrbook_json(r.own_domain, c.account_id > 0 ? c.account_id : account, session_value(r.session, "search"), count, 0,
                                          r.elements[1].equals("true")));
    } else if (name.equals("list_actsync"))
        answer_json(c, list_actsync(r));
    else if (name.equals("list_identity"))
        answer_json(c, format("{\"user\":%j,\"userid\":%j}", format_arg_str(get_account_name(account)),
                              format_arg_str(str(account, 0))));
    else if (name.equals("list_confrooms"))
        answer_json(c, list_confrooms(r));
    else if (name.equals("list_confs"))
        answer_json(c, list_confs(r));
    else if (name.equals("list_greeting_files"))
        answer_json(c, list_greeting_files(r));
    else
        answer_json(c, str("{}"));
}
