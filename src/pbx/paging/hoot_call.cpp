// The paging call: its row, the start of a page in each mode, the members
// and their legs, the state machine with its tones, timers and the end of
// a page. See hoot_call.h.
#include "pbx/paging/hoot_call.h"

#include <vector>

#include "core/file.h"
#include "core/format.h"
#include "core/log.h"
#include "db/decimal_key.h"
#include "db/schema.h"
#include "db/schema_columns.h"
#include "db/table.h"
#include "pbx/account/account_names.h"
#include "pbx/account/account_types.h"
#include "pbx/account/accounts.h"
#include "pbx/account/domain_files.h"
#include "pbx/call/call_callbacks.h"
#include "pbx/call/call_events.h"
#include "pbx/call/call_limits.h"
#include "pbx/call/call_objects.h"
#include "pbx/call/call_phases.h"
#include "pbx/call/call_rows.h"
#include "pbx/call/call_start.h"
#include "pbx/incoming/incoming_calls.h"
#include "pbx/leg/join_legs.h"
#include "pbx/leg/leg_helpers.h"
#include "pbx/mailbox/message_store.h"
#include "pbx/paging/paging.h"
#include "pbx/paging/page_notices.h"
#include "pbx/account/permissions.h"
#include "pbx/registrar/registrar_contacts.h"
#include "pbx/phrases/ring_melodies.h"
#include "server/leg_start.h"
#include "server/leg_state.h"
#include "server/media_paths.h"
#include "server/prompt_commands.h"
#include "server/recording_commands.h"
#include "net/sip/name_addr.h"
#include "net/sip/uri.h"

#define PAGE_LOG(level, ...) PBX_LOG_DOMAIN(fac_app, (level), domain(), __VA_ARGS__)

namespace {

int decimal_of(const str& text)
{
    return text.is_integer() ? text.to_int() : 0;
}

// The member list: tab-separated port ids, empty fields dropped.
std::vector<str> member_ports(const str& list)
{
    std::vector<str> ports;
    int start = 0;
    for (int i = 0; i <= list.length(); i++)
        if (i == list.length() || list.at(i) == '\t') {
            if (i > start)
                ports.push_back(list.substr(start, i - start));
            start = i + 1;
        }
    return ports;
}

}  // namespace

hoot_call::hoot_call(int call_row, int leg_row) : call(call_row), leg(leg_row)
{
    if (leg == 0)
        leg = decimal_of(tbl_cobjs.get(call, col::cobjs::leg));
    caller_port = tbl_legs.get(leg, col::legs::id);
    account = decimal_of(tbl_cobjs.get(call, col::cobjs::iu));
    state = loaded_state = tbl_cobjs.get(call, col::cobjs::is);
    play_list = loaded_play_list = tbl_cobjs.get(call, col::cobjs::if_);
    member_list = loaded_member_list = tbl_cobjs.get(call, col::cobjs::i1);
    loaded_pending = tbl_cobjs.get(call, col::cobjs::i2);
    pending = decimal_of(loaded_pending);
    page_message = loaded_page_message = tbl_cobjs.get(call, col::cobjs::i3);
}

hoot_call::~hoot_call()
{
    if (call <= 0 || !tbl_cobjs.row_exists(call))
        return;
    bool wrote = false;
    const struct {
        const str& column;
        const str& now;
        const str& loaded;
    } cells[] = {{col::cobjs::is, state, loaded_state},
                 {col::cobjs::if_, play_list, loaded_play_list},
                 {col::cobjs::i1, member_list, loaded_member_list},
                 {col::cobjs::i3, page_message, loaded_page_message}};
    for (const auto& c : cells)
        if (c.now != c.loaded) {
            tbl_cobjs.set(call, c.column, c.now, save::later);
            wrote = true;
        }
    if (pending != decimal_of(loaded_pending)) {
        tbl_cobjs.set(call, col::cobjs::i2, str(pending, 0), save::later);
        wrote = true;
    }
    if (wrote)
        tbl_cobjs.save_row(call, true);
}

