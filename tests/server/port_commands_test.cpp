// The commands on one call port outside its dialog: the codecs (63), the
// release (11), a new connection (84) and the copy of the media state
// (36), as the control half builds them and as the port takes them.
#include <string>
#include <vector>

#include "core/tlv_message.h"
#include "media/call_port.h"
#include "media/call_port_map.h"
#include "media/codec_table.h"
#include "media/port_reinvite.h"
#include "server/port_commands.h"
#include "server/srv_bridge.h"
#include "system/bridge/srv_catalogue.h"
#include "server/srv_dispatch.h"
#include "server_fixture.h"
#include "sip/transaction.h"
#include "support/control_standin.h"
#include "system/threads.h"

namespace {

std::vector<str> erased;

void record_erased(const str& value)
{
    erased.push_back(value);
}

std::vector<int> tags_of(const str& value)
{
    std::vector<int> tags;
    for (const recorded_message& e : tlv_elements(value))
        tags.push_back(e.tag);
    return tags;
}

class port_commands : public server_test {
protected:
    srv_handler saved = nullptr;

    void SetUp() override
    {
        server_test::SetUp();
        init_codec_table();
        free_all_call_ports();
        erased.clear();
        saved = set_event_handler(evt_port_erased, record_erased);
        take_posted_commands();
    }
    void TearDown() override
    {
        set_event_handler(evt_port_erased, saved);
        free_all_call_ports();
        server_test::TearDown();
    }
    static call_port& port_in_use(int index, const char* call_id)
    {
        srv_run_mutex.lock("port_commands_test", 1);
        call_port& port = *get_call_port(index);
        use_call_port(index, str(call_id), false);
        setup_call_port(port, str(call_id));
        srv_run_mutex.unlock("port_commands_test", 2);
        return port;
    }
    // Runs the commands through the dispatch table, as the SIP timer
    // thread does, and hands the events posted meanwhile to the job side.
    static void run(const std::vector<str>& commands)
    {
        for (const str& c : commands)
            nastel_post(c);
        run_posted_commands();
        meltrix_soap();
    }
    static std::vector<int> erased_ports()
    {
        std::vector<int> out;
        for (const str& e : erased)
            out.push_back(tlv_element(e, 19).to_int());
        return out;
    }
};

}  // namespace

TEST_F(port_commands, builders_write_their_elements_in_order)
{
    set_port_codecs(str("12"), str("PCMU G722"), true, 2, str("rfc2833"));
    set_port_codecs(str("call-1@x"), str(), false, 256, str(), true);
    delete_call_port(13);
    update_port_socket(str("14"), str("tls:7"));
    move_ivr(str("15"), str("16"));
    const std::vector<recorded_message> posted = take_posted_commands();
    struct expected_command {
        int tag;
        std::vector<int> elements;
        std::vector<std::string> values;
    };
    const expected_command expected[] = {
        {cmd_set_codecs, {19, 27, 28, 29, 47}, {"12", "PCMU G722", "true", "2", "rfc2833"}},
        {cmd_set_codecs, {240, 28, 29}, {"call-1@x", "false", "256"}},
        {cmd_delete_callport, {66}, {"13"}},
        {cmd_update_socket, {19, 132}, {"14", "tls:7"}},
        {cmd_move_ivr, {57, 144}, {"15", "16"}},
    };
    ASSERT_EQ(posted.size(), std::size(expected));
    for (size_t i = 0; i < posted.size(); i++) {
        EXPECT_EQ(posted[i].tag, expected[i].tag) << i;
        EXPECT_EQ(tags_of(posted[i].value), expected[i].elements) << i;
        std::vector<std::string> values;
        for (const recorded_message& e : tlv_elements(posted[i].value))
            values.push_back(to_std(e.value));
        EXPECT_EQ(values, expected[i].values) << i;
    }
}

