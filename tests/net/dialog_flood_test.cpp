// The bound on new SIP dialogs per source: which requests open a dialog,
// the burst and the rate, the stop of a flood until the source slows down,
// one log line per flood, other sources untouched; and the intake dropping
// what the bound refuses without an answer.
#include <gtest/gtest.h>

#include <string>

#include "core/format.h"
#include "net/access_list.h"
#include "net/dialog_flood.h"
#include "net/sip_intake.h"
#include "server/received_sip.h"
#include "support/log_capture.h"
#include "system/registry.h"
#include "system/settings_table.h"

namespace {

ip_address v4(const char* t, int port) { return ip_address(parse_ip(str(t)), port); }

str request(const char* method, const std::string& call_id, const char* to_params = "")
{
    return format("%s sip:pbx.example.com SIP/2.0\r\nVia: SIP/2.0/UDP 192.0.2.7:5060;branch=z9hG4bK1\r\n"
                  "From: <sip:100@pbx.example.com>;tag=1\r\nTo: <sip:100@pbx.example.com>%s\r\n"
                  "call-id:  %s \r\nCSeq: 1 %s\r\nContent-Length: 0\r\n\r\n",
                  format_arg_cstr(method), format_arg_cstr(to_params), format_arg_cstr(call_id.c_str()),
                  format_arg_cstr(method));
}

time_ns at_ms(int64_t ms) { return time_ns(1000000000 + ms * 1000000); }

int lines_with(const std::string& part)
{
    int n = 0;
    for (const std::string& line : captured_log())
        if (line.find(part) != std::string::npos)
            n++;
    return n;
}

class dialog_flood_test : public ::testing::Test {
protected:
    void SetUp() override
    {
        registry_assign_defaults();
        clear_dialog_flood_sources();
        clear_access_lists();
        clear_received_sip_posts();
        start_log_capture();
    }
    void TearDown() override
    {
        stop_log_capture();
        clear_dialog_flood_sources();
    }
};

}  // namespace

// Which requests open a dialog: INVITE and SUBSCRIBE without a To tag,
// REGISTER whatever its To; everything else always passes, even from a
// source that is being dropped.
TEST_F(dialog_flood_test, only_requests_that_open_dialogs_are_bounded)
{
    ctrl_write_registry(setting::sip_new_dialog_rate, str("1"), false);
    const ip_address source = v4("192.0.2.7", 5060);
    // The bucket holds two; the third new dialog is dropped.
    EXPECT_TRUE(new_dialog_allowed(request("SUBSCRIBE", "s1"), source, at_ms(0)));
    EXPECT_TRUE(new_dialog_allowed(request("INVITE", "i1"), source, at_ms(0)));
    EXPECT_FALSE(new_dialog_allowed(request("REGISTER", "r1", ";tag=9"), source, at_ms(0)));
    struct passing {
        const char* method;
        const char* to_params;
    };
    const passing always[] = {{"INVITE", ";tag=abc"},   {"SUBSCRIBE", "; TAG = x"}, {"NOTIFY", ""},
                              {"OPTIONS", ""},          {"MESSAGE", ""},           {"ACK", ""},
                              {"BYE", ";tag=abc"},      {"PUBLISH", ""}};
    for (const passing& p : always)
        EXPECT_TRUE(new_dialog_allowed(request(p.method, "other", p.to_params), source, at_ms(0))) << p.method;
    EXPECT_TRUE(new_dialog_allowed(str("SIP/2.0 200 OK\r\nCall-ID: x\r\n\r\n"), source, at_ms(0)));
    EXPECT_EQ(dropped_new_dialogs, 1);
}