str hoot_call::group_column(const str& column) const
{
    return tbl_hoots.get(decimal_of(tbl_users.get(account, col::users::id)), column);
}

int hoot_call::domain() const
{
    return get_account_domain(account);
}

str hoot_call::group_file() const
{
    const str file = group_column(col::hoots::wavfile);
    if (file.is_empty() || is_file_of_domain(file, domain()))
        return file;
    PAGE_LOG(3, "Paging: Refusing file %s of another domain", format_arg_str(file));
    return str();
}

void hoot_call::answer(const str& prompts, bool loop, bool report_end)
{
    set_leg_dialog_state(leg, {.port = caller_port, .play_list = prompts, .loop = loop, .report_end = report_end,
                               .code = 200, .reason = str("Ok")});
}

void hoot_call::play_to_members(const str& prompts)
{
    const std::vector<str> ports = member_ports(member_list);
    if (!ports.empty())
        play_prompts_multi(ports, prompts, true, false, true);
}

void get_pageable_contacts(int account, contact_lists& out)
{
    contact_lists all;
    get_account_contacts(account, all);
    out = contact_lists();
    for (const int registration : all.registrations) {
        const sip_uri contact(name_addr(tbl_registrations.get(registration, col::registrations::contact)).get_uri());
        if (contact.get_param(str("wrtc")) == "true")
            continue;
        // A registration whose dialog is a call already is in use.
        const str call_id = tbl_registrations.get(registration, col::registrations::callid);
        if (!call_id.is_empty() && tbl_legs.count(col::legs::reg, call_id) > 0)
            continue;
        out.registrations.insert(registration);
    }
}

std::set<int> resolve_paging_members(int domain, const str& names, int depth)
{
    std::set<int> members;
    int start = 0;
    for (int i = 0; i <= names.length(); i++) {
        if (i < names.length() && names.at(i) != ' ')
            continue;
        const str name = names.substr(start, i - start);
        start = i + 1;
        const int member = find_account(domain, name);
        if (is_extension(member)) {
            contact_lists contacts;
            get_pageable_contacts(member, contacts);
            if (!contacts.registrations.is_empty())
                members.insert(member);
        } else if (is_hoot(member)) {
            if (depth <= 0)
                continue;
            if (account_setting_view(member, col::hoots::record) == "trigger")
                members.insert(member);
            else
                for (const int m : resolve_paging_members(domain, get_account_setting(member, col::hoots::ext), depth - 1))
                    members.insert(m);
        } else if (is_hunt(member)) {
            if (depth <= 0)
                continue;
            for (const str* column : {&col::hunts::st1_ext, &col::hunts::st2_ext, &col::hunts::st3_ext})
                for (const int m : resolve_paging_members(domain, get_account_setting(member, *column), depth - 1))
                    members.insert(m);
        } else if (is_acd(member)) {
            if (depth <= 0)
                continue;
            for (const int m : resolve_paging_members(domain, get_account_setting(member, "all_agents"), depth - 1))
                members.insert(m);
        } else {
            PBX_LOG_DOMAIN(fac_app, 5, domain, "Paging: Account %s cannot be paged", format_arg_str(name));
        }
    }
    return members;
}

std::set<int> hoot_call::page_members(int caller) const
{
    std::set<int> members = resolve_paging_members(domain(), group_column(col::hoots::ext), 3);
    if (group_column(col::hoots::playback) == "false")
        members.erase(caller);
    else if (is_extension(caller))
        members.insert(caller);
    return members;
}

