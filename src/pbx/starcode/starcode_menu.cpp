// The call menu of a user who calls in (an outbound call through the
// system, a calling-card callback, the mailbox, the auto attendant, the
// callback list, the credit, and the calls held parked for the user), and
// the agent's outbound list; see starcode_call.h.
//
// Where a key hands the call row to another application (external call,
// mailbox, call handler, dialled number, conference, ACD) the object
// detaches first, so that its write-back cannot overwrite what the next
// owner stores.
#include "core/clock.h"
#include "core/format.h"
#include "core/log.h"
#include "db/decimal_key.h"
#include "db/schema.h"
#include "db/schema_columns.h"
#include "db/table.h"
#include "pbx/account/account_names.h"
#include "pbx/account/account_settings.h"
#include "pbx/account/account_types.h"
#include "pbx/account/accounts.h"
#include "pbx/acd/acd_call.h"
#include "pbx/attendant/arrival_rules.h"
#include "pbx/attendant/call_handler.h"
#include "pbx/call/call_phases.h"
#include "pbx/call/call_rows.h"
#include "pbx/conference/conference_call.h"
#include "pbx/call/dial_number.h"
#include "pbx/extcall/extcall_call.h"
#include "pbx/leg/join_legs.h"
#include "pbx/leg/leg_helpers.h"
#include "pbx/mailbox/mailbox_call.h"
#include "pbx/number/number_formats.h"
#include "pbx/leg/ringing_seams.h"
#include "pbx/starcode/starcode_call.h"
#include "pbx/records/statistics.h"
#include "pbx/caller/wakeup.h"
#include "server/leg_state.h"
#include "server/prompt_commands.h"
#include "net/sip/name_addr.h"

namespace {

namespace cob = col::cobjs;

resultset parked_calls(int user)
{
    return tbl_cobjs.find_all_2col(cob::type, str("orbit"), cob::ia, decimal_key(user));
}

void dial_on(int user, int call, const str& number)
{
    dial_number(user, get_account_dial_plan(user), call, number);
}

// The words of the list, empty ones dropped.
std::vector<str> words_of(const str& list)
{
    std::vector<str> words;
    for (int i = 0;; i++) {
        const str w = list.word(i, str(" "));
        if (w.is_empty())
            return words;
        words.push_back(w);
    }
}

str join_words(const std::vector<str>& words, size_t from)
{
    str out;
    for (size_t i = from; i < words.size(); i++) {
        if (!out.is_empty())
            out += ' ';
        out += words[i];
    }
    return out;
}

void outbound_call(starcode_call& o)
{
    const str flag = tbl_domains.get(o.domain, col::domains::disa_cid);
    if (flag != "false") {
        tbl_cobjs.set(o.call, cob::flag, str("disa"), save::now_and_notify);
        tbl_legs.set(o.leg, col::legs::ext, str(o.user, 0), save::now_and_notify);
        add_max_calls_account(monotonic_now(), o.user);
    } else {
        tbl_legs.set(o.leg, col::legs::ext, str(), save::now_and_notify);
    }
    const int row = o.call;
    set_call_type(row, o.user, str("extcall"), 0);
    o.detach();
    extcall_call external(row, 0);
    if (tbl_domains.get(o.domain, col::domains::trust_callerid) == "true")
        external.start_number_entry();
    else
        external.start_pin_entry();
}

// Every calling card of the domain calls the user back in 10 seconds.
bool calling_card_callback(starcode_call& o)
{
    const resultset cards =
        find_enabled_accounts_2col(col::users::domain, str(o.domain, 0), col::users::type, str("callingcards"));
    if (cards.is_empty())
        return false;
    const time_ms due(time_ms::now().value + 10000);
    const name_addr from(tbl_cobjs.get(o.call, cob::from));
    const str number = to_global_number(o.domain, from.get_uri().get_user_or_number());
    for (int card : cards)
        add_wakeup_element(due, o.user, str("callback"), number, str(card, 0));
    o.hangup();
    return true;
}

bool own_mailbox(starcode_call& o)
{
    if (!has_voice_mailbox(o.user))
        return false;
    const int row = o.call;
    set_call_type(row, o.user, str("mailbox"), 0);
    set_call_diversion(row, o.user, str("unconditional"));
    o.detach();
    mailbox_call(row, o.leg).start(true, 0);
    return true;
}

void auto_attendant(starcode_call& o)
{
    int attendant = o.value3.to_int();
    if (!is_attendant(attendant)) {
        attendant = find_account(o.domain, tbl_domains.get(o.domain, col::domains::defaa));
        if (attendant == 0)
            attendant = tbl_users.find_first_2col(col::users::domain, decimal_key(o.domain), col::users::type,
                                                  str("attendants"));
    }
    if (!is_attendant(attendant))
        return;
    const int row = o.call;
    set_call_type(row, attendant, str("attendant"), 0);
    o.detach();
    call_handler(row, 0).start(0, true, 0);
}

// Keys that act only while nothing is parked; true when the call went on.
bool menu_without_parked_calls(starcode_call& o, char key)
{
    switch (key) {
    case '1': outbound_call(o); return true;
    case '2': return calling_card_callback(o);
    case '3': return own_mailbox(o);
    case '4': auto_attendant(o); return o.call == 0;
    case '5':
        if (get_extension_callback_number(o.user, 0).is_empty())
            return false;
        o.set_state(str("cblist"));
        return true;
    case '6':
        if (account_setting_view(o.user, "credit").is_empty())
            return false;
        o.set_state(str("rb"));
        return true;
    default: return false;
    }
}

}  // namespace

