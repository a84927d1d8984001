// Presence events for web clients; see web_presence.h.
#include "pbx/presence/web_presence.h"

#include <vector>

#include "core/format.h"
#include "core/log.h"
#include "core/str_constant.h"
#include "db/decimal_key.h"
#include "db/schema.h"
#include "db/schema_columns.h"
#include "db/table.h"
#include "net/http_client.h"
#include "net/http_headers.h"
#include "net/http_message.h"
#include "pbx/account/account_names.h"
#include "pbx/account/accounts.h"
#include "pbx/attendant/do_not_disturb.h"
#include "pbx/call/call_state_list.h"
#include "pbx/presence/dialog_state.h"
#include "pbx/domain/domains.h"
#include "pbx/account/permissions.h"
#include "pbx/presence/dialog_states.h"
#include "net/sip/name_addr.h"
#include "net/connection/tcp_connection.h"
#include "net/connection/web_sessions.h"
#include "net/connection/websocket_frame.h"

std::map<int, std::set<int64_t>> user_call_subscriptions;
std::map<int, std::set<int64_t>> domain_call_subscriptions;
std::set<int64_t> system_call_subscriptions;
std::map<int, std::set<std::pair<int64_t, int32_t>>> blf_sockets;
std::map<int, std::set<int64_t>> dnd_sockets;
std::map<int, std::set<int64_t>> mwi_sockets;
std::map<int, call_state_holdoff_record> call_state_holdoff;
dialog_state_record dialog_state_calls;

static constexpr int websocket_text = 1;
static constexpr int64_t holdoff_ns = 1000LL * 1000000;

void clear_web_presence()
{
    user_call_subscriptions.clear();
    domain_call_subscriptions.clear();
    system_call_subscriptions.clear();
    blf_sockets.clear();
    dnd_sockets.clear();
    mwi_sockets.clear();
    call_state_holdoff.clear();
}

static tcp_connection* live_connection(int64_t id)
{
    const auto found = connection_map.find(id);
    if (found == connection_map.end() || found->second.kind != connection_websocket)
        return nullptr;
    return &found->second;
}

// Sends the text to every live connection of the set and drops the dead
// ids; true when some connection was live.
static bool send_to_set(std::set<int64_t>& ids, const str& text)
{
    bool live = false;
    for (auto it = ids.begin(); it != ids.end();) {
        tcp_connection* connection = live_connection(*it);
        if (connection == nullptr) {
            it = ids.erase(it);
            continue;
        }
        websocket_send(*connection, websocket_text, text);
        live = true;
        ++it;
    }
    return live;
}

static bool any_live(const std::set<int64_t>& ids)
{
    for (int64_t id : ids)
        if (live_connection(id) != nullptr)
            return true;
    return false;
}

// --- Texts ----------------------------------------------------------------

str build_blf_json(int, int account, const dialog_list& list, int32_t level)
{
    std::vector<str> calls;
    if (level != blf_none) {
        for (const dialog_info& d : list.dialogs) {
            if (d.id == "dnd")
                continue;
            const bool recipient = d.dir == "recipient";
            const char* word = nullptr;
            switch (d.state) {
            case dialog_trying:
                word = recipient ? "trying" : "confirmed";
                break;
            case dialog_early:
                word = recipient ? "early" : "confirmed";
                break;
            case dialog_confirmed:
                word = d.rendering ? "confirmed" : "hold";
                break;
            default:
                break;  // terminated dialogs are not listed
            }
            if (word == nullptr)
                continue;
            const party_identity& other = recipient ? d.remote : d.local;
            const str number = sip_uri(other.identity).get_user_or_number();
            if (level == blf_pickup && str(word) == "early")
                calls.push_back(format("{\"state\":%j,\"direction\":%j,\"name\":%j,\"number\":%j,\"pickup\":%j}",
                                       format_arg_str(str(word)), format_arg_str(d.dir), format_arg_str(other.display),
                                       format_arg_str(number), format_arg_str(d.cid)));
            else if (level >= blf_name)
                calls.push_back(format("{\"state\":%j,\"direction\":%j,\"name\":%j,\"number\":%j}",
                                       format_arg_str(str(word)), format_arg_str(d.dir), format_arg_str(other.display),
                                       format_arg_str(number)));
            else
                calls.push_back(format("{\"state\":%j}", format_arg_str(str(word))));
        }
    }
    return format("{\"action\":\"blf\",\"user\":%j,\"calls\":%j}", format_arg_str(get_account_name(account)),
                  format_arg_json_list(calls));
}

