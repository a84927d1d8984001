#pragma once
// call_port: one SIP call leg of the server half with all of its media.
//
// Exactly 1024 ports exist, built once by create_call_ports before the
// server threads start and never resized; a port is named by its index
// 0..1023 everywhere (events, commands, "Port %d: " log lines). A port is
// taken for a Call-ID (allocate_call_port, call_port_alloc.h), prepared by
// setup_call_port, used for one leg, released by erase_call_port
// (call_port_map.h), which runs call_port::clear, and reused.
//
// Locking: ports belong to the server half. The SIP timer, SIP client and
// RTP threads read and write them only while holding srv_run_mutex; the
// control half never touches one (it reads call_port_map_size under both
// locks). The links between ports are port numbers, never pointers, so a
// port can be cleared without chasing references.
//
// The record holds its members by value, in the order the reset rules list
// them; a port is never copied (its sockets own descriptors).
#include <cstdint>
#include <map>
#include <memory>
#include <set>
#include <utility>
#include <vector>

#include "core/clock.h"
#include "core/str.h"
#include "core/timer.h"
#include "media/call_port_map.h"
#include "media/audio_ops.h"
#include "media/audio_player.h"
#include "media/codec_table.h"
#include "media/codecs/codec_context.h"
#include "media/fax/fax.h"
#include "media/jitter_buffer.h"
#include "media/port_media.h"
#include "media/port_rtcp.h"
#include "media/quality/dtmf.h"
#include "media/quality/stream_stats.h"
#include "media/quality/tone_detector.h"
#include "media/recording_writer.h"
#include "media/sdp.h"
#include "media/security/srtp.h"
#include "core/ip_address.h"
#include "net/udp_socket.h"
#include "net/sip/name_addr.h"
#include "net/sip/uri.h"
#include "system/siprec.h"

class sip_message;
struct port_sip_state;

// How a port lets its SIP state go: the function the SIP layer gave with it
// (the type is that layer's, so the port cannot delete it itself).
struct port_sip_state_release {
    void (*release)(port_sip_state*) = nullptr;
    void operator()(port_sip_state* state) const { release(state); }
};

constexpr int relay_ring_size = 16;

// One of the two rings through which other ports feed audio into a port.
// The number of waiting frames is (write - read) modulo 16, at most 15.
struct relay_slot {
    bool idle = true;      // no telephone event is relayed through the slot
    int32_t source = -1;   // the feeding port; -1 = slot free
    int32_t kind = -1;     // 0 through the source's rtp_dest, 1 as a listener
    int32_t read = 0;
    int32_t write = 0;
    str frames[relay_ring_size];
    int32_t codecs[relay_ring_size] = {};
    uint32_t timestamps[relay_ring_size] = {};

    // The rings keep their texts: the next frames overwrite them.
    void reset()
    {
        idle = true;
        source = -1;
        kind = -1;
        read = 0;
        write = 0;
    }
};

// A named recording of a port; all zero when added. The writer is made
// when the recording is first opened and lives until it is stopped.
struct port_recording {
    str file_name;
    std::unique_ptr<record_file> writer;
    int32_t frames_written = 0;
    int32_t bytes_written = 0;
    bool started = false;
    int32_t format = 0;   // wav_codec value: 49, 7, 1 or 2 (two channels)
    int32_t gain = 0;     // handed to the writer as its longest length (s)
    bool flag = false;    // handed to the writer as "continue an existing file"

    bool is_stereo() const { return format == int32_t(wav_codec::linear_stereo); }
    bool is_open() const { return !file_name.is_empty() && writer && writer->is_open(); }
};

// A SIP packet kept while the port belongs to no capture.
struct sip_backlog_entry {
    str text;
    ip_address source;
    ip_address destination;
    time_ns time;
};

