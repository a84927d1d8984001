// The call port record: its 1024 instances, its set-up for a new leg and its
// return to the free state. The map and the release live in
// call_port_map.cpp, the socket binding in rtp_sockets.cpp.
#include "media/call_port.h"
#include "media/call_port_alloc.h"

#include <memory>

#include "core/hooks.h"
#include "core/log.h"
#include "core/random.h"
#include "core/str_constant.h"
#include "core/tlv_message.h"
#include "crypto/aes.h"
#include "media/port_media.h"
#include "media/port_srtp.h"
#include "system/srv_registry.h"
#include "system/bridge/srv_catalogue.h"
#include "system/settings_table.h"
#include "system/threads.h"

namespace {

// What the C library's rand() gives, from the secure source: 0..2^31-1.
uint32_t rand31()
{
    return random_u32() & 0x7fffffffu;
}

int setting_int(int index)
{
    return srv_registry_int(index);
}

bool setting_is_true(int index)
{
    return srv_registry_true(index);
}

str random_bytes(int n)
{
    str bytes;
    random_fill(bytes.writable(n), size_t(n));
    return bytes;
}

void post_webrtc_dtls_clean(const str& call_id)
{
    hooks::port_webrtc_dtls(str(), call_id, "dtlsclean");
}

// Step 6 of the set-up: every field whose start value is a constant.
void reset_call_fields(call_port& p)
{
    p.zrtp_passthrough = false;
    p.send_v4 = true;
    p.send_v6 = true;
    p.multicast_dest = false;
    release_rtp_pair(p.rtp_port);
    p.rtp_port = 0;
    p.audit_sent = false;

    p.trying_sent = false;
    p.failed_requests = 0;
    p.dtmf_info = false;
    p.prack_supported = false;
    p.update_supported = false;
    p.refer_notify = str();
    p.incoming = false;
    p.digest_nc = 1;
    p.use_outbound_proxy = false;
    p.remote_address.clear();
    p.early_dialog = false;

    p.remote_ice_ufrag = str();
    p.remote_ice_pwd = str();
    p.local_ice_ufrag = str();
    p.local_ice_pwd = str();
    p.webrtc = false;
    p.dtls_reset = true;
    p.last_response_code = 0;
    p.last_response_cseq = 0;

    p.accepted = false;
    p.check_sent = false;
    p.auth_cancel = false;
    p.auth_bye = false;
    p.auth_own_dialog = false;
    p.auth_flag = false;
    p.state_set = false;
    p.call_reported = false;
    // The SIP layer's memory of a former leg: a taken port is a free one,
    // which clear left without any.
    p.sip_state.reset();
    p.replaces_checked = false;
    p.hangup_allowed = true;

    p.play_loop = false;
    p.report_play_end = false;
    p.play_long_cache = false;
    p.play_end_pending = false;
    p.force_srtp = false;
    p.moh_gain = 0;
    p.moh_gain_step = 0;
    p.moh_gain_target = 0;
    p.recording_paused = false;
    p.recording_read = 0;
    p.recording_write = 0;

    p.state_code = 0;
    p.invite_done = false;
    p.completed_elsewhere = false;
    p.plain_ringing = false;
    p.invite_pending = false;
    p.hangup_started = false;
    p.report_media_timeout = true;
    p.prack_keys.clear();

    p.detect_tones = false;
    p.packets_received = 0;
    p.packets_sent = 0;
    p.octets_received = 0;
    p.octets_sent = 0;
    p.receive_seq = 32768;
    p.receive_codec = -1;
    p.empty_frames = 0;
    p.suppressed_packets = 0;
    p.play_ready = false;
    p.audio_marker_done = false;
    p.event_marker_done = false;
    p.srtp_mac_failures = 0;
    p.pass_through = 0;
    p.strict_codec = false;
    p.inband_dtmf_mode = str();
    p.wants_generated_events = false;
    p.generated_duration = 0;
    p.generated_event = -1;
    p.generated_timestamp = 0;
    p.on_hold = false;
    p.hold_packets = 0;
    p.report_dtmf = true;
    p.event_payload_type = -1;
    p.jitter.clear();
    p.last_event_timestamp = 0;

    p.peer_port = -1;
    p.conference = 0;
    p.conference_flag = false;
    p.muted = false;
    p.media_started = false;
    p.rtcp_sent = false;
    p.cname = str();
    p.cname_owed = false;
    p.last_sr_stamp = str();
    p.last_sr_time = time_ms();
    p.remote_voip_metrics = str();
    p.local_voip_metrics = str();
    p.round_trip = 0;
    p.remote_jitter = 0;
    p.reception.clear();

    p.offer_state = 0;
    p.detect_inband_dtmf = false;
    p.detect_fax_tone = false;
    p.send_codec = -1;
    p.last_payload_length = 0;
    p.sdp_state = 0;
    p.crypto_tag = 1;

    p.srtcp_index = 0;
    p.keep_alive_sent = false;
    p.last_forward_time = time_ns();
    p.seq_offset = 0;
    p.timestamp_offset = 0;
    p.passthrough_source = -1;

    p.sending = false;
    p.clock_phase = 0;
    p.event_timestamp = 0;
    p.event_code = -1;
    p.event_duration = 0;
    p.rtp_timeout = 0;
}

// What the handling of received requests and responses keeps per dialog.
void reset_received_part(call_port& p)
{
    p.ringing_seen = false;
    p.provisional_seen = false;
    p.cancel_waiting = false;
    p.follow_redirects = false;
}

// The SIP user agent's own part of the set-up: the contact derived from the
// connection and the session metrics unset.
void reset_sip_part(call_port& p)
{
    p.invite_time = time_ns();
    p.setup_delay = -1;
    p.bye_time = time_ns();
    p.disconnect_delay = -1;
    p.setup_answer_state = str();
    p.disconnect_code = str();
    p.access_fail_count = -1;
    p.web_addresses = str();
    p.next_rseq = 0;
    p.rseq_invite_cseq = 0;
    p.last_rseq = 0;
    p.remote_media_address = str();
    p.remote_rtp_port = 0;
    p.remote_codec_order.clear();
    reset_received_part(p);
    hooks::port_sip_reset(p);
}

// Step 11 of the clear: undoes every link of the port, named by its old
// index (the port itself is already free).
void unlink_port(call_port& p, int old_index)
{
    for (relay_slot& slot : p.relay) {
        if (call_port* source = get_call_port(slot.source)) {
            if (slot.kind == 0)
                source->rtp_dest.erase(old_index);
            else if (slot.kind == 1)
                source->listeners.erase(old_index);
        }
        slot.reset();
    }
    for (int32_t d : p.rtp_dest)
        if (call_port* dest = get_call_port(d))
            release_relay_slot(*dest, old_index, 0);
    p.rtp_dest.clear();
    for (int32_t l : p.listeners)
        if (call_port* listener = get_call_port(l))
            release_relay_slot(*listener, old_index, 1);
    p.listeners.clear();
}

}  // namespace

