// The mailbox call object, its entries and the helpers every mailbox
// operation shares; see mailbox_call.h.
#include "pbx/mailbox/mailbox_call.h"

#include <map>
#include <string>

#include "core/file.h"
#include "core/format.h"
#include "core/log.h"
#include "core/time_text.h"
#include "db/decimal_key.h"
#include "db/schema.h"
#include "db/schema_columns.h"
#include "db/table.h"
#include "pbx/account/account_names.h"
#include "pbx/account/account_types.h"
#include "pbx/account/accounts.h"
#include "pbx/call/call_callbacks.h"
#include "pbx/call/call_phases.h"
#include "pbx/call/call_recording.h"
#include "pbx/call/call_rows.h"
#include "pbx/extcall/extcall_call.h"
#include "pbx/extcall/trunk_headers.h"
#include "pbx/leg/leg_helpers.h"
#include "pbx/mailbox/mailbox_notices.h"
#include "pbx/mailbox/mailbox_paths.h"
#include "pbx/mailbox/message_store.h"
#include "pbx/registrar/registration_seams.h"
#include "pbx/leg/ringing_seams.h"
#include "server/fax_commands.h"
#include "server/leg_state.h"
#include "server/prompt_commands.h"
#include "net/sip/uri.h"
#include "system/registry.h"
#include "system/settings_table.h"

namespace {

namespace cob = col::cobjs;

bool is_greeting_state(const str& state)
{
    return state == "announcement" || state == "announcement2" || state == "announcement3" || state == "anorec" ||
           state == "annfax" || state == "full";
}

}  // namespace

mailbox_call::mailbox_call(int call_row, int leg_row) : call(call_row), leg(leg_row)
{
    if (leg == 0)
        leg = tbl_cobjs.get(call, cob::leg).to_int();
    leg_call_id = tbl_legs.get(leg, col::legs::id);
    owner = tbl_cobjs.get(call, cob::iu).to_int();
    state = read_state = tbl_cobjs.get(call, cob::is);
    prompts = read_prompts = tbl_cobjs.get(call, cob::if_);
    messages = read_messages = tbl_cobjs.get(call, cob::i1);
    digits = read_digits = tbl_cobjs.get(call, cob::i2);
    counts = read_counts = tbl_cobjs.get(call, cob::i3);
    message = read_message_row = tbl_cobjs.get(call, cob::i4).to_int();
    speed = read_speed = tbl_cobjs.get(call, cob::i5);
    pin_failures = read_pin_failures = tbl_cobjs.get(call, cob::i6).to_int();
}

mailbox_call::~mailbox_call()
{
    if (call == 0 || !tbl_cobjs.row_exists(call))
        return;
    bool changed = false;
    auto write = [&](const str& column, const str& now, const str& before) {
        if (now == before)
            return;
        tbl_cobjs.set(call, column, now, save::later);
        changed = true;
    };
    write(cob::is, state, read_state);
    write(cob::if_, prompts, read_prompts);
    write(cob::i1, messages, read_messages);
    write(cob::i2, digits, read_digits);
    write(cob::i3, counts, read_counts);
    if (message != read_message_row)
        write(cob::i4, str(message, 0), str());
    write(cob::i5, speed, read_speed);
    if (pin_failures != read_pin_failures)
        write(cob::i6, str(pin_failures, 0), str());
    if (changed)
        tbl_cobjs.save_row(call, true);
}

int mailbox_call::domain() const
{
    return get_account_domain(owner);
}

void mailbox_call::start(bool as_owner, int greeting_number)
{
    update_last_call_time(owner);
    const str external = tbl_domains.get(domain(), col::domains::voicemail);
    if (!external.is_empty()) {
        redirect_external(external);
        return;
    }
    set_call_phase(call, str());
    disconnect_other_legs(call, leg, 486, str("Busy Here"));
    set_call_state(call, str("connected"));
    purge_deleted_messages(owner);
    cancel_call_callbacks(call, false);
    arm_inactivity_timer(0);
    tbl_cobjs.set(call, cob::sc, str("487"), save::now);
    const bool is_owner = as_owner || tbl_legs.get(leg, col::legs::ext) == tbl_cobjs.get(call, cob::iu);
    set_fax_detection(port_reference{leg_call_id, str()}, true);
    state = initial_state(is_owner);
    set_call_phase(call, mailbox_state_phase(state));
    set_leg_state(leg, str("connected"));
    if (state == "announcement" && is_auto_record_on(owner, str("rec_extension"), domain(), str("rec_extension")))
        start_leg_recording(call, leg, owner, 'i', owner, true);
    prompts = state_prompts(greeting_number);
    send_prompts();
}

