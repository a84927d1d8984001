#include "pbx/caller/caller_lookup.h"

#include "core/log.h"
#include "db/decimal_key.h"
#include "db/schema.h"
#include "db/schema_columns.h"
#include "db/table.h"
#include "media/call_port.h"
#include "media/call_port_map.h"
#include "pbx/account/account_names.h"
#include "pbx/incoming/incoming_calls.h"
#include "pbx/incoming/incoming_routing.h"
#include "pbx/account/permissions.h"
#include "server/leg_incoming.h"
#include "system/threads.h"

namespace {

void set_user_of(name_addr& address, const str& user)
{
    if (address.get_uri().get_scheme() == "tel")
        address.uri().set_host(user);
    else
        address.uri().set_user(user);
}

bool tags_match(int leg, const str& from_tag, const str& to_tag)
{
    if (from_tag.is_empty() || to_tag.is_empty())
        return false;
    str local, remote;
    if (!get_leg_dialog_tags(leg, local, remote))
        return false;
    // RFC 3891 section 3: the to-tag is our local tag, the from-tag the
    // peer's.
    return (to_tag == local && from_tag == remote) || (to_tag == remote && from_tag == local);
}

}  // namespace

void read_looked_up_call(const str& event, const str& request_uri, const str& from_display, const str& from_number,
                         const str& to_display, const str& to_number, incoming_call_event& call)
{
    read_incoming_call_fields(event, call);
    if (!request_uri.is_empty())
        call.called_uri = sip_uri(request_uri);
    if (!from_display.is_empty())
        call.display = from_display;
    if (!from_number.is_empty())
        set_user_of(call.from, from_number);
    if (!to_display.is_empty())
        call.to.set_display_name(to_display);
    if (!to_number.is_empty())
        set_user_of(call.to, to_number);
}

void script_incoming_call(const str& event, int score, const str& request_uri, const str& from_display,
                          const str& from_number, const str& to_display, const str& to_number, const str& melody)
{
    incoming_call_event call;
    read_looked_up_call(event, request_uri, from_display, from_number, to_display, to_number, call);
    process_incoming_call(call, str(score, 0), melody);
}

bool parse_replaces(const str& replaces, str& call_id, str& to_tag, str& from_tag)
{
    const str blanks(" \t");
    const int semicolon = replaces.find_char(';');
    call_id = (semicolon < 0 ? replaces : replaces.left(semicolon)).trim(blanks);
    to_tag = str();
    from_tag = str();
    const str params = semicolon < 0 ? str() : replaces.substr_from(semicolon + 1);
    for (int i = 0;; i++) {
        const str param = params.field(i, ';').trim(blanks);
        if (param.is_empty())
            break;
        const int eq = param.find_char('=');
        if (eq < 0)
            continue;
        const str name = param.left(eq).trim(blanks);
        const str value = param.substr_from(eq + 1).trim(blanks);
        if (name.equals_nocase("to-tag"))
            to_tag = value;
        else if (name.equals_nocase("from-tag"))
            from_tag = value;
    }
    return !call_id.is_empty() && !to_tag.is_empty() && !from_tag.is_empty();
}

bool get_leg_dialog_tags(int leg, str& local_tag, str& remote_tag)
{
    const str port_text = tbl_legs.get(leg, col::legs::id);
    const str call_id = tbl_legs.get(leg, col::legs::cid);
    if (port_text.is_empty() || !port_text.is_digits() || port_text.length() > 4 || call_id.is_empty())
        return false;
    // The tags live with the port's dialog in the server half; they change
    // there (a challenge renews the local tag), so they are read at the
    // time of the question instead of being copied into the leg.
    bool found = false;
    srv_run_mutex.lock("get_leg_dialog_tags", 1);
    if (const call_port* port = get_call_port(port_text.to_int()); port && !port->is_free() && port->call_id == call_id) {
        local_tag = port->local_party.get_tag();
        remote_tag = port->remote_party.get_tag();
        found = true;
    }
    srv_run_mutex.unlock("get_leg_dialog_tags", 2);
    return found;
}

int find_leg_by_call_id(int domain, const str& call_id, const str& from_tag, const str& to_tag)
{
    if (domain <= 0 || call_id.is_empty())
        return 0;
    const str d(domain, 0);
    for (int leg : tbl_legs.find_all(col::legs::cid, call_id)) {
        const int call = tbl_legs.get(leg, col::legs::ref).to_int();
        if (tbl_cobjs.get(call, col::cobjs::domain) == d && tags_match(leg, from_tag, to_tag))
            return leg;
    }
    for (int call : tbl_cobjs.find_all_2col(col::cobjs::id, call_id, col::cobjs::domain, d)) {
        for (int leg : tbl_legs.find_all(col::legs::ref, decimal_key(call))) {
            if (tbl_legs.get(leg, col::legs::inbound) == "true")
                continue;
            if (tags_match(leg, from_tag, to_tag))
                return leg;
            break;
        }
    }
    return 0;
}

bool may_replace_leg(int account, int leg)
{
    if (account <= 0 || leg <= 0 || !tbl_legs.row_exists(leg))
        return false;
    const int call = tbl_legs.get(leg, col::legs::ref).to_int();
    if (call <= 0 || tbl_cobjs.get(call, col::cobjs::domain).to_int() != get_account_domain(account))
        return false;
    const resultset legs = tbl_legs.find_all(col::legs::ref, decimal_key(call));
    for (int other : legs)
        if (tbl_legs.get(other, col::legs::ext).to_int() == account)
            return true;
    for (int other : legs) {
        const int owner = tbl_legs.get(other, col::legs::ext).to_int();
        if (owner > 0 && check_usage_permission(account, owner, str("pickup")))
            return true;
    }
    return false;
}
