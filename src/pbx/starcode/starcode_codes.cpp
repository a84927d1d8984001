// The code families of the recogniser that need more than one setting:
// address-book lists, caller-ID choice, room status, recordings and
// mailboxes, and the codes that act on the user's other calls; see
// starcode_codes.h.
#include "pbx/starcode/starcode_codes.h"

#include <set>

#include "core/clock.h"
#include "core/format.h"
#include "core/log.h"
#include "core/time_text.h"
#include "db/large_table.h"
#include "db/decimal_key.h"
#include "db/schema.h"
#include "db/schema_columns.h"
#include "db/table.h"
#include "pbx/account/account_names.h"
#include "pbx/account/account_types.h"
#include "pbx/account/accounts.h"
#include "pbx/directory/adrbook_cache.h"
#include "pbx/caller/ani_list.h"
#include "pbx/call/call_phases.h"
#include "pbx/call/call_rows.h"
#include "pbx/conference/conference_call.h"
#include "pbx/call/dial_number.h"
#include "pbx/leg/join_legs.h"
#include "pbx/leg/leg_helpers.h"
#include "pbx/mailbox/last_call_record.h"
#include "pbx/mailbox/mailbox_call.h"
#include "pbx/mailbox/mailbox_paths.h"
#include "pbx/number/number_formats.h"
#include "pbx/park/listen_in.h"
#include "pbx/park/orbit_call.h"
#include "pbx/account/permissions.h"
#include "pbx/leg/ringing_seams.h"
#include "pbx/starcode/starcode_call.h"
#include "server/dialog_requests.h"
#include "server/leg_state.h"
#include "server/prompt_commands.h"
#include "net/sip/name_addr.h"
#include "pbx/outside/action_urls.h"
#include "pbx/outside/pms_links.h"
#include "system/registry.h"
#include "system/settings_table.h"
#include "core/url.h"

namespace {

void log_app(const starcode_call& o, int level, const str& line)
{
    PBX_LOG_DOMAIN(fac_app, level, o.domain, "%s", format_arg_str(line));
}

// The parked-or-waiting party's phone is shown where its call went.
void show_caller_id(const starcode_call& o, int account)
{
    set_dialog_caller_id(tbl_legs.get(o.leg, col::legs::id),
                         format("\"%s\" <%s>", format_arg_str(format_display_name(account)),
                                format_arg_str(get_account_uri(account))));
}

// Hands the call row to the mailbox application; the object detaches so
// that nothing of the star code is written over the mailbox's columns.
mailbox_call* hand_to_mailbox(starcode_call& o, int owner)
{
    set_call_type(o.call, owner, str("mailbox"), 0);
    const int row = o.call;
    o.detach();
    return new mailbox_call(row, o.leg);
}

bool recording_enabled(int domain)
{
    const str enabled = tbl_domains.get(domain, col::domains::rec_enabled);
    if (!enabled.is_empty())
        return enabled == "true";
    return ctrl_registry_cell(setting::rec_default_enabled) == "true";
}

// The blank-separated words of a text as a sorted set.
std::set<int> number_set(const str& text)
{
    std::set<int> numbers;
    for (int i = 0;; i++) {
        const str w = text.word(i, str(" "));
        if (w.is_empty())
            return numbers;
        numbers.insert(w.to_int());
    }
}

str join_numbers(const std::set<int>& numbers)
{
    str out;
    for (int n : numbers) {
        if (!out.is_empty())
            out += ' ';
        out += str(n, 0);
    }
    return out;
}

// Moves the other party of one of the user's calls into the room.
// The other party becomes the call's primary leg, so that the user's own
// leg is the one that ends.
void keep_other_party(int ref, int other)
{
    tbl_cobjs.set(ref, col::cobjs::leg, str(other, 0), save::now_and_notify);
}

void move_call_into_room(starcode_call& o, int ref, int other, int room)
{
    keep_other_party(ref, other);
    set_call_phase(o.call, str());
    disconnect_other_legs(ref, other, 486, str("Busy Here"));
    const str other_id = tbl_legs.get(other, col::legs::id);
    set_leg_dialog_state(other, {.port = other_id, .code = 200, .reason = str("Ok")});
    set_call_moh_file(other_id, str(), str(), 0, -512);
    set_call_type(ref, room, str("conference"), 0);
    conference_call(ref, 0).enter(o.user);
}

bool is_open_room(int account)
{
    if (!is_conference(account))
        return false;
    const int row = tbl_users.get(account, col::users::id).to_int();
    return tbl_conferences.get(row, col::conferences::type) == "open";
}

}  // namespace

