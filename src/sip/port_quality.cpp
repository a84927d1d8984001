// The voice-quality session report of a call port (RFC 6035, event
// "CallTerm") and the SIP set-up figures it prints. SIP timer thread,
// srv_run_mutex held.
#include <cstring>
#include <ctime>

#include "core/clock.h"
#include "core/decimal_text.h"
#include "core/format.h"
#include "media/call_port.h"
#include "media/codec_table.h"
#include "media/quality/stream_stats.h"
#include "net/interfaces.h"
#include "sip/port_dialog.h"
#include "sip/user_agent_text.h"
#include "sip/user_agent.h"

namespace {

// The report is mostly fixed words and numbers between a few texts: those
// are gathered here and go into the report in one append before each text
// value (which is appended where it lies, as a view of its own block).
class report_writer {
public:
    explicit report_writer(str& out) : out_(out) {}
    report_writer(const report_writer&) = delete;
    report_writer& operator=(const report_writer&) = delete;
    ~report_writer() { flush(); }

    void bytes(const char* p, int n)
    {
        if (n > room - used_) {
            flush();
            if (n > room) {
                out_.append_bytes(p, n);
                return;
            }
        }
        memcpy(buffer_ + used_, p, size_t(n));
        used_ += n;
    }
    template <int n>
    void word(const char (&text)[n])
    {
        bytes(text, n - 1);
    }
    void cstr(const char* text) { bytes(text, int(strlen(text))); }
    void number(int64_t value)
    {
        if (room - used_ < 20)
            flush();
        used_ += write_decimal(buffer_ + used_, value);
    }
    void text(const str& value)
    {
        flush();
        out_.append(value);
    }
    // The report itself, for what prints straight into it.
    str& out()
    {
        flush();
        return out_;
    }

private:
    void flush()
    {
        if (used_ > 0)
            out_.append_bytes(buffer_, used_);
        used_ = 0;
    }
    static constexpr int room = 256;
    str& out_;
    char buffer_[room];
    int used_ = 0;
};

// Appends the UTC time as "YYYY-MM-DDTHH:MM:SSZ"; three of these go into
// every report a call ends with, so the digits are written directly, and
// the date is reckoned from the day count (the proleptic Gregorian
// calendar, as gmtime has it) without a call into the C library.
void append_utc(report_writer& out, int64_t seconds)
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
        out.text(format("%04d-%02d-%02dT%02d:%02d:%02dZ", format_arg_int(parts.tm_year + 1900),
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
    out.bytes(text, 20);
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
void append_sip_metrics_items(report_writer& out, const call_port& port)
{
    if (port.incoming)
        return;
    const char* separator = "";
    if (!port.setup_answer_state.is_empty()) {
        out.word("SVA=");
        out.text(port.setup_answer_state);
        separator = " ";
    }
    if (port.setup_delay >= 0) {
        out.cstr(separator);
        out.word("SRD=");
        out.number(port.setup_delay);
        separator = " ";
    }
    if (port.access_fail_count >= 0) {
        out.cstr(separator);
        out.word("SFC=");
        out.number(port.access_fail_count);
    }
}

// The items of the x-SIPterm line, appended after its name.
void append_termination_items(report_writer& out, const call_port& port)
{
    const str& reason = port.hangup_reason;
    const char* cause = reason == "oneway" ? "AM" : reason == "nomedia" ? "NM" : reason == "duration" ? "CO" : "OK";
    out.word("SDC=");
    out.cstr(cause);
    if (port.disconnect_delay >= 0) {
        out.word(" SDD=");
        out.number(port.disconnect_delay);
    }
    if (!port.disconnect_code.is_empty()) {
        out.word(" SDR=");
        out.text(port.disconnect_code);
    }
}

}  // namespace

// Every ended call port prints one: the report is written into one text
// with appends, without a temporary per line.
str vq_session_report(call_port& port)
{
    str out;
    out.reserve(1024);
    report_writer w(out);
    w.word("VQSessionReport: CallTerm\r\nLocalMetrics:\r\n");
    if (!port.answer_time.is_zero()) {
        const int64_t duration = ns_diff_seconds(time_ns::now(), port.answer_time);
        const int64_t stop = int64_t(time(nullptr));
        w.word("Timestamps:START=");
        append_utc(w, stop - duration);
        w.word(" STOP=");
        append_utc(w, stop);
        w.word("\r\n");
    }
    w.word("CallID:");
    w.text(port.call_id);
    // The addresses are printed straight into the report.
    w.word("\r\nFromID:");
    port.remote_party.append_text(w.out());
    w.word("\r\nToID:");
    port.local_party.append_text(w.out());
    w.word("\r\n");
    const int pt = port.send_codec < 0 ? -1 : port.remote_payloads.pt_of(port.send_codec);
    if (pt >= 0) {
        const str name = get_codec_name(port.send_codec).field(0, '/');
        const int pps = port.ptime > 0 ? 1000 / port.ptime : 0;
        w.word("SessionDesc:PT=");
        w.number(pt);
        w.word(" PD=");
        w.text(name);
        w.word(" SR=8000 FD=");
        w.number(port.ptime);
        w.word(" FO=");
        w.number(int(port.last_payload_length));
        w.word(" FPP=1 PPS=");
        w.number(pps);
        w.word(" PLC=3\r\n");
    }
    if (!port.learned_source.ip.is_empty()) {
        const udp_socket& socket = port.rtp_socket_v4.is_open() ? port.rtp_socket_v4 : port.rtp_socket_v6;
        w.text(format("LocalAddr:IP=%s PORT=%d SSRC=0x%s\r\n",
                      format_arg_str(ip_to_string(get_ip_adr(port.learned_source.ip), false)),
                      format_arg_int(socket.get_local_port()), format_arg_str(ssrc_hex(port.ssrc))));
        w.text(format("RemoteAddr:IP=%s PORT=%d SSRC=0x%s\r\n",
                      format_arg_str(ip_to_string(port.learned_source.ip, false)),
                      format_arg_int(port.learned_source.port), format_arg_str(ssrc_hex(port.remote_ssrc))));
    }
    w.word("x-UserAgent:");
    w.text(get_user_agent());
    w.word("\r\n");
    if (!port.incoming) {
        w.word("x-SIPmetrics:");
        append_sip_metrics_items(w, port);
        w.word("\r\n");
    }
    w.word("x-SIPterm:");
    append_termination_items(w, port);
    w.word("\r\n");
    w.text(vq_metrics_text(port.local_voip_metrics, port.stream_stats.jitter_ms()));
    const str remote = vq_metrics_text(port.remote_voip_metrics, port.peer_reported_jitter);
    if (!remote.is_empty()) {
        w.word("RemoteMetrics:\r\n");
        w.text(remote);
        if (!port.peer_user_agent.is_empty()) {
            w.word("x-UserAgent:");
            w.text(port.peer_user_agent);
            w.word("\r\n");
        }
    }
    // Everything gathered is in the report before it is handed back.
    w.out();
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
