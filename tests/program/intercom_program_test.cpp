// Intercom calls through the whole program: 40, whose group holds the
// intercom right, reaches 41 by the intercom code or by an INVITE that
// asks to be answered automatically; the one registered phone of 41 is
// rung with the ring tone of type "intercom" of the stored "ringtones.xml".
#include <memory>
#include <string>

#include "core/mutex.h"
#include "db/schema.h"
#include "db/schema_columns.h"
#include "db/table.h"
#include "feature_phones_fixture.h"
#include "key_capture_fixture.h"
#include "pbx/account/accounts.h"
#include "system/program_runner.h"
#include "served_pbx.h"
#include "sipp_road_fixture.h"
#include "support/sipp_run.h"
#include "system/system_fixture.h"
#include "system/threads.h"

namespace {

bool log_has(const std::string& log, const char* text)
{
    return read_whole(log).find(text) != std::string::npos;
}

class intercom_program : public feature_phones_test {
protected:
    // Extensions 40 and 41 of example.com, 40 in a public group with the
    // intercom right; the ring tones of internal and intercom calls.
    int prepare()
    {
        const int domain = prepare_call_tables("example.com", {{"40", "secret-40", ""}, {"41", "secret-41", ""}}, {},
                                               {{"camp_enabled", "false"}});
        if (domain <= 0)
            return 0;
        ctrl_run_mutex.lock("intercom_program", 1);
        without_mailboxes(domain, {"40", "41"});
        grant_right(domain, "40", "intercom");
        const int tones = tbl_webpages.new_row(true);
        tbl_webpages.set(tones, col::webpages::name, str("ringtones.xml"), save::now);
        tbl_webpages.set(tones, col::webpages::content,
                         str("<ringtones><tone name=\"office\" type=\"internal\"><vendor>&lt;http://tones/office.wav&gt;"
                             "</vendor></tone><tone name=\"icom\" type=\"intercom\"><vendor>"
                             "&lt;http://tones/icom.wav&gt;;info=alert-autoanswer</vendor></tone></ringtones>"),
                         save::now);
        ctrl_run_mutex.unlock("intercom_program", 2);
        return domain;
    }
    // The program ends every call; 41's ringing phone and 40's calling one
    // are done.
    static void end_calls(sipp_run& ringing, sipp_run& caller)
    {
        write_whole("end-calls", "");
        ringing.join();
        caller.join();
        EXPECT_TRUE(ringing.passed()) << ringing.output << read_whole("b.log");
        EXPECT_TRUE(caller.passed()) << caller.output << read_whole("a.log");
    }
    // 40 calls the number with the extra header line; 41's phone logs the
    // ring tone, then the program ends every call. The Alert-Info that 41
    // was rung with.
    std::string ring_41(const std::string& number, const std::string& extra)
    {
        auto ringing = phone("ring_tone_phone.xml", phone_b, free_udp_port(), "b.log");
        auto caller = std::make_unique<sipp_run>(
            "sipp 127.0.0.1:" + std::to_string(sip_port) + " -sf " + sipp_data + "phone_call_watching.xml -s " +
            number + " -key to_user " + number + " -key from 40 -key from_host example.com -key to_host example.com "
            "-key extra '" + extra + "' -au 40 -ap secret-40 -auth_uri " + number +
            "@example.com -m 1 -t u1 -i 127.0.0.1 -p " + std::to_string(phone_a) + " -mi 127.0.0.1 -mp " +
            std::to_string(free_udp_port()) + " -recv_timeout 120000 -timeout 240s -nostdin -trace_logs -log_file a.log");
        EXPECT_TRUE(wait_until([] { return log_has("b.log", "alert="); }, 60000))
            << read_whole("a.log") << read_whole("b.log") << output();
        end_calls(*ringing, *caller);
        const std::string text = read_whole("b.log");
        const size_t at = text.find("alert=");
        if (at == std::string::npos)
            return std::string();
        size_t begin = at + 6;
        while (begin < text.size() && text[begin] == ' ')
            begin++;
        return text.substr(begin, text.find("\n", begin) - begin);
    }
};

}  // namespace

TEST_F(intercom_program, the_code_and_an_auto_answer_invite_ring_with_the_intercom_tone)
{
    ASSERT_GT(prepare(), 0);
    served_pbx server([] { serve_request_files({"end-calls"}, end_every_call); });
    ASSERT_NO_FATAL_FAILURE(start_with_phones(server, {"40", "41"}));
    const struct {
        const char* number;
        const char* extra;
        const char* tone;
    } cases[] = {
        {"41", "Subject: plain", "<http://tones/office.wav>;"},
        {"*9041", "Subject: code", "<http://tones/icom.wav>;info=alert-autoanswer;"},
        {"41", "Answer-Mode: Auto", "<http://tones/icom.wav>;info=alert-autoanswer;"},
        {"41", "Alert-Info: <http://x>;info=alert-autoanswer;delay=0", "<http://tones/icom.wav>;info=alert-autoanswer;"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.extra);
        EXPECT_EQ(ring_41(c.number, c.extra), c.tone) << output();
        EXPECT_TRUE(calls_cleared(server)) << output();
    }
}

// The intercom code alone asks for the extension: 40 keys 41 (telephone
// events) and 41's phone is rung with the intercom tone.
TEST_F(intercom_program, the_code_alone_asks_for_the_extension_to_ring)
{
    ASSERT_GT(prepare(), 0);
    served_pbx server([] { serve_request_files({"end-calls"}, end_every_call); });
    ASSERT_NO_FATAL_FAILURE(start_with_phones(server, {"40", "41"}));
    key_capture("41", 25, 10).write("caller-keys-1.pcap");
    key_capture("", 5, 0).write("caller-keys-2.pcap");
    auto ringing = phone("ring_tone_phone.xml", phone_b, free_udp_port(), "b.log");
    auto caller = nudged_caller("attendant_caller_keys.xml", "40", "*90", phone_a, "intercom-keys@test", "a.log");
    ASSERT_TRUE(wait_until([] { return log_has("b.log", "alert="); }, 60000))
        << read_whole("a.log") << read_whole("b.log") << output();
    EXPECT_TRUE(log_has("b.log", "<http://tones/icom.wav>;info=alert-autoanswer;")) << read_whole("b.log");
    end_calls(*ringing, *caller);
    EXPECT_TRUE(log_has("a.log", "ended by the program")) << read_whole("a.log");
    EXPECT_TRUE(calls_cleared(server)) << output();
}
