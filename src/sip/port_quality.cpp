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

// Appends the UTC time as "YYYY-MM-DDTHH:MM:SSZ"; three of these go into
// every report a call ends with, so the digits are written directly, and
// the date is reckoned from the day count (the proleptic Gregorian
// calendar, as gmtime has it) without a call into the C library.
void append_utc(str& out, int64_t seconds)
{
    // Days since 1970-01-01 and the second of the day, rounded down.
    int64_t days = seconds / 86400;
    int64_t second_of_day = seconds % 86400;
    if (second_of_day < 0) {
        second_of_day += 86400;
        days--;
    }
    // Years of 400 (146097 days) from 0000-03-01: a year counted from March
    // has its leap day last.
    const int64_t from_march = days + 719468;
    const int64_t era = (from_march >= 0 ? from_march : from_march - 146096) / 146097;
    const int64_t day_of_era = from_march - era * 146097;
    const int64_t year_of_era = (day_of_era - day_of_era / 1460 + day_of_era / 36524 - day_of_era / 146096) / 365;
    const int64_t day_of_year = day_of_era - (365 * year_of_era + year_of_era / 4 - year_of_era / 100);
    const int64_t month_from_march = (5 * day_of_year + 2) / 153;
    const int day = int(day_of_year - (153 * month_from_march + 2) / 5 + 1);
    const int month = int(month_from_march < 10 ? month_from_march + 3 : month_from_march - 9);
    const int64_t year = year_of_era + era * 400 + (month <= 2 ? 1 : 0);
    const int hour = int(second_of_day / 3600);
    const int minute = int(second_of_day / 60 % 60);
    const int second = int(second_of_day % 60);
    if (year < 0 || year > 9999) {
        const time_t t = time_t(seconds);
        struct tm parts = {};
        gmtime_r(&t, &parts);
        out.append(format("%04d-%02d-%02dT%02d:%02d:%02dZ", format_arg_int(parts.tm_year + 1900),
                          format_arg_int(parts.tm_mon + 1), format_arg_int(parts.tm_mday),
                          format_arg_int(parts.tm_hour), format_arg_int(parts.tm_min), format_arg_int(parts.tm_sec)));
        return;
    }
    char text[20];
    auto two = [&text](int at, int value) {
        text[at] = char('0' + value / 10);
        text[at + 1] = char('0' + value % 10);
    };
    two(0, int(year / 100));
    two(2, int(year % 100));
    text[4] = '-';
    two(5, month);
    text[7] = '-';
    two(8, day);
    text[10] = 'T';
    two(11, hour);
    text[13] = ':';
    two(14, minute);
    text[16] = ':';
    two(17, second);
    text[19] = 'Z';
    out.append_bytes(text, 20);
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

// The items of the x-SIPmetrics line, appended after its name.
void append_sip_metrics_items(str& out, const call_port& port)
{
    if (port.incoming)
        return;
    const char* separator = "";
    if (!port.setup_answer_state.is_empty()) {
        out.append_cstr("SVA=");
        out.append(port.setup_answer_state);
        separator = " ";
    }
    if (port.setup_delay >= 0) {
        out.append_cstr(separator);
        out.append_cstr("SRD=");
        out.append_decimal(port.setup_delay);
        separator = " ";
    }
    if (port.access_fail_count >= 0) {
        out.append_cstr(separator);
        out.append_cstr("SFC=");
        out.append_decimal(port.access_fail_count);
    }
}

// The items of the x-SIPterm line, appended after its name.
void append_termination_items(str& out, const call_port& port)
{
    const str& reason = port.hangup_reason;
    const char* cause = reason == "oneway" ? "AM" : reason == "nomedia" ? "NM" : reason == "duration" ? "CO" : "OK";
    out.append_cstr("SDC=");
    out.append_cstr(cause);
    if (port.disconnect_delay >= 0) {
        out.append_cstr(" SDD=");
        out.append_decimal(port.disconnect_delay);
    }
    if (!port.disconnect_code.is_empty()) {
        out.append_cstr(" SDR=");
        out.append(port.disconnect_code);
    }
}

}  // namespace

// Every ended call port prints one: the report is written into one text
// with appends, without a temporary per line.
str vq_session_report(call_port& port)
{
    str out;
    out.reserve(1024);
    out.append_cstr("VQSessionReport: CallTerm\r\nLocalMetrics:\r\n");
    if (!port.answer_time.is_zero()) {
        const int64_t duration = ns_diff_seconds(time_ns::now(), port.answer_time);
        const int64_t stop = int64_t(time(nullptr));
        out.append_cstr("Timestamps:START=");
        append_utc(out, stop - duration);
        out.append_cstr(" STOP=");
        append_utc(out, stop);
        out.append_cstr("\r\n");
    }
    auto line = [&out](const char* name, const str& value) {
        out.append_cstr(name);
        out.append(value);
        out.append_cstr("\r\n");
    };
    line("CallID:", port.call_id);
    // The addresses are printed straight into the report.
    out.append_cstr("FromID:");
    port.remote_party.append_text(out);
    out.append_cstr("\r\nToID:");
    port.local_party.append_text(out);
    out.append_cstr("\r\n");
    const int pt = port.send_codec < 0 ? -1 : port.remote_payloads.pt_of(port.send_codec);
    if (pt >= 0) {
        const str name = get_codec_name(port.send_codec).field(0, '/');
        const int pps = port.ptime > 0 ? 1000 / port.ptime : 0;
        out.append_cstr("SessionDesc:PT=");
        out.append_decimal(pt);
        out.append_cstr(" PD=");
        out.append(name);
        out.append_cstr(" SR=8000 FD=");
        out.append_decimal(port.ptime);
        out.append_cstr(" FO=");
        out.append_decimal(int(port.last_payload_length));
        out.append_cstr(" FPP=1 PPS=");
        out.append_decimal(pps);
        out.append_cstr(" PLC=3\r\n");
    }
    if (!port.learned_source.ip.is_empty()) {
        const udp_socket& socket = port.rtp_socket_v4.is_open() ? port.rtp_socket_v4 : port.rtp_socket_v6;
        out.append(format("LocalAddr:IP=%s PORT=%d SSRC=0x%s\r\n",
                          format_arg_str(ip_to_string(get_ip_adr(port.learned_source.ip), false)),
                          format_arg_int(socket.get_local_port()), format_arg_str(ssrc_hex(port.ssrc))));
        out.append(format("RemoteAddr:IP=%s PORT=%d SSRC=0x%s\r\n",
                          format_arg_str(ip_to_string(port.learned_source.ip, false)),
                          format_arg_int(port.learned_source.port), format_arg_str(ssrc_hex(port.remote_ssrc))));
    }
    line("x-UserAgent:", get_user_agent());
    if (!port.incoming) {
        out.append_cstr("x-SIPmetrics:");
        append_sip_metrics_items(out, port);
        out.append_cstr("\r\n");
    }
    out.append_cstr("x-SIPterm:");
    append_termination_items(out, port);
    out.append_cstr("\r\n");
    out.append(vq_metrics_text(port.local_voip_metrics, port.stream_stats.jitter_ms()));
    const str remote = vq_metrics_text(port.remote_voip_metrics, port.peer_reported_jitter);
    if (!remote.is_empty()) {
        out.append_cstr("RemoteMetrics:\r\n");
        out.append(remote);
        if (!port.peer_user_agent.is_empty())
            line("x-UserAgent:", port.peer_user_agent);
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
