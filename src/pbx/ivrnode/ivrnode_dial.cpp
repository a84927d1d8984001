// Click to node: the node's call object rings the destination (an account
// of the domain, or any number through the dial plan) and, once the
// destination answers, the node's class answers the call and plays its
// menu (ivrnode_call::connect).
#include "pbx/ivrnode/ivrnode_dial.h"

#include <climits>

#include "core/format.h"
#include "core/log.h"
#include "db/schema.h"
#include "db/schema_columns.h"
#include "db/table.h"
#include "pbx/account_names.h"
#include "pbx/account_types.h"
#include "pbx/accounts.h"
#include "pbx/call_rows.h"
#include "pbx/dial_number.h"
#include "pbx/extcall/dial_plan_result.h"
#include "pbx/extcall/place_external_call.h"
#include "pbx/leg_helpers.h"
#include "pbx/registrar_contacts.h"
#include "pbx/ringing_seams.h"
#include "sip/name_addr.h"

namespace {

// RFC 3261 section 25.1: a user part holds unreserved and user-unreserved
// characters; every other byte is escaped, so that a destination from a
// request path cannot end the URI or add to the header.
str escape_user_part(const str& text)
{
    static const char hex[] = "0123456789ABCDEF";
    str out;
    for (int i = 0; i < text.length(); i++) {
        const unsigned char ch = text.at(i);
        const bool plain = (ch >= 'a' && ch <= 'z') || (ch >= 'A' && ch <= 'Z') || (ch >= '0' && ch <= '9') ||
                           str("-_.!~*'()&=+$,;?/").contains_char(char(ch));
        if (plain) {
            out.append_char(char(ch));
        } else {
            out.append_char('%');
            out.append_char(hex[ch >> 4]);
            out.append_char(hex[ch & 15]);
        }
    }
    return out;
}

} // namespace

void click_to_node(const str& call_id, int node_account, const str& destination, const str& ani, int)
{
    const int domain = get_account_domain(node_account);
    PBX_LOG_DOMAIN(fac_app, 7, domain, "IVR node: Click to node %s", format_arg_str(destination));
    if (domain <= 0)
        return;
    const int target = find_account(domain, destination);
    str from = get_account_name_addr(node_account);
    if (!ani.is_empty()) {
        name_addr presented(make_domain_user_uri(domain, escape_user_part(ani)));
        presented.set_display_name(format_display_name(node_account));
        from = presented.to_text();
    }
    const str to = target > 0 ? get_account_name_addr(target) : make_domain_user_uri(domain, escape_user_part(destination));
    const int call = tbl_cobjs.new_row(false);
    tbl_cobjs.set(call, col::cobjs::id, call_id, false, true);
    tbl_cobjs.set(call, col::cobjs::domain, str(domain, 0), false, true);
    tbl_cobjs.set(call, col::cobjs::lang, get_domain_language(domain), false, true);
    tbl_cobjs.set(call, col::cobjs::dialplan, str(get_account_dial_plan(node_account), 0), false, true);
    tbl_cobjs.set(call, col::cobjs::ofrom, from, false, true);
    tbl_cobjs.set(call, col::cobjs::from, from, false, true);
    tbl_cobjs.set(call, col::cobjs::oto, to, false, true);
    tbl_cobjs.set(call, col::cobjs::to, to, true, true);
    set_call_type(call, node_account, str("ivrnode"), 0);
    set_call_state(call, str("idle"));

    bool placed = false;
    if (target > 0 && is_extension(target)) {
        contact_lists contacts;
        get_account_contacts(target, contacts);
        if (!contacts.is_empty())
            placed = !ring_accounts(contacts, call, 0, name_addr(from), name_addr(to), target, false, true).is_empty();
    } else if (target == 0 && !destination.is_empty()) {
        dial_plan_result result;
        int new_leg = 0;
        place_external_call(result, new_leg, call, 0, node_account, destination, INT_MIN, false);
        placed = result.code == 0 && new_leg > 0;
    }
    if (!placed) {
        PBX_LOG_DOMAIN(fac_app, 7, domain, "IVR node: Number not found %s", format_arg_str(destination));
        hangup_call(call, 486, str("Busy Here"), false);
    }
}