void hoot_call::call_member(int member, int caller, bool secure, bool member_timer)
{
    if (is_hoot(member)) {
        const str file = get_account_setting(member, col::hoots::wavfile);
        if (!file.is_empty() && is_file_of_domain(file, domain()))
            handle_hoot_request(caller > 0 ? caller : member, domain(), get_account_name(member), file, true);
        return;
    }
    if (!has_free_line(member, true, true, true))
        return;
    contact_lists contacts;
    get_pageable_contacts(member, contacts);
    if (contacts.registrations.is_empty())
        return;
    tbl_cobjs.set(call, col::cobjs::melody, ring_melody_intercom(), save::now_and_notify);
    const name_addr group(tbl_cobjs.get(call, col::cobjs::to));
    const resultset legs = ring_accounts(contacts, call, leg, group, group, member, secure, false);
    pending += int(legs.size());
    if (!legs.is_empty())
        mark_call_private(call, member);
    if (member_timer)
        for (const int member_leg : legs)
            schedule_leg_callback(call, member_leg, 3000, str(), get_account_name(member), false);
}

void hoot_call::start_multicast()
{
    member_list = new_call_id();
    const str name = group_column(col::hoots::display);
    start_paging_dialog(domain(), member_list, str("ip:") + group_column(col::hoots::ip),
                        name.is_empty() ? str("PA") : name, group_column(col::hoots::codec));
    const int multicast_leg = create_leg(false, str(), member_list, tbl_cobjs.get(call, col::cobjs::from),
                                         tbl_cobjs.get(call, col::cobjs::to), str(), call, false);
    tbl_legs.save_row(multicast_leg, true);
}

void hoot_call::start()
{
    member_list = str();
    set_call_phase(call, str());
    disconnect_other_legs(call, leg, 486, str("Busy Here"));
    set_call_state(call, str("idle"));
    set_call_phase(call, str("dr"));
    pending = 0;
    const int caller = decimal_of(tbl_legs.get(leg, col::legs::ext));
    if (!check_usage_permission(caller, account, str("page"))) {
        set_state(str("n"));
        hangup_call(call, 403, str("Permission Denied"), false);
        return;
    }
    name_addr to(format("<sip:%s@%s>", format_arg_str(get_account_name(account)),
                        format_arg_str(get_domain_name(domain()))));
    to.set_display_name(group_column(col::hoots::display));
    tbl_cobjs.set(call, col::cobjs::to, to.to_text(), save::now_and_notify);

    const str record = group_column(col::hoots::record);
    if (record == "true") {
        set_state(str("pr"));
        return;
    }
    if (record == "static") {
        set_state(str("ps"));
        return;
    }
    if (record == "trigger") {
        const str file = group_file();
        if (file.is_empty()) {
            PAGE_LOG(3, "Paging: No file defined for playback");
            hangup_call(call, 404, str("Not Found"), false);
            return;
        }
        handle_hoot_request(caller > 0 ? caller : account, domain(), get_account_name(account), file, true);
        set_state(str("tt"));
        return;
    }
    if (group_column(col::hoots::mode) == "multicast") {
        answer(str("$m/noise.wav"), true, false);
        state = str("i");
        start_multicast();
        answer(str(), false, false);
        change_rtp_dest(caller_port, member_list);
        set_call_state(call, str("connected"));
        set_state(str("a"));
        return;
    }
    const std::set<int> members = page_members(caller);
    if (members.empty()) {
        PAGE_LOG(5, "Paging: No registered destinations at this moment");
        set_call_state(call, str("idle"));
        hangup_call(call, 404, str("Not Found"), false);
        return;
    }
    if (!check_call_limits(domain(), int(members.size()), false)) {
        PAGE_LOG(5, "Paging: Paging would cause too many active calls");
        set_state(str("n"));
        hangup_call(call, 503, str("Service Unavailable"), false);
        return;
    }
    answer(str("$m/noise.wav"), true, false);
    state = str("i");
    const bool secure = tbl_legs.get(leg, col::legs::sec) == "true";
    for (const int member : members)
        call_member(member, caller, secure, false);
    if (pending > 0)
        schedule_leg_callback(call, leg, 3000, str(), str(), false);
}

str hoot_call::begin_audio(const str& port) const
{
    const str row = group_column(col::hoots::start_page_audio);
    // A stored audio file of the group's domain or of the system only.
    if (row.is_integer() && is_audio_row_of_domain(row.to_int(), domain())) {
        const str name = tbl_audiofiles.get(row.to_int(), col::audiofiles::name);
        if (!name.is_empty() && file_exists(name))
            return name;
    }
    return resolve_audio_names(port, str("$m/page_begin.wav"));
}

