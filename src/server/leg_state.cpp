// The SIP state of a call leg (command 65) and the end of a leg (events 18
// and 16). See leg_state.h for the threads.
#include "server/leg_state.h"

#include <utility>

#include "core/clock.h"
#include "core/format.h"
#include "core/hooks.h"
#include "core/log.h"
#include "core/mutex.h"
#include "core/str_constant.h"
#include "core/str_slice.h"
#include "core/time_text.h"
#include "core/tlv_message.h"
#include "db/schema.h"
#include "db/schema_columns.h"
#include "db/table.h"
#include "media/call_port.h"
#include "media/rtp_destinations.h"
#include "media/rtp_send.h"
#include "media/port_timeouts.h"
#include "server/call_event_records.h"
#include "server/dialog_events.h"
#include "server/element_writer.h"
#include "server/media_file_commands.h"
#include "media/port_lookup.h"
#include "server/prompt_commands.h"
#include "server/srv_bridge.h"
#include "system/bridge/srv_catalogue.h"
#include "sip/port_dialog.h"
#include "system/threads.h"

namespace {

struct state_command {
    port_reference port;
    int max_duration = 600;
    str play_list;
    bool loop = false;
    bool report_end = false;
    str conference;
    bool cache = false;
    int code = 0;
    bool has_plain_ringing = false;
    bool plain_ringing = false;
    str reason;
    bool has_capture = false;
    int capture_call = 0;
    str capture_file;
    bool talk_when_muted = false;
    str partner_port;