str trace_code(starcode_call& o)
{
    return str(email_last_call_record(o.user) ? "trace" : "unavail");
}

bool add_number_to_adrbook_list(starcode_call& o, int user, const str& given, const str& column, const str& value)
{
    str number = given;
    if (number.is_empty()) {
        large_table_walk walk;
        const int record = tbl_cdre.last_match(walk, col::cdre::u, decimal_key(user));
        if (record == 0)
            return false;
        const time_ms ended = parse_seconds_ms(tbl_cdre.get(record, col::cdre::e));
        if (time_ms::now().value > ended.value + 300000)
            return false;
        const name_addr caller(tbl_cdre.get(record, col::cdre::f));
        if (!is_unknown_destination(get_account_domain(user), caller))
            number = caller.get_uri().get_user_or_number();
    }
    if (number.is_empty())
        return false;
    o.input = number;
    const int found = tbl_adrbook.find_first_2col(col::adrbook::number, number, col::adrbook::user, decimal_key(user));
    if (found != 0) {
        tbl_adrbook.set(found, column, value, save::now_and_notify);
        return true;
    }
    const int row = tbl_adrbook.new_row(false);
    if (row == 0)
        return false;
    tbl_adrbook.set(row, col::adrbook::domain, str(o.domain, 0), save::later);
    tbl_adrbook.set(row, col::adrbook::user, str(user, 0), save::later);
    tbl_adrbook.set(row, col::adrbook::number, number, save::later);
    tbl_adrbook.set(row, col::adrbook::display_number, number, save::later);
    tbl_adrbook.set(row, column, value, save::now_and_notify);
    invalidate_adrbook_cache(user);
    return true;
}

bool address_book_code(starcode_call& o, const str& argument, const str& column, const str& value)
{
    const str number = to_global_number(o.domain, argument);
    if (o.call == 0)
        return false;
    return add_number_to_adrbook_list(o, o.user, number, column, value);
}

str choose_caller_id_code(starcode_call& o, const str& argument)
{
    if (argument.is_empty())
        return str("numnotfound");
    const str number = to_global_number(o.domain, argument);
    const str policy = tbl_domains.get(o.domain, col::domains::anipolicy);
    bool allowed = false;
    if (policy == "ani") {
        allowed = true;
    } else if (policy == "nanpa") {
        allowed = number.left(2) == "+1" && number.length() == 12;
    } else if (policy == "domain") {
        allowed = is_number_in_ani_list(o.domain, tbl_domains.get(o.domain, col::domains::ani), number);
        if (!allowed)
            for (int ext : find_enabled_accounts_2col(col::users::domain, str(o.domain, 0), col::users::type,
                                                      str("extensions")))
                if (is_number_in_ani_list(o.domain, tbl_users.get(ext, col::users::ani), number)) {
                    allowed = true;
                    break;
                }
    } else if (policy == "own") {
        allowed = is_number_in_ani_list(o.domain, tbl_users.get(o.user, col::users::ani), number);
    }
    if (!allowed)
        return str("numnotfound");
    o.input = to_dialable_number(o.domain, number);
    if (policy == "ani" || policy == "nanpa")
        tbl_users.set(o.user, col::users::ani, o.input, save::now_and_notify);
    else
        put_number_first_in_ani_list(o.domain, o.user, o.input);
    return str("thanks");
}

