// Who owns what: conference_recordings belongs to the control half (main
// and job threads under ctrl_run_mutex); the handlers touch call ports and
// conference mixers only, under srv_run_mutex in the SIP timer thread.
#include "server/recording_commands.h"

#include <cstdint>

#include <ctime>
#include <map>
#include <memory>
#include <set>
#include <vector>

#include "core/file.h"
#include "core/format.h"
#include "core/log.h"
#include "core/random.h"
#include "core/tlv_message.h"
#include "media/call_port.h"
#include "media/call_port_alloc.h"
#include "media/call_port_map.h"
#include "media/conference_mixer.h"
#include "media/port_playback.h"
#include "media/recording_writer.h"
#include "media/rtp_destinations.h"
#include "media/rtp_send.h"
#include "server/srv_bridge.h"
#include "system/bridge/srv_catalogue.h"
#include "net/sip/name_addr.h"
#include "sip/port_dialog.h"
#include "system/registry.h"
#include "system/settings_table.h"
#include "system/siprec.h"
#include "system/threads.h"

int64_t recording_legs_started = 0;

namespace {

struct conference_recording_entry {
    time_ms start;
    str format;
    str file;
};

std::map<int, conference_recording_entry>& conference_recordings()
{
    static std::map<int, conference_recording_entry> entries;
    return entries;
}

str port_element(const port_reference& port)
{
    return port.call_id.is_empty() ? tlv_encode(tlv_port_number, port.number)
                                   : tlv_encode(tlv_port_call_id, port.call_id);
}

// Elements 64, 108, 109, then 48 under max_rec_duration and 9.
str recording_elements(const str& key, const str& file, const str& format, bool append)
{
    str elements = bridge_element(recording_fields::key, key);
    bridge_put(elements, recording_fields::format, format);
    bridge_put(elements, recording_fields::file, file);
    if (!file.is_empty()) {
        const str limit = ctrl_read_registry(setting::max_rec_duration).trim(str(" "));
        if (limit.is_integer() && limit.length() <= 9 && limit.to_int64() > 0)
            bridge_put_int(elements, recording_fields::max_seconds, limit.to_int64());
    }
    bridge_put_flag(elements, recording_fields::append, append);
    return elements;
}

struct recording_request {
    port_reference port;
    str key;
    str format;
    str file;
    str max_seconds;
    str append;
    str announcement;
};

recording_request read_recording(const str& value, const char* who)
{
    recording_request r;
    str rest = value, element;
    int tag = 0;
    while (tlv_decode_next(rest, tag, element)) {
        switch (tag) {
        case tlv_port_number: r.port.number = element; break;
        case tlv_port_call_id: r.port.call_id = element; break;
        case recording_fields::key.tag: r.key = element; break;
        case recording_fields::format.tag: r.format = element; break;
        case recording_fields::file.tag: r.file = element; break;
        case recording_fields::max_seconds.tag: r.max_seconds = element; break;
        case recording_fields::append.tag: r.append = element; break;
        case recording_fields::announcement.tag: r.announcement = element; break;
        default: PBX_LOG(fac_soap, 9, "%s: element %d ignored", format_arg_cstr(who), format_arg_int(tag)); break;
        }
    }
    return r;
}

// A limit that is no number, negative or too large for the recorder's 10 ms
// count is no limit.
int max_seconds_of(const str& text)
{
    const str digits = text.trim(str(" "));
    if (!digits.is_integer() || digits.length() > 7)
        return 0;
    const int64_t n = digits.to_int64();
    return n > 0 ? int(n) : 0;
}

int codec_of(const str& file, const str& format)
{
    return file.is_empty() ? 0 : int(recording_codec_of(format));
}

bool refuse_outside_recordings(const str& name, int log_domain)
{
    if (name.is_empty() || is_recording_name(name))
        return false;
    PBX_LOG_DOMAIN(fac_media, 3, log_domain, "Recording file %s refused: outside the recordings folder",
                   format_arg_str(name));
    return true;
}

// Eight hexadecimal digits at "pbx", from the secure source.
str recording_leg_call_id()
{
    static const char digits[] = "0123456789abcdef";
    str id;
    for (int i = 0; i < 8; i++)
        id.append_char(digits[random_below(16)]);
    return id + "@pbx";
}

// The recording server hears the recorded port: the leg's From is the
// recorded port's remote party, its To the recorded port's local party.
void start_recording_leg(call_port& recorded, const str& uri, int max_seconds)
{
    const str call_id = recording_leg_call_id();
    const str tag(int64_t(random_u32()), 0);
    const int index = allocate_call_port(call_id, tag);
    if (index < 0) {
        PBX_LOG_DOMAIN(fac_general, 5, recorded.log_domain, "Cannot allocate Call-ID %s", format_arg_str(call_id));
        return;
    }
    call_port& leg = *get_call_port(index);
    setup_call_port(leg, call_id);
    leg.set_max_call_duration(max_seconds);
    leg.log_domain = recorded.log_domain;
    leg.incoming = false;
    leg.play_list = str();
    set_conference(leg, 0);
    leg.report_dtmf = false;
    leg.play_loop = false;
    leg.report_play_end = false;
    set_trunk(leg, str());
    leg.force_srtp = false;
    leg.ringtone = str();
    leg.web_addresses = str();
    leg.diversion = str();

    leg.local_party = name_addr(recorded.remote_party.get_uri());
    leg.local_party.set_display_name(recorded.remote_party.get_display_name());
    leg.local_party.set_tag(tag);
    leg.remote_party = name_addr(recorded.local_party.get_uri());
    leg.remote_party.set_display_name(recorded.local_party.get_display_name());

    auto metadata_record = std::make_shared<recording_metadata>();
    recording_metadata& metadata = *metadata_record;
    metadata.start_time = format_siprec_time(int64_t(time(nullptr)));
    metadata.session.session_id = call_id;
    for (int32_t peer_index : recorded.rtp_dest) {
        const call_port* peer = get_call_port(peer_index);
        if (peer == nullptr || peer->is_free())
            continue;
        recording_participant participant;
        participant.participant_id = peer->call_id;
        participant.names.push_back(
            recording_name{peer->remote_party.get_uri().to_text(), peer->remote_party.get_display_name()});
        metadata.participants.push_back(participant);
    }
    leg.siprec = metadata_record;

    const std::vector<name_addr> route{name_addr(uri)};
    set_initial_route(leg, route, str(), str());
    recording_legs_started++;
    set_state_code(leg, 100, str("Trying"));
    // The INVITE may have failed and released the leg.
    if (leg.is_free() || leg.call_id != call_id)
        return;
    start_sending(leg);
    add_listener(recorded, index);
}

}  // namespace

