// The voice-quality session report of a call port (RFC 6035, event
// "CallTerm") and the SIP set-up figures it prints. SIP timer thread,
// srv_run_mutex held.
#include <ctime>

#include "core/clock.h"
#include "core/format.h"
#include "media/call_port.h"
#include "media/codec_table.h"
#include "media/quality/stream_stats.h"
#include "net/interfaces.h"
#include "sip/port_dialog.h"
#include "sip/user_agent_text.h"
#include "sip/user_agent.h"

namespace {

str utc_text(int64_t seconds)
{
    const time_t t = time_t(seconds);
    struct tm parts = {};
    gmtime_r(&t, &parts);
    return format("%04d-%02d-%02dT%02d:%02d:%02dZ", format_arg_int(parts.tm_year + 1900),
                  format_arg_int(parts.tm_mon + 1), format_arg_int(parts.tm_mday), format_arg_int(parts.tm_hour),
                  format_arg_int(parts.tm_min), format_arg_int(parts.tm_sec));
}

// An SSRC kept as its 4 bytes, as 8 lower-case hex digits.
str ssrc_hex(const str& bytes)
{
    static const char digits[] = "0123456789abcdef";
    str text;
    for (int i = 0; i < 4; i++) {
        const unsigned char b = bytes.at(i);
        text.append_bytes(&digits[b >> 4], 1);
        text.append_bytes(&digits[b & 15], 1);
    }
    return text;
}

void add_item(str& items, const str& item)
{
    if (!items.is_empty())
        items += " ";
    items += item;
}

str sip_metrics_items(const call_port& port)
{
    str items;
    if (port.incoming)
        return items;
    if (!port.setup_answer_state.is_empty())
        add_item(items, str("SVA=") + port.setup_answer_state);
    if (port.setup_delay >= 0)
        add_item(items, format("SRD=%d", format_arg_int(port.setup_delay)));
    if (port.access_fail_count >= 0)
        add_item(items, format("SFC=%d", format_arg_int(port.access_fail_count)));
    return items;
}

str termination_items(const call_port& port)
{
    const str& reason = port.hangup_reason;
    const char* cause = reason == "oneway" ? "AM" : reason == "nomedia" ? "NM" : reason == "duration" ? "CO" : "OK";
    str items = str("SDC=") + cause;
    if (port.disconnect_delay >= 0)
        add_item(items, format("SDD=%d", format_arg_int(port.disconnect_delay)));
    if (!port.disconnect_code.is_empty())
        add_item(items, str("SDR=") + port.disconnect_code);
    return items;
}

}  // namespace

str vq_session_report(call_port& port)
{
    str out("VQSessionReport: CallTerm\r\nLocalMetrics:\r\n");
    if (!port.answer_time.is_zero()) {
        const int64_t duration = ns_diff_seconds(time_ns::now(), port.answer_time);
        const int64_t stop = int64_t(time(nullptr));
        out += format("Timestamps:START=%s STOP=%s\r\n", format_arg_str(utc_text(stop - duration)),
                      format_arg_str(utc_text(stop)));
    }
    out += str("CallID:") + port.call_id + "\r\n";
    out += str("FromID:") + port.remote_party.to_text() + "\r\n";
    out += str("ToID:") + port.local_party.to_text() + "\r\n";
    const int pt = port.send_codec < 0 ? -1 : port.remote_payloads.pt_of(port.send_codec);
    if (pt >= 0) {
        const str name = get_codec_name(port.send_codec).field(0, '/');
        const int pps = port.ptime > 0 ? 1000 / port.ptime : 0;
        out += format("SessionDesc:PT=%d PD=%s SR=8000 FD=%d FO=%d FPP=1 PPS=%d PLC=3\r\n", format_arg_int(pt),
                      format_arg_str(name), format_arg_int(port.ptime), format_arg_int(int(port.last_payload_length)),
                      format_arg_int(pps));
    }
    if (!port.learned_source.ip.is_empty()) {
        const udp_socket& socket = port.rtp_socket_v4.is_open() ? port.rtp_socket_v4 : port.rtp_socket_v6;
        out += format("LocalAddr:IP=%s PORT=%d SSRC=0x%s\r\n",
                      format_arg_str(ip_to_string(get_ip_adr(port.learned_source.ip), false)),
                      format_arg_int(socket.get_local_port()), format_arg_str(ssrc_hex(port.ssrc)));
        out += format("RemoteAddr:IP=%s PORT=%d SSRC=0x%s\r\n",
                      format_arg_str(ip_to_string(port.learned_source.ip, false)),
                      format_arg_int(port.learned_source.port), format_arg_str(ssrc_hex(port.remote_ssrc)));
    }
    const str agent = get_user_agent();
    out += str("x-UserAgent:") + agent + "\r\n";
    if (!port.incoming)
        out += str("x-SIPmetrics:") + sip_metrics_items(port) + "\r\n";
    out += str("x-SIPterm:") + termination_items(port) + "\r\n";
    out += vq_metrics_text(port.local_voip_metrics, port.stream_stats.jitter_ms());
    const str remote = vq_metrics_text(port.remote_voip_metrics, port.peer_reported_jitter);
    if (!remote.is_empty()) {
        out += "RemoteMetrics:\r\n";
        out += remote;
        if (!port.peer_user_agent.is_empty())
            out += str("x-UserAgent:") + port.peer_user_agent + "\r\n";
    }
    return out;
}

str vq_session_report(int index)
{
    call_port* port = get_call_port(index);
    return port && !port->is_free() ? vq_session_report(*port) : str();
}

void reset_quality_metrics(call_port& port)
{
    port.invite_time = time_ns();
    port.setup_delay = -1;
    port.setup_answer_state = str();
    port.access_fail_count = -1;
    port.bye_time = time_ns();
    port.disconnect_delay = -1;
    port.disconnect_code = str();
}

void measure_disconnect_delay(call_port& port)
{
    if (port.bye_time.is_zero())
        return;
    port.disconnect_delay = int32_t(ns_diff_ms(time_ns::now(), port.bye_time));
}
