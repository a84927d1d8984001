// What happens inside a leg's dialog or media, from the server half's event
// to the call processing core: each event as its builder writes it and as
// the control half's handler reads it, and the events a port posts for an
// INFO, a REFER and a key.
#include <string>
#include <vector>

#include "core/tlv_message.h"
#include "db/schema.h"
#include "db/table.h"
#include "media/call_port.h"
#include "media/codec_table.h"
#include "pbx/presence/dialog_event_calls.h"
#include "server/dialog_events.h"
#include "server/in_dialog_events.h"
#include "server/port_events.h"
#include "server/srv_bridge.h"
#include "system/bridge/srv_catalogue.h"
#include "server/srv_dispatch.h"
#include "server_fixture.h"
#include "support/control_standin.h"
#include "system/threads.h"

namespace {

std::vector<recorded_message> recorded;

template <int tag>
void record_event(const str& value)
{
    recorded.push_back(recorded_message{tag, value});
}

constexpr int watched[] = {evt_refer, evt_dtmf, evt_hold, evt_record_request, evt_cmc, evt_playback_end, evt_codec};

srv_handler recorder(int tag)
{
    switch (tag) {
    case evt_refer: return record_event<evt_refer>;
    case evt_dtmf: return record_event<evt_dtmf>;
    case evt_hold: return record_event<evt_hold>;
    case evt_record_request: return record_event<evt_record_request>;
    case evt_cmc: return record_event<evt_cmc>;
    case evt_playback_end: return record_event<evt_playback_end>;
    default: return record_event<evt_codec>;
    }
}

class in_dialog_events : public server_test {
protected:
    static void SetUpTestSuite() { init_tables(); }
    srv_handler saved[std::size(watched)] = {};

    void SetUp() override
    {
        server_test::SetUp();
        recorded.clear();
        for (size_t i = 0; i < std::size(watched); i++)
            saved[i] = set_event_handler(watched[i], recorder(watched[i]));
    }
    void TearDown() override
    {
        for (size_t i = 0; i < std::size(watched); i++)
            set_event_handler(watched[i], saved[i]);
        ctrl_run_mutex.lock("in_dialog_events_test", 9);
        for (int leg = tbl_legs.first(); leg > 0; leg = tbl_legs.first())
            tbl_legs.delete_row(leg);
        ctrl_run_mutex.unlock("in_dialog_events_test", 10);
        server_test::TearDown();
    }
    // The events posted so far, taken off the queue.
    static std::vector<recorded_message> posted()
    {
        recorded.clear();
        meltrix_soap();
        return recorded;
    }
    // Hands the events to the handlers the dispatch table holds, as the
    // job thread does.
    void deliver(const std::vector<recorded_message>& events)
    {
        for (size_t i = 0; i < std::size(watched); i++)
            set_event_handler(watched[i], saved[i]);
        ctrl_run_mutex.lock("in_dialog_events_test", 1);
        for (const recorded_message& e : events)
            dispatch_srv_events(tlv_encode(e.tag, e.value));
        ctrl_run_mutex.unlock("in_dialog_events_test", 2);
        for (size_t i = 0; i < std::size(watched); i++)
            set_event_handler(watched[i], recorder(watched[i]));
    }
};

std::vector<int> tags_of(const str& value)
{
    std::vector<int> tags;
    for (const recorded_message& e : tlv_elements(value))
        tags.push_back(e.tag);
    return tags;
}

}  // namespace

TEST_F(in_dialog_events, each_event_reaches_the_call_core_with_its_values)
{
    srv_run_mutex.lock("in_dialog_events_test", 3);
    out_refer(5, str("<sip:301@192.0.2.1>"), str("<sip:200@192.0.2.9>"), str("phone/1"), 4294967295u);
    out_dtmf(5, 'R');
    out_hold(6, str("sendonly"));
    out_record_request(7, str("on"));
    out_playback_end(8, str("$a/prompt1 $a/prompt2"));
    out_codec(9, str("G722/8000"));
    srv_run_mutex.unlock("in_dialog_events_test", 4);
    const std::vector<recorded_message> events = posted();

    // The elements in the order each builder writes them.
    struct expected_event {
        int tag;
        std::vector<int> elements;
    };
    const expected_event expected[] = {
        {evt_refer, {19, 113, 112, 154, 36}}, {evt_dtmf, {19, 46}},         {evt_hold, {19, 135}},
        {evt_record_request, {19, 135}},      {evt_playback_end, {19, 53}}, {evt_codec, {19, 27}},
    };
    ASSERT_EQ(events.size(), std::size(expected));
    for (size_t i = 0; i < events.size(); i++) {
        EXPECT_EQ(events[i].tag, expected[i].tag) << i;
        EXPECT_EQ(tags_of(events[i].value), expected[i].elements) << i;
    }

    // A leg on the REFER's port that has nobody to transfer: the REFER is
    // answered at once.
    ctrl_run_mutex.lock("in_dialog_events_test", 5);
    const int refer_leg = tbl_legs.new_row(false);
    tbl_legs.set(refer_leg, "id", str("5"), save::later);
    ctrl_run_mutex.unlock("in_dialog_events_test", 6);
    take_posted_commands();
    deliver(events);
    // The key reaches the key handling, which finds the REFER's leg on
    // port 5 in no call; hold and recording requests reach their handlers,
    // which know no leg on ports 6 and 7.
    EXPECT_TRUE(log_has("Call 0: Received DTMF R, call type "));
    EXPECT_TRUE(log_has("Hold: Call 6 not found"));
    EXPECT_TRUE(log_has("Record: Call 7 not found"));
    // The codec reaches the leg rows, which hold no leg on port 9.
    EXPECT_TRUE(log_has("Set codec: Call 9 not found"));
    // The end of the playback reaches the call events, which know no leg
    // on port 8.
    EXPECT_TRUE(log_has("EOF: Call 8 not found"));
    // What the call core answers the REFER with is the CSeq number the
    // event delivered, all 32 bits of it.
    EXPECT_TRUE(log_has("REFER without existing call"));
    std::vector<std::string> refer_answers;
    for (const recorded_message& m : take_posted_commands())
        if (m.tag == cmd_refer_response)
            refer_answers.push_back(to_std(tlv_element(m.value, 36)) + " " + to_std(tlv_element(m.value, 26)));
    EXPECT_EQ(refer_answers, std::vector<std::string>{"4294967295 404"});
    EXPECT_TRUE(log_has("Turn recording on"));
}