// The SIP packets of a port kept while it belongs to no capture, in the
// order they came, packed one after another into one buffer: a call keeps a
// dozen of them for its whole length, and a block and two addresses of its
// own for each cost about as much again as the packets. Each is stored as
// its time (8 bytes), its source and destination (a byte of address length,
// the address bytes, 4 bytes of port each), the length of its text (4
// bytes) and the text. A received packet's text is usually held for the
// length of the call anyway (the parsed request and the call's dialog view
// it), so such a text can be kept as a view instead: its length field then
// holds shared_text_flag and the index of the view.
class sip_backlog_list {
public:
    size_t size() const { return size_t(count); }
    bool empty() const { return count == 0; }
    // The texts' bytes together, without the packing.
    int64_t text_bytes() const { return texts; }
    void clear();
    // share_text: keep a view of the text rather than a copy of its bytes.
    void push_back(const sip_backlog_entry& entry, bool share_text = false)
    {
        push_back(entry.text, entry.source, entry.destination, entry.time, share_text);
    }
    // The same from the packet's parts, with no entry of copies to build.
    void push_back(const str& text, const ip_address& source, const ip_address& destination, time_ns time,
                   bool share_text);
    // The i-th packet (0 <= i < size()); its text views the buffer.
    sip_backlog_entry operator[](size_t i) const;
    // Calls f(entry) for every packet, first first.
    template <class F>
    void for_each(F f) const
    {
        int offset = 0;
        for (int32_t i = 0; i < count; i++)
            f(read(offset));
    }

private:
    sip_backlog_entry read(int& offset) const;

    static constexpr uint32_t shared_text_flag = 0x80000000u;
    // A dozen shared packets' times, addresses and lengths (IPv4).
    static constexpr int first_room = 512;

    str packed;
    int32_t room = 0;  // the room last reserved for packed
    std::vector<str> shared;  // the texts kept as views
    int32_t count = 0;
    int64_t texts = 0;
};

// A further media stream relayed in SDP pass-through with its own sockets.
struct passthrough_stream {
    udp_socket rtp_socket;
    udp_socket rtcp_socket;
    ip_address rtp_peer;
    ip_address rtcp_peer;
    time_ns last_packet_time;  // of either socket; zero before the first
};

// Received packets and their payloads, in arrival order, held until a
// relay's destination is ready.
struct held_packet_lists {
    std::vector<str> packets;
    std::vector<str> payloads;

    void clear()
    {
        packets.clear();
        payloads.clear();
    }
};

struct call_port {
    // The route set of one dialog tag: the Route values in the order they
    // are sent, the remote target (the peer's Contact) last. A fixed entry
    // changes only its remote target, by a re-INVITE of the same tag.
    // (Nested: net/interfaces.h has a route_entry of its own.)
    struct route_entry {
        bool fixed = false;
        std::vector<name_addr> routes;
    };

    // Identity and RTP sockets. The fields the relay reads for every
    // packet of a destination come first, on one cache line: a port is
    // some 50 KB, and each field further in costs a miss per packet.
    bool zrtp_passthrough = false;
    bool send_v4 = true;
    bool send_v6 = true;
    bool multicast_dest = false;
    int32_t index = -1;  // own number 0..1023; -1 = free
    bool proxy_mode = false;
    uint32_t pass_through = 0;
    uint32_t rtp_port = 0;  // even; RTCP on rtp_port + 1; 0 = nothing bound
    uint32_t rtp_port_begin = 0;
    uint32_t rtp_port_end = 0;
    udp_socket rtp_socket_v4;
    udp_socket rtcp_socket_v4;
    udp_socket rtp_socket_v6;
    udp_socket rtcp_socket_v6;
    str call_id;
    bool audit_sent = false;

