#include "pbx/call/call_state_list.h"

#include <algorithm>
#include <vector>

#include "core/format.h"
#include "db/resultset.h"
#include "db/decimal_key.h"
#include "db/schema.h"
#include "db/schema_columns.h"
#include "db/table.h"
#include "pbx/account/accounts.h"
#include "pbx/attendant/do_not_disturb.h"

namespace {

// Leg states from the strongest to the weakest; anything else ranks below
// all of them and is not reported.
const char* const leg_states[] = {"alerting", "connected", "holding", "onhold", "ringback"};
constexpr int leg_state_count = int(sizeof(leg_states) / sizeof(leg_states[0]));

int leg_state_rank(const str& state)
{
    for (int i = 0; i < leg_state_count; i++)
        if (state == leg_states[i])
            return i;
    return leg_state_count;
}

str extension_state(int account, bool json)
{
    const str key(account, 0);
    int best = leg_state_count;
    for (int leg : tbl_legs.find_all(col::legs::ext, key))
        best = std::min(best, leg_state_rank(tbl_legs.get(leg, col::legs::state)));
    bool registered = false;
    for (int row : tbl_registrations.find_all(col::registrations::tuser, key))
        if (tbl_registrations.get(row, col::registrations::event).is_empty())
            registered = true;
    const bool dnd = is_dnd_active(account, 0);
    str out;
    if (json) {
        if (best < leg_state_count)
            out.append(format(",\"code\":\"%s\"", format_arg_cstr(leg_states[best])));
        out.append(format(",\"registered\":%j,\"dnd\":%j,\"dnd_reason\":%j,\"dnd_cust_reason\":\"\"",
                          format_arg_bool(registered), format_arg_bool(dnd),
                          format_arg_str(get_account_setting(account, "dnd_reason"))));
    } else {
        if (best < leg_state_count)
            out.append(format("<code>%s</code>\r\n", format_arg_cstr(leg_states[best])));
        out.append(format("<registered>%m</registered>\r\n<dnd>%m</dnd>\r\n", format_arg_str(str(registered ? "true" : "false")),
                          format_arg_str(str(dnd ? "true" : "false"))));
    }
    return out;
}

// The account's call objects that are not kept out of the lists ("nolog"
// empty; the index holds no empty values, so they are filtered here).
resultset live_call_objects(int account)
{
    resultset out;
    for (int call : tbl_cobjs.find_all(col::cobjs::iu, decimal_key(account)))
        if (tbl_cobjs.get(call, col::cobjs::nolog).is_empty())
            out.insert(call);
    return out;
}

// Whether the call object can be picked up; false with skip set when it is
// not listed at all.
bool can_pick_up(int call, const str& type, bool& skip)
{
    skip = false;
    if (type != "acds" && type != "hunts")
        return false;
    const str is = tbl_cobjs.get(call, col::cobjs::is);
    if (is.is_empty()) {
        skip = true;
        return false;
    }
    if (type == "acds")
        return is == "ringing" || is == "next";
    return is != "connected";
}

}  // namespace

str build_call_object_list(int account, const str& type, bool json)
{
    const resultset calls = live_call_objects(account);
    if (calls.is_empty())
        return str();
    str out;
    if (json)
        out.append(str(",\"calls\":["));
    bool first = true;
    for (int call : calls) {
        const str state = tbl_cobjs.get(call, col::cobjs::state);
        if (state.is_empty())
            continue;
        bool skip = false;
        const bool pickup = can_pick_up(call, type, skip);
        if (skip)
            continue;
        str pickup_text;
        if (pickup) {
            const str code = tbl_domains.get(tbl_cobjs.get(call, col::cobjs::domain).to_int(), col::domains::code_connect);
            const int leg = tbl_cobjs.get(call, col::cobjs::leg).to_int();
            if (!code.is_empty())
                pickup_text = format(json ? ",\"pickup\":\"%s%d\"" : "<pickup>%s%d</pickup>\r\n", format_arg_str(code),
                                     format_arg_int(leg));
        }
        const str from = tbl_cobjs.get(call, col::cobjs::from);
        const str to = tbl_cobjs.get(call, col::cobjs::to);
        if (json) {
            if (!first)
                out.append_char(',');
            out.append(format("{\"from\":%j,\"to\":%j,\"state\":%j", format_arg_str(from), format_arg_str(to), format_arg_str(state)));
            out.append(pickup_text);
            out.append_char('}');
        } else {
            out.append(format("<call>\r\n<from>%m</from>\r\n<to>%m</to>\r\n<state>%m</state>\r\n", format_arg_str(from),
                              format_arg_str(to), format_arg_str(state)));
            out.append(pickup_text);
            out.append(str("</call>\r\n"));
        }
        first = false;
    }
    if (json)
        out.append_char(']');
    return out;
}

str build_parked_call_list(int account)
{
    const resultset calls = live_call_objects(account);
    if (calls.is_empty())
        return str();
    std::vector<str> entries;
    for (int call : calls)
        entries.push_back(format("{\"from\":%j,\"to\":%j,\"parked\":%j,\"state\":%j}",
                                 format_arg_str(tbl_cobjs.get(call, col::cobjs::from)),
                                 format_arg_str(tbl_cobjs.get(call, col::cobjs::to)),
                                 format_arg_str(tbl_cobjs.get(call, col::cobjs::i3)),
                                 format_arg_str(tbl_cobjs.get(call, col::cobjs::state))));
    return format(",\"calls\":%j", format_arg_json_list(entries));
}

str build_call_state_list(int account, bool json)
{
    const str type = tbl_users.get(account, col::users::type);
    if (type == "extensions")
        return extension_state(account, json);
    if (type == "hunts" || type == "hoots" || type == "srvflags" || type == "acds" || type == "attendants" ||
        type == "conferences")
        return build_call_object_list(account, type, json);
    if (type == "orbits")
        return json ? build_parked_call_list(account) : str();
    return str();
}