TEST_F(port_commands, codecs_by_number_or_call_id)
{
    call_port& port = port_in_use(20, "codecs-1@x");
    // The lock written with a capital letter counts; without a maximum 256
    // codecs are allowed.
    set_port_codecs(str("codecs-1@x"), str("PCMA PCMU"), true, 256, str(), true);
    str capital = tlv_encode_cstr(19, "20");
    capital.append(tlv_encode_cstr(27, "PCMA PCMU"));
    capital.append(tlv_encode_cstr(28, "True"));
    run({});
    EXPECT_EQ(port.codec_preference, (std::vector<int32_t>{codec_pcma, codec_pcmu, codec_telephone_event}));
    EXPECT_TRUE(port.strict_codec);
    port.strict_codec = false;
    run({tlv_encode(cmd_set_codecs, capital)});
    EXPECT_TRUE(port.strict_codec);
    EXPECT_EQ(port.codec_limit, 256u);
    EXPECT_TRUE(log_has("Port 20: Set codecs to PCMA PCMU preference count 3"));

    // A port or Call-ID the server half does not have.
    reset_log();
    set_port_codecs(str("21"), str("PCMA"), false, 256, str());
    set_port_codecs(str("nobody@x"), str("PCMA"), false, 256, str(), true);
    run({});
    EXPECT_EQ(log_count("lookup_index error: Call port index is 21"), 1);
    EXPECT_EQ(log_count("lookup_index error: Call port index is -1"), 1);
    EXPECT_TRUE(get_call_port(21)->is_free());
}

TEST_F(port_commands, release_of_a_port_in_use_free_or_out_of_range)
{
    port_in_use(30, "delete-1@x");
    reset_log();
    for (int n : {30, 31, 1024, -1})
        delete_call_port(n);
    run({tlv_encode(cmd_delete_callport, str())});
    EXPECT_TRUE(get_call_port(30)->is_free());
    EXPECT_EQ(call_port_map.count(str("delete-1@x")), 0u);
    // A port already free is reported as released all the same; numbers
    // outside the ports, and a command without a number, do nothing and
    // log nothing.
    EXPECT_EQ(erased_ports(), (std::vector<int>{30, 31}));
    EXPECT_FALSE(log_has("lookup_index error"));
}

TEST_F(port_commands, a_new_connection_changes_nothing_but_the_connection)
{
    call_port& port = port_in_use(40, "socket-1@x");
    port.contact_text = str("tcp:3");
    port.remote_party = name_addr(str("<sip:200@192.0.2.9>;tag=r"));
    const str call_id = port.call_id;
    update_port_socket(str("40"), str("tls:9"));
    update_port_socket(str("1024"), str("tls:10"));
    update_port_socket(str("x"), str("tls:11"));
    run({});
    EXPECT_EQ(to_std(port.contact_text), "tls:9");
    EXPECT_EQ(port.call_id, call_id);
    EXPECT_EQ(to_std(port.remote_party.get_tag()), "r");
    EXPECT_FALSE(log_has("lookup_index error"));
}

TEST_F(port_commands, the_media_state_moves_to_the_receiving_port)
{
    call_port& from = port_in_use(50, "ivr-1@x");
    call_port& to = port_in_use(51, "ivr-2@x");
    from.play_list = str("$a/welcome $a/menu");
    from.play_queue = {str("$a/menu")};
    from.moh_file = str("moh/default.wav");
    from.report_play_end = true;
    move_ivr(str("50"), str("51"));
    // Out of range or the same port: nothing.
    move_ivr(str("50"), str("1024"));
    move_ivr(str("-1"), str("51"));
    move_ivr(str("51"), str("51"));
    run({});
    EXPECT_EQ(to_std(to.play_list), "$a/welcome $a/menu");
    ASSERT_EQ(to.play_queue.size(), 1u);
    EXPECT_EQ(to_std(to.moh_file), "moh/default.wav");
    EXPECT_TRUE(to.report_play_end);
    EXPECT_TRUE(from.play_list.is_empty());
    EXPECT_EQ(log_count("Port 51: Copy state from 50"), 1);
    EXPECT_FALSE(log_has("Port 51: Copy state from 51"));
}