str hoot_call::end_audio(const str& port) const
{
    const str row = group_column(col::hoots::end_page_audio);
    // A stored audio file of the group's domain or of the system only.
    if (row.is_integer() && is_audio_row_of_domain(row.to_int(), domain())) {
        const str name = tbl_audiofiles.get(row.to_int(), col::audiofiles::name);
        if (!name.is_empty() && file_exists(name))
            return name;
    }
    return resolve_audio_names(port, str("$m/page_end.wav"));
}

void hoot_call::set_state(const str& next)
{
    if (next == state)
        return;
    state = next;
    const bool tones = group_column(col::hoots::announce) != "false";
    if (state == "a") {
        const str tone = begin_audio(caller_port);
        if (file_exists(tone) && tones) {
            std::vector<str> ports = member_ports(member_list);
            if (!caller_port.is_empty())
                ports.insert(ports.begin(), caller_port);
            play_prompts_multi(ports, tone, true, false, true);
        } else {
            PAGE_LOG(5, "File %s not found for paging", format_arg_str(tone));
            state = str("s");
        }
    } else if (state == "d") {
        const str tone = end_audio(caller_port);
        if (file_exists(tone) && tones) {
            play_to_members(tone);
        } else {
            PAGE_LOG(5, "File %s not found for paging", format_arg_str(tone));
            hangup_call(call, 486, str("Busy Here"), false);
        }
    } else if (state == "pr") {
        answer(str("$m/mb_beep.wav"), false, true);
    } else if (state == "dr") {
        const int message = create_message(call, account, str("page"), str("wav"));
        set_call_recording(port_reference{caller_port, str()}, str("page"),
                           tbl_messages.get(message, col::messages::filename), str("ulaw"), false, str());
    } else if (state == "ps") {
        answer(str(), false, false);
        members_ready();
    } else if (state == "tt") {
        answer(begin_audio(str()), false, true);
    }
    if (state == "s" || state == "tt" || state == "2r")
        notify_page_start(*this);
}

void hoot_call::connect_members()
{
    for (const str& port : member_ports(member_list))
        change_rtp_dest(caller_port, port);
}

void hoot_call::members_ready()
{
    if (state == "i") {
        set_call_phase(call, str("dt"));
        set_call_state(call, str("connected"));
        set_state(str("a"));
    } else if (state == "2r" || state == "ps1") {
        set_call_phase(call, str("dt"));
        set_call_state(call, str("connected"));
        tbl_cobjs.set(call, col::cobjs::sc, str("200"), save::now_and_notify);
        if (!member_ports(member_list).empty()) {
            play_to_members(play_list);
            return;
        }
        send_page_failure_email(domain(), decimal_of(page_message));
        PAGE_LOG(5, "Paging: No device available for message playback");
        hangup_call(call, 503, str("Service Unavailable"), false);
    } else if (state == "ps") {
        set_call_phase(call, str("dt"));
        set_call_state(call, str("connected"));
        tbl_cobjs.set(call, col::cobjs::sc, str("200"), save::now_and_notify);
        start_duration_limit();
        const str file = group_file();
        if (file.is_empty()) {
            PAGE_LOG(5, "Paging: no static file associated with the paging group %s",
                     format_arg_str(get_account_address(account)));
            hangup_call(call, 487, str("Temporarily Unavailable"), false);
            return;
        }
        const bool tones = group_column(col::hoots::announce) != "false";
        str list;
        const str begin = begin_audio(str()), end = end_audio(str());
        if (tones && file_exists(begin))
            list = begin;
        for (const str& item : {file, (tones && file_exists(end)) ? end : str()}) {
            if (item.is_empty())
                continue;
            if (!list.is_empty())
                list.append_char(' ');
            list.append(item);
        }
        play_list = list;
        call_members(str("ps1"), 0);
    }
}