    // SIP dialog, identities and extra headers
    name_addr local_party;   // its tag is the local tag
    name_addr remote_party;  // its tag is the remote tag
    str asserted_identity;
    str preferred_identity;
    str remote_party_id;
    str privacy;
    str charging_vector;
    str referred_by;
    str extra_headers;
    bool trying_sent = false;
    int32_t failed_requests = 0;
    int32_t invite_time_limit = 0;  // seconds; moved into the first INVITE
    timeout ring_timer;
    std::set<int32_t> video_payload_types;
    held_packet_lists held_packets;
    bool dtmf_info = false;
    bool prack_supported = false;
    bool update_supported = false;
    str refer_notify;
    bool incoming = false;
    str trunk;

    // Digest authentication towards the peer
    str digest_qop;
    int32_t digest_nc = 1;
    str digest_realm;
    str digest_nonce;
    str digest_user;
    str digest_password;
    str digest_opaque;
    str authorization_header;

    // Routing and transport
    std::map<str, route_entry> route_sets;  // by remote tag; "" = not known yet
    str outbound_proxy;
    str contact_text;
    bool use_outbound_proxy = false;  // every request leaves through outbound_proxy
    ip_address remote_address;  // of the last request handled for the first time
    std::map<str, str> sip_state_map;
    bool early_dialog = false;

    // ICE and browser legs
    str remote_ice_ufrag;
    str remote_ice_pwd;
    str local_ice_ufrag;
    str local_ice_pwd;  // not empty = an ICE port
    bool webrtc = false;
    bool dtls_reset = true;

    // SIP messages and transaction memory: the requests kept until their
    // final answer, the requests waiting for a check or for the dialog
    // state, and the transport of the last request handled, are the SIP
    // layer's (sip/port_sip_state.h). It makes them when the leg first
    // needs them and names their release with them; clear lets them go.
    std::unique_ptr<port_sip_state, port_sip_state_release> sip_state;
    int32_t last_response_code = 0;
    uint32_t last_response_cseq = 0;

    // Authentication of the peer's requests
    bool accepted = false;
    bool check_sent = false;
    str auth_realm;
    std::vector<std::pair<str, str>> credentials;  // (user, password); the first user names the Contact
    bool auth_cancel = false;
    bool auth_bye = false;
    bool auth_own_dialog = false;
    bool auth_flag = false;
    str auth_addresses;
    std::map<str, std::pair<str, str>> auth_nonces;
    bool state_set = false;
    bool call_reported = false;
    bool replaces_checked = false;

    // Proxy mode and call times
    str proxy_sdp;
    bool hangup_allowed = true;
    time_ns answer_time;
    time_ns setup_time;

    // Playback, music and recording
    str play_list;
    std::vector<str> play_queue;
    // Made on the first playback or music request, then kept for the port's
    // life; null and closed both mean "no current file".
    std::unique_ptr<audio_player> player;
    bool play_loop = false;
    bool report_play_end = false;
    bool play_long_cache = false;
    bool play_end_pending = false;
    bool force_srtp = false;
    std::unique_ptr<audio_source> moh;
    int32_t moh_gain = 0;  // 65536 = unity
    int32_t moh_gain_step = 0;
    int32_t moh_gain_target = 0;
    str moh_file;
    std::map<str, port_recording> recorders;
    // A SIP recording leg's metadata, written once at its set-up; null on
    // every other port (the record is large, the legs are few).
    std::shared_ptr<const recording_metadata> siprec;
    bool recording_paused = false;
    int32_t recording_read = 0;
    int32_t recording_write = 0;
    recording_frames recording_ring{};

    // Further SIP user agent state
    str ringtone;
    str ringtone_domain;
    str peer_user_agent;
    str diversion;
    std::vector<str> history_info;
    str in_reply_to;
    str geolocation;
    str spam_score;
    int32_t state_code = 0;
    str state_reason;
    bool invite_done = false;
    bool completed_elsewhere = false;
    bool plain_ringing = false;
    bool invite_pending = false;
    str hangup_reason;
    str reason_header;  // Reason of the BYE
    // The quality report that went with the hang-up of a BYE received just
    // now: the dispatch's own hang-up for the same BYE, right after, repeats
    // it rather than printing it again. Empty otherwise.
    str bye_hangup_report;
    std::set<str> prack_keys;  // "<remote tag> <RAck>" of each PRACK sent
    // Off once the port hangs up: the media time-out that follows ends the
    // leg without an RTP-timeout notice.
    bool report_media_timeout = true;
    bool hangup_started = false;

