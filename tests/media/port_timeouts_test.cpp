// Media time-outs and forced hang-ups. No test waits for a timer: each
// checks what was armed and runs the armed work itself, with media times
// placed relative to the real monotonic clock.
#include <gtest/gtest.h>

#include "sip/message.h"

#include "net/sip/name_addr.h"

#include "sip/transaction.h"

#include <string>
#include <vector>

#include "call_port_fixture.h"
#include "core/callback.h"
#include "core/timer.h"
#include "media/call_port.h"
#include "media/port_media.h"
#include "media/port_timeouts.h"
#include "server/settings.h"
#include "system/bridge/srv_catalogue.h"
#include "sip/user_agent.h"
#include "system/settings_table.h"
#include "system/threads.h"

namespace {

class port_timeouts_test : public call_port_test {
protected:
    void SetUp() override
    {
        call_port_test::SetUp();
        srv_run_mutex.lock("port_timeouts_test", 1);
    }
    void TearDown() override
    {
        srv_run_mutex.unlock("port_timeouts_test", 2);
        call_port_test::TearDown();
    }
};

call_port& set_up(int index, const char* call_id)
{
    call_port& p = *get_call_port(index);
    p.index = index;
    setup_call_port(p, str(call_id));
    p.local_party = name_addr(str("<sip:alice@example.com>;tag=a1"));
    p.remote_party = name_addr(str("<sip:bob@example.org>"));
    return p;
}

// An answered call whose media stopped `ago` seconds back.
call_port& answered(int index, const char* call_id, int packets_sent, int ago)
{
    call_port& p = set_up(index, call_id);
    p.answer_time = monotonic_now();
    p.packets_sent = packets_sent;
    p.sending = true;
    p.last_rtp_time = time_ns(monotonic_now().value - seconds_to_ns(ago));
    // A dialog for the audit INFO to leave in.
    p.remote_party = name_addr(str("<sip:bob@example.org>;tag=b1"));
    p.route_sets[str("b1")].routes.push_back(name_addr(str("<sip:bob@192.0.2.9>")));
    return p;
}

// The INFOs the send path took, as requests.
std::vector<sip_message> infos_sent()
{
    std::vector<sip_message> infos;
    for (const sip_message& m : sent_sip_messages())
        if (m.method == "INFO")
            infos.push_back(m);
    return infos;
}

// Runs the work the timer holds now, as the SIP timer thread would: the
// timer is unarmed first, the work runs from a copy.
void fire(timeout& timer)
{
    ASSERT_TRUE(timer.is_armed());
    ASSERT_EQ(timer.queue, &sip_timer_queue);
    callback_argument work = timer.work;
    timer.clear();
    work.invoke();
}

std::vector<int> event_tags()
{
    std::vector<int> tags;
    for (const str& e : take_events()) {
        int tag = 0;
        str value;
        if (decode_event(e, tag, value))
            tags.push_back(tag);
    }
    return tags;
}

}  // namespace

TEST_F(port_timeouts_test, arming_follows_the_settings_and_spares_a_hangup_tone)
{
    struct case_row {
        const char* value;
        int seconds;
    } rows[] = {{"120", 120}, {"10", 10}, {"5", 10}, {"", 10}, {"-3", 10}};
    for (const case_row& row : rows) {
        SCOPED_TRACE(row.value);
        srv_store_setting(int(setting::timeout_connected), str(row.value));
        call_port& p = set_up(100, "arm@h");
        EXPECT_EQ(p.rtp_timeout, row.seconds);
        ASSERT_TRUE(p.rtp_timer.is_armed());
        EXPECT_EQ(p.rtp_timer.queue, &sip_timer_queue);
        EXPECT_NEAR(p.rtp_timer.seconds_left(), row.seconds, 1);
        EXPECT_EQ(media_timeout_seconds(str(row.value)), row.seconds);
        erase_call_port(100);
        EXPECT_FALSE(p.rtp_timer.is_armed());  // the clear disarms
    }

    srv_store_setting(int(setting::timeout_connected), str("120"));
    call_port& p = set_up(101, "tone@h");
    // The receive path's tone hang-up: timeout 0, due in 10 ms.
    p.tone_detector.detected = true;
    p.rtp_timeout = 0;
    p.rtp_timer.callback(sip_timer_queue, ms_to_ns(10), callback_argument(rtp_hangup, p.index));
    set_rtp_timeout(p, 3600);
    EXPECT_EQ(p.rtp_timeout, 0);
    EXPECT_LE(p.rtp_timer.ms_left(), 10);

    set_abs_timeout(p, 7200, str("Maximum call duration"));
    EXPECT_EQ(p.duration_reason, str("Maximum call duration"));
    EXPECT_NEAR(p.duration_timer.seconds_left(), 7200, 1);
    p.set_max_call_duration(60);  // replaces the deadline
    EXPECT_NEAR(p.duration_timer.seconds_left(), 60, 1);
}