    // The text the command named its port by, for the log and event 18.
    const str& port_text() const { return port.call_id.is_empty() ? port.number : port.call_id; }
};

// A flag element reads true for "true" in any case.
bool span_is_true(const unsigned char* p, int n)
{
    return n == 4 && (p[0] | 0x20) == 't' && (p[1] | 0x20) == 'r' && (p[2] | 0x20) == 'u' && (p[3] | 0x20) == 'e';
}

state_command read_state_command(const str& value)
{
    // Each element is read where it lies: a text kept is sliced straight
    // into its member, flags and numbers are read from the bytes.
    state_command c;
    tlv_view_reader reader(value);
    int tag = 0;
    int at = 0;
    int length = 0;
    const unsigned char* const bytes = reader.value_bytes();
    while (reader.next_span(tag, at, length)) {
        const unsigned char* p = bytes + at;
        const auto take = [&](str& to) { reader.slice(to, at, length); };
        switch (tag) {
        case tlv_port_number: take(c.port.number); break;
        case tlv_port_call_id: take(c.port.call_id); break;
        case dialog_state_fields::max_duration.tag: c.max_duration = tlv_span_int(p, length); break;
        case dialog_state_fields::play_list.tag: take(c.play_list); break;
        case dialog_state_fields::loop.tag: c.loop = span_is_true(p, length); break;
        case dialog_state_fields::report_end.tag: c.report_end = span_is_true(p, length); break;
        case dialog_state_fields::conference.tag: take(c.conference); break;
        case dialog_state_fields::cache.tag: c.cache = span_is_true(p, length); break;
        case dialog_state_fields::code.tag: c.code = tlv_span_int(p, length); break;
        case dialog_state_fields::plain_ringing.tag:
            c.has_plain_ringing = true;
            c.plain_ringing = span_is_true(p, length);
            break;
        case dialog_state_fields::reason.tag: take(c.reason); break;
        case tlv_call_object:
            c.has_capture = true;
            c.capture_call = tlv_span_int(p, length);
            break;
        case tlv_pcap_file: take(c.capture_file); break;
        case dialog_state_fields::talk_when_muted.tag: c.talk_when_muted = span_is_true(p, length); break;
        case dialog_state_fields::partner_port.tag: take(c.partner_port); break;
        default: PBX_LOG(fac_sip, 9, "Dialog state: element %d ignored", format_arg_int(tag)); break;
        }
    }
    return c;
}

// A port number of the command: 0..1023, else -1.
int port_number(const str& text)
{
    if (!text.is_integer())
        return -1;
    const int64_t n = text.to_int64();
    return n >= 0 && n < call_port_count ? int(n) : -1;
}

void no_port(const state_command& c)
{
    if (c.code < 300) {
        PBX_LOG(fac_general, 5, "Not setting dialog state of non-existing call port (call-id=%s)",
                format_arg_str(c.port_text()));
    } else if (c.code >= 400) {
        PBX_LOG(fac_general, 7, "Call leg already terminated (call-id=%s, code=%d)", format_arg_str(c.port_text()),
                format_arg_int(c.code));
        // The control half still holds the leg: this is its only way to
        // learn that the leg is gone.
        out_hangup_text(c.port_text(), str("nomedia"));
    }
}

void apply_state(call_port& port, const state_command& c)
{
    const int index = port.index;
    if (c.max_duration > 0)
        set_abs_timeout(port, c.max_duration, str_constant<"Maximum call duration">());
    port.state_set = true;
    port.set_play_file(c.play_list, c.cache);
    // Read signed, as every other conference command does: a room "-21" is
    // its own mix, not "no conference".
    set_conference(port, c.conference.is_empty() ? 0u : uint32_t(c.conference.to_int64()));
    port.play_loop = c.loop;
    port.report_play_end = c.report_end;
    if (c.has_plain_ringing)
        port.plain_ringing = c.plain_ringing;
    set_state_code(port, c.code, c.reason);
    // A final code may have ended the dialog and released the port.
    if (port.index != index)
        return;
    port.conference_flag = c.talk_when_muted;
    start_sending(port);
    if (c.has_capture)
        port.start_pcap(c.capture_call, c.capture_file);
}

// The tag of the leg's port element: 19 for a port number, 240 for a Call-ID, so that
// a Call-ID made of digits never names the port of that number.
int port_tag(const table& legs, int leg, const str& port)
{
    const bool by_call_id = !port.is_digits() || (leg != 0 && legs.cell(leg, col::legs::cid) == port &&
                                                  legs.cell(leg, col::legs::id) != port);
    return by_call_id ? tlv_port_call_id : tlv_port_number;
}

// Capture for the call of the leg, when its account or trunk asks for it:
// the call's stem, made and announced to the call's other legs the first
// time. Empty when capture does not apply.
str capture_stem(const table& legs, int leg, int call, const str& port)
{
    if (leg == 0 || call == 0)
        return str();
    const int account = legs.cell(leg, col::legs::ext).to_int();
    const bool wanted = (account > 0 && hooks::account_setting(account, "pcap") == "true") ||
                        hooks::trunk_pcap_on(legs.cell(leg, col::legs::trunk).to_int());
    if (!wanted)
        return str();
    return call_capture_stem(call, port);
}

}  // namespace

