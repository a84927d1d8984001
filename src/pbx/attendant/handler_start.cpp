// Entering the call handler: the first entry when the core dials an
// extension or an auto attendant, and the re-entry by account name when a
// call comes back after it was offered elsewhere. Both bring the call to a
// clean starting point, then offer it or run the attendant greeting.
#include "core/format.h"
#include "core/log.h"
#include "core/str_constant.h"
#include "db/schema.h"
#include "db/schema_columns.h"
#include "db/table.h"
#include "pbx/account/account_names.h"
#include "pbx/account/account_types.h"
#include "pbx/account/accounts.h"
#include "pbx/attendant/call_handler.h"
#include "pbx/attendant/forward_conditions.h"
#include "pbx/call/call_callbacks.h"
#include "pbx/call/call_emails.h"
#include "pbx/call/call_limits.h"
#include "pbx/call/call_phases.h"
#include "pbx/call/call_rows.h"
#include "pbx/call/dial_number.h"
#include "pbx/leg/leg_helpers.h"
#include "pbx/number/number_formats.h"
#include "pbx/paging/paging.h"
#include "pbx/account/permissions.h"
#include "server/fax_commands.h"
#include "server/prompt_commands.h"
#include "net/sip/name_addr.h"

namespace {

bool is_call_connected(int call)
{
    return tbl_cobjs.cell(call, col::cobjs::state) == "connected";
}

// The caller's number from "from" in the domain's global form.
str caller_number(int call, int domain)
{
    const name_addr from(tbl_cobjs.get(call, col::cobjs::from));
    return to_global_number(domain, from.get_uri().get_user_or_number());
}

}  // namespace

// Whatever the call was doing before it (re)entered the handler ends here:
// the other legs, the timers and the timing phase belong to that past.
void call_handler::reset_entry()
{
    set_call_phase(call, str());
    disconnect_other_legs(call, leg, 486, str_constant<"Busy Here">());
    cancel_call_callbacks(call, false);
    set_call_state(call, str_constant<"idle">());
}

void call_handler::start(int to_account, bool check_cell, int via_alias)
{
    // The reset below sets the call state to "idle"; whether the caller was
    // already answered (a transfer, a returning call) is taken before it.
    const bool was_connected = is_call_connected(call);
    reset_entry();
    const int calling_extension = tbl_legs.cell(leg, col::legs::ext).to_int();

    if (calling_extension == 0 && is_spam_call(call, user, domain)) {
        str destination;
        if (is_attendant(user))
            destination = normalize_dialed_number(domain, tbl_attendants.get(attendant, col::attendants::anonymous_dest));
        if (destination.is_empty()) {
            const str number = caller_number(call, domain);
            PBX_LOG_DOMAIN(fac_app, 5, domain, "%s",
                           format_arg_str(log_text(format("Caller %s is on black list, dropping the call",
                                                          format_arg_str(number)))));
            if (is_extension(to_account))
                send_extension_blacklist_call_email(to_account, number);
            else
                send_blacklist_call_email(call, number, domain);
            set_call_state(call, str_constant<"idle">());
            hangup_call(call, 486, str_constant<"Number Blacklisted">(), false);
            return;
        }
        PBX_LOG_DOMAIN(fac_app, 7, domain, "%s",
                       format_arg_str(log_text(format("Call being redirected to %s because of suspected SPAM detection",
                                                      format_arg_str(destination)))));
        // The dialled destination takes the call row over.
        const int handed_over = call;
        call = 0;
        dial_number(user, get_account_dial_plan(user), handed_over, destination);
        return;
    }

    number = to_account > 0 ? get_account_name(to_account) : str();
    alias = via_alias;
    redirect_number.clear();
    recording.clear();
    name_matches.clear();
    name_digits.clear();
    transfer_back_to.clear();
    account = 0;
    welcome_loops = 0;

    if (check_cell && check_cell_phone_caller())
        return;
    set_first_language();

    if (to_account > 0) {
        const bool allowed = calling_extension != 0
                                 ? calling_extension == to_account ||
                                       check_usage_permission(to_account, calling_extension, str_constant<"call">())
                                 : check_usage_permission(to_account, 0, str_constant<"call">());
        if (allowed) {
            account = to_account;
            offer_call();
            return;
        }
        if (was_connected) {
            set_state(str_constant<handler_state::pdenied>());
            return;
        }
        const str target = normalize_dialed_number(domain, get_account_setting(to_account, "cfb"));
        if (!target.is_empty() && find_account(domain, target) != to_account && !is_caller_extension(target) &&
            check_forward_condition(domain, to_account, get_account_setting(to_account, "cfb_times"), leg,
                                    get_account_setting(to_account, "cfb_numbers"))) {
            account = to_account;
            redirect(target, str_constant<"user-busy">());
            return;
        }
        set_call_state(call, str_constant<"idle">());
        hangup_call(call, 403, str_constant<"Forbidden">(), false);
        return;
    }

    if (check_attendant_redirects())
        return;
    enable_fax_detection();
    schedule_hangup_timer();
    if (attendant > 0 && tbl_attendants.get(attendant, col::attendants::name_trigger).to_lower() == "start") {
        name_digits.clear();
        set_state(str_constant<handler_state::search_name>());
        return;
    }
    enter_greeting(was_connected);

    str source, seek;
    int volume = 100;
    get_attendant_moh(source, seek, volume);
    // Integer arithmetic on purpose: 50 percent is exactly 32768.
    set_call_moh_file(port_id, source, seek, int(int64_t(volume) * 65536 / 100), 4);
    play_prompt(prompt_for_state());
    if (attendant > 0)
        announce_call_by_paging(call, tbl_attendants.get(attendant, col::attendants::announce));
}