    // Relay slots
    relay_slot relay[2];

    // RTP counters, statistics and receive state
    bool detect_tones = false;
    int32_t packets_received = 0;
    int32_t packets_sent = 0;
    uint32_t octets_received = 0;
    uint32_t octets_sent = 0;
    int32_t receive_seq = 32768;
    int32_t receive_codec = -1;
    int32_t empty_frames = 0;
    uint32_t suppressed_packets = 0;
    rtp_stream_stats stream_stats;
    int32_t capture_level = 0;
    sip_backlog_list sip_backlog;
    bool play_ready = false;
    bool audio_marker_done = false;
    bool event_marker_done = false;
    int32_t srtp_mac_failures = 0;
    dtmf_generator dtmf_tone;
    dtmf_generator event_tone;
    int32_t event_tone_samples = 0;
    std::vector<int32_t> codec_preference;
    bool strict_codec = false;
    uint32_t codec_limit = 256;
    str inband_dtmf_mode;
    bool wants_generated_events = false;
    int32_t generated_duration = 0;
    int32_t generated_event = -1;
    uint32_t generated_timestamp = 0;
    bool on_hold = false;
    int32_t hold_packets = 0;
    int32_t keep_alive_threshold = 0;
    bool report_dtmf = true;
    int32_t event_payload_type = -1;
    ::dtmf_detector dtmf_detector;
    codec_context decode_codec;
    codec_context relay_codec;  // Opus decoded for transcoding destinations
    ::jitter_buffer jitter;
    uint32_t last_event_timestamp = 0;
    ::tone_detector tone_detector;

    // Links, addresses and RTCP state
    std::set<int32_t> rtp_dest;
    int32_t peer_port = -1;
    str remote_ssrc;
    bool symmetric_rtp = true;
    ip_address learned_source;
    ip_address rtp_destination;
    ip_address local_rtp_address;
    ip_address rtcp_source;
    ip_address rtcp_destination;
    ip_address local_rtcp_address;
    int32_t ignored_packets = 0;
    time_ns last_rtp_time;
    time_ns last_rtcp_time;
    uint32_t conference = 0;
    bool conference_flag = false;
    bool muted = false;
    ip_address trunk_address;
    sip_uri contact;
    bool media_started = false;
    // An RTCP packet of the port went out since it was taken.
    bool rtcp_sent = false;
    timeout rtcp_timer;
    // Set while the reports are owed but not armed: media began, yet there
    // is nothing to report (no RTP heard) and no relayed stream to keep
    // alive. The time is the first report's, which is the grid the timer
    // keeps once armed (arm_owed_rtcp).
    time_ns rtcp_first_due;
    str cname;
    // start_sending owes the port its CNAME: the first report that carries
    // it makes it from the local party (while cname is still empty).
    bool cname_owed = false;
    str last_sr_stamp;
    time_ms last_sr_time;  // wall clock
    str remote_voip_metrics;
    str local_voip_metrics;
    int32_t round_trip = 0;     // 1/65536 s, from the peer's last report block on us
    int32_t remote_jitter = 0;  // the peer's interarrival jitter of our stream
    rtcp_reception reception;
    std::set<int32_t> listeners;

    // Session descriptions and codecs
    sdp_record local_sdp;
    sdp_record remote_sdp;
    std::vector<int32_t> offer_codecs;
    uint32_t offer_state = 0;
    payload_map remote_payloads;
    bool detect_inband_dtmf = false;
    bool detect_fax_tone = false;
    ip_address sdp_destination;
    int32_t send_codec = -1;
    uint32_t last_payload_length = 0;
    sdp_record pending_sdp;
    std::map<int32_t, passthrough_stream> passthrough_streams;
    uint32_t sdp_state = 0;
    bool fax_flag = false;

