// The keys of a star-code call: the dispatch by state and key, and the
// entry dialogs (forwarding destination, hot desking, PIN gate, intercom,
// park and retrieve, extension clean-up, echo test); see starcode_call.h.
//
// PIN keys go to starcode_pins, never to "i1": the typed PIN and the PIN
// expected stay out of the call row.
#include "core/format.h"
#include "core/log.h"
#include "db/decimal_key.h"
#include "db/schema.h"
#include "db/schema_columns.h"
#include "db/table.h"
#include "pbx/account/account_delete.h"
#include "pbx/account/account_names.h"
#include "pbx/account/account_phones.h"
#include "pbx/account/account_settings.h"
#include "pbx/account/account_types.h"
#include "pbx/account/accounts.h"
#include "pbx/attendant/call_handler.h"
#include "pbx/domain/change_log.h"
#include "pbx/account/devices.h"
#include "pbx/mail/event_email.h"
#include "pbx/leg/join_legs.h"
#include "pbx/mailbox/message_waiting.h"
#include "pbx/park/orbit_call.h"
#include "pbx/account/permissions.h"
#include "pbx/account/phone_sessions.h"
#include "pbx/phrases/voice_phrases.h"
#include "pbx/leg/ringing_seams.h"
#include "pbx/starcode/starcode_call.h"
#include "pbx/starcode/starcode_pins.h"
#include "pbx/starcode/starcode_wakeup.h"
#include "server/dialog_requests.h"
#include "server/prompt_commands.h"
#include "system/registry.h"
#include "system/settings_table.h"