str call_recording_command(const port_reference& port, const str& key, const str& file, const str& format,
                           bool append, const str& announcement)
{
    str elements = port_element(port);
    elements += recording_elements(key, file, format, append);
    if (!announcement.is_empty())
        bridge_put(elements, recording_fields::announcement, announcement);
    return tlv_encode(cmd_set_recording, elements);
}

void set_call_recording(const port_reference& port, const str& key, const str& file, const str& format, bool append,
                        const str& announcement)
{
    nastel_post(call_recording_command(port, key, file, format, append, announcement));
}

void set_conference_recording(int room, const str& key, const str& file, const str& format, bool append)
{
    str elements = tlv_encode_int(tlv_port_number, room);
    elements += recording_elements(key, file, format, append);
    nastel_post(tlv_encode(cmd_set_conf_recording, elements));
    conference_recordings()[room] = conference_recording_entry{time_ms::now(), format, file};
}

bool end_conference_recording(int room, time_ms& start, str& format, str& file)
{
    const auto it = conference_recordings().find(room);
    if (it == conference_recordings().end())
        return false;
    start = it->second.start;
    format = it->second.format;
    file = it->second.file;
    conference_recordings().erase(it);
    nastel_post(tlv_encode(cmd_end_conf_recording, tlv_encode_int(tlv_port_number, room)));
    return true;
}

bool is_conference_recorded(int room)
{
    return conference_recordings().count(room) > 0;
}

void clear_conference_recordings()
{
    conference_recordings().clear();
}

void set_mute_recording(const port_reference& port, bool muted)
{
    nastel_post(tlv_encode(cmd_set_mute_recording, port_element(port) + bridge_element_flag(recording_fields::muted, muted)));
}

void change_record_filename(const port_reference& port, const str& key, const str& name)
{
    str elements = port_element(port);
    bridge_put(elements, recording_fields::key, key);
    bridge_put(elements, recording_fields::file, name);
    nastel_post(tlv_encode(cmd_change_record_filename, elements));
}