void mailbox_call::start_fax()
{
    update_last_call_time(owner);
    const str external = tbl_domains.get(domain(), col::domains::voicemail);
    if (!external.is_empty()) {
        redirect_external(external);
        return;
    }
    set_call_phase(call, str());
    disconnect_other_legs(call, leg, 486, str("Busy Here"));
    set_call_state(call, str("connected"));
    set_leg_state(leg, str("connected"));
    cancel_call_callbacks(call, false);
    arm_inactivity_timer(0);
    apply_mailbox_policy(owner, 0);
    set_fax_detection(port_reference{leg_call_id, str()}, true);
    state = str("annfax");
    set_call_phase(call, mailbox_state_phase(state));
    str t38 = get_account_setting(owner, "t38_switch");
    if (t38.is_empty())
        t38 = tbl_domains.get(domain(), col::domains::t38_switch);
    if (t38.is_empty())
        t38 = ctrl_read_registry(setting::t38_switch);
    const int delay = t38 == "1" ? 5000 : t38 == "2" ? 13500 : t38 == "3" ? 22000 : 0;
    if (delay > 0)
        schedule_call_callback(call, delay, str("force_t38"), str(), false);
    if (is_auto_record_on(owner, str("rec_extension"), domain(), str("rec_extension")))
        start_leg_recording(call, leg, owner, 'i', owner, true);
    prompts = state_prompts(0);
    send_prompts();
}

void mailbox_call::start_with_message(const str& row_text)
{
    set_call_phase(call, str());
    disconnect_other_legs(call, leg, 486, str("Busy Here"));
    set_call_state(call, str("connected"));
    set_leg_state(leg, str("connected"));
    cancel_call_callbacks(call, false);
    arm_inactivity_timer(0);
    const str ext = tbl_legs.get(leg, col::legs::ext);
    const str enter_pin = tbl_domains.get(domain(), col::domains::mb_enter_pin);
    bool normal = true;
    if (ext != tbl_cobjs.get(call, cob::iu) || tbl_messages.get(row_text.to_int(), col::messages::user) != ext ||
        enter_pin == "always")
        normal = true;
    else if (enter_pin == "false")
        normal = false;
    else
        normal = !account_setting_view(owner, "mb_pin").is_empty();
    if (normal) {
        start(false, 0);
        return;
    }
    state = str("read_short");
    set_call_phase(call, mailbox_state_phase(state));
    messages = row_text;
    prompts = state_prompts(0);
    send_prompts();
}

namespace {

void enter_recording(mailbox_call& m, int call, const char* new_state, str& state_field)
{
    set_call_phase(call, str());
    // The object's own leg: the row's "leg".
    disconnect_other_legs(call, tbl_cobjs.get(call, col::cobjs::leg).to_int(), 486, str("Busy Here"));
    set_call_state(call, str("connected"));
    set_call_phase(call, mailbox_state_phase(str(new_state)));
    cancel_call_callbacks(call, false);
    m.arm_inactivity_timer(0);
    state_field = str(new_state);
}

}  // namespace

void mailbox_call::start_greeting_recording()
{
    enter_recording(*this, call, "greet_prerec", state);
    prompts = state_prompts(0);
    send_prompts();
}

void mailbox_call::start_name_recording()
{
    enter_recording(*this, call, "name_prerec", state);
    prompts = state_prompts(0);
    send_prompts();
}

void mailbox_call::start_message_recording()
{
    enter_recording(*this, call, "rec1", state);
    prompts = state_prompts(0);
    send_prompts();
}

bool mailbox_call::replay_greeting()
{
    if (!is_greeting_state(state))
        return false;
    prompts = str("space2 ") + state_prompts(0);
    return send_prompts();
}

void mailbox_call::redirect_external(const str& voicemail)
{
    const str expanded = expand_account_variables(voicemail, owner, str());
    const str uri = number_to_sip_uri(expanded, domain()).to_text();
    set_fax_detection(port_reference{leg_call_id, str()}, false);
    PBX_LOG_DOMAIN(fac_app, 6, domain(), "Redirecting to external voicemail account %s destination %s",
                   format_arg_str(get_account_name(owner)), format_arg_str(uri));
    set_call_type(call, owner, str("extcall"), 0);
    {
        extcall_call external(call, leg);
        external.start(uri);
    }
    call = 0;
}

