// The control half's media-file commands: cache flush, delete, the packet
// capture of a call with all its legs, and the file-written event.
#include <gtest/gtest.h>

#include <unistd.h>

#include <regex>
#include <string>
#include <vector>

#include "db/schema.h"
#include "db/schema_columns.h"
#include "db/table.h"
#include "media/media_file_support.h"
#include "server/media_file_commands.h"
#include "server/srv_bridge.h"
#include "server/srv_dispatch.h"
#include "server_fixture.h"
#include "support/control_standin.h"
#include "system/threads.h"

namespace {

class media_file_commands : public server_test {
protected:
    static void SetUpTestSuite() { init_tables(); }
    void SetUp() override
    {
        server_test::SetUp();
        ctrl_run_mutex.lock("media_file_commands_test", 1);
        clear_tables();
    }
    void TearDown() override
    {
        clear_tables();
        ctrl_run_mutex.unlock("media_file_commands_test", 2);
        take_posted_commands();
        server_test::TearDown();
    }
    static void clear_tables()
    {
        for (int row = tbl_legs.first(); row > 0; row = tbl_legs.first())
            tbl_legs.delete_row(row);
        for (int row = tbl_cobjs.first(); row > 0; row = tbl_cobjs.first())
            tbl_cobjs.delete_row(row);
    }
    static void leg(int row, const char* call, const char* call_id)
    {
        tbl_legs.get_or_create_row(row);
        tbl_legs.set(row, col::legs::ref, str(call), save::later);
        tbl_legs.set(row, col::legs::cid, str(call_id), save::later);
    }
};

std::vector<recorded_message> posted_commands()
{
    ctrl_run_mutex.unlock("posted_commands", 1);
    std::vector<recorded_message> posted = take_posted_commands();
    ctrl_run_mutex.lock("posted_commands", 2);
    return posted;
}

}  // namespace

TEST_F(media_file_commands, the_capture_stem_names_the_minute)
{
    const std::string stem = to_std(make_capture_file_name());
    EXPECT_TRUE(std::regex_match(stem, std::regex("pcap/20[0-9]{2}(0[1-9]|1[0-2])[0-3][0-9]/[0-2][0-9][0-5][0-9]")))
        << stem;
}

TEST_F(media_file_commands, the_first_capture_of_a_call_takes_its_other_legs_along)
{
    tbl_cobjs.get_or_create_row(21);
    tbl_cobjs.set(21, col::cobjs::domain, str("1"), save::later);
    leg(1, "21", "first@h");
    leg(2, "21", "second@h");
    leg(3, "21", "third@h");
    leg(4, "22", "other-call@h");
    set_call_pcap(str("first@h"), 21);
    std::vector<recorded_message> posted = posted_commands();
    ASSERT_EQ(posted.size(), 3u);
    const str stem = tbl_cobjs.get(21, col::cobjs::pcap);
    EXPECT_EQ(stem, make_capture_file_name().left(stem.length()));
    const char* order[] = {"second@h", "third@h", "first@h"};
    for (size_t i = 0; i < posted.size(); i++) {
        EXPECT_EQ(posted[i].tag, cmd_set_pcap);
        const std::vector<recorded_message> elements = tlv_elements(posted[i].value);
        ASSERT_EQ(elements.size(), 3u);
        EXPECT_EQ(elements[0].tag, 240);
        EXPECT_EQ(to_std(elements[0].value), order[i]);
        EXPECT_EQ(elements[1].tag, 96);
        EXPECT_EQ(to_std(elements[1].value), "21");
        EXPECT_EQ(elements[2].tag, 111);
        EXPECT_EQ(elements[2].value, stem);
    }

    // The call captures already: only the leg itself.
    set_call_pcap(str("third@h"), 21);
    posted = posted_commands();
    ASSERT_EQ(posted.size(), 1u);
    EXPECT_EQ(tlv_element(posted[0].value, 111), stem);

    // Call 0 ends the port's capture: no stem.
    set_call_pcap(str("third@h"), 0);
    posted = posted_commands();
    ASSERT_EQ(posted.size(), 1u);
    EXPECT_EQ(tlv_elements(posted[0].value).size(), 2u);
    EXPECT_EQ(to_std(tlv_element(posted[0].value, 96)), "0");
}

