// Automatic and ad-hoc recording of call legs: the decision, the file name
// and the leg's record of its recordings.
#include "pbx/call/call_recording.h"

#include <ctime>
#include <set>
#include <vector>

#include "core/clock.h"
#include "core/format.h"
#include "core/json.h"
#include "core/log.h"
#include "core/time_text.h"
#include "db/resultset.h"
#include "db/decimal_key.h"
#include "db/schema.h"
#include "db/schema_columns.h"
#include "db/table.h"
#include "pbx/account/account_names.h"
#include "pbx/account/account_types.h"
#include "pbx/account/accounts.h"
#include "pbx/presence/dialog_event_calls.h"
#include "pbx/presence/dialog_state.h"
#include "pbx/locale/display_text.h"
#include "pbx/mailbox/message_store.h"
#include "pbx/mailbox/message_waiting.h"
#include "pbx/account/permissions.h"
#include "pbx/records/leg_snapshot.h"
#include "pbx/locale/timezones.h"
#include "server/prompt_commands.h"
#include "server/recording_commands.h"
#include "sip/sip_sending.h"
#include "system/registry.h"
#include "system/settings_table.h"

namespace {

table* account_type_table(int account)
{
    const str type = tbl_users.get(account, col::users::type);
    if (type == "extensions")
        return &tbl_extensions;
    if (type == "acds")
        return &tbl_acds;
    if (type == "hunts")
        return &tbl_hunts;
    return nullptr;
}

str recording_codec()
{
    const str compress = ctrl_read_registry(setting::record_compress);
    if (compress == "true")
        return str("gsm");
    if (compress.is_empty() || compress == "false")
        return str("linear");
    return recording_name_text(compress);
}

// The local date and time fields, read on first use only, so that one name
// never mixes two seconds.
struct local_fields {
    int64_t now = 0;
    const str* zone = nullptr;
    bool read = false;
    str year, month, day, hours, minutes, seconds;

    void need()
    {
        if (read)
            return;
        read = true;
        const str text = format_local_time(now, *zone);
        year = text.word(0, str(" "));
        month = text.word(1, str(" "));
        day = text.word(2, str(" "));
        const str clock = text.word(3, str(" "));
        hours = clock.field(0, ':');
        minutes = clock.field(1, ':');
        seconds = clock.field(2, ':');
    }
};

str gmt_text(int64_t now)
{
    const time_t t = time_t(now);
    struct tm g {};
    gmtime_r(&t, &g);
    return format("%d-%s-%sT%s:%s:%s", format_arg_int(g.tm_year + 1900), format_arg_str(str(g.tm_mon + 1, 2)),
                  format_arg_str(str(g.tm_mday, 2)), format_arg_str(str(g.tm_hour, 2)),
                  format_arg_str(str(g.tm_min, 2)), format_arg_str(str(g.tm_sec, 2)));
}

void send_to_web_clients(int account, const char* text)
{
    resultset no_app_tokens;
    websocket_send_to_account(account, str(text), no_app_tokens);
}

// The server half plays the announcement as file names: "$a" becomes the
// audio folder of the leg's language here, or nothing would be heard.
str announcement_files(const str& port_id, const str& announcement)
{
    return announcement.is_empty() ? str() : resolve_audio_names(port_id, announcement);
}

resultset call_legs(int call) { return tbl_legs.find_all(col::legs::ref, decimal_key(call)); }

bool call_has_recordings(int call)
{
    for (int leg : call_legs(call))
        if (!tbl_legs.cell(leg, col::legs::reci).is_empty())
            return true;
    return false;
}

void mute_call_recordings(int call, bool muted)
{
    for (int leg : call_legs(call)) {
        const str port = tbl_legs.get(leg, col::legs::id);
        if (!port.is_empty())
            set_mute_recording(port_reference{port, str()}, muted);
    }
}

// The ad-hoc entries of the leg's list get their length now that the
// recorder stops.
void close_adhoc_entries(int leg)
{
    std::vector<recording_info> list;
    parse_recordings_json(tbl_legs.get(leg, col::legs::reci), list);
    if (list.empty())
        return;
    const time_ns now = monotonic_now();
    for (recording_info& item : list) {
        if (item.id != "record")
            continue;
        const time_ns start = time_from_hex(item.start);
        item.duration = str(start.is_zero() ? int64_t(0) : (ns_diff(now, start) + 500000000) / 1000000000, 1);
    }
    tbl_legs.set(leg, col::legs::reci, recordings_json(list), save::now_and_notify);
}

}  // namespace