void set_leg_dialog_state(int leg, const leg_dialog_state& dialog)
{
    table* legs = &tbl_legs;
    const bool answered_or_ended = leg != 0 && legs->cell(leg, col::legs::code).to_int() > 199;
    // A code above 999 is the code with the "completed elsewhere" mark for
    // the SIP side (1487: 487 and the Reason of the CANCEL); the leg keeps
    // the code itself, which its record shows as the final status.
    if (leg != 0 && !answered_or_ended)
        legs->set(leg, col::legs::code, str(dialog.code > 999 ? dialog.code - 1000 : dialog.code, 1), save::later);
    if (dialog.code >= 200 && dialog.code <= 299 && leg != 0 && legs->cell(leg, col::legs::connect).is_empty()) {
        legs->set(leg, col::legs::connect, format_seconds_ms(time_ms::now()), save::later);
    }
    const int call = leg == 0 ? 0 : legs->cell(leg, col::legs::ref).to_int();
    const int domain = call == 0 ? 0 : tbl_cobjs.cell(call, col::cobjs::domain).to_int();
    // A late provisional code leaves an answered leg connected: the port
    // ignores it as well, and the row must not claim the leg rings again.
    if (leg != 0 && dialog.code >= 101 && dialog.code <= 199 && !answered_or_ended) {
        hooks::set_leg_state(leg, str(legs->cell(leg, col::legs::inbound) == "true" ? "ringback" : "alerting"));
    } else if (leg != 0 && dialog.code >= 200 && dialog.code <= 299) {
        const str& state = legs->cell(leg, col::legs::state);
        if (state.is_empty() || state == "alerting" || state == "ringback")
            hooks::set_leg_state(leg, str("connected"));
    }
    // The leg's languages are looked up once, for the names and for the
    // check that their files are at hand.
    prompt_languages languages(dialog.port);
    const str resolved = resolve_audio_names(dialog.play_list, languages);
    if (!resolved.is_empty())
        PBX_LOG(fac_app, 8, "Play %s, caching %s",
                format_arg_str(dialog.logged_list.is_empty() ? resolved
                                                             : resolve_audio_names(dialog.logged_list, languages)),
                format_arg_cstr(dialog.cache ? "true" : "false"));
    const str stem = dialog.code <= 299 ? capture_stem(*legs, leg, call, dialog.port) : str();

    // Sent on every change of a leg: the command is written once, into a
    // block of its exact size, its own header first.
    const auto flag = [](bool on) -> const str& { return on ? true_str : false_str; };
    const int tag = port_tag(*legs, leg, dialog.port);
    const int max_duration = hooks::max_call_duration(domain);
    const bool ringing = dialog.code == 180 || dialog.code == 183;
    const int duration_digits = element_writer::decimal_length(max_duration);
    const int code_digits = element_writer::decimal_length(dialog.code);
    const int call_digits = stem.is_empty() ? 0 : element_writer::decimal_length(call);
    int64_t n = tlv_element_size(dialog.port.length()) + tlv_element_size(duration_digits) +
                tlv_element_size(resolved.length()) + tlv_element_size(flag(dialog.loop).length()) +
                tlv_element_size(flag(dialog.report_end).length()) + tlv_element_size(dialog.conference_room.length()) +
                tlv_element_size(flag(dialog.cache).length()) + tlv_element_size(code_digits) +
                tlv_element_size(dialog.reason.length()) + tlv_element_size(flag(dialog.talk_when_muted).length()) +
                tlv_element_size(dialog.partner_port.length());
    if (ringing)
        n += tlv_element_size(flag(dialog.code == 180).length());
    if (!stem.is_empty())
        n += tlv_element_size(call_digits) + tlv_element_size(stem.length());
    if (n > tlv_max_value_length) {
        // Element by element, each too long refused alone with its log line,
        // and then the whole as any element too long.
        str e = tlv_encode(tag, dialog.port);
        bridge_put_int(e, dialog_state_fields::max_duration, max_duration);
        bridge_put(e, dialog_state_fields::play_list, resolved);
        bridge_put(e, dialog_state_fields::loop, flag(dialog.loop));
        bridge_put(e, dialog_state_fields::report_end, flag(dialog.report_end));
        bridge_put(e, dialog_state_fields::conference, dialog.conference_room);
        bridge_put(e, dialog_state_fields::cache, flag(dialog.cache));
        bridge_put_int(e, dialog_state_fields::code, dialog.code);
        if (ringing)
            bridge_put(e, dialog_state_fields::plain_ringing, flag(dialog.code == 180));
        bridge_put(e, dialog_state_fields::reason, dialog.reason);
        if (!stem.is_empty()) {
            tlv_append_int(e, tlv_call_object, call);
            tlv_append(e, tlv_pcap_file, stem);
        }
        bridge_put(e, dialog_state_fields::talk_when_muted, flag(dialog.talk_when_muted));
        bridge_put(e, dialog_state_fields::partner_port, dialog.partner_port);
        post_when_prompts_ready(dialog.play_list, languages, tlv_encode(cmd_dialog_state_set, e));
        return;
    }
    str e;
    element_writer out(e.writable(int(tlv_element_size(n))));
    out.header(cmd_dialog_state_set, n);
    out.bytes(tag, dialog.port);
    out.decimal(dialog_state_fields::max_duration.tag, max_duration, duration_digits);
    out.bytes(dialog_state_fields::play_list.tag, resolved);
    out.bytes(dialog_state_fields::loop.tag, flag(dialog.loop));
    out.bytes(dialog_state_fields::report_end.tag, flag(dialog.report_end));
    out.bytes(dialog_state_fields::conference.tag, dialog.conference_room);
    out.bytes(dialog_state_fields::cache.tag, flag(dialog.cache));
    out.decimal(dialog_state_fields::code.tag, dialog.code, code_digits);
    if (ringing)
        out.bytes(dialog_state_fields::plain_ringing.tag, flag(dialog.code == 180));
    out.bytes(dialog_state_fields::reason.tag, dialog.reason);
    if (!stem.is_empty()) {
        out.decimal(tlv_call_object, call, call_digits);
        out.bytes(tlv_pcap_file, stem);
    }
    out.bytes(dialog_state_fields::talk_when_muted.tag, flag(dialog.talk_when_muted));
    out.bytes(dialog_state_fields::partner_port.tag, dialog.partner_port);
    post_when_prompts_ready(dialog.play_list, languages, std::move(e));
}