// A burst of twice the rate passes, then the flood is stopped and stays
// stopped while it goes on; the dialogs that passed keep passing (the
// challenged request with its answer, retransmissions); other sources,
// the same address on another port included, are served; once the source
// has been slow for long enough it is served again. One log line per flood.
TEST_F(dialog_flood_test, a_flood_is_stopped_until_the_source_slows_down)
{
    const ip_address flooder = v4("192.0.2.7", 5060);
    int passed = 0;
    for (int i = 0; i < 1000; i++)
        passed += new_dialog_allowed(request("SUBSCRIBE", "c" + std::to_string(i)), flooder, at_ms(i / 10)) ? 1 : 0;
    // 100 ms of flood refill 10 dialogs at most, and the first drop ends it.
    EXPECT_GE(passed, 200);
    EXPECT_LE(passed, 210);
    EXPECT_EQ(lines_with("SIP: 192.0.2.7:5060 opens new dialogs faster than 100 a second; its new dialogs are dropped "
                         "until it slows down"),
              1);
    EXPECT_TRUE(new_dialog_allowed(request("SUBSCRIBE", "c199"), flooder, at_ms(100)));
    // Still flooding a second later: nothing new passes.
    int later = 0;
    for (int i = 0; i < 1000; i++)
        later += new_dialog_allowed(request("SUBSCRIBE", "d" + std::to_string(i)), flooder, at_ms(1000 + i)) ? 1 : 0;
    EXPECT_EQ(later, 0);
    EXPECT_TRUE(new_dialog_allowed(request("REGISTER", "n1"), v4("192.0.2.8", 5060), at_ms(2000)));
    EXPECT_TRUE(new_dialog_allowed(request("INVITE", "n2"), v4("192.0.2.7", 5062), at_ms(2000)));
    // Quiet for long enough to fill the bucket from its floor.
    EXPECT_TRUE(new_dialog_allowed(request("SUBSCRIBE", "e1"), flooder, at_ms(2000 + 4100)));
    EXPECT_EQ(lines_with("opens new dialogs faster than"), 1);
    EXPECT_EQ(dropped_new_dialogs, 1000 - passed + 1000);
}

// "0" turns the bound off; a REGISTER refreshed under its Call-ID is never
// a new dialog.
TEST_F(dialog_flood_test, zero_turns_the_bound_off_and_refreshes_pass)
{
    const ip_address source = v4("192.0.2.7", 5060);
    ctrl_write_registry(setting::sip_new_dialog_rate, str("0"), false);
    for (int i = 0; i < 5000; i++)
        ASSERT_TRUE(new_dialog_allowed(request("INVITE", "x" + std::to_string(i)), source, at_ms(0)));
    ctrl_write_registry(setting::sip_new_dialog_rate, str("2"), false);
    for (int i = 0; i < 100; i++)
        ASSERT_TRUE(new_dialog_allowed(request("REGISTER", "registration"), source, at_ms(i)));
    EXPECT_EQ(dialog_flood_sources(), 1);
}

// Through the intake: beyond the bound a datagram is not posted to the
// server half (so nothing answers it), white-listed source or not.
TEST_F(dialog_flood_test, the_intake_drops_what_the_bound_refuses)
{
    ctrl_write_registry(setting::sip_new_dialog_rate, str("5"), false);
    const ip_address source = v4("192.0.2.7", 5060);
    set_address_entry(ip_address(source.ip, 0), 32, true, 1);
    for (int i = 0; i < 50; i++)
        receive_sip_udp(0, request("SUBSCRIBE", "f" + std::to_string(i)), source, v4("192.0.2.1", 5060));
    // The bucket holds ten; a few more may refill while the loop runs.
    EXPECT_GE(received_sip_post_count(), 10);
    EXPECT_LT(received_sip_post_count(), 15);
    receive_sip_udp(0, request("SUBSCRIBE", "g"), v4("192.0.2.9", 5060), v4("192.0.2.1", 5060));
    const ip_address last = received_sip_posts().back().source;
    EXPECT_EQ(std::string(last.to_string().data(), size_t(last.to_string().length())), "192.0.2.9:5060");
}