str get_blf_json(int domain, int account, int32_t level)
{
    const auto found = dialog_states.find(account);
    if (found != dialog_states.end())
        return build_blf_json(domain, account, found->second, level);
    PBX_LOG_DOMAIN(fac_app, 7, domain, "Calculate dialog state for user %s",
                   format_arg_str(get_account_name(account)));
    dialog_list& list = new_stored_list(account);
    build_account_dialogs(domain, account, list);
    return build_blf_json(domain, account, list, level);
}

static str user_json_name(int account)
{
    return get_account_name(account);
}

static str dnd_json(int account)
{
    if (is_dnd_active(account, 0))
        return format("{\"action\":\"blf\",\"user\":%j,\"dnd\":true,\"reason\":%j}",
                      format_arg_str(user_json_name(account)),
                      format_arg_str(get_account_setting(account, "dnd_reason")));
    return format("{\"action\":\"blf\",\"user\":%j,\"dnd\":false}", format_arg_str(user_json_name(account)));
}

static str chat_json(int account)
{
    return format("{\"action\":\"blf\",\"user\":%j,\"chat\":%j}", format_arg_str(user_json_name(account)),
                  format_arg_bool(has_call_subscription(account)));
}

static str mwi_json(int account)
{
    const bool waiting = get_account_setting(account, "vm_indicator").field(0, '/').to_int() != 0;
    return format("{\"action\":\"blf\",\"user\":%j,\"mwi\":%j}", format_arg_str(user_json_name(account)),
                  format_arg_bool(waiting));
}

// The trunk or extension names of a call's live legs, byte-wise ordered,
// without duplicates, as JSON strings joined by ",".
static str joined(const std::set<str>& names)
{
    str out;
    for (const str& name : names) {
        if (!out.is_empty())
            out.append(",");
        out.append(format("%j", format_arg_str(name)));
    }
    return out;
}

