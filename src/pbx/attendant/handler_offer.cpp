// Offering a call to the account the caller wants. Other account kinds get
// their own call object over the same row; an extension goes through a
// fixed order of checks (mailbox only, calling oneself, do not disturb,
// unconditional forwarding, working hours and contacts, free lines, spam)
// and is then rung on its registrations, hunt list and cell phones, with
// the timers that later decide what an unanswered call does.
//
// Control half, ctrl_run_mutex held.
#include "pbx/attendant/handler_offer.h"
#include "pbx/attendant/mailbox_prefix.h"

#include "core/format.h"
#include "core/log.h"
#include "core/str_constant.h"
#include "db/resultset.h"
#include "db/decimal_key.h"
#include "db/schema.h"
#include "db/schema_columns.h"
#include "db/table.h"
#include "pbx/account/account_names.h"
#include "pbx/account/account_phones.h"
#include "pbx/account/account_settings.h"
#include "pbx/account/account_types.h"
#include "pbx/account/accounts.h"
#include "pbx/attendant/arrival_rules.h"
#include "pbx/attendant/call_handler.h"
#include "pbx/attendant/cell_phones.h"
#include "pbx/attendant/do_not_disturb.h"
#include "pbx/attendant/forward_conditions.h"
#include "pbx/call/call_limits.h"
#include "pbx/call/call_notices.h"
#include "pbx/call/call_phases.h"
#include "pbx/call/call_rows.h"
#include "pbx/call/call_start.h"
#include "pbx/caller/caller_display.h"
#include "pbx/call/dial_number.h"
#include "pbx/number/dialing_seams.h"
#include "pbx/leg/join_legs.h"
#include "pbx/leg/leg_helpers.h"
#include "pbx/call/call_emails.h"
#include "pbx/mailbox/mailbox_call.h"
#include "pbx/number/number_formats.h"
#include "pbx/registrar/registrar_contacts.h"
#include "pbx/registrar/registration_seams.h"
#include "pbx/leg/ring_accounts.h"
#include "pbx/phrases/ring_melodies.h"
#include "pbx/leg/ringing_seams.h"
#include "server/prompt_commands.h"
#include "net/sip/name_addr.h"
#include "net/sip/uri.h"