TEST_F(port_timeouts_test, media_within_the_timeout_rearms_for_what_is_left)
{
    srv_store_setting(int(setting::timeout_connected), str("10"));
    struct case_row {
        const char* name;
        int rtp_ago;   // -1: never
        int rtcp_ago;  // -1: never
        int left;
    } rows[] = {
        {"rtp 4 s ago", 4, -1, 6},
        {"rtp stopped, rtcp 3 s ago", 30, 3, 7},
        {"only rtcp 1 s ago", -1, 1, 9},
    };
    for (const case_row& row : rows) {
        SCOPED_TRACE(row.name);
        start_log_capture();
        const int64_t hangups = hangups_sent;
        call_port& p = answered(102, "alive@h", 50, 0);
        const time_ns now = monotonic_now();
        p.last_rtp_time = row.rtp_ago < 0 ? time_ns() : time_ns(now.value - seconds_to_ns(row.rtp_ago));
        p.last_rtcp_time = row.rtcp_ago < 0 ? time_ns() : time_ns(now.value - seconds_to_ns(row.rtcp_ago));
        fire(p.rtp_timer);
        EXPECT_TRUE(log_has("Port 102: Media activity audit"));
        EXPECT_NEAR(p.rtp_timer.seconds_left(), row.left, 1);
        EXPECT_EQ(hangups_sent, hangups);
        EXPECT_FALSE(p.audit_sent);
        erase_call_port(102);
    }
}

// With timeout_connected 10 and the media stopped: an answered call that
// sent media is audited with a bodyless INFO, one that never sent any is
// hung up with the no-media Reason.
TEST_F(port_timeouts_test, stopped_media_audits_or_hangs_up_once)
{
    srv_store_setting(int(setting::timeout_connected), str("10"));
    call_port& a = answered(110, "audit@h", 500, 11);
    a.local_sdp.session_version = str("41");
    clear_sent_sip_messages();
    const int64_t hangups = hangups_sent;
    fire(a.rtp_timer);
    EXPECT_TRUE(log_has("Port 110: Performing session audit because of media timeout"));
    ASSERT_EQ(infos_sent().size(), 1u);
    EXPECT_EQ(infos_sent()[0].port, 110);
    EXPECT_TRUE(infos_sent()[0].bodies.empty());
    EXPECT_TRUE(a.audit_sent);
    EXPECT_EQ(a.local_sdp.session_version, str("42"));
    EXPECT_NEAR(a.rtp_timer.seconds_left(), 10, 1);
    EXPECT_EQ(hangups_sent, hangups);
    EXPECT_TRUE(a.sending);
    // The audit is outstanding: the next expiry sends no second INFO.
    fire(a.rtp_timer);
    EXPECT_EQ(infos_sent().size(), 1u);

    call_port& b = answered(111, "oneway@h", 0, 11);
    fire(b.rtp_timer);
    EXPECT_TRUE(log_has("Port 111: Unconnected call"));
    EXPECT_EQ(hangups_sent, hangups + 1);
    EXPECT_EQ(last_hangup_reason, str("oneway"));
    EXPECT_EQ(b.reason_header, str("Preemption;cause=3;text=\"No Media\""));
    EXPECT_FALSE(b.sending);
    EXPECT_EQ(infos_sent().size(), 1u);
    // The hang-up clears hangup_allowed and re-arms 8 s; that expiry finds
    // a port already hung up and neither logs nor hangs up again.
    b.hangup_allowed = false;
    set_rtp_timeout(b, 8);
    start_log_capture();
    fire(b.rtp_timer);
    EXPECT_EQ(hangups_sent, hangups + 1);
    EXPECT_FALSE(log_has("Port 111: Unconnected call"));
    EXPECT_FALSE(b.rtp_timer.is_armed());
}