static str call_state_object(int call)
{
    const str primary = tbl_cobjs.get(call, col::cobjs::leg);
    std::set<str> trunks, extensions;
    const resultset legs = tbl_legs.find_all(col::legs::ref, decimal_key(call));
    for (int leg : legs) {
        if (tbl_legs.get(leg, col::legs::state) == "terminated")
            continue;
        const str mark = str(leg, 0) == primary ? str_constant<"*">() : str();
        const str trunk = tbl_legs.get(leg, col::legs::trunk);
        if (!trunk.is_empty())
            trunks.insert(tbl_trunks.get(trunk.to_int(), col::trunks::name) + mark);
        const str ext = tbl_legs.get(leg, col::legs::ext);
        if (!ext.is_empty())
            extensions.insert(get_account_name(ext.to_int()) + mark);
    }
    str rec("none");
    for (int first : legs) {
        const str rm = tbl_legs.get(first, col::legs::rm);
        if (!rm.is_empty()) {
            rec = str();
            for (int i = 0;; i++) {
                const str w = rm.word(i, str_constant<" ">());
                if (w.is_empty())
                    break;
                if (rec < w)
                    rec = w;
            }
        }
        break;
    }
    const name_addr from(tbl_cobjs.get(call, col::cobjs::from));
    const name_addr to(tbl_cobjs.get(call, col::cobjs::to));
    const int owner = tbl_cobjs.get(call, col::cobjs::iu).to_int();
    const int domain = tbl_cobjs.get(call, col::cobjs::domain).to_int();
    return format("{\"id\":%j,\"from\":%j,\"from-name\":%j,\"from-number\":%j,\"to\":%j,\"to-name\":%j,"
                  "\"to-number\":%j,\"account\":%j,\"start\":%j,\"domain\":%j,\"rec\":%j,\"cmc\":%j,"
                  "\"priority\":%j,\"trunk\":[%s],\"extension\":[%s],\"callstate\":%j,\"state\":%j}",
                  format_arg_int(call), format_arg_str(tbl_cobjs.get(call, col::cobjs::from)),
                  format_arg_str(from.get_display_name()), format_arg_str(from.get_uri().get_user_or_number()),
                  format_arg_str(tbl_cobjs.get(call, col::cobjs::to)), format_arg_str(to.get_display_name()),
                  format_arg_str(to.get_uri().get_user_or_number()),
                  format_arg_str(owner ? get_account_name(owner) : str()),
                  format_arg_str(tbl_cobjs.get(call, col::cobjs::ss)),
                  format_arg_str(tbl_domains.get(domain, col::domains::name)), format_arg_str(rec),
                  format_arg_str(tbl_cobjs.get(call, col::cobjs::cmc)),
                  format_arg_str(tbl_cobjs.get(call, col::cobjs::priority)), format_arg_str(joined(trunks)),
                  format_arg_str(joined(extensions)), format_arg_str(str()),
                  format_arg_str(tbl_cobjs.get(call, col::cobjs::state)));
}

str build_call_state_json(int domain)
{
    const resultset calls = domain ? tbl_cobjs.find_all_2col(col::cobjs::domain, decimal_key(domain), col::cobjs::nolog, str())
                                   : tbl_cobjs.find_all(col::cobjs::nolog, str());
    str out("{\"action\":\"call-state\",\"calls\":[");
    bool first = true;
    for (int call : calls) {
        if (tbl_cobjs.get(call, col::cobjs::ss).is_empty())
            continue;
        if (!first)
            out.append(",");
        first = false;
        out.append(call_state_object(call));
    }
    out.append("]}");
    return out;
}

// --- Subscriptions -----------------------------------------------------------

void set_user_call_subscription(int domain, int account, int64_t connection, bool on)
{
    if (on) {
        user_call_subscriptions[account].insert(connection);
    } else {
        const auto found = user_call_subscriptions.find(account);
        if (found != user_call_subscriptions.end()) {
            found->second.erase(connection);
            if (found->second.empty())
                user_call_subscriptions.erase(found);
        }
    }
    send_chat_blf(domain, account);
}

void set_domain_call_subscription(int domain, int64_t connection, bool on)
{
    if (on) {
        domain_call_subscriptions[domain].insert(connection);
        return;
    }
    const auto found = domain_call_subscriptions.find(domain);
    if (found == domain_call_subscriptions.end())
        return;
    found->second.erase(connection);
    if (found->second.empty())
        domain_call_subscriptions.erase(found);
}

void set_system_call_subscription(int64_t connection, bool on)
{
    if (on)
        system_call_subscriptions.insert(connection);
    else
        system_call_subscriptions.erase(connection);
}

bool has_call_subscription(int account)
{
    return user_call_subscriptions.count(account) != 0;
}

template <typename T>
static void erase_and_drop_empty(std::map<int, T>& map, int key, const auto& remove)
{
    const auto found = map.find(key);
    if (found == map.end())
        return;
    remove(found->second);
    if (found->second.empty())
        map.erase(found);
}