void call_handler::start_over(const str& name)
{
    number = name;
    redirect_number.clear();
    recording.clear();
    name_matches.clear();
    name_digits.clear();
    transfer_back_to.clear();
    welcome_loops = 0;
}

void call_handler::restart(const str& name, bool check_cell)
{
    const bool was_connected = is_call_connected(call);
    reset_entry();
    start_over(name);
    account = 0;

    if (check_cell && check_cell_phone_caller())
        return;
    set_first_language();
    if (!number.is_empty()) {
        account = find_account(domain, number);
        offer_call();
        return;
    }
    if (check_attendant_redirects())
        return;
    schedule_hangup_timer();
    if (attendant > 0 && tbl_attendants.get(attendant, col::attendants::name_trigger).to_lower() == "start") {
        name_digits.clear();
        set_state(str_constant<handler_state::search_name>());
        return;
    }
    // The music and the fax detection of the first entry still run.
    enter_greeting(was_connected);
    play_prompt(prompt_for_state());
    if (attendant > 0)
        announce_call_by_paging(call, tbl_attendants.get(attendant, col::attendants::announce));
}

void call_handler::enter_greeting(bool was_connected)
{
    // A trunk caller may need a moment before the greeting is worth playing.
    const bool wait_first = !was_connected && !tbl_legs.cell(leg, col::legs::trunk).is_empty() &&
                            !tbl_attendants.cell(attendant, col::attendants::answer_wait).is_empty();
    set_call_state(call, str_constant<"connected">());
    state = wait_first ? str_constant<handler_state::wait>() : str_constant<handler_state::welcome>();
    set_call_phase(call, str_constant<"dt">());
}

void call_handler::enable_fax_detection()
{
    if (attendant <= 0)
        return;
    for (const str* column : {&col::attendants::input_0, &col::attendants::input_1, &col::attendants::input_2,
                              &col::attendants::input_3, &col::attendants::input_4, &col::attendants::input_5,
                              &col::attendants::input_6, &col::attendants::input_7, &col::attendants::input_8,
                              &col::attendants::input_9}) {
        if (tbl_attendants.get(attendant, *column).to_lower().contains_char('f')) {
            set_fax_detection(port_reference{port_id, str()}, true);
            return;
        }
    }
}