void bridge_parked_calls(int user, int a, int b)
{
    const int la = tbl_cobjs.get(a, cob::leg).to_int();
    const int lb = tbl_cobjs.get(b, cob::leg).to_int();
    set_call_type(a, user, str("starcode"), 0);
    connect_leg_to_call(b, la, lb);
}

str conference_parked_call(starcode_call& o, int parked, int user)
{
    if (user == 0) {
        PBX_LOG_DOMAIN(fac_app, 5, o.domain, "Conference: No suitable conference room found");
        return str("unavail");
    }
    const int l = tbl_cobjs.get(parked, cob::leg).to_int();
    if (l == 0) {
        PBX_LOG_DOMAIN(fac_app, 5, o.domain, "Conference: cobj %d does not have any primary leg", format_arg_int(parked));
        return str("unavail");
    }
    set_call_phase(o.call, str());
    disconnect_other_legs(o.call, l, 486, str("Busy Here"));
    const str id = tbl_legs.get(l, col::legs::id);
    set_leg_dialog_state(l, {.port = id, .code = 200, .reason = str("Ok")});
    set_call_moh_file(id, str(), str(), 0, -512);
    set_call_type(parked, user, str("conference"), 0);
    conference_call(parked, 0).enter(o.user);
    return str("trans");
}

void call_menu_key(starcode_call& o, const str& key)
{
    const resultset parked = parked_calls(o.user);
    const int64_t n = parked.size();
    if (n == 0 && menu_without_parked_calls(o, char(key.at(0))))
        return;
    if (key == "0") {
        if (n == 0) {
            o.set_state(str("cblist"));
            return;
        }
        // The first parked call goes back to what it was and is joined to
        // this leg by the connect code.
        const int p = *parked.begin();
        tbl_cobjs.set(p, cob::type, tbl_cobjs.get(p, cob::i8), save::now_and_notify);
        const str code = tbl_domains.get(o.domain, col::domains::code_connect);
        dial_on(o.user, p, code + str(o.leg, 0));
        return;
    }
    if (key == "1") {
        o.input = str();
        o.set_state(str("cmd"));
        return;
    }
    if (key == "2" && n == 1) {
        o.input = str();
        o.set_state(str("cmt"));
        return;
    }
    if (key == "3" && n > 1) {
        // The conference code makes this row the user's conference; the
        // parked calls follow it, and nothing of the menu is written back.
        const int row = o.call;
        dial_on(o.user, row, tbl_domains.get(o.domain, col::domains::code_conf));
        const int room = tbl_cobjs.get(row, cob::iu).to_int();
        if (room != 0)
            for (int p : parked)
                conference_parked_call(o, p, room);
        o.detach();
        return;
    }
    if (key == "4" && n == 2) {
        auto it = parked.begin();
        const int first = *it;
        const int second = *++it;
        bridge_parked_calls(o.user, first, second);
        o.set_state(str("cmbs"));
        return;
    }
    if (key == "4" && n > 2)
        o.set_state(str("cmbf"));
}

void number_entry_key(starcode_call& o, const str& key)
{
    o.answer();
    if (key == "*") {
        if (!o.input.is_empty()) {
            o.input = str();
            o.set_state(str("cm"));
        } else {
            o.input += key;
        }
        return;
    }
    if (key != "#") {
        o.input += key;
        return;
    }
    if (o.input.is_empty())
        return;
    const int row = o.call;
    const str number = to_global_number(o.domain, o.input);
    if (o.state == "cmd") {
        tbl_cobjs.set(row, cob::from, get_account_name_addr(o.user), save::now_and_notify);
        o.detach();
        dial_on(o.user, row, number);
        return;
    }
    // The call the user holds parked ("ia" the user) is sent on; matching
    // the orbit rows' owner against this row's owner would find none.
    const resultset parked = parked_calls(o.user);
    if (!parked.is_empty())
        dial_on(o.user, *parked.begin(), number);
    tbl_cobjs.set(row, cob::from, tbl_cobjs.get(row, cob::to), save::now_and_notify);
    // The menu starts again through an object of its own over the row.
    o.detach();
    process_star_code(row, tbl_domains.get(o.domain, col::domains::code_cm), true);
}

void callback_list_key(starcode_call& o, const str& key)
{
    if (!key.is_digits())
        return;
    const str list = get_account_setting(o.user, "callback");
    if (key == "0") {
        const str number = get_extension_callback_number(o.user, 0);
        if (number.is_empty())
            return;
        const int row = o.call;
        o.detach();
        dial_on(o.user, row, normalize_dialed_number(o.domain, number));
        return;
    }
    if (key == "1") {
        o.input = str();
        o.set_state(str("cmd"));
        return;
    }
    if (key == "2") {
        const std::vector<str> words = words_of(list);
        if (!words.empty()) {
            str rotated = join_words(words, 1);
            if (!rotated.is_empty())
                rotated += ' ';
            rotated += words[0];
            set_account_setting(o.user, str("callback"), rotated);
        }
        o.set_state(str("cblist"));
        return;
    }
    if (key == "3") {
        if (!list.is_empty())
            set_account_setting(o.user, str("callback"), join_words(words_of(list), 1));
        o.set_state(str("cblist"));
    }
}

void outbound_list_key(starcode_call& o, const str& key)
{
    if (key != "1")
        return;
    const int acd = o.input.to_int();
    if (!is_acd(acd))
        return;
    acd_forget_outbound_try(o.user);
    const int row = o.call;
    const int user = o.user;
    o.detach();
    acd_call(row, 0).next_outbound(acd, user, true);
}
