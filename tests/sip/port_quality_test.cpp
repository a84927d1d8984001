// The voice-quality session report of a call port and its set-up figures,
// and the caller-ID update rules.
#include <gtest/gtest.h>

#include <ctime>
#include <regex>
#include <string>
#include <vector>

#include "core/clock.h"
#include "media/call_port.h"
#include "media/codec_table.h"
#include "server/settings.h"
#include "server/srv_trunks.h"
#include "sip/port_dialog.h"
#include "sip/user_agent_text.h"
#include "sip/user_agent.h"
#include "support/log_capture.h"
#include "system/settings_table.h"
#include "transaction_fixture.h"

namespace {

// An RTCP-XR VoIP metrics block (RFC 3611 4.7): header, SSRC, then loss
// 12, discard 0, burst and gap densities, durations, delays, levels, R
// factors, MOS-LQ 41 and MOS-CQ 39, receiver settings and jitter buffer.
str voip_block()
{
    unsigned char b[36] = {7, 0, 0, 8, 1, 2, 3, 4, 12, 0, 10, 2, 0, 100, 1, 0, 0, 40, 0, 5,
                           0x9c, 0x7f, 0x7f, 16, 0x7f, 0x7f, 41, 39, 0x13, 0, 0, 40, 0, 80, 0, 120};
    return str(b, 36);
}

class port_quality_test : public transaction_test {
protected:
    void SetUp() override
    {
        transaction_test::SetUp();
        init_codec_table();
        srv_store_setting(setting::no_cid_update, str());
        clear_srvtrunks();
        take_port(6, "vq-1@pbx");
        call_port& p = port();
        reset_quality_metrics(p);
        p.local_party = name_addr(str("\"Office\" <sip:200@pbx.example.com>;tag=l1"));
        p.remote_party = name_addr(str("<sip:100@192.0.2.20>;tag=r1"));
        p.incoming = false;
        p.answer_time = time_ns();
        p.hangup_reason = str();
        p.send_codec = -1;
        p.remote_payloads.clear();
        p.learned_source = ip_address();
        p.local_voip_metrics = str();
        p.remote_voip_metrics = str();
        p.peer_user_agent = str();
        p.asserted_identity = str();
        p.trunk = str();
        p.state_code = 0;
        p.ringing_seen = false;
        p.update_supported = false;
    }
    void TearDown() override
    {
        srv_store_setting(setting::no_cid_update, str());
        clear_srvtrunks();
        transaction_test::TearDown();
    }
    static call_port& port() { return *get_call_port(6); }
    static std::string report() { return to_std(vq_session_report(6)); }
};

bool has_line(const std::string& text, const std::string& line)
{
    return ("\r\n" + text).find("\r\n" + line + "\r\n") != std::string::npos;
}

bool has_line_starting(const std::string& text, const std::string& start)
{
    return ("\r\n" + text).find("\r\n" + start) != std::string::npos;
}

}  // namespace

TEST_F(port_quality_test, reset_gives_the_unmeasured_values)
{
    call_port& p = port();
    p.invite_time = time_ns(5);
    p.setup_delay = 3;
    p.setup_answer_state = str("RG");
    p.access_fail_count = 4;
    p.bye_time = time_ns(6);
    p.disconnect_delay = 7;
    p.disconnect_code = str("OR");
    reset_quality_metrics(p);
    EXPECT_TRUE(p.invite_time.is_zero());
    EXPECT_EQ(p.setup_delay, -1);
    EXPECT_TRUE(p.setup_answer_state.is_empty());
    EXPECT_EQ(p.access_fail_count, -1);
    EXPECT_TRUE(p.bye_time.is_zero());
    EXPECT_EQ(p.disconnect_delay, -1);
    EXPECT_TRUE(p.disconnect_code.is_empty());
}

TEST_F(port_quality_test, an_unanswered_call_without_media_reports_the_bare_lines)
{
    port().incoming = true;
    EXPECT_EQ(report(), "VQSessionReport: CallTerm\r\nLocalMetrics:\r\nCallID:vq-1@pbx\r\n"
                        "FromID:<sip:100@192.0.2.20>;tag=r1\r\n"
                        "ToID:\"Office\" <sip:200@pbx.example.com>;tag=l1\r\n"
                        "x-UserAgent:" + to_std(get_user_agent()) + "\r\nx-SIPterm:SDC=OK\r\n");
    EXPECT_EQ(to_std(vq_session_report(1023)), "");
}