str room_cleaned_code(starcode_call& o, const str& argument)
{
    const str room = get_account_name(o.user);
    const int domain = get_account_domain(o.user);
    int status = 1;
    if (!argument.is_empty()) {
        status = argument.to_int();
        if (status < 0 || status > 10)
            status = 1;
    }
    const action_url_variables variables = {{str("domain"), get_domain_name(domain)}, {str("extension"), room}};
    send_action_url(domain, tbl_users.get(o.user, col::users::acturl_roomcleaned), variables);
    send_action_url(domain, tbl_domains.get(domain, col::domains::acturl_roomcleaned), variables);
    if (auto link = pms_links.find(domain); link != pms_links.end()) {
        PBX_LOG(fac_webserver, 8, "PMS: Room cleaned message sent from domain %s",
                format_arg_str(get_domain_name(domain)));
        send_pms_room_status(link->second, room, str(status, 0));
    }
    o.input = str(status, 0);
    return str("roomcleaned");
}

str play_recordings_code(starcode_call& o, const str& argument, bool whole)
{
    o.value2 = o.value3 = str();
    if (whole) {
        if (!has_permission(o.user, str("playrec")) && !has_permission(o.user, str("manrec")))
            return str("not_allowed");
        o.input = str();
        return str("rec_play1");
    }
    o.input = argument;
    const int target = find_account(o.domain, argument);
    if (recording_enabled(o.domain) && (check_usage_permission(o.user, target, str("playrec")) ||
                                        check_usage_permission(o.user, target, str("manrec"))))
        return str("rec_play1");
    return str("not_allowed");
}

str enter_mailbox_code(starcode_call& o, const str& argument)
{
    const int owner = argument.is_empty() ? 0 : find_account(o.domain, argument);
    if (!is_extension(owner))
        return str("mailbox");
    if (account_setting_view(owner, "mb_enable") == "false")
        return str("not_allowed");
    mailbox_call* mailbox = hand_to_mailbox(o, owner);
    mailbox->start(false, 0);
    delete mailbox;
    return str();
}

str record_code(starcode_call& o, const str& dialled, const str& argument, bool pin_checked)
{
    if (!pin_checked) {
        const str rule = tbl_domains.get(o.domain, col::domains::mb_enter_pin);
        if (rule == "always" || (rule != "false" && !account_setting_view(o.user, "mb_pin").is_empty())) {
            o.value2 = dialled;
            o.input = str();
            log_app(o, 6,
                    format("Extension %s needs to enter PIN code before recording an annoucement",
                           format_arg_str(get_account_name(o.user))));
            return str("pin");
        }
    }
    const bool own = argument.is_empty() || argument.at(0) == '*';
    if (own && account_setting_view(o.user, "mb_enable") == "false") {
        log_app(o, 4,
                format("Mailbox for %s is disabled, unable to recording an annoucement",
                       format_arg_str(get_account_name(o.user))));
        return str("unavail");
    }
    if (argument.is_empty()) {
        mailbox_call* mailbox = hand_to_mailbox(o, o.user);
        mailbox->start_greeting_recording();
        delete mailbox;
        return str();
    }
    if (own) {
        const str after = argument.substr_from(1);
        if (after == "0") {
            mailbox_call* mailbox = hand_to_mailbox(o, o.user);
            mailbox->start_name_recording();
            delete mailbox;
            return str();
        }
        const int n = after.to_int();
        if (n == 9) {
            mailbox_call* mailbox = hand_to_mailbox(o, o.user);
            mailbox->start_message_recording();
            delete mailbox;
            return str();
        }
        if (n < 1 || n > 5 || !after.is_digits())
            return str("unavail");
        std::set<int> with = number_set(get_account_setting(o.user, "personal_greetings"));
        std::set<int> without = with;
        with.insert(n);
        without.erase(n);
        o.input = format("%s %d %s %s %s %s", format_arg_cstr("extensions"),
                         format_arg_int(tbl_users.get(o.user, col::users::id).to_int()),
                         format_arg_str(prompt_personal_path(o.user, str(n, 0))), format_arg_cstr("personal_greetings"),
                         format_arg_str(url_encode(join_numbers(with))),
                         format_arg_str(url_encode(join_numbers(without))));
        return str("prerec");
    }
    const str name = argument.field(0, '*');
    const str second = argument.field(1, '*');
    const int target = find_account(o.domain, name);
    if (target == 0) {
        log_app(o, 4, format("Unable to find account %s for recording an annoucement ", format_arg_str(name)));
        return str("unavail");
    }
    const str type = tbl_users.get(target, col::users::type);
    // Alert accounts have no announcement file of their own: they are
    // refused here rather than recorded over an instruction left behind.
    if (type != "attendants" && type != "ivrnodes" && type != "acds" && type != "hoots") {
        log_app(o, 4, format("Unable to record an annoucement for account %s", format_arg_str(name)));
        return str("unavail");
    }
    if (!check_usage_permission(o.user, target, str("manivr"))) {
        log_app(o, 4,
                format("Extension %s does not have the \"manivr\" permission to record audio for %s",
                       format_arg_str(get_account_name(o.user)), format_arg_str(get_account_name(target))));
        return str("unavail");
    }
    const str acct(target, 0);
    const int k = second.is_empty() ? 0 : second.to_int();
    str file, column;
    if (type == "attendants") {
        if (k >= 1 && k <= 5) {
            file = str("recordings/att") + str(k, 0) + str("_") + acct + str(".wav");
            column = str("wf") + str(k, 0);
        } else {
            file = str("recordings/att") + acct + str(".wav");
            column = str("wavfile");
        }
    } else if (type == "ivrnodes") {
        file = str("recordings/ivr") + acct + str(".wav");
        column = str("wavfile");
    } else if (type == "acds") {
        const int index = k >= 0 && k <= 9 ? k : 0;
        file = str("recordings/acd") + str(index, 0) + str("_") + acct + str(".wav");
        column = str("wavfile") + str(index, 0);
    } else {
        file = str("recordings/pag") + acct + str(".wav");
        column = str("wavfile");
    }
    o.input = format("%s %s %s %s", format_arg_str(type), format_arg_str(tbl_users.get(target, col::users::id)),
                     format_arg_str(file), format_arg_str(column));
    return str("prerec");
}

