// The routes around one account; see account_services.h.
#include "web/rest_users/account_services.h"

#include <map>
#include <vector>

#include "core/format.h"
#include "core/json.h"
#include "core/log.h"
#include "core/log_text.h"
#include "db/large_table.h"
#include "db/resultset.h"
#include "db/schema.h"
#include "db/schema_columns.h"
#include "db/table.h"
#include "pbx/account/account_delete.h"
#include "pbx/account/account_names.h"
#include "pbx/account/account_phones.h"
#include "pbx/account/account_settings.h"
#include "pbx/account/account_types.h"
#include "pbx/account/accounts.h"
#include "pbx/attendant/do_not_disturb.h"
#include "pbx/call/call_rows.h"
#include "pbx/domain/change_log.h"
#include "pbx/hunt/hunt_call.h"
#include "pbx/leg/leg_helpers.h"
#include "pbx/provisioning/plug_and_play.h"
#include "net/connection/tcp_connection.h"
#include "net/connection/web_sessions.h"
#include "web/http/http_response.h"
#include "services/provisioning/pnp_files.h"
#include "web/rest/admin/admin_answers.h"
#include "web/rest/admin/room_parameters.h"
#include "web/rest/query_params.h"
#include "web/rest/rest_access.h"

namespace {

void answer_room(tcp_connection& c, const str& reasons)
{
    if (reasons.is_empty())
        answer_json(c, str("{\"status\":\"ok\"}"));
    else
        answer_json(c, format("{\"status\":\"failed\",\"errors\":[%s]}", format_arg_str(reasons)));
}

void answer_room_failed(tcp_connection& c, const char* reason)
{
    answer_room(c, format("{\"reason\":%j}", format_arg_str(str(reason))));
}

// The hotel's text is kept as it came; the call is armed as for any other
// write of the wake-up time, so that the room is really called. An empty
// text arms nothing (the normalizer reads it as 0:00: a call at midnight).
void set_room_wakeup(int account, int extension, const str& value)
{
    const str old = tbl_extensions.get(extension, col::extensions::wakeup);
    tbl_extensions.set(extension, col::extensions::wakeup, value, save::now_and_notify);
    reschedule_wakeup(account, old, value.is_empty() ? str() : normalize_wakeup_time(value));
}

void room_command(tcp_connection& c, int domain, const str& body, const str& name, const str& command)
{
    const json_value request = json_request_body(body);
    const int account = find_account(domain, name);
    if (account == 0) {
        answer_room_failed(c, "User not found.");
        return;
    }
    if (!is_extension(account)) {
        answer_room_failed(c, "User is not extension.");
        return;
    }
    web_session& session = find_web_session(c);
    const int extension = tbl_users.get(account, col::users::id).to_int();
    str reasons;
    if (command.equals("checkin")) {
        apply_room_parameters(account, session.values, request, reasons);
        resync_account_phones(account);
    } else if (command.equals("checkout")) {
        reset_extension(account, &session, true);
        apply_room_parameters(account, session.values, request, reasons);
        resync_account_phones(account);
    } else if (command.equals("setdnd") || command.equals("cleardnd")) {
        const char* state = command.equals("setdnd") ? "true" : "false";
        log_account_change(account, session.values, format("Set DND to %s", format_arg_cstr(state)));
        set_dnd_on_off(account, str(state));
    } else if (command.equals("setwakeup")) {
        auto member = request.kind == json_object ? request.object().find(str("wakeuptime")) : request.object().end();
        if (request.kind != json_object || member == request.object().end() || member->second.kind != json_string) {
            answer_room_failed(c, "Could not find wakeuptime.");
            return;
        }
        const str value = member->second.text;
        if (!setting_text_fits(str("wakeup"), value)) {
            answer_room_failed(c, "The wakeup time is too long.");
            return;
        }
        // Told "ok", the hotel would count on a call that never comes (and
        // the room's earlier call would be gone).
        if (!value.is_empty() && normalize_wakeup_time(value).is_empty()) {
            PBX_LOG(fac_webserver, 4, "REST: Wakeup time %s for %s is no time of day",
                    format_arg_str(log_outside_text(value.left(64))), format_arg_str(get_account_address(account)));
            answer_room_failed(c, "The wakeup time is no time of day.");
            return;
        }
        log_account_change(account, session.values, format("Set wakeup time to %s", format_arg_str(value)));
        set_room_wakeup(account, extension, value);
    } else if (command.equals("clearwakeup")) {
        log_account_change(account, session.values, str("Clear wakeup time"));
        set_room_wakeup(account, extension, str());
    } else {
        answer_room_failed(c, "Command not found.");
        return;
    }
    answer_room(c, reasons);
}

// The settings of an attendant or an IVR node: its per-type row as one
// object, the name "primary" among the columns.
void service_settings(tcp_connection& c, int account, const str& method, const str& body, bool of_type, table& t,
                      const char* unsupported)
{
    if (!check_domain_admin(c, get_account_domain(account)) || !of_type) {
        answer_forbidden(c);
        return;
    }
    const int row = tbl_users.get(account, col::users::id).to_int();
    if (method.equals("GET")) {
        // std::string keeps the names in unsigned byte order.
        std::map<std::string, str> cells;
        if (row > 0 && t.row_exists(row))
            for (const str& column : t.column_names())
                cells[std::string(column.data(), size_t(column.length()))] = t.get(row, column);
        const str primary = get_account_name(account);
        cells["primary"] = primary;
        str items;
        for (const auto& [name, value] : cells) {
            if (!items.is_empty())
                items.append_char(',');
            items.append(format("\"%s\":%j", format_arg_str(str(name.data(), int(name.size()))), format_arg_str(value)));
        }
        answer_json(c, format("{%s}", format_arg_str(items)));
        return;
    }
    if (method.equals("POST") || method.equals("PUT")) {
        const json_value request = json_request_body(body);
        if (request.kind == json_object) {
            std::map<std::string, str> members;
            for (const auto& [name, value] : request.object())
                members[std::string(name.data(), size_t(name.length()))] =
                    value.kind == json_string ? value.text : str();
            if (row > 0) {
                for (const auto& [name, value] : members) {
                    const str column(name.data(), int(name.size()));
                    if (t.column_index(column) >= 0)
                        t.set(row, column, value, save::later);
                }
                t.save_row(row, true);
            }
            answer_json(c, str("{}"));
            return;
        }
    }
    answer_unsupported_here(c, unsupported);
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

str conference_list_json(int account)
{
    str out("[");
    bool first = true;
    for (int row : tbl_schedules.find_all(col::schedules::id, str(account, 0))) {
        const int moderator = tbl_schedules.get(row, col::schedules::moderator).to_int();
        const str name = moderator > 0 && tbl_users.row_exists(moderator) ? get_account_name(moderator) : str();
        if (!first)
            out.append_char(',');
        first = false;
        out.append(format("{\"name\":%j,\"mod\":%j,\"start\":%s,\"end\":%s,\"status\":%j,\"rec\":%j}",
                          format_arg_str(tbl_schedules.get(row, col::schedules::name)), format_arg_str(name),
                          format_arg_str(str(unsigned_cell(tbl_schedules.get(row, col::schedules::start)), 1)),
                          format_arg_str(str(unsigned_cell(tbl_schedules.get(row, col::schedules::end)), 1)),
                          format_arg_str(tbl_schedules.get(row, col::schedules::status)),
                          format_arg_str(tbl_schedules.get(row, col::schedules::record))));
    }
    out.append_char(']');
    return out;
}

// Whether a history entry (H or H/E) holds the digest: a plain entry is the
// digest itself, a salted one ("salt:mac") the salt's MAC over it.
bool history_holds_digest(const str& entry, const str& digest)
{
    const int slash = entry.find_char('/');
    return password_history_entry_matches_digest(slash < 0 ? entry : entry.left(slash), digest);
}

} // namespace

bool is_sha256_hex(const str& text)
{
    if (text.length() != 64)
        return false;
    for (int i = 0; i < 64; i++) {
        const unsigned char ch = text.at(i);
        if (!((ch >= '0' && ch <= '9') || (ch >= 'a' && ch <= 'f')))
            return false;
    }
    return true;
}

void rest_domain_room(tcp_connection& c, int domain, const str& method, const str& body, const str& name,
                      const str& command, const str&)
{
    if (!check_domain_admin(c, domain)) {
        answer_forbidden(c);
        return;
    }
    if (method.equals("GET"))
        answer_json(c, str("{}"));
    else if (method.equals("POST") || method.equals("PUT"))
        room_command(c, domain, body, name, command);
    else
        answer_unsupported(c, "REST: Unsupported call for domain admins", domain);
}

void rest_user_log(tcp_connection& c, int account, const str& method)
{
    if (!check_account_access(c, account)) {
        answer_forbidden_plain(c);
        return;
    }
    const str id(account, 0);
    if (method.equals("GET")) {
        str out("[");
        large_table_walk walk;
        bool first = true;
        for (int row = tbl_extlog.first_match(walk, col::extlog::u, id); row > 0; row = tbl_extlog.next_match(walk, row)) {
            if (!first)
                out.append_char(',');
            first = false;
            str time = tbl_extlog.get(row, col::extlog::t);
            // Written unquoted: only a number may stand there.
            if (!time.is_number())
                time = str("0");
            out.append(format("{\"time\":%s,\"who\":%j,\"src\":%j,\"msg\":%j}", format_arg_str(time),
                              format_arg_str(tbl_extlog.get(row, col::extlog::w)),
                              format_arg_str(tbl_extlog.get(row, col::extlog::a)),
                              format_arg_str(tbl_extlog.get(row, col::extlog::m))));
        }
        out.append_char(']');
        answer_json(c, out);
    } else if (method.equals("DELETE")) {
        tbl_extlog.delete_where(col::extlog::u, id);
        answer_json(c, str("true"));
    } else {
        answer_unsupported_here(c, "REST: Unsupported call for domain admins");
    }
}

void rest_user_pwhist(tcp_connection& c, int account, const str& method, const str& query)
{
    if (!check_account_access(c, account)) {
        answer_forbidden_plain(c);
        return;
    }
    if (!method.equals("GET")) {
        answer_unsupported(c, "REST: Unsupported call for password history", c.domain_id);
        return;
    }
    str hash, pool;
    get_query_params2(query, str("hash"), hash, str("pool"), pool);
    str history;
    if (pool.equals("sip"))
        history = get_account_setting(account, "sip_hist");
    else if (pool.equals("http"))
        history = get_account_setting(account, "web_hist");
    bool found = false;
    if (is_sha256_hex(hash))
        for (int i = 0; !found; i++) {
            const str entry = history.word(i, str(" "));
            if (entry.is_empty())
                break;
            found = history_holds_digest(entry, hash);
        }
    answer_json(c, str(found ? "true" : "false"));
}

void rest_user_pnp(tcp_connection& c, int account, const str& method, const str& body)
{
    if (!check_account_access(c, account)) {
        answer_forbidden_plain(c);
        return;
    }
    if (!method.equals("POST")) {
        answer_unsupported(c, "REST: Unsupported call for user admins", c.domain_id);
        return;
    }
    const json_value request = json_request_body(body);
    const str text = json_get_string(request, str("minutes"));
    int64_t minutes = 0;
    if (!pnp_window_minutes(text, minutes) || !open_plug_and_play(account, minutes, find_web_session(c).values)) {
        const str fault = format("the window of %s minutes ends later than the clock can hold",
                                 format_arg_str(text.trim(str(" \t")).left(64)));
        log_rest_refusal(get_account_domain(account), format("plug and play not opened: %s", format_arg_str(fault)));
        http_send_response_nocache(c, 400, str("Bad Request"), str("text/plain; charset=utf-8"), fault);
        return;
    }
    answer_json(c, str("true"));
}

void rest_attendant_settings(tcp_connection& c, int account, const str& method, const str& body)
{
    service_settings(c, account, method, body, is_attendant(account), tbl_attendants,
                     "REST: Unsupported call for attendant settings");
}

void rest_ivrnode_settings(tcp_connection& c, int account, const str& method, const str& body)
{
    service_settings(c, account, method, body, is_ivrnode(account), tbl_ivrnodes,
                     "REST: Unsupported call for IVR node settings");
}

void rest_conference_list(tcp_connection& c, int account, const str& method, const str&)
{
    if (!check_domain_admin(c, get_account_domain(account))) {
        answer_forbidden(c);
        return;
    }
    if (method.equals("GET"))
        answer_json(c, conference_list_json(account));
    else
        answer_unsupported_here(c, "REST: Unsupported call for conference");
}

void rest_user_generated(tcp_connection& c, int account, const str& method, const str&, const str& query)
{
    const int domain = get_account_domain(account);
    if (!check_domain_admin(c, domain)) {
        answer_forbidden(c);
        return;
    }
    if (!method.equals("GET")) {
        answer_unsupported(c, "REST: Unsupported call for domain userlist", domain);
        return;
    }
    str id, reset;
    get_query_params2(query, str("id"), id, str("reset"), reset);
    if (!reset.is_empty()) {
        pnp_history_clear(account);
        answer_json(c, str("true"));
    } else if (id.is_empty()) {
        answer_json(c, pnp_history_json(account));
    } else {
        const int item = id.to_int();
        http_send_response_nocache(c, 200, str("Ok"), pnp_history_content_type(account, item),
                                   pnp_history_content(account, item));
    }
}
