// Keys of called legs while the callee screens the caller, the hang-up of
// any leg of a call handler call, and splitting a cell-phone leg off into a
// call of its own that runs the domain's cell-phone menu.
//
// Control half, ctrl_run_mutex held.
#include <map>

#include "core/format.h"
#include "core/log.h"
#include "core/str_constant.h"
#include "db/resultset.h"
#include "db/decimal_key.h"
#include "db/schema.h"
#include "db/schema_columns.h"
#include "db/table.h"
#include "pbx/account/account_settings.h"
#include "pbx/account/account_types.h"
#include "pbx/account/accounts.h"
#include "pbx/attendant/arrival_rules.h"
#include "pbx/attendant/call_handler.h"
#include "pbx/call/call_callbacks.h"
#include "pbx/call/call_rows.h"
#include "pbx/presence/dialog_state.h"
#include "pbx/mailbox/mailbox_call.h"
#include "pbx/park/orbit_call.h"
#include "pbx/leg/ringing_seams.h"
#include "server/media_file_commands.h"
#include "net/sip/name_addr.h"

namespace {

bool is_trunk_leg(int leg)
{
    const str trunk = tbl_legs.get(leg, col::legs::trunk);
    return !trunk.is_empty() && trunk != "0";
}

// The call row copied into a new one that the leg moves to; when the
// domain has a cell-phone menu code, the new call runs it as a star code
// of the leg's extension. log_line is written first (APP level 8).
void split_leg_off(int domain, int call, int leg, const str& log_line)
{
    std::map<str, str> cells;
    tbl_cobjs.get_row_map(call, cells);
    const int split = tbl_cobjs.new_row(false);
    tbl_cobjs.set_row_map(split, cells, true);
    tbl_legs.set(leg, col::legs::ref, str(split, 0), save::now_and_notify);
    tbl_cobjs.set(split, col::cobjs::leg, str(leg, 0), save::now_and_notify);
    const str menu = tbl_domains.get(domain, col::domains::code_cm);
    if (menu.is_empty())
        return;
    PBX_LOG_DOMAIN(fac_app, 8, domain, "%s", format_arg_str(log_line));
    set_call_type(split, tbl_legs.get(leg, col::legs::ext).to_int(), str_constant<"starcode">(), 0);
    process_star_code(split, menu, true);
}

}  // namespace

void call_handler::on_leg_dtmf(const str& leg_port, const str& digits)
{
    const int pressed = leg_port.is_empty() ? 0 : tbl_legs.first_match(col::legs::id, leg_port);
    if (pressed <= 0)
        return;
    if (digits.length() != 1) {
        PBX_LOG_DOMAIN(fac_app, 0, domain, "%s",
                       format_arg_str(log_text(format("Received unknown DTMF %s", format_arg_str(digits)))));
        return;
    }
    const char key = digits.data()[0];

    if (state == handler_state::ask4 || state == handler_state::ringing || state == handler_state::ask3) {
        const bool trunk = is_trunk_leg(pressed);
        if (trunk && tbl_legs.get(pressed, col::legs::cell_leg) != "alerting")
            return;
        if (!trunk)
            tbl_legs.set(pressed, col::legs::cell_leg, str_constant<"confirmed">(), save::now_and_notify);
        const resultset legs = tbl_legs.find_all(col::legs::ref, decimal_key(call));
        for (const int other : legs) {
            if (other != pressed && other != leg)
                hangup_leg(call, other, 1487, str_constant<"Request Terminated">());
        }
        const auto split = [&] {
            drop_recording();
            split_cell_phone(pressed);
        };
        switch (key) {
        case '1':
            drop_recording();
            generate_answer(pressed, 200);
            break;
        case '2':
            split();
            on_busy();
            break;
        case '3':
            if (has_voice_mailbox(account)) {
                split();
                to_mailbox(str_constant<"deflection">());
            }
            break;
        case '4':
            redirect_number = str();
            set_state(str_constant<handler_state::ring_redirect>());
            break;
        case '5': {
            drop_recording();
            const int ext = tbl_legs.get(pressed, col::legs::ext).to_int();
            park_call_in_orbit(domain, ext, call, leg, pressed, ext, true);
            split_cell_phone(pressed);
            // The row is the parked call's now.
            call = 0;
            break;
        }
        case '6':
            split();
            add_caller_to_callback_list();
            break;
        case '0': {
            const str target = get_mailbox_escape(get_account_domain(account), account);
            if (!target.is_empty()) {
                drop_recording();
                redirect(target, str_constant<"deflection">());
            }
            break;
        }
        default:
            // Only the other legs are dropped.
            break;
        }
        return;
    }

    if (state == handler_state::ring_redirect) {
        answer_leg(pressed);
        if (key >= '0' && key <= '9') {
            redirect_number += key;
        } else if (key == '#' && !redirect_number.is_empty()) {
            // An empty number would send the caller nowhere: the callee
            // can still type one.
            drop_recording();
            split_cell_phone(pressed);
            redirect(redirect_number, str_constant<"deflection">());
        } else if (key == '*') {
            if (redirect_number.is_empty())
                redirect_number += key;
            else
                set_state(str_constant<handler_state::ask4>());
        }
        return;
    }

    if (state == handler_state::connected) {
        if (key == '1') {
            name_matches = str();
            drop_recording();
            generate_answer(pressed, 200);
        }
        start_timer(str_constant<"on_dtmf_timeout">(), 5);
    }
}