namespace {

bool is_one_of(const str& state, std::initializer_list<const char*> names)
{
    for (const char* n : names)
        if (state == n)
            return true;
    return false;
}

void change_log(const starcode_call& o, int account, const str& text)
{
    log_account_change(account, make_leg_session(o.leg).values, text);
}

struct forwarding_kind {
    const char* entry;    // "cfae"
    const char* typing;   // "cfae1"
    const char* setting;  // "cfa"
    const char* set_log;
    const char* set_state;
    const char* clear_log;
    const char* clear_state;
};

const forwarding_kind forwarding_kinds[] = {
    {"cfae", "cfae1", "cfa", "Call forward to %s", "cfae2", "Clear call forward (%s)", "cfad"},
    {"cfbe", "cfbe1", "cfb", "Call forward on busy to %s", "cfbe2", "Clear call forward on busy (%s)", "cfbd"},
    {"cfne", "cfne1", "cfn", "Call forward on no answer to %s", "cfne2", "Clear call forward on no answer (%s)",
     "cfnd"},
};

void forwarding_set(starcode_call& o, const forwarding_kind& k)
{
    change_log(o, o.user, format(k.set_log, format_arg_str(o.input)));
    set_account_setting(o.user, str(k.setting), o.input);
    send_extension_status(o.user, true, false);
    o.set_state(str(k.set_state));
}

void forwarding_clear(starcode_call& o, const forwarding_kind& k, const str& key)
{
    change_log(o, o.user, format(k.clear_log, format_arg_str(key)));
    set_account_setting(o.user, str(k.setting), str());
    send_extension_status(o.user, true, false);
    o.set_state(str(k.clear_state));
}

void answer_first_key(starcode_call& o, const str& key)
{
    if (o.input == key)
        o.answer();
}

void hot_desk_extension(starcode_call& o, const str& key)
{
    answer_first_key(o, key);
    const int target = find_account(o.domain, o.input);
    if (!is_extension(target))
        return;
    if (tbl_legs.get(o.leg, col::legs::ext).to_int() == target) {
        PBX_LOG_DOMAIN(fac_app, 5, o.domain, "Extension %s cleared hot seating", format_arg_str(o.input));
        change_log(o, target, format("Clear host desking (%s)", format_arg_str(key)));
        set_account_setting(target, str("cfr"), str());
        o.set_state(str("cfr4"));
        return;
    }
    if (account_setting_view(target, "mb_pin").is_empty()) {
        PBX_LOG_DOMAIN(fac_app, 5, o.domain, "Extension %s has no PIN, hot desking not possible for that account",
                       format_arg_str(o.input));
        o.set_state(str("cfr5"));
        return;
    }
    o.input = str();
    o.value3 = str(target, 0);
    starcode_pins_forget(o.call);
    o.set_state(str("cfr2"));
}

void hot_desk_pin(starcode_call& o, const str& key)
{
    if (starcode_pin_length(o.call) == 0)
        o.answer();
    const int target = o.value3.to_int();
    switch (starcode_pin_key(o.call, target, char(key.at(0)))) {
    case starcode_pin_result::incomplete: return;
    case starcode_pin_result::wrong: o.set_state(str("cfr6")); return;
    case starcode_pin_result::right: break;
    default: PBX_LOG(fac_app, 2, "Call %d: unknown PIN result", format_arg_int(o.call)); return;
    }
    const str phone = get_account_name(o.user);
    const str tname = get_account_name(target);
    if (account_setting_view(target, "cfr") == phone) {
        PBX_LOG_DOMAIN(fac_app, 5, o.domain, "Extension %s cleared hot desking", format_arg_str(tname));
        change_log(o, target, format("Clear host desking (%s)", format_arg_str(key)));
        set_account_setting(target, str("cfr"), str());
        o.set_state(str("cfr4"));
        return;
    }
    const int other = find_hot_desk_user(o.domain, phone);
    if (other != 0 && ctrl_registry_cell(setting::multiple_hot_destking) != "true") {
        PBX_LOG_DOMAIN(fac_app, 5, o.domain, "Hot desking for extension %s is being replaced", format_arg_str(tname));
        change_log(o, other, format("Clear host desking (%s)", format_arg_str(key)));
        set_account_setting(other, str("cfr"), str());
    } else {
        PBX_LOG_DOMAIN(fac_app, 5, o.domain, "Extension %s sets hot desking to %s", format_arg_str(tname),
                       format_arg_str(phone));
    }
    change_log(o, target, format("Set host desking to %s", format_arg_str(phone)));
    set_account_setting(target, str("cfr"), phone);
    o.set_state(str("cfr3"));
}

void pin_gate(starcode_call& o, const str& key)
{
    if (starcode_pin_length(o.call) == 0)
        o.answer();
    switch (starcode_pin_key(o.call, o.user, char(key.at(0)))) {
    case starcode_pin_result::incomplete: return;
    case starcode_pin_result::wrong: o.set_state(str("wrongpin")); return;
    case starcode_pin_result::right: break;
    default: PBX_LOG(fac_app, 2, "Call %d: unknown PIN result", format_arg_int(o.call)); return;
    }
    o.state = recognize_star_code(o, o.value2, true);
    if (o.call == 0)
        return;
    o.prompts = o.state_prompts();
    o.play_next_prompt();
}

// The account the typed number names; waits (0) while the number is the
// start of some name of the domain, "not_exist" when it is none.
int typed_account(starcode_call& o, const str& key)
{
    answer_first_key(o, key);
    const int account = find_account(o.domain, o.input);
    if (account != 0)
        return account;
    if (!tbl_user_alias.exists_with_prefix(col::user_alias::domain, str(o.domain, 0), col::user_alias::name, o.input))
        o.set_state(str("not_exist"));
    return 0;
}

void intercom(starcode_call& o, const str& key)
{
    const int account = typed_account(o, key);
    if (account == 0 || !is_extension(account))
        return;
    if (!check_usage_permission(o.user, account, str("intercom"))) {
        o.set_state(str("not_allowed"));
        return;
    }
    const int row = o.call;
    const str number = o.input;
    set_call_type(row, 0, str("attendant"), 0);
    o.detach();
    call_handler(row, 0).ring_registrations(number);
}

// Park and retrieve take what parking takes: an orbit (retrieve also an
// IVR node); the extension test of intercom would refuse every orbit.
void park(starcode_call& o, const str& key)
{
    if (typed_account(o, key) == 0)
        return;
    const int orbit = park_call(o.domain, o.user, o.leg, o.input);
    if (orbit == 0) {
        o.set_state(str("park_failed"));
        return;
    }
    o.input = get_account_name(orbit);
    set_dialog_caller_id(tbl_legs.get(o.leg, col::legs::id),
                         format("\"%s\" <%s>", format_arg_str(format_display_name(orbit)),
                                format_arg_str(get_account_uri(orbit))));
    o.set_state(str("park"));
}

void retrieve(starcode_call& o, const str& key)
{
    const int account = typed_account(o, key);
    if (account == 0)
        return;
    const int parked = find_parked_call(account, o.leg, o.input);
    if (parked == 0) {
        o.set_state(str("retrieve_failed"));
        return;
    }
    const int first = tbl_legs.find_first(col::legs::ref, decimal_key(parked));
    if (first == 0)
        return;
    // The caller's leg joins the parked call; its own star-code call ends
    // once it has.
    o.detach();
    connect_leg_to_call(parked, o.leg, first);
}

void clean_up(starcode_call& o)
{
    const int account = o.input.to_int();
    set_account_setting(account, str("vm_indicator"), str("0/0 (0/0)"));
    publish_mwi(account, 0);
    resync_account_phones(account);
    const web_session session = make_leg_session(o.leg);
    reset_extension(account, &session, true);
    o.hangup();
}

void pound_key(starcode_call& o, const str& key)
{
    for (const forwarding_kind& k : forwarding_kinds)
        if (o.state == k.typing) {
            forwarding_set(o, k);
            return;
        }
    if (o.state == "cleanup") {
        clean_up(o);
        return;
    }
    if (o.state == "cfaa1") {
        apply_group_redirection(o, o.input);
        return;
    }
    if (is_one_of(o.state, {"cfr1", "cfr2", "cfr6", "ie", "pe", "re"})) {
        o.input = str();
        starcode_pins_forget(o.call);
        o.set_state(str(o.state));
        return;
    }
    if (o.state == "wkw") {
        wakeup_ended(o);
        return;
    }
    if (o.state == "pin") {
        starcode_pins_forget(o.call);
        o.set_state(str("wrongpin"));
        return;
    }
    if (o.state == "wrongpin") {
        starcode_pins_forget(o.call);
        o.set_state(str("pin"));
        return;
    }
    (void)key;
}

void star_key(starcode_call& o, const str& key)
{
    if (is_one_of(o.state, {"cfr1", "cfr2", "cfr6", "ie", "pe", "re"})) {
        o.input = str();
        starcode_pins_forget(o.call);
        o.set_state(str(o.state));
        return;
    }
    if (o.state == "wkw") {
        wakeup_cleared(o);
        return;
    }
    if (is_one_of(o.state, {"pin", "wrongpin"})) {
        starcode_pins_forget(o.call);
        o.set_state(str("pin"));
        return;
    }
    for (const forwarding_kind& k : forwarding_kinds)
        if ((o.state == k.entry || o.state == k.typing) && o.input.is_empty()) {
            forwarding_clear(o, k, key);
            return;
        }
    if ((o.state == "cfaa" || o.state == "cfaa1") && o.input.is_empty()) {
        apply_group_redirection(o, str());
        return;
    }
    // The clean-up's account and a recording's instruction stay.
    if (o.state == "cleanup" || o.state == "review_rec2")
        return;
    o.input = str();
}

void digit_key(starcode_call& o, const str& key)
{
    // The clean-up's account and a recording's instruction stay; PIN keys
    // never join the input.
    if (is_one_of(o.state, {"cleanup", "prerec", "review_rec2"}))
        return;
    if (is_one_of(o.state, {"cfr2", "cfr6"})) {
        hot_desk_pin(o, key);
        return;
    }
    if (o.state == "pin") {
        pin_gate(o, key);
        return;
    }
    if (o.state == "wrongpin") {
        o.answer();
        starcode_pins_forget(o.call);
        o.state = str("pin");
        pin_gate(o, key);
        return;
    }
    o.input += key;
    if (o.state == "cfr1")
        hot_desk_extension(o, key);
    else if (o.state == "wkw")
        wakeup_digit(o);
    else if (o.state == "ie")
        intercom(o, key);
    else if (o.state == "pe")
        park(o, key);
    else if (o.state == "re")
        retrieve(o, key);
    else if (o.state == "cfaa") {
        o.state = str("cfaa1");
        o.answer();
    } else
        for (const forwarding_kind& k : forwarding_kinds)
            if (o.state == k.entry) {
                o.state = str(k.typing);
                o.answer();
                return;
            }
}

void echo_key(starcode_call& o, const str& key)
{
    play_prompts(tbl_legs.get(o.leg, col::legs::id), say_digits_lang(key, o.language()), false, false, str());
}

}  // namespace

void star_code_dialog(starcode_call& o, const str& key)
{
    if (key.length() != 1)
        return;
    if (o.state == "cm") {
        call_menu_key(o, key);
        return;
    }
    if (o.state == "cmd" || o.state == "cmt") {
        number_entry_key(o, key);
        return;
    }
    if (o.state == "cblist") {
        callback_list_key(o, key);
        return;
    }
    if (o.state == "ob") {
        outbound_list_key(o, key);
        return;
    }
    if (o.state == "echo") {
        echo_key(o, key);
        return;
    }
    if (recording_key(o, key))
        return;
    if (key == "#")
        pound_key(o, key);
    else if (key == "*")
        star_key(o, key);
    else
        digit_key(o, key);
}