str park_code(starcode_call& o, const str& argument)
{
    if (!argument.is_empty())
        log_app(o, 5, format("Attempting to park call on %s", format_arg_str(argument)));
    str orbits = get_account_setting(o.user, "orbits");
    if (orbits.is_empty())
        orbits = tbl_domains.get(o.domain, col::domains::orbits);
    if (!orbits.is_empty())
        log_app(o, 5, format("Using park orbits %s", format_arg_str(orbits)));
    if (argument.is_empty() && orbits == "*")
        return str("pe");
    const int orbit = park_call(o.domain, o.user, o.leg, argument);
    if (orbit == 0)
        return str("park_failed");
    o.input = get_account_name(orbit);
    show_caller_id(o, orbit);
    return str("park");
}

str conference_code(starcode_call& o, const str& argument)
{
    int room = 0;
    if (argument.is_empty()) {
        for (int account : find_enabled_accounts_2col(col::users::domain, str(o.domain, 0), col::users::type,
                                                      str("conferences")))
            if (is_open_room(account)) {
                room = account;
                break;
            }
    } else {
        const int account = find_account(o.domain, argument);
        if (is_open_room(account))
            room = account;
    }
    if (room == 0) {
        log_app(o, 5, str("Conference: No suitable conference room found"));
        return str("unavail");
    }
    const resultset legs = tbl_legs.find_all(col::legs::ext, decimal_key(o.user));
    if (legs.is_empty()) {
        log_app(o, 5, str("Conference: No calls found"));
        return str("unavail");
    }
    for (int leg : legs) {
        if (leg == o.leg)
            continue;
        const int ref = tbl_legs.get(leg, col::legs::ref).to_int();
        const int other = find_other_active_leg(ref, leg);
        // A call with nobody else on it has no party to move: it is left.
        if (other == 0)
            continue;
        move_call_into_room(o, ref, other, room);
    }
    const int row = o.call;
    set_call_phase(row, str());
    set_call_type(row, room, str("conference"), 0);
    o.detach();
    conference_call(row, 0).enter(o.user);
    return str("trans");
}