    // Fax and T.38
    // Made by the first fax over audio, dropped by the port's clean-up: a
    // port without one is idle (most ports never take a fax).
    std::unique_ptr<::audio_fax> audio_fax;
    fax_session fax;
    udp_socket t38_socket_v4;
    udp_socket t38_socket_v6;
    ip_address t38_destination;
    ip_address t38_local;
    // The port's audio description before its own T.38 offer: the call
    // goes on with it when the remote refuses the switch.
    sdp_record audio_sdp;

    // SRTP keying
    str crypto_suite;
    str srtp_receive_key;  // the peer's master key and salt (30 bytes)
    str srtp_send_key;     // our master key (16 bytes) and salt (14 bytes)
    int32_t crypto_tag = 1;
    str media_profile;
    srtp_context srtp_in;
    srtp_context srtp_out;
    str applied_receive_key;
    str applied_send_key;
    str applied_ssrc;
    // The send key and SSRC above are applied but srtp_out is not keyed
    // with them yet: a call's own fresh key is derived at its first use,
    // since most calls answer without SRTP and drop it unused.
    bool srtp_out_deferred = false;

    // RTP send state and announcements
    int32_t ptime = 0;
    str ptime_text;
    str tos;
    int32_t rtp_seq = 0;  // low 16 bits: the sequence number on the wire
    int32_t srtcp_index = 0;
    uint32_t rtp_timestamp = 0;
    bool keep_alive_sent = false;
    time_ns last_forward_time;
    int32_t seq_offset = 0;
    int32_t timestamp_offset = 0;
    // The port whose packets the offsets align (-1: none yet). Another
    // source (the port a transfer or a pickup joins in its place) brings
    // numbers of its own, which are aligned anew.
    int32_t passthrough_source = -1;
    str ssrc;
    bool xr_loss_rle = true;
    bool xr_dup_rle = true;
    bool xr_rcpt_times = true;
    bool xr_rcvr_rtt = true;
    bool xr_stat_summary = true;
    bool xr_voip_metrics = true;
    bool offer_rtcp_xr = true;
    str srtp_mode;  // the trunk's "use_sdes" text

    // Session metrics for quality reports
    time_ns invite_time;
    int32_t setup_delay = -1;
    time_ns bye_time;
    int32_t disconnect_delay = -1;
    str setup_answer_state;
    str disconnect_code;
    int32_t access_fail_count = -1;

    // Sending of events, encoder, timers
    bool sending = false;
    int32_t clock_phase = 0;
    uint32_t event_timestamp = 0;
    int32_t event_code = -1;
    int32_t event_duration = 0;
    str event_key;
    codec_context codec;
    timeout rtp_timer;
    int32_t rtp_timeout = 0;
    timeout duration_timer;
    str duration_reason;
    timeout challenge_timer;
    int32_t log_domain = 0;

    // SIP user agent: INVITE, offer and answer
    str web_addresses;  // "<http address> <https address>" for ring-tone templates
    // RFC 3262: the RSeq of the next reliable provisional response, drawn
    // anew for each INVITE (named by its CSeq), and the last one sent, which
    // a PRACK's RAck must name.
    uint32_t next_rseq = 0;
    uint32_t rseq_invite_cseq = 0;
    uint32_t last_rseq = 0;
    str remote_media_address;  // raw address bytes of the peer's c= line
    int32_t remote_rtp_port = 0;
    std::vector<int32_t> remote_codec_order;  // codecs in the order of the peer's m= line
    // SIP user agent: requests and responses received, transfer
    bool ringing_seen = false;      // a 180..199 answered the port's INVITE
    bool provisional_seen = false;  // any 1xx, 100 included, answered it
    bool cancel_waiting = false;    // hung up before that: the CANCEL waits for it
    bool follow_redirects = false;  // a 3xx with one Contact is followed
    // Quality report: the interarrival jitter (ms) the peer's last RTCP
    // report gave for our stream.
    int32_t peer_reported_jitter = 0;
    // Digest authentication of a request received on the port
    // (authenticate_port_request, sip/port_dialog.h): true when it must
    // not be processed because a 401 or 403 went out.
    bool authenticate_request(sip_message& request);

