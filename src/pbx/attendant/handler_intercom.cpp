// Two star codes reach another extension in a special way: intercom rings
// only the extension's registered phones that can take it (the single one
// left with the intercom ring tone), the cell-phone code rings the
// extension's cell phones through the trunks. Both leave the call ringing
// ("noise") or hand it to the busy or unavailable outcome.
//
// Control half, ctrl_run_mutex held.
#include "core/format.h"
#include "core/str_constant.h"
#include "core/text_util.h"
#include "db/resultset.h"
#include "db/decimal_key.h"
#include "db/schema.h"
#include "db/schema_columns.h"
#include "db/table.h"
#include "pbx/account/account_names.h"
#include "pbx/account/account_types.h"
#include "pbx/account/accounts.h"
#include "pbx/attendant/arrival_rules.h"
#include "pbx/attendant/call_handler.h"
#include "pbx/attendant/do_not_disturb.h"
#include "pbx/attendant/handler_log.h"
#include "pbx/call/call_rows.h"
#include "pbx/caller/caller_display.h"
#include "pbx/caller/caller_presentation.h"
#include "pbx/leg/join_legs.h"
#include "pbx/leg/leg_helpers.h"
#include "pbx/registrar/registrar.h"
#include "pbx/registrar/registrar_contacts.h"
#include "pbx/phrases/ring_melodies.h"
#include "server/dialog_requests.h"
#include "net/sip/name_addr.h"
#include "system/registry.h"
#include "system/settings_table.h"

namespace hs = handler_state;

namespace {

// Whether the phone behind the registration can take an intercom call;
// each reason against it is logged (level 9).
bool takes_intercom(call_handler& h, int row, const str& name, const str_vector& refused_agents)
{
    const int domain = h.domain;
    const auto log_text = [&h](const str& text) { return h.log_text(text); };
    const str contact = tbl_registrations.get(row, col::registrations::contact);
    if (is_webrtc_contact(contact)) {
        HANDLER_LOG(9, "Registration %s for extension %s is an app and will not be called during intercom",
                    format_arg_str(contact), format_arg_str(name));
        return false;
    }
    const str call_id = tbl_registrations.get(row, col::registrations::callid);
    if (!call_id.is_empty() && tbl_legs.find_first(col::legs::reg, call_id) > 0) {
        HANDLER_LOG(9, "Registration %s for extension %s has another call and will not be called during intercom",
                    format_arg_str(contact), format_arg_str(name));
        return false;
    }
    const str agent = tbl_registrations.get(row, col::registrations::user_agent).to_lower();
    if (agent.is_empty())
        return true;
    for (const str& word : refused_agents) {
        if (word.is_empty() || agent.find(word) < 0)
            continue;
        HANDLER_LOG(9, "User-Agent %s matches %s and will not be called during intercom", format_arg_str(agent),
                    format_arg_str(word));
        return false;
    }
    return true;
}

}  // namespace

void call_handler::ring_registrations(const str& name)
{
    reset_entry();
    start_over(name);

    account = find_account(domain, name);
    if (account == 0) {
        set_state(str_constant<hs::not_existing>());
        return;
    }
    const str caller_ext = tbl_legs.get(leg, col::legs::ext);
    if (!has_free_line(account, true, true, !caller_ext.is_empty())) {
        HANDLER_LOG(5, "Extension %s has already maximum number of calls", format_arg_str(name));
        on_busy();
        return;
    }
    if (is_dnd_active(account, caller_ext.to_int())) {
        on_busy();
        return;
    }
    // Only registered phones take an intercom call.
    contact_lists contacts;
    get_account_contacts(account, contacts);
    contacts.teams_accounts = resultset();
    contacts.push_tokens = resultset();
    if (contacts.registrations.is_empty()) {
        on_unavailable();
        return;
    }
    mark_call_private(call, account);

    const bool has_attendant = attendant > 0 && tbl_attendants.row_exists(attendant);
    str label = tbl_user_alias.get(tbl_cobjs.cell(call, col::cobjs::il).to_int(), col::user_alias::text);
    if (label.is_empty() && attendant > 0)
        label = tbl_attendants.get(attendant, col::attendants::display);
    const str mode = has_attendant ? tbl_attendants.get(attendant, col::attendants::from_header)
                                   : get_account_setting(account, "from_header");
    const str clip = tbl_cobjs.get(call, col::cobjs::clip);
    const name_addr from = format_caller_display(domain, call, account, label, mode);
    const name_addr to = apply_adrbook_name(domain, account, name_addr(tbl_cobjs.get(call, col::cobjs::to)));
    const bool secure = tbl_legs.cell(leg, col::legs::sec) == "true";

    str_vector refused_agents;
    for (const str& word : str_split(ctrl_read_registry(setting::no_intercom), ' '))
        refused_agents.push_back(word.to_lower());
    resultset remaining;
    for (int row : contacts.registrations)
        if (takes_intercom(*this, row, name, refused_agents))
            remaining.insert(row);
    contacts.registrations = remaining;

    const int64_t left = remaining.size();
    if (left == 1) {
        tbl_cobjs.set(call, col::cobjs::melody, ring_melody_intercom(), save::now_and_notify);
    } else {
        HANDLER_LOG(7, "Extension %s has more than %d regs, not performing intercom", format_arg_str(name),
                    format_arg_int(int(left)));
        const str melody = get_account_setting(account, "melody");
        if (!melody.is_empty())
            tbl_cobjs.set(call, col::cobjs::melody, melody, save::now_and_notify);
    }
    // Every phone was filtered out: nothing can ring, and a call left in
    // "noise" without a ringing leg would wait for ever.
    if (left == 0) {
        on_unavailable();
        return;
    }
    ring_accounts(contacts, call, leg, from, to, account, secure, false);
    tbl_cobjs.set(call, col::cobjs::clip, clip, save::now_and_notify);
    set_state(str_constant<hs::noise>());
}

void call_handler::call_cell_phones(const str& name)
{
    reset_entry();
    state = str_constant<hs::noise>();
    start_over(name);

    account = find_account(domain, name);
    if (account == 0) {
        set_state(str_constant<hs::not_existing>());
        return;
    }
    if (is_canon_enabled(domain)) {
        const str to = get_account_name_addr(account);
        tbl_cobjs.set(call, col::cobjs::to, to, save::now_and_notify);
        set_dialog_caller_id(port_id, to);
    }
    const str caller_ext = tbl_legs.get(leg, col::legs::ext);
    if (!has_free_line(account, true, false, !caller_ext.is_empty())) {
        HANDLER_LOG(5, "Extension %s has already maximum number of calls", format_arg_str(name));
        on_busy();
        return;
    }
    if (is_dnd_active(account, caller_ext.to_int())) {
        on_busy();
        return;
    }
    int dialled = 0;
    for (int row : tbl_cells.find_all(col::cells::user, decimal_key(account))) {
        if (tbl_cells.cell(row, col::cells::out) == "false")
            continue;
        dial_external(tbl_cells.get(row, col::cells::number));
        dialled++;
        // Placing the call may have handed the row on.
        if (call == 0)
            return;
    }
    if (dialled == 0)
        on_unavailable();
}
