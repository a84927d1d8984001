// The hunt group call as a whole: loading and writing back its row, the
// start with its spam and night-service rules, the stage machine, timers,
// holds, music and hang-ups, click-to-hunt and the member test. See
// hunt_call.h for who owns what.
#include "pbx/hunt/hunt_call.h"

#include "core/codec.h"
#include "core/format.h"
#include "core/log.h"
#include "db/schema.h"
#include "db/schema_columns.h"
#include "db/table.h"
#include "pbx/account/account_names.h"
#include "pbx/account/account_types.h"
#include "pbx/account/accounts.h"
#include "pbx/directory/address_book.h"
#include "pbx/attendant/handler_prompts.h"
#include "pbx/call/call_callbacks.h"
#include "pbx/call/call_emails.h"
#include "pbx/call/call_limits.h"
#include "pbx/call/call_phases.h"
#include "pbx/call/call_rows.h"
#include "pbx/account/devices.h"
#include "pbx/call/dial_number.h"
#include "pbx/hunt/hunt_groups.h"
#include "pbx/leg/leg_helpers.h"
#include "pbx/number/number_formats.h"
#include "pbx/paging/paging.h"
#include "pbx/registrar/registrar_contacts.h"
#include "pbx/phrases/ring_melodies.h"
#include "pbx/leg/ringing_seams.h"
#include "pbx/srvflag/service_flags.h"
#include "server/leg_state.h"
#include "net/sip/name_addr.h"
#include "system/audio_languages.h"

#define HUNT_LOG(level, ...) PBX_LOG_DOMAIN(fac_app, (level), domain_id, __VA_ARGS__)

namespace {

int decimal_of(const str& text)
{
    return text.is_integer() ? text.to_int() : 0;
}

// Split at every single blank, empty fields kept: the night-service lists
// pair their entries by position, so an empty entry keeps its place.
std::vector<str> split_keeping_empty(const str& text)
{
    std::vector<str> fields;
    int start = 0;
    for (int i = 0; i <= text.length(); i++)
        if (i == text.length() || text.at(i) == ' ') {
            fields.push_back(text.substr(start, i - start));
            start = i + 1;
        }
    return fields;
}

// The member lists of stages 1 to 3 of a "hunts" row, as names.
std::vector<str> stage_member_names(int row)
{
    std::vector<str> names;
    for (const str* column : {&col::hunts::st1_ext, &col::hunts::st2_ext, &col::hunts::st3_ext})
        for (const str& name : hunt_member_names(tbl_hunts.get(row, *column).trim(str(" \t\r\n"))))
            names.push_back(name);
    return names;
}

str caller_global_number(int domain, int call)
{
    const name_addr caller(tbl_cobjs.get(call, col::cobjs::from));
    return to_global_number(domain, caller.get_uri().get_user_or_number());
}

}  // namespace

std::vector<str> hunt_member_names(const str& list)
{
    std::vector<str> names;
    for (const str& name : split_keeping_empty(list))
        if (!name.is_empty())
            names.push_back(name);
    return names;
}

str hunt_stage_duration(const str& text)
{
    if (text.is_empty())
        return str();
    return text.is_integer() ? text : str("10");
}

const str& hunt_connect_prompt()
{
    static const str prompt(" $a/aa_connect_call.wav space50");
    return prompt;
}

hunt_call::hunt_call(int call, int leg) : call_id(call), leg_id(leg)
{
    if (leg_id == 0)
        leg_id = decimal_of(tbl_cobjs.get(call_id, col::cobjs::leg));
    leg_port = tbl_legs.get(leg_id, col::legs::id);
    group_id = decimal_of(tbl_cobjs.get(call_id, col::cobjs::iu));
    domain_id = get_account_domain(group_id);
    stage = loaded_stage = tbl_cobjs.get(call_id, col::cobjs::is);
    dial_after_answer = loaded_dial_after_answer = tbl_cobjs.get(call_id, col::cobjs::i2);
}