    call_port() = default;
    call_port(const call_port&) = delete;
    call_port& operator=(const call_port&) = delete;

    // Back to the free state (index -1, sockets closed, links undone).
    // Nothing for a free port. Caller holds srv_run_mutex.
    void clear();
    // Joins the packet capture of that number (the call object's), leaving
    // another one first; 0 or below ends the port's capture. The file is
    // "<prefix>-%04x.pcap".
    void start_pcap(int number, const str& prefix);
    // Play files, music on hold, recordings and the state copy
    // (media/port_playback.cpp). Each lets the pass-through decision be
    // taken again, as playing and recording need the port's media clock.
    // The blank-separated list starts at once (the same text again changes
    // nothing); a first name that cannot be opened makes the next frame
    // report the end of playback.
    void set_play_file(const str& text, bool long_cache);
    // "rtp:..." takes an RTP input, anything else a file; the same text
    // again changes nothing, an empty one stops the music.
    void set_moh_file(const str& text, const str& start);
    // The recording of that name gets a new final name; unknown names are
    // ignored.
    void change_record_filename(const str& name, const str& final_name);
    // Moves the playback, music and DTMF-report state of the source here;
    // this port stops feeding its destinations and joins the source's
    // conference.
    void copy_state(call_port& source);
    // Arms the absolute duration limit with "Maximum call duration" for
    // seconds above 0; nothing otherwise.
    void set_max_call_duration(int seconds);
    // Setting the flag makes the profile "RTP/SAVP"; clearing it leaves the
    // profile as it is.
    void set_force_srtp(bool flag);
    // Stores the codec and tells the control half its rtpmap name.
    void set_send_codec(int codec_id);
    // Only 0..1023 are taken; anything else leaves peer_port unchanged.
    void set_peer_port(int n);
    bool is_free() const { return index < 0; }
    // The player has a current file / music on hold is set.
    bool is_playing() const { return player && player->is_open(); }
    bool has_moh() const { return moh && !moh->spec.is_empty(); }
    bool is_capturing() const { return capture_level > 0; }
};

// Prepares a taken port for a new leg of the Call-ID: links left behind by
// a former user are logged and dropped, every per-call field gets its
// start value from the settings, new keys, SSRC, sequence and timestamp are
// drawn and the local description gets its skeleton. Cannot fail. Caller
// holds srv_run_mutex.
void setup_call_port(call_port& port, const str& call_id);

// Relay slots. take_relay_slot gives the first free slot (0, then 1) to the
// source and kind, or nullptr with nothing changed when both are in use;
// release_relay_slot resets the first slot of that source and kind and says
// whether there was one.
relay_slot* take_relay_slot(call_port& port, int source, int kind);
bool release_relay_slot(call_port& port, int source, int kind);
inline int relay_frame_count(const relay_slot& slot)
{
    return (slot.write - slot.read) & (relay_ring_size - 1);
}
inline void empty_relay_slot(relay_slot& slot)
{
    slot.read = 0;
    slot.write = 0;
}
// A relayed telephone event as the only frame of the slot of that source
// and kind: the bytes followed by the code byte; nothing when no slot
// matches.
void put_event_frame(call_port& port, int source, int kind, uint32_t timestamp, const str& bytes, int code);
inline int recording_frame_count(const call_port& port)
{
    return (port.recording_write - port.recording_read) & (relay_ring_size - 1);
}