void hoot_call::call_members(const str& next_state, int message)
{
    page_message = message > 0 ? str(message, 0) : str();
    if (group_column(col::hoots::mode) == "multicast") {
        start_multicast();
        play_to_members(play_list);
        set_call_state(call, str("connected"));
        set_state(next_state);
        if (next_state == "ps1")
            notify_page_start(*this);
        return;
    }
    const int caller = decimal_of(tbl_legs.get(leg, col::legs::ext));
    const std::set<int> members = page_members(caller);
    if (members.empty()) {
        send_page_failure_email(domain(), message);
        PAGE_LOG(5, "Paging: No registered destinations at this moment");
        set_call_state(call, str("idle"));
        hangup_call(call, 404, str("Not Found"), false);
        return;
    }
    if (!check_call_limits(domain(), int(members.size()), false)) {
        send_page_failure_email(domain(), message);
        PAGE_LOG(5, "Paging: Paging would cause too many active calls");
        set_state(str("n"));
        hangup_call(call, 503, str("Service Unavailable"), false);
        return;
    }
    state = next_state;
    for (const int member : members)
        call_member(member, caller, false, true);
    if (pending == 0) {
        send_page_failure_email(domain(), message);
        hangup_call(call, 486, str("Busy Here"), false);
        return;
    }
    notify_page_start(*this);
}

void hoot_call::play_message(int message)
{
    page_message = str(message, 0);
    const bool urgent = tbl_messages.get(message, col::messages::urgent) == "true";
    const bool tones = !urgent && group_column(col::hoots::announce) != "false";
    str list;
    const str begin = begin_audio(str()), end = end_audio(str());
    for (const str& item : {(tones && file_exists(begin)) ? begin : str(), tbl_messages.get(message, col::messages::filename),
                            (tones && file_exists(end)) ? end : str()}) {
        if (item.is_empty())
            continue;
        if (!list.is_empty())
            list.append_char(' ');
        list.append(item);
    }
    play_list = list;
    call_members(str("2r"), message);
}

void hoot_call::start_duration_limit()
{
    const int seconds = decimal_of(tbl_users.get(account, col::users::max_call_duration));
    if (seconds <= 0)
        return;
    PAGE_LOG(4, "Paging %s: Paging will be disconnected after %d seconds", format_arg_str(get_account_name(account)),
             format_arg_int(seconds));
    cancel_call_callback(call, str("max-duration"));
    schedule_call_callback(call, seconds_as_delay_ms(seconds), str("max-duration"), str(), false);
}

void hoot_call::member_ringing()
{
    if (state == "i")
        set_call_state(call, str("alerting"));
}

void hoot_call::member_answered(const str& port)
{
    const int member_leg = tbl_legs.first_match(col::legs::id, port);
    if (member_leg <= 0)
        return;
    if (!caller_port.is_empty())
        change_rtp_dest(caller_port, port);
    if (!member_list.is_empty())
        member_list.append_char('\t');
    member_list.append(port);
    const str leg_state = tbl_legs.get(member_leg, col::legs::state);
    if (leg_state != "connected") {
        tbl_legs.set(member_leg, col::legs::prevstate, leg_state, save::later);
        tbl_legs.set(member_leg, col::legs::state, str("connected"), save::now_and_notify);
    }
    if (--pending <= 0) {
        pending = 0;
        members_ready();
    }
}

void hoot_call::member_failed(const str& port)
{
    if (tbl_legs.first_match(col::legs::id, port) <= 0)
        return;
    if (--pending <= 0) {
        pending = 0;
        members_ready();
    }
}

void hoot_call::caller_playback_ended()
{
    if (state == "a") {
        set_state(str("s"));
        start_duration_limit();
    } else if (state == "pr") {
        set_state(str("dr"));
        start_duration_limit();
    } else if (state == "tt") {
        hangup_call(call, 486, str("Busy Here"), false);
    }
}