void set_blf_subscription(int64_t connection, int domain, int own_account, const std::vector<int>& accounts, bool on)
{
    for (int account : accounts) {
        if (!on) {
            erase_and_drop_empty(blf_sockets, account, [&](std::set<std::pair<int64_t, int32_t>>& pairs) {
                for (auto it = pairs.begin(); it != pairs.end(); ++it)
                    if (it->first == connection) {
                        pairs.erase(it);
                        break;
                    }
            });
            erase_and_drop_empty(dnd_sockets, account, [&](std::set<int64_t>& ids) { ids.erase(connection); });
            erase_and_drop_empty(mwi_sockets, account, [&](std::set<int64_t>& ids) { ids.erase(connection); });
            continue;
        }
        // Only accounts of the connection's own domain, system
        // administrators aside: a watch must not reach another tenant.
        if (get_account_domain(account) != domain) {
            const tcp_connection* live = live_connection(connection);
            if (live == nullptr || !is_admin_session(*live)) {
                PBX_LOG_DOMAIN(fac_app, 5, domain, "BLF watch of account %d outside the domain refused",
                               format_arg_int(account));
                continue;
            }
        }
        int32_t level = blf_none;
        if (check_usage_permission(own_account, account, str_constant<"pickup">()))
            level = blf_pickup;
        else if (check_usage_permission(own_account, account, str_constant<"viewcid">()))
            level = blf_name;
        else if (check_usage_permission(own_account, account, str_constant<"blf">()))
            level = blf_state;
        if (level != blf_none) {
            blf_sockets[account].insert({connection, level});
            if (tcp_connection* live = live_connection(connection))
                websocket_send(*live, websocket_text, get_blf_json(domain, account, level));
        }
        dnd_sockets[account].insert(connection);
        send_dnd_blf(domain, account);
        send_chat_blf(domain, account);
        if (has_permission(own_account, str_constant<"mwi">())) {
            mwi_sockets[account].insert(connection);
            send_mwi_blf(domain, account);
        }
    }
}

// --- Senders -------------------------------------------------------------------

void send_blf_update(int domain, int account, const dialog_list& list)
{
    const auto found = blf_sockets.find(account);
    if (found == blf_sockets.end())
        return;
    std::vector<tcp_connection*> by_level[4];
    std::vector<std::pair<int64_t, int32_t>> dead;
    bool live = false;
    for (const auto& pair : found->second) {
        tcp_connection* connection = live_connection(pair.first);
        if (connection == nullptr || pair.second < 0 || pair.second > 3) {
            dead.push_back(pair);
            continue;
        }
        by_level[pair.second].push_back(connection);
        live = true;
    }
    if (!live) {
        blf_sockets.erase(found);
        return;
    }
    for (int32_t level = 0; level < 4; level++) {
        if (by_level[level].empty())
            continue;
        const str text = build_blf_json(domain, account, list, level);
        for (tcp_connection* connection : by_level[level])
            websocket_send(*connection, websocket_text, text);
    }
    for (const auto& pair : dead)
        found->second.erase(pair);
    if (found->second.empty())
        blf_sockets.erase(found);
}

// One algorithm over the DND, chat and message-waiting maps.
static void send_account_blf(std::map<int, std::set<int64_t>>& map, int account, str (*text)(int))
{
    const auto found = map.find(account);
    if (found == map.end())
        return;
    if (!any_live(found->second)) {
        map.erase(found);
        return;
    }
    send_to_set(found->second, text(account));
    if (found->second.empty())
        map.erase(found);
}

void send_dnd_blf(int, int account)
{
    note_recent_call(dialog_state_calls.dnd_states, account);
    send_account_blf(dnd_sockets, account, dnd_json);
}
void send_chat_blf(int, int account) { send_account_blf(dnd_sockets, account, chat_json); }
void send_mwi_blf(int, int account) { send_account_blf(mwi_sockets, account, mwi_json); }

void send_user_change_event(int, int account)
{
    note_recent_call(dialog_state_calls.user_changes, account);
    const auto found = user_call_subscriptions.find(account);
    if (found == user_call_subscriptions.end())
        return;
    // The entry stays even when it empties: only an unsubscription removes it.
    const str text = format("{\"action\":\"user-change\",%j:%j}",
                            format_arg_str(tbl_users.get(account, col::users::type)),
                            format_arg_str(get_account_name(account)));
    send_to_set(found->second, text);
}