// The ports live for the whole process and are never destroyed: a server
// thread may still touch one while the process exits.
call_port* call_port_addresses[call_port_count] = {};

void create_call_ports()
{
    if (call_port_addresses[0])
        return;
    call_port* ports = new call_port[call_port_count];
    for (int i = 0; i < call_port_count; i++)
        call_port_addresses[i] = ports + i;
}

call_port* first_get_call_port(int index)
{
    create_call_ports();
    return call_port_addresses[index];
}

// SRTP runs on the system's AES; keying a cipher once builds its tables
// before any server-half thread can race to do it.
void init_aes_tables()
{
    aes_cipher warm;
    warm.init(128, aes_cipher::mode_cbc);
    warm.set_encrypt_key(str('\0', 16), str('\0', 16));
}

void setup_call_port(call_port& p, const str& call_id)
{
    p.call_id = call_id;
    // Links a former user of the port left behind: the ports they name are
    // not touched, their own sets are cleaned when they are released.
    if (!p.rtp_dest.empty()) {
        PBX_LOG(fac_general, 1, "Dangling connection for call %s, cleaning up", format_arg_str(call_id));
        p.rtp_dest.clear();
    }
    if (!p.listeners.empty()) {
        PBX_LOG(fac_general, 1, "Still other ports listening into call call %s, cleaning up",
                format_arg_str(call_id));
        p.listeners.clear();
    }
    for (relay_slot& slot : p.relay) {
        if (slot.source >= 0 && slot.source < call_port_count)
            PBX_LOG(fac_general, 1, "Still other ports sending into call call %s, cleaning up",
                    format_arg_str(call_id));
        slot.reset();
    }
    p.capture_level = 0;
    p.sip_backlog.clear();

    reset_call_fields(p);

    p.invite_time_limit = setting_int(setting::max_ring_duration) + 32;
    p.tos = srv_read_registry(setting::tos_rtp);
    p.rtp_port_begin = uint32_t(setting_int(setting::port_begin));
    p.rtp_port_end = uint32_t(setting_int(setting::port_end));

    p.stream_stats.reset();
    p.keep_alive_threshold = setting_int(setting::keep_alive_threshold);
    p.symmetric_rtp = srv_registry_cell(setting::symmetrical_rtp).equals_nocase("true");
    // Into the room the port's last leg left (the release empties it).
    p.codec_preference.assign(codec_preference_list.begin(), codec_preference_list.end());
    p.codec_limit = 256;

    p.ptime = setting_int(setting::packet_size);
    p.rtp_seq = int32_t(16384 + (rand31() & 0x7fff));
    p.rtp_timestamp = rand31() * 80u;

    // Case matters here, unlike symmetrical_rtp above.
    p.xr_loss_rle = setting_is_true(setting::rtcp_loss_rle);
    p.xr_dup_rle = setting_is_true(setting::rtcp_dup_rle);
    p.xr_rcpt_times = setting_is_true(setting::rtcp_rcpt_times);
    p.xr_rcvr_rtt = setting_is_true(setting::rtcp_rcvr_rtt);
    p.xr_stat_summary = setting_is_true(setting::rtcp_stat_summary);
    p.xr_voip_metrics = setting_is_true(setting::rtcp_voip_metrics);
    p.offer_rtcp_xr = true;
    p.srtp_mode = str();

    reset_sip_part(p);

    p.media_profile = setting_is_true(setting::sdp_savp) ? str_constant<"RTP/SAVP">() : str_constant<"RTP/AVP">();

    p.local_sdp.reset();
    p.remote_sdp.reset();
    p.proxy_sdp = str();
    p.proxy_mode = false;

    const str session = str(int64_t(rand31()), 1);
    p.local_sdp.session_id = session;
    p.local_sdp.session_version = session;
    // Shared constants: each assignment joins a ring instead of taking a
    // block.
    p.local_sdp.origin_address = str_constant<"{x-pre-adrs}">();
    p.local_sdp.connection_address = str_constant<"{x-pre-adrs}">();

    p.srtp_send_key = random_bytes(30);
    p.crypto_suite = srv_registry_cell(setting::sdp_taglen) == "80" ? str_constant<"AES_CM_128_HMAC_SHA1_80">()
                                                                   : str_constant<"AES_CM_128_HMAC_SHA1_32">();
    p.ssrc = random_bytes(4);
    announce_srtp_tx_key(p);

    // Built where it is kept.
    sdp_media& audio = p.local_sdp.media.emplace_back();
    audio.media_type = str_constant<"audio">();
    audio.port = str_constant<"{x-pre-lport}">();
    audio.protocol = p.media_profile;
    audio.direction = str_constant<"a=sendrecv">();

    for (relay_slot& slot : p.relay)
        slot.reset();
    p.setup_time = monotonic_now();
    p.decode_codec.reset();
    p.relay_codec.reset();

    p.tone_detector.reset();
    p.tone_detector.configure(setting_int(setting::tone_repeat), setting_int(setting::tone_thres));

    int media_timeout = setting_int(setting::timeout_connected);
    if (media_timeout < 10)
        media_timeout = 10;
    set_rtp_timeout(p, media_timeout);

    p.log_domain = 0;
}