TEST_F(port_quality_test, an_answered_outgoing_call_with_media)
{
    call_port& p = port();
    p.answer_time = time_ns(time_ns::now().value - seconds_to_ns(75));
    p.setup_answer_state = str("RG");
    p.setup_delay = 350;
    p.access_fail_count = 2;
    p.hangup_reason = str("oneway");
    p.disconnect_code = str("OR");
    p.disconnect_delay = 40;
    const int pcmu = get_codec_id(str("PCMU/8000"));
    p.remote_payloads.set(0, pcmu);
    p.send_codec = pcmu;
    p.ptime = 20;
    p.last_payload_length = 160;
    p.learned_source = ipv4("127.0.0.1", 4000);
    p.ssrc = str("\x01\x02\xab\xcd", 4);
    p.remote_ssrc = str("\xff\x00\x10\x20", 4);
    p.local_voip_metrics = voip_block();
    const std::string text = report();

    std::smatch m;
    ASSERT_TRUE(std::regex_search(text, m,
                                  std::regex("\r\nTimestamps:START=(\\d{4}-\\d\\d-\\d\\dT\\d\\d:\\d\\d:\\d\\dZ) "
                                             "STOP=(\\d{4}-\\d\\d-\\d\\dT\\d\\d:\\d\\d:\\d\\dZ)\r\n")))
        << text;
    auto seconds_of = [](const std::string& t) {
        struct tm parts = {};
        strptime(t.c_str(), "%Y-%m-%dT%H:%M:%SZ", &parts);
        return int64_t(timegm(&parts));
    };
    EXPECT_EQ(seconds_of(m[2]) - seconds_of(m[1]), 75);
    EXPECT_LE(std::abs(seconds_of(m[2]) - int64_t(time(nullptr))), 2);

    EXPECT_TRUE(has_line(text, "SessionDesc:PT=0 PD=PCMU SR=8000 FD=20 FO=160 FPP=1 PPS=50 PLC=3")) << text;
    EXPECT_TRUE(has_line(text, "LocalAddr:IP=127.0.0.1 PORT=0 SSRC=0x0102abcd")) << text;
    EXPECT_TRUE(has_line(text, "RemoteAddr:IP=127.0.0.1 PORT=4000 SSRC=0xff001020")) << text;
    EXPECT_TRUE(has_line(text, "x-SIPmetrics:SVA=RG SRD=350 SFC=2")) << text;
    EXPECT_TRUE(has_line(text, "x-SIPterm:SDC=AM SDD=40 SDR=OR")) << text;
    EXPECT_TRUE(has_line_starting(text, "PacketLoss:")) << text;
    EXPECT_TRUE(has_line_starting(text, "Delay:")) << text;
    // Without a block from the peer: no remote section, one x-UserAgent.
    EXPECT_FALSE(has_line(text, "RemoteMetrics:")) << text;
    EXPECT_EQ(text.find("x-UserAgent:"), text.rfind("x-UserAgent:"));
    // The order of the sections.
    const char* order[] = {"VQSessionReport", "LocalMetrics:", "Timestamps:", "CallID:",  "FromID:",
                           "ToID:",           "SessionDesc:",  "LocalAddr:",  "RemoteAddr:", "x-UserAgent:",
                           "x-SIPmetrics:",   "x-SIPterm:",    "PacketLoss:"};
    size_t last = 0;
    for (const char* item : order) {
        const size_t at = text.find(item);
        ASSERT_NE(at, std::string::npos) << item;
        EXPECT_GE(at, last) << item;
        last = at;
    }
}

TEST_F(port_quality_test, the_start_stamp_is_the_answer_time_in_utc_across_leap_days_and_centuries)
{
    // Call lengths that take the start back over a day's end, the month
    // ends, leap days, the start of 1970 and the century years (2000 a leap
    // year, 1900 not): the short ones, then steps of 37 days and a few
    // hours back over 140 years.
    const int64_t day = 86400;
    std::vector<int64_t> lengths = {0, 1, 59, 3599, day - 1, day, day + 1};
    for (int64_t k = 1; k <= 1400; k++)
        lengths.push_back(k * 37 * day + (k * 9973) % day);
    auto seconds_of = [](const std::string& t) {
        struct tm parts = {};
        strptime(t.c_str(), "%Y-%m-%dT%H:%M:%SZ", &parts);
        return int64_t(timegm(&parts));
    };
    auto utc_text = [](int64_t seconds) {
        const time_t t = time_t(seconds);
        struct tm parts = {};
        gmtime_r(&t, &parts);
        char text[32];
        strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%SZ", &parts);
        return std::string(text);
    };
    const std::regex stamps("\r\nTimestamps:START=(\\d{4}-\\d\\d-\\d\\dT\\d\\d:\\d\\d:\\d\\dZ) "
                            "STOP=(\\d{4}-\\d\\d-\\d\\dT\\d\\d:\\d\\d:\\d\\dZ)\r\n");
    for (const int64_t length : lengths) {
        port().answer_time = time_ns(time_ns::now().value - length * 1000000000);
        const std::string text = report();
        std::smatch m;
        ASSERT_TRUE(std::regex_search(text, m, stamps)) << length << ": " << text;
        const int64_t stop = seconds_of(m[2]);
        EXPECT_EQ(m[2].str(), utc_text(stop)) << length;
        EXPECT_LE(std::abs(stop - int64_t(time(nullptr))), 2) << length;
        EXPECT_EQ(m[1].str(), utc_text(stop - length)) << length;
    }
}