void send_system_call_state()
{
    if (system_call_subscriptions.empty())
        return;
    std::set<int64_t>& ids = system_call_subscriptions;
    send_to_set(ids, build_call_state_json(0));
}

// The answer to a notification POST changes nothing: nothing is retried.
static void ignore_response(const str&, const str&, const str&, int, const str&, const http_headers&) {}

// POSTs the text as JSON to each blank-separated URL of the domain's
// "notification_url".
static void post_to_notification_urls(int domain, const char* context, const str& text)
{
    const str urls = tbl_domains.get(domain, col::domains::notification_url);
    for (int i = 0;; i++) {
        const str url = urls.word(i, str_constant<" ">());
        if (url.is_empty())
            break;
        str scheme, host, path;
        split_url(url, scheme, host, path);
        http_client_request(domain, str(context), scheme, host, path, str_constant<"POST">(), text,
                            http_headers(str_constant<"Content-Type">(), str_constant<"application/json">()), ignore_response, 1);
    }
}

str build_user_state_json(int account, int domain)
{
    const str type = tbl_users.get(account, col::users::type);
    const str name = get_account_name(account);
    const str domain_name = tbl_domains.get(domain, col::domains::name);
    const str states = build_call_state_list(account, true);
    if (type != "extensions")
        return format("{\"action\":\"user-state\",\"type\":%j,\"account\":%j,\"domain\":%j%s}",
                      format_arg_str(type), format_arg_str(name), format_arg_str(domain_name), format_arg_str(states));
    bool online = false;
    for (const auto& [id, connection] : connection_map)
        if (connection.kind == connection_websocket && connection.account_id == account) {
            online = true;
            break;
        }
    return format("{\"action\":\"user-state\",\"type\":%j,\"account\":%j,\"domain\":%j,\"chatstatus\":%j%s}",
                  format_arg_str(type), format_arg_str(name), format_arg_str(domain_name),
                  format_arg_str(str(online ? "online" : "offline")), format_arg_str(states));
}

void post_user_state_event(int account, int domain)
{
    if (account <= 0 || tbl_domains.get(domain, col::domains::notification_url).is_empty())
        return;
    const str type = tbl_users.get(account, col::users::type);
    if (type != "extensions" && type != "orbits")
        return;
    post_to_notification_urls(domain, "user-state", build_user_state_json(account, domain));
}

void send_call_state_event(int domain)
{
    const auto found = domain_call_subscriptions.find(domain);
    if (found != domain_call_subscriptions.end())
        send_to_set(found->second, build_call_state_json(domain));
    send_system_call_state();
    if (!tbl_domains.get(domain, col::domains::notification_url).is_empty())
        post_to_notification_urls(domain, "call-state", build_call_state_json(domain));
}

static void holdoff_timer_fired(int domain)
{
    call_state_holdoff_expired(domain);
}

void schedule_call_state_event(int domain)
{
    note_recent_call(dialog_state_calls.domains, domain);
    call_state_holdoff_record& record = call_state_holdoff[domain];
    if (record.timer.is_armed()) {
        record.pending = true;
        return;
    }
    send_call_state_event(domain);
    record.pending = false;
    record.timer.callback(job_queue, holdoff_ns, callback_argument(holdoff_timer_fired, domain));
}

void call_state_holdoff_expired(int domain)
{
    const auto found = call_state_holdoff.find(domain);
    if (found == call_state_holdoff.end())
        return;
    if (!found->second.pending) {
        call_state_holdoff.erase(found);
        return;
    }
    send_call_state_event(domain);
    found->second.pending = false;
    found->second.timer.callback(job_queue, holdoff_ns, callback_argument(holdoff_timer_fired, domain));
}