TEST_F(port_timeouts_test, unanswered_calls_and_faxes)
{
    srv_store_setting(int(setting::timeout_connected), str("10"));
    const int64_t hangups = hangups_sent;
    clear_sent_sip_messages();
    call_port& ringing = answered(120, "ring@h", 0, 20);
    ringing.answer_time = time_ns();
    fire(ringing.rtp_timer);
    EXPECT_EQ(hangups_sent, hangups);
    EXPECT_FALSE(ringing.rtp_timer.is_armed());

    // A fax whose pages are all out (or that only receives): an empty word
    // and no Reason of its own.
    call_port& fax = answered(121, "fax@h", 0, 20);
    fax.fax.local_identity = str("alice");
    fax.fax.pages = {str("one"), str("two")};
    fax.fax.pages_sent = 2;
    fire(fax.rtp_timer);
    EXPECT_TRUE(log_has("Port 121: Looks like a fax call. Need not generate the RTP hangup email for this..."));
    EXPECT_EQ(hangups_sent, hangups + 1);
    EXPECT_TRUE(last_hangup_reason.is_empty());
    EXPECT_TRUE(fax.reason_header.is_empty());
    EXPECT_FALSE(fax.sending);

    // Pages left to send: treated as any call.
    call_port& sending_fax = answered(122, "fax2@h", 80, 20);
    sending_fax.fax.local_identity = str("alice");
    sending_fax.fax.pages = {str("one"), str("two")};
    sending_fax.fax.pages_sent = 1;
    fire(sending_fax.rtp_timer);
    EXPECT_EQ(infos_sent().size(), 1u);
    EXPECT_EQ(hangups_sent, hangups + 1);
}

TEST_F(port_timeouts_test, hangup_tone_hangs_up_with_busy)
{
    call_port& p = answered(130, "busy@h", 10, 0);
    p.tone_detector.detected = true;
    p.rtp_timeout = 0;
    p.rtp_timer.callback(sip_timer_queue, ms_to_ns(10), callback_argument(rtp_hangup, p.index));
    const int64_t hangups = hangups_sent;
    fire(p.rtp_timer);
    EXPECT_TRUE(log_has("Port 130: Hangup tone detected on call from alice to bob"));
    EXPECT_EQ(hangups_sent, hangups + 1);
    EXPECT_EQ(last_hangup_reason, str("busy"));
    EXPECT_EQ(p.reason_header, str("Preemption;cause=3;text=\"Busy Tone\""));
    EXPECT_FALSE(p.sending);
}

TEST_F(port_timeouts_test, forced_cleanup_duration_overload_and_strays)
{
    call_port& p = answered(140, "forced@h", 10, 0);
    p.hangup_reason = str("forced_cleanup");
    take_events();
    rtp_hangup(140);
    EXPECT_TRUE(p.is_free());
    EXPECT_TRUE(log_has("Port 140: Port was erased forcefully"));
    // The hang-up event first, the release (16) last.
    const std::vector<int> tags = event_tags();
    ASSERT_GE(tags.size(), 2u);
    EXPECT_EQ(tags.front(), evt_hangup);
    EXPECT_EQ(tags.back(), evt_port_erased);

    call_port& d = answered(141, "long@h", 10, 0);
    d.set_max_call_duration(3600);
    const int64_t hangups = hangups_sent;
    fire(d.duration_timer);
    EXPECT_TRUE(log_has("Port 141: Maximum call duration on long@h"));
    EXPECT_EQ(d.state_code, 580);
    EXPECT_EQ(d.reason_header, str("Preemption;cause=3;text=\"Maximum Call Duration\""));
    EXPECT_EQ(last_hangup_reason, str("duration"));
    EXPECT_EQ(hangups_sent, hangups + 1);

    call_port& r = answered(142, "load@h", 10, 0);
    const int64_t drops = cpu_drops;
    resource_hangup(142, 93, 50, 7);
    EXPECT_TRUE(log_has("Port 142: Dropping call with media CPU usage 93, threshold 50, last_numcalls 7"));
    EXPECT_EQ(r.reason_header, str("Preemption;cause=3;text=\"Resouce Exhaustion\""));
    EXPECT_EQ(last_hangup_reason, str("resource"));
    EXPECT_FALSE(r.sending);
    EXPECT_EQ(cpu_drops, drops + 1);
    EXPECT_EQ(last_cpu_drop_index, 142);

    call_port& c = answered(143, "gone@h", 10, 0);
    c.challenge_timer.callback(sip_timer_queue, seconds_to_ns(10), callback_argument(cleanup_hangup, 143));
    fire(c.challenge_timer);
    EXPECT_TRUE(c.is_free());

    // Numbers outside the array: a log line and nothing else.
    for (int n : {-1, 1024}) {
        rtp_hangup(n);
        abs_hangup(n);
        cleanup_hangup(n);
        resource_hangup(n, 90, 50, 1);
    }
    EXPECT_TRUE(log_has("Port 1024: Call for RTP timeout not found"));
    EXPECT_TRUE(log_has("Maximum call duration: Call -1 not found"));
    EXPECT_TRUE(log_has("Resouce Exhaustion: Call 1024 not found"));
    EXPECT_EQ(cpu_drops, drops + 1);
}