namespace {

// A time-out setting: the account's when it is a whole number, else the
// domain's, else 30 seconds. Each table's column is named by its own
// constant, found by its place in the schema.
int timeout_setting(int account, const str& account_column, const str& domain_column)
{
    const str& own = account_setting_view(account, account_column);
    if (own.is_integer())
        return own.to_int();
    const str& domain_value = tbl_domains.cell(get_account_domain(account), domain_column);
    if (domain_value.is_integer())
        return domain_value.to_int();
    return 30;
}

void stop_music(const str& port)
{
    set_call_moh_file(port, str(), str(), 0, -512);
}

int count_call_legs(int call)
{
    return int(tbl_legs.find_all(col::legs::ref, decimal_key(call)).size());
}

// The user part of the URI (a "tel" URI's number) of a name-addr text.
str user_of(const str& address)
{
    const name_addr a(address);
    return a.get_uri().get_user_or_number();
}

// The hand-over of a non-extension account: its call-object type and how
// its application starts.
struct hand_over {
    const char* account_type;
    const char* call_type;
    call_start_kind kind;
};

const hand_over hand_overs[] = {
    {"callingcards", "extcall", call_start_kind::external},
    {"hunts", "hunt", call_start_kind::hunt},
    {"conferences", "conference", call_start_kind::conference},
    {"hoots", "hoot", call_start_kind::paging},
    {"acds", "acd", call_start_kind::queue},
    {"srvflags", "srvflag", call_start_kind::service_flag},
    {"ivrnodes", "ivrnode", call_start_kind::ivr_node},
    {"alerts", "alert", call_start_kind::alert},
};

// Rings the extension h.account: its contacts, its hunt list's and its cell
// phones, with the timers that decide about an unanswered call. caller: the
// call's "from", read and taken apart once by the offer.
void ring_extension(call_handler& h, contact_lists& contacts, bool cells_allowed, int caller_ext, int mailbox_timeout,
                    int extension_timeout, int no_answer_timeout, const name_addr& caller)
{
    const int call = h.call;
    const int domain = h.domain;
    const int account = h.account;
    const int alias = h.alias;
    const int attendant = h.attendant;
    const int leg = h.leg;
    const contact_lists hunt_contacts = hunt_list_contacts(h);

    if (mailbox_timeout != no_timeout)
        h.start_timer(str_constant<"mailbox">(), mailbox_timeout);
    else if (no_answer_timeout != no_timeout)
        h.start_timer(str_constant<"noanswer">(), no_answer_timeout);
    if (extension_timeout != no_timeout)
        h.start_timer(str_constant<"extension">(), extension_timeout);

    const int64_t contact_count = contacts.count() + hunt_contacts.count();
    const resultset cells = tbl_cells.find_all(col::cells::user, decimal_key(account));
    // The delay is read once, as a number; whether it is set at all counts
    // below.
    const str& cell_time_text = account_setting_view(account, col::extensions::cell_time);
    const bool cell_time_set = !cell_time_text.is_empty();
    const int cell_time = cell_time_text.to_int();
    if (cells_allowed && !cells.is_empty() && contact_count > 0 && cell_time > 0)
        h.start_timer(str_constant<"cell">(), cell_time);

    if (caller_ext > 0) {
        tbl_autocallback.delete_rows(tbl_autocallback.find_all_2col(
            col::autocallback::tuser, str(account, 0), col::autocallback::fuser, str(caller_ext, 0)));
        tbl_autocallback.delete_rows(tbl_autocallback.find_all_2col(
            col::autocallback::tuser, str(caller_ext, 0), col::autocallback::fuser, str(account, 0)));
    }
    set_call_state(call, str_constant<"alerting">());

    // Mostly the same caller as the last call: the setting is written only
    // when it changes.
    if (!is_unknown_destination(domain, caller)) {
        const str call_return = caller.to_text();
        if (account_setting_view(account, col::extensions::call_return) != call_return)
            set_account_setting(account, col::extensions::call_return, call_return);
    }

    const bool has_attendant = attendant > 0 && tbl_attendants.row_exists(attendant);
    str label = tbl_user_alias.get(tbl_cobjs.cell(call, col::cobjs::il).to_int(), col::user_alias::text);
    if (label.is_empty() && has_attendant)
        label = tbl_attendants.get(attendant, col::attendants::display);
    const str from_override = has_attendant ? tbl_attendants.get(attendant, col::attendants::from_header)
                                            : get_account_setting(account, col::extensions::from_header);
    const str clip = tbl_cobjs.get(call, col::cobjs::clip);
    const name_addr from = format_caller_display(domain, call, account, label, from_override, &caller);

    // The callee's address from its parts: its user, the domain's name.
    name_addr to;
    if (alias > 0) {
        to.set_uri(sip_uri(str_constant<"sip">(),
                           to_dialable_number(domain, tbl_user_alias.get(alias, col::user_alias::name)),
                           get_domain_name(domain), str()));
        str shown = tbl_user_alias.get(alias, col::user_alias::text);
        to.set_display_name(shown.is_empty() ? format_display_name(account) : shown);
    } else {
        to.set_uri(sip_uri(str_constant<"sip">(), get_account_name(account), get_domain_name(domain), str()));
        to.set_display_name(format_display_name(account));
    }

    const bool secure = tbl_legs.cell(leg, col::legs::sec) == "true";
    set_ring_melody(call, account, caller_ext > 0);
    mark_call_private(call, account);

    bool started = ring_with_hunt_list(contacts, hunt_contacts, call, leg, from, to, account, secure);
    // Cell phones at once: a "cell_time" of 0, or any delay when nothing
    // else can ring.
    if (cells_allowed && cell_time_set && !(contact_count > 0 && cell_time != 0)) {
        for (int row : cells) {
            if (tbl_cells.cell(row, col::cells::out) == "false")
                continue;
            const int before = count_call_legs(call);
            h.dial_external(tbl_cells.get(row, col::cells::number));
            if (h.call > 0 && count_call_legs(call) > before)
                started = true;
        }
    }
    if (h.call > 0)
        tbl_cobjs.set(call, col::cobjs::clip, clip, save::now_and_notify);

    if (!started)
        h.on_unavailable();
    else if (contacts.push_tokens.is_empty())
        h.set_state(str_constant<handler_state::noise>());
    else
        h.set_state(str_constant<handler_state::findapp>());
}

}  // namespace

void set_ring_melody(int call, int account, bool internal_caller)
{
    const str melody = get_account_setting(account, col::extensions::melody);
    if (!melody.is_empty()) {
        tbl_cobjs.set(call, col::cobjs::melody, melody, save::now_and_notify);
        return;
    }
    if (!tbl_cobjs.cell(call, col::cobjs::melody).is_empty())
        return;
    str internal_melody, external_melody;
    default_ring_melodies(internal_melody, external_melody);
    const str& chosen = internal_caller ? internal_melody : external_melody;
    if (!chosen.is_empty())
        tbl_cobjs.set(call, col::cobjs::melody, chosen, save::now_and_notify);
}