void hoot_call::member_playback_ended(int member_leg)
{
    if (state == "d") {
        hangup_leg(call, member_leg, 486, str("Busy Here"));
    } else if (state == "2r") {
        delete_message(decimal_of(page_message));
        hangup_call(call, 486, str("Busy Here"), false);
    } else if (state == "ps1") {
        hangup_call(call, 486, str("Busy Here"), false);
    }
}

void hoot_call::hangup(int hung_up, int primary_leg)
{
    if (hung_up == primary_leg) {
        if ((state == "s" || state == "dr") && account_setting_view(account, col::hoots::emailstart) != "start")
            send_page_email(*this, true);
        if (state != "s") {
            hangup_call(call, 486, str("Busy Here"), false);
            return;
        }
        set_state(str("d"));
        for (const int member_leg : tbl_legs.find_all(col::legs::ref, decimal_key(call))) {
            if (tbl_legs.get(member_leg, col::legs::state) != "alerting")
                continue;
            PAGE_LOG(6, "Paging ended. Member %s is still ringing. Disconnecting now...",
                     format_arg_str(tbl_legs.get(member_leg, col::legs::to)));
            hangup_leg(call, member_leg, 486, str("Busy Here"));
        }
        return;
    }
    if (state == "2r") {
        int others = 0;
        for (const int other : tbl_legs.find_all(col::legs::ref, decimal_key(call)))
            others += other != hung_up && other != primary_leg;
        const int message = decimal_of(page_message);
        if (others == 0 && message > 0 && tbl_messages.row_exists(message))
            delete_message(message);
    }
}

void hoot_call::timeout(int timer_leg, const str& name, const str& argument)
{
    if (name == "max-duration") {
        PAGE_LOG(6, "Paging max call duration timeout");
        hangup_call(call, 486, str("Busy Here"), false);
        return;
    }
    if (state == "i") {
        set_state(str("a"));
        connect_members();
    } else if (state == "2r" || state == "ps1") {
        if (tbl_legs.get(timer_leg, col::legs::state) != "connected") {
            PAGE_LOG(6, "Paging member timeout: Looks like %s is on another call", format_arg_str(argument));
            if (--pending <= 0) {
                pending = 0;
                members_ready();
            }
        }
    }
}

namespace {

void hoot_leg_hangup(int call, int leg, int primary_leg) { hoot_call(call, 0).hangup(leg, primary_leg); }

void hoot_playback_ended(int call) { hoot_call(call, 0).caller_playback_ended(); }

void hoot_leg_playback_ended(int call, int leg, const eof_event&) { hoot_call(call, 0).member_playback_ended(leg); }

void hoot_timeout_expired(int call, int leg, const str& name, const str& argument)
{
    hoot_call(call, 0).timeout(leg, name, argument);
}

bool hoot_leg_hold(int, bool, bool) { return false; }

void hoot_leg_ringing(int call, const leg_response&) { hoot_call(call, 0).member_ringing(); }

bool hoot_leg_answered(int call, const leg_response& response, bool)
{
    hoot_call(call, 0).member_answered(str(response.port, 0));
    return true;
}

void hoot_leg_failed(int call, const leg_response& response) { hoot_call(call, 0).member_failed(str(response.port, 0)); }

void hoot_start(int call, const call_start& how)
{
    if (how.kind == call_start_kind::paging) {
        hoot_call(call, how.leg).start();
        return;
    }
    PBX_LOG_DOMAIN(fac_app, 3, tbl_cobjs.get(call, col::cobjs::domain).to_int(),
                   "Call %d: No application for type %s (%s)", format_arg_int(call), format_arg_cstr("hoot"),
                   format_arg_cstr(call_start_kind_name(how.kind)));
    hangup_call(call, 404, str("Not Found"), false);
}

}  // namespace

call_class hoot_call_class()
{
    // Digits are not delivered to a page.
    return call_class{"hoot",          hoot_leg_hangup, hoot_playback_ended, hoot_leg_playback_ended,
                      nullptr,         nullptr,         hoot_timeout_expired, hoot_leg_hold,
                      hoot_leg_ringing, hoot_leg_answered, hoot_leg_failed,  hoot_start};
}
