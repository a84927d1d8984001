// The ring tones of the stored "ringtones.xml" reach the phones: the INVITE
// of an internal call carries the Alert-Info of the tone of type
// "internal", and after the stored copy changes (and is reloaded, as the
// administrator's save does) the next INVITE carries the new one.
#include <memory>
#include <string>

#include "db/schema.h"
#include "db/schema_columns.h"
#include "db/table.h"
#include "pbx/account/accounts.h"
#include "system/program_runner.h"
#include "served_pbx.h"
#include "services/provisioning/description_files.h"
#include "sipp_road_fixture.h"
#include "support/sipp_run.h"
#include "system/system_fixture.h"
#include "system/threads.h"

namespace {

std::string tones(const char* value)
{
    return std::string("<ringtones><tone name=\"office\" type=\"internal\"><vendor>") + value +
           "</vendor></tone></ringtones>";
}

void reload_ringtones(int)
{
    load_area_codes(0, str("ringtones.xml"));
}

class ringtone_program : public sipp_road_test {
protected:
    // 40 calls 41; 41's phone logs the ring tone and the call is cancelled.
    std::string ring_once(const std::string& call_id, const std::string& log)
    {
        const int phone = free_udp_port(), caller_port = free_udp_port();
        register_phone("41", phone);
        auto ringing = this->phone("ring_tone_phone.xml", phone, free_udp_port(), log);
        auto caller = std::make_unique<sipp_run>(
            "sipp 127.0.0.1:" + std::to_string(sip_port) + " -sf " + sipp_data +
            "phone_call_held.xml -s 41 -key from 40 -key domain example.com -au 40 -ap secret-40 -auth_uri "
            "41@example.com -cid_str " + call_id + " -m 1 -t u1 -i 127.0.0.1 -p " + std::to_string(caller_port) +
            " -mi 127.0.0.1 -mp " + std::to_string(free_udp_port()) +
            " -recv_timeout 60000 -timeout 120s -nostdin -trace_logs -log_file caller-" + log);
        EXPECT_TRUE(wait_until([&] { return read_whole(log).find("alert=") != std::string::npos; }, 60000))
            << read_whole(log) << read_whole("caller-" + log) << output();
        nudge(caller_port, call_id);
        caller->join();
        ringing->join();
        EXPECT_TRUE(ringing->passed()) << ringing->output;
        const std::string text = read_whole(log);
        const size_t at = text.find("alert=");
        if (at == std::string::npos)
            return std::string();
        size_t begin = at + 6;
        while (begin < text.size() && text[begin] == ' ')
            begin++;
        return text.substr(begin, text.find(';', begin) - begin);
    }
};

} // namespace

TEST_F(ringtone_program, invites_carry_the_stored_ring_tone_and_its_change)
{
    const int domain = prepare_call_tables("example.com", {{"40", "secret-40", ""}, {"41", "secret-41", ""}}, {}, {});
    ASSERT_GT(domain, 0);
    ctrl_run_mutex.lock("ringtone_program", 1);
    const int row = tbl_webpages.new_row(true);
    tbl_webpages.set(row, col::webpages::name, str("ringtones.xml"), save::now);
    tbl_webpages.set(row, col::webpages::content, str(tones("&lt;http://tones/first.wav&gt;").c_str()), save::now);
    for (const char* name : {"40", "41"}) {
        const int ext = tbl_users.get(find_account(domain, str(name)), col::users::id).to_int();
        tbl_extensions.set(ext, str("mb_enable"), str("false"), save::now);
    }
    ctrl_run_mutex.unlock("ringtone_program", 2);
    served_pbx server([] { serve_request_files({"reload-ringtones"}, reload_ringtones); });
    ASSERT_NO_FATAL_FAILURE(start(server));

    EXPECT_EQ(ring_once("ring-1@test", "ring-1.log"), "<http://tones/first.wav>") << output();

    ASSERT_TRUE(server.set_cell("webpages", row, "content", tones("&lt;http://tones/second.wav&gt;")));
    write_whole("reload-ringtones", "");
    ASSERT_TRUE(wait_until(
        [] {
            const std::string out = read_whole("output.txt");
            const size_t first = out.find("Loaded 1 ring tones");
            return first != std::string::npos && out.find("Loaded 1 ring tones", first + 1) != std::string::npos;
        },
        60000))
        << output();
    EXPECT_EQ(ring_once("ring-2@test", "ring-2.log"), "<http://tones/second.wav>") << output();
    EXPECT_TRUE(wait_until([&] { return server.row_count("cobjs") == 0 && server.row_count("legs") == 0; }, 60000));
}