TEST_F(media_file_commands, flush_and_delete_carry_the_name)
{
    flush_audio_file(str("audio_moh/jazz.wav"));
    delete_media_file(3, str("recordings/a.wav"), true);
    delete_media_file(3, str("recordings/b.wav"), false);
    const std::vector<recorded_message> posted = posted_commands();
    ASSERT_EQ(posted.size(), 3u);
    EXPECT_EQ(posted[0].tag, cmd_audio_flush);
    EXPECT_EQ(to_std(tlv_element(posted[0].value, 53)), "audio_moh/jazz.wav");
    EXPECT_EQ(posted[1].tag, cmd_delete_file);
    EXPECT_EQ(tlv_elements(posted[1].value)[0].tag, 85);
    EXPECT_EQ(to_std(tlv_element(posted[1].value, 85)), "recordings/a.wav");
    EXPECT_EQ(to_std(tlv_element(posted[1].value, 16)), "true");
    EXPECT_EQ(to_std(tlv_element(posted[2].value, 16)), "false");
}

TEST_F(media_file_commands, a_written_capture_is_logged_and_a_cut_file_is_not_filed)
{
    ASSERT_EQ(event_handler(evt_file_written), handle_file_written);
    auto event = [](const char* domain, const char* text, const char* name, const char* failed) {
        str elements = tlv_encode(43, str(domain));
        elements.append(tlv_encode(73, str(text)));
        elements.append(tlv_encode(53, str(name)));
        if (failed)
            elements.append(tlv_encode(16, str(failed)));
        dispatch_srv_events(tlv_encode(evt_file_written, elements));
    };
    event("2", "", "pcap/20261214/0705-0015.pcap", nullptr);
    EXPECT_TRUE(log_has("Received PCAP file pcap/20261214/0705-0015.pcap"));
    event("2", "", "pcap/20261214/0705-0016.pcap", "true");
    EXPECT_FALSE(log_has("Received PCAP file pcap/20261214/0705-0016.pcap"));
    EXPECT_TRUE(log_has("Media file pcap/20261214/0705-0016.pcap could not be written whole"));
    event("2", "", "recordings/x.pcap", "false");
    EXPECT_FALSE(log_has("Received PCAP file recordings/x.pcap"));
}

TEST_F(media_file_commands, delete_keeps_the_file_only_for_an_exact_true)
{
    struct row {
        const char* name;
        const char* keep;
        bool kept;
    } rows[] = {{"keep_true.wav", "true", true}, {"keep_upper.wav", "TRUE", false},
                {"keep_false.wav", "false", false}, {"keep_none.wav", nullptr, false}};
    for (const row& r : rows) {
        write_whole(r.name, "RIFF");
        str elements = tlv_encode(85, str(r.name));
        if (r.keep)
            elements.append(tlv_encode(16, str(r.keep)));
        nastel_post(tlv_encode(cmd_delete_file, elements));
    }
    // The builder's own form, and a flush of a file that stays.
    write_whole("built.wav", "RIFF");
    delete_media_file(2, str("built.wav"), false);
    write_whole("flushed.wav", "RIFF");
    flush_audio_file(str("flushed.wav"));
    run_posted_commands();
    ASSERT_TRUE(drive_media_queue());
    // The last operation may still be in the media file thread's hands.
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(120);
    while (media_file_busy() && std::chrono::steady_clock::now() < until) {
        media_pass();
        std::this_thread::sleep_for(std::chrono::microseconds(200));
    }
    media_pass();
    for (const row& r : rows)
        EXPECT_EQ(access(r.name, F_OK) == 0, r.kept) << r.name;
    EXPECT_NE(access("built.wav", F_OK), 0);
    EXPECT_EQ(access("flushed.wav", F_OK), 0);
    EXPECT_EQ(mutex_alerts().find("Must own"), std::string::npos) << mutex_alerts();
}
