#include "web/rest_users/account_aliases.h"

#include <set>
#include <vector>

#include "core/file.h"
#include "core/format.h"
#include "core/json.h"
#include "db/schema.h"
#include "db/schema_columns.h"
#include "db/table.h"
#include "media/wav_format.h"
#include "pbx/account/account_aliases.h"
#include "pbx/account/accounts.h"
#include "pbx/domain/domains.h"
#include "server/media_file_commands.h"
#include "system/file_notify.h"
#include "net/connection/tcp_connection.h"
#include "web/http/http_response.h"
#include "web/rest/admin/admin_answers.h"
#include "web/rest/rest_access.h"

namespace {

const char* const unsupported_line = "REST: Unsupported call";

str id_text(int id) { return str(id, 0); }

void answer_list(tcp_connection& c, int account)
{
    const int primary = tbl_users.get(account, col::users::alias).to_int();
    str members;
    for (int row : tbl_user_alias.find_all(col::user_alias::user, id_text(account))) {
        const str member =
            format("\"%d\":{\"user\":%d,\"primary\":%j,\"name\":%j,\"display\":%j,\"text\":%j,\"wav\":%j,"
                   "\"comment\":%j}",
                   format_arg_int(row), format_arg_int(account), format_arg_bool(row == primary),
                   format_arg_str(tbl_user_alias.get(row, col::user_alias::name)),
                   format_arg_str(tbl_user_alias.get(row, col::user_alias::display)),
                   format_arg_str(tbl_user_alias.get(row, col::user_alias::text)),
                   format_arg_str(tbl_user_alias.get(row, col::user_alias::wav)),
                   format_arg_str(tbl_user_alias.get(row, col::user_alias::comment)));
        members = members.is_empty() ? member : members + str(",") + member;
    }
    answer_json(c, format("{%s}", format_arg_str(members)));
}

// A recording for the alias; false for a body that is no playable prompt,
// which changes nothing.
bool store_recording(tcp_connection& c, int domain, int row, const str& body)
{
    const str file = format("recordings/alias%d.wav", format_arg_int(row));
    if (body.is_empty()) {
        delete_media_file(domain, file, true);
        tbl_user_alias.set(row, col::user_alias::wav, str(), save::now_and_notify);
        flush_audio_file(file);
        answer_json(c, id_text(row));
        return true;
    }
    if (!is_playable_wav(body))
        return false;
    if (!write_file(body, file)) {
        http_send_response_nocache(c, 500, str("Internal Server Error"), str(), str());
        return true;
    }
    notify_file_changed(domain);
    tbl_user_alias.set(row, col::user_alias::wav, file, save::now_and_notify);
    flush_audio_file(file);
    answer_json(c, id_text(row));
    return true;
}

void change_alias(tcp_connection& c, int domain, int account, int row, const str& body)
{
    const json_value request = json_request_body(body);
    std::set<str> before, after;
    collect_domain_plus_aliases(domain, before);
    if (json_has_bool(request, str("primary")) && json_get_bool(request, str("primary")))
        set_primary_alias(account, row);
    if (json_has_string(request, str("display"))) {
        const str display = json_get_string(request, str("display"));
        const str name = alias_name_of(domain, display);
        if (!is_own_alias_name(account, name) && alias_name_is_free(domain, account, name)) {
            tbl_user_alias.set_unsaved(row, col::user_alias::name, name);
            tbl_user_alias.set_unsaved(row, col::user_alias::type, str(name.at(0) == '+' ? "did" : "acc"));
            tbl_user_alias.set_unsaved(row, col::user_alias::display, display);
        }
    }
    if (json_has_string(request, str("text")))
        tbl_user_alias.set_unsaved(row, col::user_alias::text, json_get_string(request, str("text")));
    if (json_has_string(request, str("comment")))
        tbl_user_alias.set_unsaved(row, col::user_alias::comment, json_get_string(request, str("comment")));
    tbl_user_alias.save_row(row, true);
    collect_domain_plus_aliases(domain, after);
    if (name_sets_differ(before, after))
        apply_domain_trunk_settings(domain);
    answer_json(c, id_text(row));
}

bool create_alias(tcp_connection& c, int domain, int account, const str& body)
{
    const json_value request = json_request_body(body);
    const bool has_text = json_has_string(request, str("text")), has_comment = json_has_string(request, str("comment"));
    const str text = json_get_string(request, str("text")), comment = json_get_string(request, str("comment"));
    const int row = add_account_alias(account, domain, json_get_string(request, str("display")),
                                      has_text ? &text : nullptr, has_comment ? &comment : nullptr,
                                      json_has_bool(request, str("primary")) && json_get_bool(request, str("primary")));
    if (row == 0)
        return false;
    answer_json(c, id_text(row));
    return true;
}

} // namespace

void rest_account_alias(tcp_connection& c, int account, const str& method, const str& body, const str& media_type,
                        const str& x)
{
    const int domain = get_account_domain(account);
    if (!check_domain_admin(c, domain)) {
        http_send_response(c, 403, str("Permission Denied"), str(), str());
        return;
    }
    bool served = true;
    if (method.equals("GET")) {
        answer_list(c, account);
    } else if (method.equals("DELETE")) {
        served = delete_account_alias(account, x.to_int());
        if (served)
            answer_json(c, str("true"));
    } else if (method.equals("POST") || method.equals("PUT")) {
        const int row = x.to_int();
        if (row > 0 && tbl_user_alias.row_exists(row)) {
            // Another account's alias is not this account's to change.
            if (tbl_user_alias.get(row, col::user_alias::user).to_int() != account)
                served = false;
            else if (media_type.equals("audio/wav"))
                served = store_recording(c, domain, row, body);
            else
                change_alias(c, domain, account, row, body);
        } else {
            served = create_alias(c, domain, account, body);
        }
    } else {
        served = false;
    }
    if (!served)
        answer_unsupported(c, unsupported_line, domain);
}