bool ring_with_hunt_list(const contact_lists& contacts, const contact_lists& hunt_contacts, int call, int leg,
                         const name_addr& from, const name_addr& to, int account, bool secure)
{
    const str preferred = tbl_legs.get(tbl_cobjs.cell(call, col::cobjs::leg).to_int(), col::legs::ppi);
    bool started = !ring_accounts_with_pai(contacts, call, leg, from, to, preferred, account, secure, false).is_empty();
    if (hunt_contacts.is_empty())
        return started;
    // The hunt list's phones show the call as deflected while they ring.
    const bool set_diversion = tbl_cobjs.cell(call, col::cobjs::diversion).is_empty();
    if (set_diversion)
        set_call_diversion(call, account, str_constant<"deflection">());
    started |= !ring_accounts_with_pai(hunt_contacts, call, leg, from, to, preferred, account, secure, false).is_empty();
    if (set_diversion)
        tbl_cobjs.set(call, col::cobjs::diversion, str(), save::now_and_notify);
    return started;
}

contact_lists hunt_list_contacts(call_handler& h)
{
    contact_lists hunt_contacts;
    if (!h.is_hunt_condition_met())
        return hunt_contacts;
    const str names = get_account_setting(h.account, col::extensions::hunt);
    for (int i = 0;; i++) {
        const str name = names.field(i, ' ');
        if (name.is_empty())
            break;
        const int member = find_account(h.domain, name);
        if (member <= 0 || !is_extension(member))
            continue;
        contact_lists theirs;
        get_account_contacts(member, theirs);
        hunt_contacts.registrations.merge(theirs.registrations);
        hunt_contacts.teams_accounts.merge(theirs.teams_accounts);
    }
    return hunt_contacts;
}

int get_mailbox_timeout(int account)
{
    if (!has_voice_mailbox(account))
        return no_timeout;
    return timeout_setting(account, col::extensions::mb_timeout, col::domains::mb_timeout);
}

int get_cfn_timeout(int account)
{
    return timeout_setting(account, col::extensions::cfn_timeout, col::domains::cfn_timeout);
}

bool is_account_idle(int account)
{
    if (count_account_legs(account) > 0 || is_dnd_active(account, 0))
        return false;
    contact_lists contacts;
    get_account_contacts(account, contacts);
    if (contacts.is_empty())
        return false;
    return has_free_line(account, true, false, true);
}

void call_handler::dial_extension(const str& typed)
{
    account = find_account(domain, typed);
    stop_music(port_id);
    if (account > 0 && is_extension(account) && account_setting_view(account, col::extensions::euse) == "resident") {
        PBX_LOG(fac_app, 1, "%s",
                format_arg_str(log_text(format("Extension %s is a residential", format_arg_str(typed)))));
        on_unavailable();
        return;
    }
    if (account == 0) {
        int option = 0;
        if (find_mailbox_by_prefix(domain, typed, option, 0) > 0) {
            to_mailbox(str_constant<"unconditional">(), option);
            return;
        }
    }
    offer_call();
}

void call_handler::offer_call()
{
    disable_fax_detection();
    stop_music(port_id);
    if (account == 0) {
        set_state(str_constant<handler_state::not_existing>());
        return;
    }
    update_last_call_time(account);
    const str type = tbl_users.get(account, col::users::type);
    if (type == "extensions") {
        offer_to_extension();
        return;
    }

    // Another kind of account: its own application takes the row over.
    if (is_canon_enabled(domain))
        tbl_cobjs.set(call, col::cobjs::to, get_account_name_addr(account), save::now_and_notify);
    set_call_phase(call, str());
    const int row = call;
    const int caller_leg = leg;
    const int destination = account;
    if (type == "attendants") {
        call = 0;
        set_call_type(row, destination, str_constant<"attendant">(), alias);
        call_handler next(row, 0);
        next.restart(str(), true);
        return;
    }
    for (const hand_over& h : hand_overs) {
        if (type != h.account_type)
            continue;
        call = 0;
        set_call_type(row, destination, str(h.call_type), alias);
        call_start how;
        how.kind = h.kind;
        how.leg = caller_leg;
        how.account = destination;
        how.alias = alias;
        start_call_application(row, how);
        return;
    }
    call = 0;
}