TEST_F(port_quality_test, figures_and_causes)
{
    const struct {
        const char* what;
        bool incoming;
        const char* reason;
        const char* answer_state;
        int request_delay, failures, ptime;
        const char* metrics;  // the x-SIPmetrics line, "" when absent
        const char* term;
    } cases[] = {
        {"incoming leg", true, "", "RG", 350, 2, 20, "", "x-SIPterm:SDC=OK"},
        {"outgoing, nothing measured", false, "nomedia", "", -1, -1, 20, "x-SIPmetrics:", "x-SIPterm:SDC=NM"},
        {"outgoing, no trunk", false, "duration", "NR", 0, -1, 20, "x-SIPmetrics:SVA=NR SRD=0", "x-SIPterm:SDC=CO"},
        {"another reason", false, "bye", "RG", 12, 0, 20, "x-SIPmetrics:SVA=RG SRD=12 SFC=0", "x-SIPterm:SDC=OK"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        call_port& p = port();
        p.incoming = c.incoming;
        p.hangup_reason = str(c.reason);
        p.setup_answer_state = str(c.answer_state);
        p.setup_delay = c.request_delay;
        p.access_fail_count = c.failures;
        const std::string text = report();
        EXPECT_EQ(has_line_starting(text, "x-SIPmetrics:"), *c.metrics != 0) << text;
        if (*c.metrics) {
            EXPECT_TRUE(has_line(text, c.metrics)) << text;
        }
        EXPECT_TRUE(has_line(text, c.term)) << text;
    }
}

TEST_F(port_quality_test, packet_rates_and_payload_types)
{
    const int pcma = get_codec_id(str("PCMA/8000"));
    const struct {
        int ptime;
        bool mapped;
        const char* line;
    } cases[] = {
        {30, true, "SessionDesc:PT=8 PD=PCMA SR=8000 FD=30 FO=0 FPP=1 PPS=33 PLC=3"},
        {0, true, "SessionDesc:PT=8 PD=PCMA SR=8000 FD=0 FO=0 FPP=1 PPS=0 PLC=3"},
        {-5, true, "SessionDesc:PT=8 PD=PCMA SR=8000 FD=-5 FO=0 FPP=1 PPS=0 PLC=3"},
        {20, false, ""},
    };
    for (const auto& c : cases) {
        call_port& p = port();
        p.remote_payloads.clear();
        if (c.mapped)
            p.remote_payloads.set(8, pcma);
        p.send_codec = pcma;
        p.ptime = c.ptime;
        p.last_payload_length = 0;
        const std::string text = report();
        if (*c.line) {
            EXPECT_TRUE(has_line(text, c.line)) << text;
        } else {
            EXPECT_FALSE(has_line_starting(text, "SessionDesc:")) << text;
        }
    }
}

TEST_F(port_quality_test, the_peer_block_adds_a_remote_section)
{
    call_port& p = port();
    p.remote_voip_metrics = voip_block();
    p.peer_reported_jitter = 9;
    p.peer_user_agent = str("Phone/1.0");
    std::string text = report();
    const size_t remote = text.find("RemoteMetrics:\r\n");
    ASSERT_NE(remote, std::string::npos) << text;
    EXPECT_NE(text.find("IAJ=9", remote), std::string::npos) << text;
    EXPECT_TRUE(has_line(text.substr(remote), "x-UserAgent:Phone/1.0")) << text;
    p.peer_user_agent = str();
    text = report();
    EXPECT_EQ(text.find("x-UserAgent:"), text.rfind("x-UserAgent:"));
}

TEST_F(port_quality_test, the_disconnect_delay_is_measured_only_after_a_bye)
{
    call_port& p = port();
    measure_disconnect_delay(p);
    EXPECT_EQ(p.disconnect_delay, -1);
    p.bye_time = time_ns(time_ns::now().value - ms_to_ns(250));
    measure_disconnect_delay(p);
    EXPECT_GE(p.disconnect_delay, 250);
    EXPECT_LT(p.disconnect_delay, 250 + 60000);
}

TEST_F(port_quality_test, cid_update_method_follows_the_rules)
{
    const struct {
        const char* setting;
        const char* agent;
        const char* method;
    } cases[] = {
        {"", "Phone/1.0", "update"},
        {"", "", "update"},
        {"none:phone", "Phone/1.0", "none"},
        {"none:phone", "", "update"},
        {"info: Phone ", "PHONE 2", "info"},
        {"  INFO : phone:ignored", "phone", "INFO"},
        {"none:*;info:phone", "Phone", "none"},
        {"info:phone;none:*", "Other", "none"},
        {"info:phone;none:*", "phone", "info"},
        {"info:;:phone;nocolon;none:oth", "phone", "update"},
        {"info:;:phone;nocolon;none:oth", "other", "none"},
        {"info:gate", "gateway", "info"},
        {"info:gateway2", "gateway", "update"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.setting) + " / " + c.agent);
        srv_store_setting(setting::no_cid_update, str(c.setting));
        EXPECT_EQ(to_std(cid_update_method(str(c.agent))), c.method);
    }
}