void call_port::clear()
{
    if (index < 0 || index >= call_port_count)
        return;
    set_conference(*this, 0);
    forget_audio_position(index);
    PBX_LOG_DOMAIN(fac_media, 8, log_domain, "Port %d: Clearing port with SIP Call-ID %s", format_arg_int(index),
                   format_arg_str(call_id));
    srv_run_mutex.must_own("clear", 0);
    hooks::port_transactions_ended(call_id, index);
    pcap_close(*this);

    const int old_index = index;
    index = -1;

    // The RTP and RTCP sockets are closed, or kept bound for a later port.
    park_rtp_pair(*this);
    video_payload_types.clear();
    held_packets.clear();
    jitter.clear();
    rtp_port = 0;

    post_webrtc_dtls_clean(call_id);

    call_id.clear();
    local_party.clear();
    remote_party.clear();
    asserted_identity.clear();
    preferred_identity.clear();
    remote_party_id.clear();
    privacy.clear();
    charging_vector.clear();
    referred_by.clear();
    extra_headers.clear();
    ring_timer.clear();
    challenge_timer.clear();
    trunk.clear();

    digest_qop.clear();
    digest_realm.clear();
    digest_nonce.clear();
    digest_user.clear();
    digest_password.clear();
    digest_opaque.clear();
    authorization_header.clear();

    route_sets.clear();
    outbound_proxy.clear();
    contact_text.clear();
    sip_state_map.clear();

    // The kept requests and the waiting queues go with the leg (the SIP
    // layer makes them again when the port's next leg first needs them).
    sip_state.reset();

    auth_realm.clear();
    credentials.clear();
    auth_addresses.clear();
    auth_nonces.clear();

    proxy_mode = false;
    proxy_sdp.clear();
    answer_time = time_ns();
    setup_time = time_ns();

    play_list.clear();
    play_queue.clear();
    // Closing hands a recording's last piece to the media file thread; the
    // player and the music source give their cached files back.
    if (player)
        player->close();
    if (moh)
        moh->close();
    moh_file.clear();
    for (auto& [name, recording] : recorders) {
        if (recording.writer)
            recording.writer->close();
    }
    recorders.clear();
    siprec.reset();
    // The ring's slots go with the call (the next one that records makes
    // them again).
    recording_frames().swap(recording_ring);
    recording_read = 0;
    recording_write = 0;

    ringtone.clear();
    ringtone_domain.clear();
    peer_user_agent.clear();
    diversion.clear();
    history_info.clear();
    in_reply_to.clear();
    geolocation.clear();
    spam_score.clear();
    state_reason.clear();
    hangup_reason.clear();
    bye_hangup_report.clear();
    reason_header.clear();
    prack_keys.clear();

    dtmf_tone.reset();
    event_tone.reset();
    event_tone_samples = 0;
    codec_preference.clear();
    inband_dtmf_mode.clear();
    dtmf_detector.reset();
    decode_codec.reset();
    relay_codec.reset();

    remote_ssrc.clear();
    learned_source.clear();
    rtp_destination.clear();
    local_rtp_address.clear();
    rtcp_source.clear();
    rtcp_destination.clear();
    local_rtcp_address.clear();
    ignored_packets = 0;
    last_rtp_time = time_ns();
    last_rtcp_time = time_ns();
    conference = 0;
    conference_flag = false;
    muted = false;
    trunk_address.clear();
    contact.clear();
    media_started = false;
    rtcp_sent = false;
    rtcp_timer.clear();
    rtcp_first_due.reset();
    cname.clear();
    cname_owed = false;
    last_sr_stamp.clear();
    last_sr_time = time_ms();
    remote_voip_metrics.clear();
    local_voip_metrics.clear();
    round_trip = 0;
    remote_jitter = 0;
    reception.clear();

    local_sdp.reset();
    remote_sdp.reset();
    offer_codecs.clear();
    remote_payloads.clear();
    sdp_destination.clear();
    pending_sdp.reset();
    passthrough_streams.clear();

    audio_fax.reset();  // the fax over audio ends with the call
    fax.reset();
    t38_socket_v4.close();
    t38_socket_v6.close();
    t38_destination.clear();
    t38_local.clear();
    audio_sdp.reset();

    crypto_suite.clear();
    srtp_receive_key.clear();
    srtp_send_key.clear();
    // Key material of this call must not key the next one's contexts.
    srtp_in.clear();
    srtp_out.clear();
    applied_receive_key.clear();
    applied_send_key.clear();
    applied_ssrc.clear();
    srtp_out_deferred = false;
    media_profile.clear();
    ptime_text.clear();
    ssrc.clear();

    sending = false;
    clock_phase = 0;
    event_key.clear();
    codec.reset();
    rtp_timer.clear();
    duration_timer.clear();
    duration_reason.clear();

    unlink_port(*this, old_index);
}