str file_name_text(const str& supplied)
{
    str out;
    for (int i = 0; i < supplied.length(); i++) {
        const char c = char(supplied.at(i));
        if ((c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'))
            out.append_char(c);
    }
    return out;
}

bool is_recording_name(const str& name)
{
    if (!path_is_confined(name) || name.find_char('\0') >= 0)
        return false;
    const str path = normalize_path(name);
    static const str folder("recordings/");
    return path.length() > folder.length() && path.left(folder.length()) == folder;
}

bool is_recording_server_uri(const str& name)
{
    const int colon = name.find_char(':');
    const str scheme = colon < 0 ? str() : name.left(colon);
    return scheme == "sip" || scheme == "sips";
}

void soap_set_recording(const str& value)
{
    srv_run_mutex.must_own("soap_set_recording", 0);
    const recording_request r = read_recording(value, "Set recording");
    const int index = lookup_index(r.port);
    if (index < 0)
        return;
    srv_run_mutex.must_own("soap_set_recording", 1);
    call_port& port = *get_call_port(index);
    const int max_seconds = max_seconds_of(r.max_seconds);
    if (!r.announcement.is_empty()) {
        srv_run_mutex.must_own("soap_set_recording", 2);
        port.set_play_file(r.announcement, false);
        for (int32_t peer_index : std::set<int32_t>(port.rtp_dest)) {
            srv_run_mutex.must_own("soap_set_recording", 3);
            call_port* peer = get_call_port(peer_index);
            if (peer != nullptr && !peer->is_free())
                peer->set_play_file(r.announcement, false);
        }
    }
    if (is_recording_server_uri(r.file)) {
        srv_run_mutex.must_own("soap_set_recording", 4);
        start_recording_leg(port, r.file, max_seconds);
        return;
    }
    srv_run_mutex.must_own("soap_set_recording", 5);
    if (refuse_outside_recordings(r.file, port.log_domain))
        return;
    add_record_file(port, r.key, r.file, codec_of(r.file, r.format), max_seconds, r.append.equals_nocase("true"));
}

// A conference number as the control half writes it: a signed 32-bit
// decimal ("-21" is a room's own mix), read as every other conference
// command reads it.
static bool is_conference_number(const str& number)
{
    if (!number.is_integer() || number.length() > 11)
        return false;
    const int64_t value = number.to_int64();
    return value >= INT32_MIN && value <= INT32_MAX;
}

void soap_set_conf_recording(const str& value)
{
    srv_run_mutex.must_own("soap_set_conf_recording", 0);
    const recording_request r = read_recording(value, "Set conference recording");
    const str number = r.port.number.trim(str(" "));
    if (!is_conference_number(number))
        return;
    conference_mixer* room = find_conference(uint32_t(number.to_int64()));
    if (room == nullptr)
        return;
    srv_run_mutex.must_own("soap_set_conf_recording", 5);
    if (refuse_outside_recordings(r.file, room->log_domain))
        return;
    room->set_recording(r.key, r.file, codec_of(r.file, r.format), max_seconds_of(r.max_seconds), r.append == "true");
}

void soap_end_conf_recording(const str& value)
{
    srv_run_mutex.must_own("soap_end_conf_recording", 0);
    str rest = value, element, number;
    int tag = 0;
    while (tlv_decode_next(rest, tag, element)) {
        if (tag == tlv_port_number)
            number = element.trim(str(" "));
        else
            PBX_LOG(fac_soap, 9, "End conference recording: element %d ignored", format_arg_int(tag));
    }
    if (!is_conference_number(number))
        return;
    if (conference_mixer* room = find_conference(uint32_t(number.to_int64())))
        room->end_recordings();
}

void soap_set_mute_recording(const str& value)
{
    srv_run_mutex.must_own("soap_set_mute_recording", 0);
    port_reference which;
    str rest = value, element, muted;
    int tag = 0;
    while (tlv_decode_next(rest, tag, element)) {
        switch (tag) {
        case tlv_port_number: which.number = element; break;
        case tlv_port_call_id: which.call_id = element; break;
        case recording_fields::muted.tag: muted = element; break;
        default: PBX_LOG(fac_soap, 9, "Mute recording: element %d ignored", format_arg_int(tag)); break;
        }
    }
    const int index = lookup_index(which);
    if (index < 0)
        return;
    get_call_port(index)->recording_paused = muted.equals_nocase("true");
}

void soap_change_record_filename(const str& value)
{
    srv_run_mutex.must_own("soap_change_record_filename", 0);
    port_reference which;
    str rest = value, element, key, name;
    int tag = 0;
    while (tlv_decode_next(rest, tag, element)) {
        switch (tag) {
        case tlv_port_number: which.number = element; break;
        case tlv_port_call_id: which.call_id = element; break;
        case recording_fields::key.tag: key = element; break;
        case recording_fields::file.tag: name = element; break;
        default: PBX_LOG(fac_soap, 9, "Change record file name: element %d ignored", format_arg_int(tag)); break;
        }
    }
    const int index = lookup_index(which);
    if (index < 0)
        return;
    call_port& port = *get_call_port(index);
    // An empty final name would leave the file where it is; only a name
    // that is no recording name is refused.
    if (refuse_outside_recordings(name, port.log_domain))
        return;
    port.change_record_filename(key, name);
}