void call_handler::offer_to_extension()
{
    tbl_cobjs.set(call, col::cobjs::dialplan, str(get_account_dial_plan(account), 0), save::now_and_notify);
    const str caller_ext_text = tbl_legs.get(leg, col::legs::ext);
    const int caller_ext = caller_ext_text.to_int();
    if (account_setting_view(account, col::extensions::euse) == "mailbox" ||
        account_setting_view(account, col::extensions::mb_enable) == "fax" ||
        (tbl_domains.cell(domain, col::domains::mailbox_call) != "false" && account == caller_ext)) {
        set_call_type(call, account, str_constant<"mailbox">(), 0);
        to_mailbox(str_constant<"unconditional">(), 0);
        return;
    }
    send_agent_connect(call, account);
    tbl_cobjs.set(call, col::cobjs::ia, str(account, 0), save::now_and_notify);

    str no_answer_target;
    if (check_forward_condition(domain, account, account_setting_view(account, col::extensions::cfn_times), leg,
                                account_setting_view(account, col::extensions::cfn_numbers)))
        no_answer_target = normalize_dialed_number(domain, account_setting_view(account, col::extensions::cfn));
    // A target that is the caller's own extension is no forwarding (the
    // timer ignores it): the no-answer time must then end the call.
    if (!no_answer_target.is_empty() && is_caller_extension(no_answer_target))
        no_answer_target = str();
    const int mailbox_timeout = get_mailbox_timeout(account);
    const int extension_timeout = no_answer_target.is_empty() ? no_timeout : get_cfn_timeout(account);
    const int no_answer_timeout = no_answer_target.is_empty() ? get_cfn_timeout(account) : no_timeout;

    if (is_dnd_active(account, caller_ext)) {
        on_busy();
        return;
    }
    const str always = normalize_dialed_number(domain, account_setting_view(account, col::extensions::cfa));
    if (!always.is_empty() && !is_caller_extension(always) &&
        check_forward_condition(domain, account, account_setting_view(account, col::extensions::cfa_times), leg,
                                account_setting_view(account, col::extensions::cfa_numbers))) {
        redirect(always, str_constant<"unconditional">());
        return;
    }

    contact_lists contacts;
    get_account_contacts(account, contacts);
    // The caller's address is taken apart once for the cell-phone rules and
    // the ringing: nothing on the way writes the call's "from".
    const name_addr caller(tbl_cobjs.get(call, col::cobjs::from));
    bool cells_allowed = false;
    if (!is_cell_phone_time_allowed(account)) {
        PBX_LOG_DOMAIN(fac_app, 8, domain, "%s",
                       format_arg_str(log_text(format("Extension %s is outside of working hours",
                                                      format_arg_str(get_account_name(account))))));
        contacts.push_tokens = resultset();
        resultset desk = contacts.registrations;
        desk.subtract(contacts.push_registrations);
        contacts.registrations = desk;
    } else {
        const str caller_number = to_global_number(domain, caller.get_uri().get_user_or_number());
        cells_allowed = is_cell_phone_allowed(account, caller_number);
    }

    if (contacts.is_empty()) {
        const str unreachable = normalize_dialed_number(domain, account_setting_view(account, col::extensions::cfd));
        if (!unreachable.is_empty() && !is_caller_extension(unreachable)) {
            redirect(unreachable, str_constant<"out-of-service">());
            return;
        }
        if (!cells_allowed) {
            on_unavailable();
            return;
        }
    }
    const bool internal = !caller_ext_text.is_empty();
    if (!has_free_line(account, true, false, internal)) {
        on_busy();
        return;
    }
    if (screen_spam(caller_ext_text))
        return;
    ring_extension(*this, contacts, cells_allowed, caller_ext, mailbox_timeout, extension_timeout, no_answer_timeout,
                   caller);
}

bool call_handler::screen_spam(const str& caller_ext_text)
{
    str policy = get_account_setting(account, col::extensions::anonymous);
    if (policy.is_empty())
        policy = tbl_domains.get(domain, col::domains::anonymous);
    if (policy == "all" && !tbl_legs.cell(leg, col::legs::trunk).is_empty()) {
        ask_caller_name();
        return true;
    }
    const bool external = caller_ext_text.is_empty() || caller_ext_text == "0";
    if (!external || !is_spam_call(call, account, domain))
        return false;
    const str caller = user_of(tbl_cobjs.get(call, col::cobjs::from));
    const auto note = [&](const char* line) {
        PBX_LOG_DOMAIN(fac_app, 7, domain, "%s", format_arg_str(log_text(format(line, format_arg_str(caller)))));
    };
    if (policy == "true") {
        note("Block suspected SPAM caller %s");
        on_blocked();
    } else if (policy == "ask") {
        note("Ask suspected SPAM caller %s for name");
        ask_caller_name();
    } else if (policy == "mailbox") {
        if (has_voice_mailbox(account)) {
            note("Send suspected SPAM caller %s to mailbox");
            to_mailbox(str_constant<"user-busy">(), 0);
        } else {
            note("No mailbox for suspected SPAM caller %s, disconnecting");
            end_unreached(str_constant<handler_state::busy>(), 486, str_constant<"Busy Here">());
        }
    } else if (policy == "reject") {
        note("Reject suspected SPAM caller %s");
        send_extension_blacklist_call_email(account, caller);
        set_state(str_constant<handler_state::blocked>());
    } else if (tbl_cobjs.cell(call, col::cobjs::score) == "black") {
        note("Caller %s is on black list");
        send_extension_blacklist_call_email(account, caller);
        set_state(str_constant<handler_state::blocked>());
    } else {
        return false;
    }
    return true;
}