void call_port::set_max_call_duration(int seconds)
{
    if (seconds > 0)
        set_abs_timeout(*this, seconds, str("Maximum call duration"));
}

void call_port::set_force_srtp(bool flag)
{
    force_srtp = flag;
    if (flag)
        media_profile = str("RTP/SAVP");
}

void call_port::set_send_codec(int codec_id)
{
    send_codec = codec_id;
    hooks::port_codec(index, get_codec_name(codec_id));
}

void call_port::set_peer_port(int n)
{
    if (n >= 0 && n < call_port_count)
        peer_port = n;
}

relay_slot* take_relay_slot(call_port& port, int source, int kind)
{
    for (relay_slot& slot : port.relay) {
        if (slot.source < 0) {
            slot.read = 0;
            slot.write = 0;
            slot.source = source;
            slot.kind = kind;
            return &slot;
        }
    }
    return nullptr;
}

bool release_relay_slot(call_port& port, int source, int kind)
{
    for (relay_slot& slot : port.relay) {
        if (slot.source == source && slot.kind == kind) {
            slot.reset();
            return true;
        }
    }
    return false;
}

void put_event_frame(call_port& port, int source, int kind, uint32_t timestamp, const str& bytes, int code)
{
    for (relay_slot& slot : port.relay) {
        if (slot.source == source && slot.kind == kind) {
            slot.read = 0;
            slot.write = 1;
            slot.frames[0] = bytes + str(char(code), 1);
            slot.codecs[0] = codec_telephone_event;
            slot.timestamps[0] = timestamp;
            return;
        }
    }
}
