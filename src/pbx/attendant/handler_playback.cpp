// The end of a prompt on the caller's leg: waiting states play their prompt
// again, announcements lead to their next step, final announcements end the
// call, and the redirect announcement hands the call to the number it
// announced. Control half, ctrl_run_mutex held.
#include "core/format.h"
#include "core/str_constant.h"
#include "db/schema.h"
#include "db/schema_columns.h"
#include "db/table.h"
#include "pbx/attendant/call_handler.h"
#include "pbx/attendant/handler_log.h"
#include "pbx/call/call_rows.h"
#include "pbx/call/dial_number.h"
#include "pbx/leg/leg_helpers.h"
#include "server/fax_commands.h"
#include "server/prompt_commands.h"

namespace {

namespace hs = handler_state;

bool is_in(const str& value, std::initializer_list<const char*> names)
{
    for (const char* name : names)
        if (value == name)
            return true;
    return false;
}

}  // namespace

void call_handler::arm_operator_timeout()
{
    const str seconds = tbl_attendants.get(attendant, col::attendants::timeout);
    if (!seconds.is_integer() || tbl_attendants.get(attendant, col::attendants::operator_).field(0, ' ').is_empty())
        return;
    start_timer(str("operator"), seconds.to_int());
}

void call_handler::disable_fax_detection()
{
    if (attendant == 0)
        return;
    set_fax_detection(port_reference{port_id, str()}, false);
}

void call_handler::on_eof()
{
    if (state == hs::welcome) {
        arm_operator_timeout();
        number.clear();
        set_state(str_constant<hs::ask_extension>());
        return;
    }
    if (state == hs::ask_extension) {
        const str loops = tbl_attendants.get(attendant, col::attendants::welcome_loop);
        if (loops.is_empty()) {
            set_state(str_constant<hs::ask_extension>());
            return;
        }
        welcome_loops++;
        // Done looping: the caller waits in silence for the operator or the
        // loop-out timer.
        if (welcome_loops == loops.to_int())
            schedule_operator_or_loopout();
        else
            set_state(str_constant<hs::welcome>());
        return;
    }
    if (is_in(state, {hs::ringing, hs::noise, hs::findapp, hs::search_name, hs::select_name, hs::ask3, hs::ask4,
                      hs::ask_cb, hs::ask_cb2, hs::action_pin, hs::wait})) {
        set_state(state);
        return;
    }
    if (is_in(state, {hs::callback_active, hs::action_thanks, hs::pdenied, hs::callback_added, hs::action_failed})) {
        hangup_call(call, 486, str("Busy Here"), false);
        return;
    }
    if (state == hs::redirecting) {
        HANDLER_LOG(5, "Redirecting to %s", format_arg_str(redirect_number));
        const str destination = normalize_dialed_number(domain, redirect_number);
        disable_fax_detection();
        set_call_moh_file(port_id, str(), str(), 0, -512);
        dial_number(account, get_account_dial_plan(account), call, destination);
        call = 0;
        return;
    }
    if (is_in(state, {hs::busy, hs::no_answer, hs::not_existing, hs::blocked})) {
        number.clear();
        if (attendant != 0) {
            set_state(str_constant<hs::ask_extension>());
            return;
        }
        HANDLER_LOG(7, "Hang up because of end of audio in state %s", format_arg_str(state));
        hangup_call(call, 486, str("Busy Here"), false);
        return;
    }
    if (state == hs::name_not_existing) {
        set_state(str_constant<hs::search_name>());
        return;
    }
    if (state == hs::say_name) {
        dial_extension(number);
        return;
    }
    if (state == hs::action_wrong_pin) {
        set_state(str_constant<hs::action_pin>());
        return;
    }
    if (state == hs::ask1) {
        set_state(str_constant<hs::ask2>());
        return;
    }
    if (state == hs::say_ip || state == hs::say_ver) {
        number.clear();
        set_state(str_constant<hs::ask_extension>());
        return;
    }
    HANDLER_LOG(0, "State %s not handled", format_arg_str(state));
}