bool mailbox_call::send_prompts()
{
    if (prompts.is_empty())
        return false;
    if ((state == "read_short" || state == "read_env") && !speed.is_empty()) {
        const int blank = prompts.find_char(' ');
        const str first = blank < 0 ? prompts : prompts.left(blank);
        play_prompts(leg_call_id, first, false, false, speed);
        prompts = blank < 0 ? str() : prompts.substr_from(blank + 1).trim(str(" \t\r\n"));
        return true;
    }
    set_leg_dialog_state(leg, {.port = leg_call_id, .play_list = prompts, .report_end = true, .code = 200,
                               .reason = str("Ok"), .logged_list = logged_prompts});
    prompts = str();
    logged_prompts = str();
    return true;
}

void mailbox_call::send_list(const str& list)
{
    prompts = list;
    send_prompts();
}

void mailbox_call::arm_inactivity_timer(int seconds)
{
    const int64_t due = 300000 + int64_t(seconds) * 1000;
    schedule_call_callback(call, int(due > 2000000000 ? 2000000000 : due), str("inactive"), str(), false);
}

bool mailbox_call::is_owner_local() const
{
    return owner != 0 && tbl_legs.get(leg, col::legs::ext).to_int() == owner &&
           tbl_legs.get(leg, col::legs::trunk).is_empty();
}

bool mailbox_call::is_hotel_owner_local() const
{
    return is_owner_local() && account_setting_view(owner, "euse") == "hotel";
}

void mailbox_call::load_message_list()
{
    const voicemail_list list = list_voicemails(owner);
    messages = list.list;
    counts = format("%d %d %d %d", format_arg_int(list.new_count), format_arg_int(list.saved),
                    format_arg_int(list.urgent_new), format_arg_int(list.urgent_saved));
    counts_loaded = true;
}

str mailbox_call::first_menu_state()
{
    load_message_list();
    return str(messages.is_empty() ? "menu" : "read_messages");
}

str mailbox_call::initial_state(bool as_owner)
{
    if (as_owner) {
        const str enter_pin = tbl_domains.get(domain(), col::domains::mb_enter_pin);
        const bool local = is_hotel_owner_local();
        const bool inbound = tbl_legs.get(leg, col::legs::inbound) != "false";
        apply_mailbox_policy(owner, 0);
        const bool ask = enter_pin != "false" &&
                         ((enter_pin == "always" && !local && inbound) ||
                          (enter_pin != "always" && !account_setting_view(owner, "mb_pin").is_empty() && !local &&
                           inbound));
        if (ask) {
            digits = str();
            mailbox_pin_forget(call);
            return str("ask_pin");
        }
        if (account_setting_view(owner, "name_use").is_empty() && !local && inbound)
            return str("name_greet");
        return first_menu_state();
    }
    const int64_t limit = mailbox_size_limit(owner);
    int64_t count = tbl_messages.count(col::messages::user, decimal_key(owner));
    const int64_t room = count >= limit ? count - limit + 1 : 0;
    apply_mailbox_policy(owner, int(room > 1000000 ? 1000000 : room));
    if (limit <= 0)
        return str("anorec");
    count = tbl_messages.count(col::messages::user, decimal_key(owner));
    if (count >= limit) {
        send_mailbox_full_email(owner, int(count));
        return str("full");
    }
    return str("announcement");
}

int mailbox_call::max_duration() const
{
    str text = tbl_domains.get(domain(), col::domains::max_mb_duration);
    if (text.is_empty())
        text = ctrl_read_registry(setting::max_mb_duration);
    return text.to_int();
}

int mailbox_call::current_message() const
{
    return messages.field(0, ' ').field(0, ':').to_int();
}

// ---- Shared helpers ----

str get_mailbox_escape(int domain, int account)
{
    const str own = get_account_setting(account, "mailbox_escape");
    if (own == "-")
        return str();
    if (!own.is_empty())
        return own;
    return tbl_domains.get(domain, col::domains::mailbox_escape);
}

void purge_deleted_messages(int account)
{
    const resultset rows = tbl_messages.find_all(col::messages::user, decimal_key(account));
    for (int row : rows) {
        if (message_has_flag(row, str("deleted")))
            delete_message(row);
    }
}

bool has_name_recording(int account)
{
    return !read_file(prompt_name_path(account), true).is_empty();
}

void set_call_diversion(int call, int account, const str& reason)
{
    tbl_cobjs.set(call, cob::diversion,
                  format("<%s>;reason=\"%s\"", format_arg_str(get_account_uri(account)), format_arg_str(reason)),
                  save::now);
}

str mailbox_state_phase(const str& state)
{
    return str(state == "record" ? "dt" : "dw");
}

str message_comment_path(int row)
{
    return format("%s/comment%d.wav", format_arg_cstr("recordings"), format_arg_int(row));
}

str prompt_ringback_path(int account)
{
    return format("recordings/ringback%d.wav", format_arg_int(account));
}