hunt_call::~hunt_call()
{
    if (call_id <= 0 || !tbl_cobjs.row_exists(call_id))
        return;
    bool wrote = false;
    if (stage != loaded_stage) {
        tbl_cobjs.set(call_id, col::cobjs::is, stage, save::later);
        wrote = true;
    }
    if (dial_after_answer != loaded_dial_after_answer) {
        tbl_cobjs.set(call_id, col::cobjs::i2, dial_after_answer, save::later);
        wrote = true;
    }
    if (wrote)
        tbl_cobjs.save_row(call_id, true);
}

int hunt_call::hunts_row() const
{
    if (group_row == 0)
        group_row = decimal_of(tbl_users.get(group_id, col::users::id));
    return group_row;
}

str hunt_call::group_column(const str& column) const
{
    return tbl_hunts.get(hunts_row(), column);
}

str hunt_call::group_name() const
{
    return get_account_name(group_id);
}

void hunt_call::ring_caller(const str& prompt)
{
    if (leg_id == 0)
        return;
    const int code = get_ringing_response_code(leg_id);
    set_leg_dialog_state(leg_id, {.port = leg_port, .play_list = prompt, .loop = true, .code = code,
                                  .reason = str(code == 180 ? "Ringing" : "Session Progress")});
}

void hunt_call::hangup_busy()
{
    hung_up = true;
    hangup_call(call_id, 486, str("Busy Here"), false);
}

void hunt_call::start(const str& destination)
{
    const int dial_plan = get_account_dial_plan(group_id);
    if (decimal_of(tbl_legs.get(leg_id, col::legs::ext)) == 0 && is_spam_call(call_id, group_id, domain_id)) {
        const str target = normalize_dialed_number(domain_id, group_column(col::hunts::hunt_anonymous_dest));
        if (target.is_empty()) {
            const str number = caller_global_number(domain_id, call_id);
            HUNT_LOG(5, "Hunt: Caller %s is on black list, dropping the call", format_arg_str(number));
            send_blacklist_call_email(call_id, number, domain_id);
            set_call_state(call_id, str("idle"));
            hangup_call(call_id, 486, str("Number Blacklisted"), false);
            return;
        }
        HUNT_LOG(7, "Hunt group call being redirected to %s because of SPAM detection", format_arg_str(target));
        dial_number(group_id, dial_plan, call_id, target);
        call_id = 0;
        return;
    }
    dial_after_answer = destination;
    set_call_phase(call_id, str());
    tbl_cobjs.set(call_id, col::cobjs::sc, str("487"), save::now_and_notify);
    if (leg_id != 0) {
        disconnect_other_legs(call_id, leg_id, 486, str("Busy Here"));
        cancel_call_callbacks(call_id, false);
        ring_caller(str("$m/noise.wav"));
    }
    set_call_state(call_id, str("idle"));
    tbl_cobjs.set(call_id, col::cobjs::dialplan, str(dial_plan, 0), save::now_and_notify);
    tbl_cobjs.set(call_id, col::cobjs::ia, str(), save::now_and_notify);

    const str night = night_service_destination();
    if (!night.is_empty()) {
        HUNT_LOG(8, "Hunt group: Night service");
        dial_number(group_id, dial_plan, call_id, night);
        call_id = 0;
        return;
    }

    const str melody = group_column(col::hunts::melody);
    if (!melody.is_empty()) {
        tbl_cobjs.set(call_id, col::cobjs::melody, melody, save::now_and_notify);
    } else if (tbl_cobjs.get(call_id, col::cobjs::melody).is_empty()) {
        str internal, external;
        default_ring_melodies(internal, external);
        const bool from_extension = !tbl_legs.get(leg_id, col::legs::ext).is_empty();
        tbl_cobjs.set(call_id, col::cobjs::melody, from_extension ? internal : external, save::now_and_notify);
    }
    stage = str("stage0");
    next_stage();
    // Only a call that still waits for the group is announced: not one
    // handed on, nor one that ended busy because nobody could be rung.
    if (call_id > 0 && !hung_up)
        announce_call_by_paging(call_id, group_column(col::hunts::announce));
}