void call_handler::add_caller_to_callback_list()
{
    const int owner = tbl_cobjs.get(call, col::cobjs::ia).to_int();
    str list = get_account_setting(owner, "callback");
    const str caller = name_addr(tbl_cobjs.get(call, col::cobjs::from)).get_uri().get_user();
    bool listed = false;
    for (int i = 0; !listed; i++) {
        const str word = list.field(i, ' ');
        if (word.is_empty())
            break;
        listed = word == caller;
    }
    if (list.is_empty())
        list = caller;
    else if (!listed)
        list = list + str_constant<" ">() + caller;
    set_account_setting(owner, str_constant<"callback">(), list);
    set_state(str_constant<handler_state::callback_added>());
}

void call_handler::on_hangup(int hung_up_leg, int primary_leg)
{
    const int other = find_other_active_leg(call, hung_up_leg);
    if (hung_up_leg == primary_leg || state == handler_state::connected) {
        cancel_call_callbacks(call, false);
        drop_recording();
        if (is_ringing_state(state) || state == handler_state::no_answer) {
            tbl_cobjs.set(call, col::cobjs::sc, str_constant<"487">(), save::now_and_notify);
            mark_missed();
        }
        const int caller_ext = tbl_legs.get(primary_leg, col::legs::ext).to_int();
        const bool teams = caller_ext > 0 && is_extension(caller_ext) &&
                           account_setting_view(caller_ext, "euse") == "teams";
        if (!teams && !tbl_legs.get(hung_up_leg, col::legs::cell_leg).is_empty()) {
            // The calls parked for this cell phone have nobody to return to.
            const str cell_ext = tbl_legs.get(hung_up_leg, col::legs::ext);
            const resultset parked = tbl_cobjs.find_all_2col(col::cobjs::type, str_constant<"orbit">(), col::cobjs::ia, cell_ext);
            for (const int parked_call : parked)
                if (parked_call != call)
                    hangup_call(parked_call, 486, str_constant<"Busy Here">(), false);
            hangup_call(call, 486, str_constant<"Busy Here">(), false);
        } else {
            // Without a cell-phone menu the leg would be left alone in a
            // call that nothing serves: it ends with this call instead.
            if (!teams && other > 0 && tbl_legs.get(other, col::legs::cell_leg) == "confirmed" &&
                state == handler_state::connected && !tbl_domains.get(domain, col::domains::code_cm).is_empty())
                split_cell_phone(other);
            hangup_call(call, 486, str_constant<"Busy Here">(), false);
        }
        calculate_dialog_state(account);
        return;
    }
    // The screening callee went away: the next leg that answers gets the
    // menu; nothing is played meanwhile.
    if (state == handler_state::ask4)
        state = str_constant<handler_state::ask3>();
}

void call_handler::drop_recording()
{
    if (!recording.is_empty())
        delete_media_file(domain, recording, false);
    recording = str();
}

void call_handler::split_cell_phone(int cell_leg)
{
    split_leg_off(domain, call, cell_leg, log_text(str_constant<"Split cell phone off">()));
}

void split_to_cell_menu(int domain, int call, int leg)
{
    split_leg_off(domain, call, leg, format("Call %d: Process ##", format_arg_int(call)));
}