void soap_dialog_state_set(const str& value)
{
    srv_run_mutex.must_own("soap_dialog_state_set", 0);
    const state_command c = read_state_command(value);
    const int index = lookup_index(c.port);
    call_port* port = get_call_port(index);
    if (port == nullptr) {
        no_port(c);
        return;
    }
    const int partner = port_number(c.partner_port);
    if (partner >= 0) {
        if (call_port* other = get_call_port(partner)) {
            port->proxy_sdp = other->proxy_sdp;
            port->proxy_mode = other->proxy_mode;
        }
    }
    if (!port->route_sets.empty()) {
        apply_state(*port, c);
        return;
    }
    if (c.code >= 300) {
        out_hangup(index, str("bye"), str());
        erase_call_port(index);
    }
}

void out_hangup_text(const str& port_text, const str& reason)
{
    str elements = tlv_encode(tlv_port_number, port_text);
    bridge_put(elements, call_event_fields::end_reason, reason);
    out_post(tlv_encode(evt_hangup, elements));
}

void on_hangup_event(const str& value)
{
    // Each text is sliced straight into its member.
    hangup_event event;
    tlv_view_reader reader(value);
    int tag = 0, at = 0, length = 0;
    const auto take = [&](str& to) { reader.slice(to, at, length); };
    while (reader.next_span(tag, at, length)) {
        switch (tag) {
        case tlv_port_number: take(event.port); break;
        case call_event_fields::end_reason.tag: take(event.reason); break;
        case call_event_fields::quality_report.tag: take(event.report); break;
        default: break;
        }
    }
    hooks::handle_hangup(event);
}

void on_port_erased(const str& value)
{
    str port;
    tlv_view_reader reader(value);
    int tag = 0, at = 0, length = 0;
    while (reader.next_span(tag, at, length)) {
        if (tag != tlv_port_number)
            continue;
        reader.slice(port, at, length);
    }
    table* legs = &tbl_legs;
    const int leg = port.is_empty() ? 0 : legs->find_first(col::legs::id, port);
    if (leg == 0 || legs->cell(leg, col::legs::state) == "terminated")
        return;
    const int call = legs->cell(leg, col::legs::ref).to_int();
    if (call == 0)
        return;
    const int domain = tbl_cobjs.cell(call, col::cobjs::domain).to_int();
    PBX_LOG_DOMAIN(fac_sip, 5, domain, "Terminating call %s", format_arg_str(port));
    hooks::hangup_call(call, 486, str("Busy Here"), false);
}