str recording_name_text(const str& text)
{
    str out;
    for (int i = 0; i < text.length(); i++) {
        const char c = text.at(i);
        const bool safe = (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '+' ||
                          c == '-' || c == '_' || c == '@' || c == '.';
        if (!safe || (c == '.' && out.length() > 0 && out.at(out.length() - 1) == '.'))
            out.append_char('_');
        else
            out.append_char(c);
    }
    return out;
}

bool is_auto_record_on(int account, const str& account_column, int domain, const str& domain_column)
{
    if (account != 0) {
        // The account's own row of its type's table, which is not the
        // account's row number.
        const table* t = account_type_table(account);
        const str own = t ? t->get(tbl_users.get(account, col::users::id).to_int(), account_column) : str();
        if (own == "true")
            return true;
        if (own == "false")
            return false;
    }
    return tbl_domains.cell(domain, domain_column) == "true";
}

str make_recording_name(const str& pattern, const recording_name_parts& parts, bool working, int64_t now)
{
    local_fields local;
    local.now = now;
    local.zone = &parts.zone;
    str out;
    int after_last_variable = 0;  // where the literal text since the last variable begins in out
    for (int i = 0; i < pattern.length(); i++) {
        const char c = pattern.at(i);
        if (c != '$') {
            out.append_char(c);
            continue;
        }
        if (i + 1 >= pattern.length())
            break;
        const char v = char(pattern.at(++i) | 0x20);
        str value;
        switch (v) {
        case '$': value = str("$"); break;
        case 'a': value = recording_name_text(get_account_name(parts.owner)); break;
        case 'o': value = recording_name_text(get_domain_name(parts.domain)); break;
        case 'r': value = str("recordings"); break;
        case 'i': value = str(parts.mode, 1); break;
        case 'p': value = recording_name_text(parts.mode == 'i' ? parts.calling : parts.called); break;
        case 'n': value = recording_name_text(parts.calling); break;
        case 'u': value = recording_name_text(parts.called); break;
        case 'k':
            if (!working)
                value = recording_name_text(tbl_domains.get(parts.domain, col::domains::rec_custid));
            break;
        case 's':
            if (!working)
                value = recording_name_text(tbl_domains.get(parts.domain, col::domains::rec_siteid));
            break;
        case 'x':
            if (parts.extension_name.is_empty())
                out = out.left(after_last_variable);
            else
                value = recording_name_text(parts.extension_name);
            break;
        case 'd': local.need(); value = local.year + local.month + local.day; break;
        case 't': local.need(); value = local.hours + local.minutes + local.seconds; break;
        case 'y': local.need(); value = local.year; break;
        case 'm': local.need(); value = local.month; break;
        case 'w': local.need(); value = local.day; break;
        case 'h': local.need(); value = local.hours; break;
        case 'b':
        case 'e': local.need(); value = local.minutes; break;
        case 'g': value = gmt_text(now); break;
        case 'c': value = parts.cmc.is_empty() ? str("%cmc%") : recording_name_text(parts.cmc); break;
        case 'l': value = recording_name_text(parts.call_id); break;
        default: break;
        }
        out.append(value);
        after_last_variable = out.length();
    }
    return out;
}

bool add_leg_recording_entry(int leg, int owner, int extension_account, const str& recorder, const str& file_name,
                             const str& codec, bool automatic)
{
    std::vector<recording_info> list;
    parse_recordings_json(tbl_legs.get(leg, col::legs::reci), list);
    for (const recording_info& item : list)
        if (item.filename == file_name)
            return false;
    recording_info entry;
    entry.id = recorder;
    entry.filename = file_name;
    entry.codec = codec;
    entry.automatic = automatic;
    entry.extension = extension_account;
    entry.group = owner;
    entry.start = time_to_hex(monotonic_now());
    list.push_back(entry);
    tbl_legs.set(leg, col::legs::reci, recordings_json(list), save::now_and_notify);
    return true;
}

str recording_announcement(int domain)
{
    return tbl_domains.cell(domain, col::domains::rec_message) == "true" ? str("$a/bi_recording.wav") : str();
}

void start_leg_recording(int call, int leg, int owner, char mode, int extension_account, bool announce)
{
    const int domain = get_account_domain(owner);
    // The room's usage is read from its own extension row, which is not
    // the account's number.
    if (is_extension(owner) && get_account_setting(owner, col::extensions::euse) == "hotel" &&
        tbl_domains.cell(domain, col::domains::roomrec) != "true")
        return;
    const str pattern = ctrl_read_registry(setting::record_location);
    if (!pattern.is_empty()) {
        recording_name_parts parts;
        parts.domain = domain;
        parts.owner = owner;
        parts.mode = mode;
        parts.cmc = tbl_cobjs.get(call, col::cobjs::cmc);
        parts.call_id = tbl_legs.get(leg, col::legs::cid);
        parts.calling = make_party_address(tbl_cobjs.get(call, col::cobjs::from), domain);
        parts.called = make_party_address(tbl_legs.get(leg, col::legs::to), domain);
        parts.zone = is_extension(owner) ? get_account_timezone(owner) : get_domain_timezone(domain);
        parts.extension_name = extension_account == 0 ? str() : get_account_name(extension_account);
        const int64_t now = int64_t(time_ms::now().value / 1000);
        const str final_name = make_recording_name(pattern, parts, false, now);
        // A recording server's URI is no file: the server half sends the
        // leg's audio there over a call leg of its own, under the name as
        // the setting gives it.
        const bool to_server = is_recording_server_uri(final_name);
        const str working_name = to_server ? final_name : make_recording_name(pattern, parts, true, now);
        if (!to_server && (!is_recording_name(final_name) || !is_recording_name(working_name))) {
            PBX_LOG_DOMAIN(fac_app, 3, domain, "Call %d: Recording name %s is outside the recordings folder",
                           format_arg_int(call), format_arg_str(final_name));
        } else {
            const str codec = recording_codec();
            if (!add_leg_recording_entry(leg, owner, extension_account, str("tape"), final_name, codec, true))
                return;
            PBX_LOG_DOMAIN(fac_app, 8, domain, "Call %d: Leg %d is being recorded at %s", format_arg_int(call),
                           format_arg_int(leg), format_arg_str(final_name));
            const port_reference port{str(), parts.call_id};
            set_call_recording(port, str("tape"), working_name, codec, false,
                               announce ? announcement_files(tbl_legs.get(leg, col::legs::id),
                                                             recording_announcement(domain))
                                        : str());
            if (final_name != working_name)
                change_record_filename(port, str("tape"), final_name);
        }
    }
    send_to_web_clients(owner, "{\"action\":\"rec-start\"}");
}

void handle_record_request(const str& port, const str& mode)
{
    const int leg = port.is_empty() ? 0 : tbl_legs.find_first(col::legs::id, port);
    if (leg == 0) {
        PBX_LOG(fac_sip, 1, "Record: Call %s not found", format_arg_str(port));
        return;
    }
    const int account = tbl_legs.cell(leg, col::legs::ext).to_int();
    if (!is_extension(account))
        return;
    const int call = tbl_legs.cell(leg, col::legs::ref).to_int();
    const int domain = tbl_cobjs.cell(call, col::cobjs::domain).to_int();
    if (!has_permission(account, str("ahrec"))) {
        PBX_LOG_DOMAIN(fac_general, 2, domain, "Call %d: Extension %s has no permission for ad-hoc recording",
                       format_arg_int(call), format_arg_str(get_account_name(account)));
        return;
    }
    std::set<str> modes;
    const str rm = tbl_legs.get(leg, col::legs::rm);
    for (int i = 0; !rm.word(i, str(" ")).is_empty(); i++)
        modes.insert(rm.word(i, str(" ")));
    const port_reference leg_port{port, str()};
    if (mode == "on") {
        if (modes.count(str("mute"))) {
            mute_call_recordings(call, false);
            modes.erase(str("mute"));
            PBX_LOG_DOMAIN(fac_app, 8, domain, "Call %d: Leg %d un-mute recording", format_arg_int(call),
                           format_arg_int(leg));
        } else {
            const int message = create_message(call, account, str("rec"), str("wav"));
            const str file = tbl_messages.get(message, col::messages::filename);
            set_call_recording(leg_port, str("record"), file, str("gsm"), false,
                               announcement_files(port, recording_announcement(domain)));
            PBX_LOG_DOMAIN(fac_app, 8, domain, "Call %d: Leg %d is being recorded at %s", format_arg_int(call),
                           format_arg_int(leg), format_arg_str(file));
            modes.insert(str("adhoc"));
        }
    } else if (mode == "off") {
        if (!modes.count(str("adhoc")) && call_has_recordings(call)) {
            mute_call_recordings(call, true);
            modes.insert(str("mute"));
            PBX_LOG_DOMAIN(fac_app, 8, domain, "Call %d: Leg %d mute recording", format_arg_int(call),
                           format_arg_int(leg));
        } else {
            set_call_recording(leg_port, str("record"), str(), str(), false, str());
            close_adhoc_entries(leg);
            PBX_LOG_DOMAIN(fac_app, 8, domain, "Call %d: Leg %d recording off", format_arg_int(call),
                           format_arg_int(leg));
            modes.erase(str("adhoc"));
        }
    }
    str joined;
    for (const str& word : modes) {
        if (!joined.is_empty())
            joined.append_char(' ');
        joined.append(word);
    }
    tbl_legs.set(leg, col::legs::rm, joined, save::now);
    schedule_call_state_event(domain);
    send_user_change_event(domain, account);
}