bool transfer_code(starcode_call& o, const str& argument, str* keyword)
{
    if (argument.is_empty()) {
        log_app(o, 5, str("Transfer: No destination behind the code"));
        *keyword = str("unavail");
        return true;
    }
    const int held = find_last_held_leg(o.user, o.leg);
    if (held == 0) {
        *keyword = str("unavail");
        return true;
    }
    const str number = normalize_dialed_number(o.domain, argument);
    const int ref = tbl_legs.get(held, col::legs::ref).to_int();
    const int other = find_other_active_leg(ref, held);
    if (other == 0)
        return false;
    keep_other_party(ref, other);
    disconnect_other_legs(ref, other, 486, str("Busy Here"));
    dial_number(o.user, get_account_dial_plan(o.user), ref, number);
    *keyword = str("trans");
    return true;
}

bool cell_transfer_code(starcode_call& o, const str& dialled, str* keyword)
{
    const str c2 = tbl_domains.get(o.domain, col::domains::code_c2);
    const str c3 = tbl_domains.get(o.domain, col::domains::code_c3);
    const bool taken = (!c2.is_empty() && dialled == c2) || (!c3.is_empty() && dialled == c3 && !has_trunk_leg(o.user));
    if (!taken)
        return false;
    *keyword = str("unavail");
    const str callcell = tbl_domains.get(o.domain, col::domains::code_callcell);
    if (account_setting_view(o.user, "cell_dis").is_empty() || callcell.is_empty())
        return true;
    const int held = find_last_held_leg(o.user, o.leg);
    if (held == 0 || !tbl_legs.get(held, col::legs::trunk).is_empty())
        return true;
    const int ref = tbl_legs.get(held, col::legs::ref).to_int();
    const int other = find_other_active_leg(ref, held);
    if (other == 0)
        return true;
    keep_other_party(ref, other);
    disconnect_other_legs(ref, other, 486, str("Busy Here"));
    dial_number(o.user, get_account_dial_plan(o.user), ref, callcell + get_account_name(o.user));
    *keyword = str("trans");
    return true;
}

bool listen_in_code(starcode_call& o, const str& argument, const char* mode)
{
    static const struct {
        const char* mode;
        const char* not_found;
        const char* denied;
        const char* no_call;
    } lines[] = {
        {"barge", "Call barge in to %s failed, user not found", "Call barge in to %s failed, permission denied",
         "Call barge in: No call found"},
        {"teach", "Teach to %s failed, user not found", "Teach to %s failed, permission denied", "Teach: No call found"},
        {"mixin", "Mixin to %s failed, user not found", "Mixin to %s failed, permission denied", "Mixin: No call found"},
        {"listen", "Listen to %s failed, user not found", "Listen to %s failed, permission denied",
         "Listen: No call found"},
    };
    const auto* line = &lines[0];
    for (const auto& l : lines)
        if (str(l.mode) == mode)
            line = &l;
    const bool barge = str(mode) == "barge";
    const int target = find_account(o.domain, argument);
    if (target == 0) {
        log_app(o, 5, format(line->not_found, format_arg_str(argument)));
        return false;
    }
    if (!check_usage_permission(o.user, target, str(mode))) {
        log_app(o, 5, format(line->denied, format_arg_str(argument)));
        return false;
    }
    resultset candidates = tbl_legs.find_all(col::legs::ext, decimal_key(target));
    if (barge && !is_extension(target)) {
        const resultset owned = tbl_cobjs.find_all(col::cobjs::iu, decimal_key(target));
        candidates = owned.size() == 1 ? tbl_legs.find_all(col::legs::ref, str(*owned.begin(), 0)) : resultset();
    }
    int joined = 0;
    for (int leg : candidates) {
        const str state = tbl_legs.get(leg, col::legs::state);
        if (state == "connected" || (barge && state == "onhold")) {
            joined = leg;
            break;
        }
    }
    if (joined == 0) {
        log_app(o, 5, str(line->no_call));
        return false;
    }
    tap_call(joined, o.leg, str(mode));
    if (barge) {
        name_addr shown(tbl_legs.get(o.leg, col::legs::from));
        shown.set_display_name(format_display_name(target));
        shown.uri().set_user(get_account_name(target));
        set_dialog_caller_id(tbl_legs.get(o.leg, col::legs::id), shown.to_text());
    }
    return true;
}