TEST_F(port_quality_test, caller_id_updates)
{
    struct cid_case {
        const char* what;
        const char* rules;
        const char* agent;
        bool allows_update;
        const char* stored;  // asserted_identity before
        const char* identity;
        int state;
        bool ringing;
        const char* signal;  // cid_signal_method when sent, "" when not
        bool logged;
    };
    const cid_case cases[] = {
        {"UPDATE allowed", "", "Phone", true, "", "\"New\" <sip:300@pbx>", 200, false, "UPDATE", false},
        {"UPDATE not allowed", "", "Phone", false, "", "\"New\" <sip:300@pbx>", 200, false, "INFO", false},
        {"rule none", "none:pho", "Phone", true, "", "\"New\" <sip:300@pbx>", 200, false, "", false},
        {"rule info", "info:pho", "Phone", true, "", "\"New\" <sip:300@pbx>", 200, false, "INFO", false},
        {"ringing", "", "Phone", true, "", "\"New\" <sip:300@pbx>", 0, true, "UPDATE", false},
        {"state 180", "", "Phone", true, "", "\"New\" <sip:300@pbx>", 180, false, "UPDATE", false},
        {"neither ringing nor answered", "", "Phone", true, "", "\"New\" <sip:300@pbx>", 179, false, "", true},
        {"the same identity again", "", "Phone", true, "<sip:1@x>", "<sip:1@x>", 200, false, "", false},
        {"only the host differs from the local party", "", "Phone", true, "",
         "\"Office\" <sip:200@elsewhere.example.com>", 200, false, "", false},
        {"another number", "", "Phone", true, "", "\"Office\" <sip:201@pbx.example.com>", 200, false, "UPDATE",
         false},
    };
    for (const cid_case& c : cases) {
        SCOPED_TRACE(c.what);
        clear_log();
        srv_store_setting(setting::no_cid_update, str(c.rules));
        call_port& p = port();
        p.peer_user_agent = str(c.agent);
        p.update_supported = c.allows_update;
        p.asserted_identity = str(c.stored);
        p.state_code = c.state;
        p.ringing_seen = c.ringing;
        send_cid(p, str(c.identity), true);
        EXPECT_EQ(to_std(p.asserted_identity), c.identity);
        if (*c.signal) {
            EXPECT_EQ(to_std(cid_signal_method(p)), c.signal);
        }
        EXPECT_EQ(log_has("Port 6: Could not change CID in state 179"), c.logged);
    }
}

TEST_F(port_quality_test, a_trunk_without_cid_update_keeps_the_old_identity)
{
    call_port& p = port();
    p.trunk = str("7");
    p.asserted_identity = str("<sip:old@x>");
    srv_trunk& trunk = srvtrunks[str("7")];
    trunk.key = str("7");
    send_cid(p, str("<sip:new@x>"), true);
    EXPECT_EQ(to_std(p.asserted_identity), "<sip:old@x>");
    trunk.cid_update = str("true");
    send_cid(p, str("<sip:new@x>"), false);
    EXPECT_EQ(to_std(p.asserted_identity), "<sip:new@x>");
    // A trunk the server half does not hold does not stop the update.
    p.trunk = str("8");
    send_cid(p, str("<sip:newer@x>"), false);
    EXPECT_EQ(to_std(p.asserted_identity), "<sip:newer@x>");
}