str hunt_call::night_service_destination() const
{
    const std::vector<str> flags = split_keeping_empty(group_column(col::hunts::flag));
    const std::vector<str> nights = split_keeping_empty(group_column(col::hunts::night));
    for (size_t i = 0; i < flags.size() && i < nights.size(); i++) {
        const str as_written = flags[i];
        const str f = as_written.to_lower();
        const str d = normalize_dialed_number(domain_id, nights[i]);
        if (f.is_empty() || d.is_empty())
            continue;
        if (f == "#t")
            return d;
        if (f == "#r") {
            if (all_members_unregistered()) {
                HUNT_LOG(8, "Hunt: All agents are unregistered. Send calls to %s", format_arg_str(d));
                return d;
            }
            continue;
        }
        if (f.substr(0, 2) == "#a" || f.substr(0, 2) == "#o") {
            const str category = url_decode_form(f.substr_from(2));
            const int entry = find_adrbook_entry(domain_id, 0, caller_global_number(domain_id, call_id));
            bool holds = f.at(1) == 'a' ? entry > 0 : entry <= 0;
            if (holds && !category.is_empty())
                holds = entry > 0 && tbl_adrbook.get(entry, col::adrbook::category).to_lower() == category;
            if (holds) {
                HUNT_LOG(8, "Hunt: Caller in domain address book. Send calls to %s", format_arg_str(d));
                return d;
            }
            continue;
        }
        const bool negated = f.substr(0, 2) == "#n";
        const int flag_account = find_account(domain_id, negated ? as_written.substr_from(2) : as_written);
        if (!is_srvflag(flag_account)) {
            if (negated)
                HUNT_LOG(3, "Attendant: Account %s is not a Service Flag", format_arg_str(f));
            else
                HUNT_LOG(3, "Account %s is not a Service Flag", format_arg_str(f));
            continue;
        }
        if ((service_flag_state(flag_account) == "true") != negated)
            return d;
    }
    return str();
}

bool hunt_call::all_members_unregistered() const
{
    std::set<int> seen;
    bool found = false;
    for (const str& name : stage_member_names(hunts_row())) {
        const int account = find_account(domain_id, name);
        if (!is_extension(account) || !seen.insert(account).second)
            continue;
        found = true;
        contact_lists contacts;
        get_account_contacts(get_hot_desk_account(account), contacts);
        if (!contacts.registrations.is_empty())
            return false;
    }
    return found;
}

void hunt_call::next_stage()
{
    // Empty stages pass at once; the loop replaces the recursion of one
    // stage into the next, and the redirection limit bounds it.
    for (;;) {
        if (check_redirect_limit(call_id)) {
            hung_up = true;
            hangup_call(call_id, 482, str("Loop Detected"), false);
            return;
        }
        HUNT_LOG(7, "Hunt Group %s: Moving to next stage", format_arg_str(group_name()));
        const int row = hunts_row();
        int ringing = 0;
        if (stage == "stage0") {
            ringing = start_member_calls(0, tbl_hunts.get(row, col::hunts::st1_ext), str(),
                                         hunt_stage_duration(tbl_hunts.get(row, col::hunts::st1_dur)), true);
            if (call_id > 0)
                stage = str("stage1");
        } else if (stage == "stage1") {
            ringing = start_member_calls(1, tbl_hunts.get(row, col::hunts::st2_ext),
                                         tbl_hunts.get(row, col::hunts::st1_ext),
                                         hunt_stage_duration(tbl_hunts.get(row, col::hunts::st2_dur)),
                                         tbl_hunts.get(row, col::hunts::st1_miss) == "true");
            if (call_id > 0)
                stage = str("stage2");
        } else if (stage == "stage2") {
            ringing = start_member_calls(2, tbl_hunts.get(row, col::hunts::st3_ext),
                                         tbl_hunts.get(row, col::hunts::st2_ext),
                                         hunt_stage_duration(tbl_hunts.get(row, col::hunts::st3_dur)),
                                         tbl_hunts.get(row, col::hunts::st2_miss) == "true");
            if (call_id > 0)
                stage = str("stage3");
        } else if (stage == "stage3") {
            start_member_calls(3, str(), tbl_hunts.get(row, col::hunts::st3_ext), str(),
                               tbl_hunts.get(row, col::hunts::st3_miss) == "true");
            send_missed_calls_notice(group_id, call_id);
            const str last = normalize_dialed_number(domain_id, tbl_hunts.get(row, col::hunts::st4_ext).field(0, ' '));
            if (!last.is_empty() && dial_after_answer.is_empty()) {
                dial_number(group_id, get_account_dial_plan(group_id), call_id, last);
                call_id = 0;
                return;
            }
            HUNT_LOG(6, "Hunt: Last stage, no destination");
            if (tbl_cobjs.get(call_id, col::cobjs::state).is_empty())
                set_call_state(call_id, str("idle"));
            hangup_busy();
            return;
        } else {
            HUNT_LOG(6, "Hunt: Unknown state %s", format_arg_str(stage));
            return;
        }
        if (ringing == 1 || call_id <= 0)
            return;
    }
}