TEST_F(in_dialog_events, handlers_read_every_element_whatever_the_order)
{
    struct decode_case {
        const char* what;
        int tag;
        std::vector<std::pair<int, std::string>> elements;
        std::string core_call;  // or the log line of a handler that found no leg
    };
    const decode_case cases[] = {
        {"a repeated tag keeps its last value", evt_dtmf, {{19, "3"}, {46, "1"}, {46, "#"}}, "Call 0: Received DTMF #, call type "},
        {"unknown tags are skipped", evt_hold, {{99, "x"}, {135, "inactive"}, {19, "4"}}, "Hold: Call 4 not found"},
        {"a recording request is passed on as the phone sent it", evt_record_request, {{19, "1"}, {135, "maybe"}},
         "Record: Call 1 not found"},
        {"the REFER's port is read", evt_refer, {{19, "6"}, {113, "<sip:1@x>"}}, "Refer: Call 6 not found"},
    };
    // The key handling logs the key it got for the leg on port 3.
    ctrl_run_mutex.lock("in_dialog_events_test", 13);
    const int key_leg = tbl_legs.new_row(false);
    tbl_legs.set(key_leg, "id", str("3"), save::later);
    ctrl_run_mutex.unlock("in_dialog_events_test", 14);
    for (const decode_case& c : cases) {
        SCOPED_TRACE(c.what);
        str value;
        for (const auto& [tag, text] : c.elements)
            value.append(tlv_encode_cstr(tag, text.c_str()));
        deliver({recorded_message{c.tag, value}});
        EXPECT_TRUE(log_has(c.core_call));
    }
    EXPECT_TRUE(log_has("Turn recording maybe"));
    EXPECT_TRUE(log_has("Call 0: Received DTMF #, call type "));
}

TEST_F(in_dialog_events, a_codec_event_without_its_text_empties_the_leg_codec)
{
    ctrl_run_mutex.lock("in_dialog_events_test", 11);
    const int leg = tbl_legs.new_row(false);
    tbl_legs.set(leg, "id", str("2"), save::later);
    tbl_legs.set(leg, "codec", str("PCMU/8000"), save::later);
    ctrl_run_mutex.unlock("in_dialog_events_test", 12);

    deliver({recorded_message{evt_codec, tlv_encode_cstr(19, "2")}});
    ctrl_run_mutex.lock("in_dialog_events_test", 13);
    EXPECT_TRUE(tbl_legs.get(leg, str("codec")).is_empty());
    ctrl_run_mutex.unlock("in_dialog_events_test", 14);
}

TEST_F(in_dialog_events, a_client_matter_code_goes_to_the_call_of_the_leg)
{
    ctrl_run_mutex.lock("in_dialog_events_test", 5);
    const int call = tbl_cobjs.new_row(false);
    tbl_cobjs.set(call, "type", str("attendant"), save::later);
    const int with_call = tbl_legs.new_row(false);
    tbl_legs.set(with_call, "id", str("12"), save::later);
    tbl_legs.set(with_call, "ref", str(call, 0), save::later);
    const int without_call = tbl_legs.new_row(false);
    tbl_legs.set(without_call, "id", str("13"), save::later);
    ctrl_run_mutex.unlock("in_dialog_events_test", 6);

    for (const char* port : {"12", "13", "14"}) {
        str value = tlv_encode_cstr(19, port);
        value.append(tlv_encode_cstr(25, "4711"));
        deliver({recorded_message{evt_cmc, value}});
    }
    // Only the leg with a call object passes the code on; a leg that is
    // gone, or one without a call, changes nothing.
    ctrl_run_mutex.lock("in_dialog_events_test", 15);
    EXPECT_EQ(to_std(tbl_cobjs.get(call, str("cmc"))), "4711");
    EXPECT_EQ(tbl_cobjs.row_count(), 1);
    tbl_cobjs.clear();
    ctrl_run_mutex.unlock("in_dialog_events_test", 16);
}

TEST_F(in_dialog_events, the_port_reports_its_codec_by_rtpmap_name)
{
    init_codec_table();
    srv_run_mutex.lock("in_dialog_events_test", 7);
    use_call_port(40, str("codec-1@x"), false);
    get_call_port(40)->set_send_codec(codec_pcma);
    free_all_call_ports();
    srv_run_mutex.unlock("in_dialog_events_test", 8);
    const std::vector<recorded_message> events = posted();
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0].tag, evt_codec);
    EXPECT_EQ(to_std(tlv_element(events[0].value, 19)), "40");
    EXPECT_EQ(to_std(tlv_element(events[0].value, 27)), "PCMA/8000");
}