void hunt_call::timeout(const str& name)
{
    if (name == "next_hunt" && stage != "connected")
        next_stage();
}

bool hunt_call::hold() const
{
    return stage == "connected";
}

void hunt_call::music_on_hold_source(str& source, str& seek, int& volume, int& moh_row) const
{
    const str moh = group_column(col::hunts::moh);
    const int row = decimal_of(moh);
    if (row > 0 && tbl_mohs.row_exists(row)) {
        const str owner = tbl_mohs.get(row, col::mohs::domain);
        if (owner.is_empty() || decimal_of(owner) == domain_id) {
            source = format_moh_source(tbl_mohs.get(row, col::mohs::type), tbl_mohs.get(row, col::mohs::file));
            seek = tbl_mohs.get(row, col::mohs::seek);
            const str level = tbl_mohs.get(row, col::mohs::volume);
            if (!level.is_empty())
                volume = level.to_int();
            moh_row = row;
            return;
        }
    }
    source = moh_source(domain_id, seek, volume, moh_row);
}

void hunt_call::hangup(int leg, int primary_leg)
{
    if (leg == primary_leg || stage == "connected")
        hangup_busy();
}

void click_to_hunt(int group, const str& number)
{
    const int domain = get_account_domain(group);
    PBX_LOG_DOMAIN(fac_app, 7, domain, "Hunt: Click to hunt %s", format_arg_str(number));
    const int account = find_account(domain, number);
    const str from = account > 0 ? get_account_name_addr(account) : make_domain_user_uri(domain, number);
    const str to = get_account_name_addr(group);
    const int call = tbl_cobjs.new_row(false);
    tbl_cobjs.set(call, col::cobjs::id, new_call_id(), save::later);
    tbl_cobjs.set(call, col::cobjs::domain, str(domain, 0), save::later);
    tbl_cobjs.set(call, col::cobjs::lang, get_domain_language(domain), save::later);
    tbl_cobjs.set(call, col::cobjs::ofrom, from, save::later);
    tbl_cobjs.set(call, col::cobjs::from, from, save::later);
    tbl_cobjs.set(call, col::cobjs::oto, to, save::later);
    tbl_cobjs.set(call, col::cobjs::to, to, save::now_and_notify);
    set_call_type(call, group, str("hunt"), 0);
    set_call_state(call, str("idle"));
    hunt_call(call, 0).start(number);
}

bool is_hunt_member(int account, int group)
{
    if (account <= 0 || !is_hunt(group))
        return false;
    const int domain = get_account_domain(group);
    for (const str& name : stage_member_names(decimal_of(tbl_users.get(group, col::users::id))))
        if (find_account(domain, name) == account)
            return true;
    return false;
}
