// A leg's dialog state: the bytes and bookkeeping of the control-side
// builder, what the handler does with a port that has a dialog, one that
// has none and one that is gone, and the control-side ends of events 18
// and 16.
#include <string>
#include <utility>
#include <vector>

#include "core/mutex.h"
#include "db/schema.h"
#include "db/table.h"
#include "media/call_port.h"
#include "media/codec_table.h"
#include "media/conference_mixer.h"
#include "media/rtp_destinations.h"
#include "media/rtp_send.h"
#include "pbx/call/call_callbacks.h"
#include "pbx/call/call_rows.h"
#include "server/leg_state.h"
#include "server/settings.h"
#include "system/bridge/srv_catalogue.h"
#include "server/srv_dispatch.h"
#include "server_fixture.h"
#include "support/control_standin.h"
#include "system/registry.h"
#include "system/settings_table.h"
#include "system/threads.h"

namespace {

std::vector<recorded_message> take_events()
{
    event_queue.mutex.lock("take_events", 1);
    std::vector<str> events;
    events.swap(event_queue.events);
    event_queue.mutex.unlock("take_events", 2);
    std::vector<recorded_message> out;
    for (const str& outer : events)
        for (const recorded_message& m : tlv_elements(outer))
            if (m.tag != evt_webrtc_dtls)  // a released port's DTLS reset
                out.push_back(m);
    return out;
}

using element_list = std::vector<std::pair<int, std::string>>;

element_list elements_of(const str& value)
{
    element_list out;
    for (const recorded_message& e : tlv_elements(value))
        out.emplace_back(e.tag, to_std(e.value));
    return out;
}

class leg_state : public server_test {
protected:
    void SetUp() override
    {
        server_test::SetUp();
        init_codec_table();
        if (table_by_name(str("legs"))->column_index(str("cid")) < 0)
            init_tables();
        ctrl_run_mutex.lock("leg_state", 1);
        table_by_name(str("legs"))->clear();
        table_by_name(str("cobjs"))->clear();
        ctrl_run_mutex.unlock("leg_state", 2);
        ctrl_run_mutex.lock("leg_state", 1);
        system_limit = std::to_string(ctrl_read_registry(setting::max_call_duration).to_int());
        ctrl_run_mutex.unlock("leg_state", 2);
    }
    void TearDown() override
    {
        srv_run_mutex.lock("leg_state", 1);
        for (int i = 0; i < call_port_count; i++) {
            call_port* p = get_call_port(i);
            if (!p->is_free()) {
                set_conference(*p, 0);
                p->clear();
            }
        }
        media_clock_timer.clear();
        media_clock_due.reset();
        srv_run_mutex.unlock("leg_state", 2);
        ctrl_run_mutex.lock("leg_state", 1);
        table_by_name(str("legs"))->clear();
        table_by_name(str("cobjs"))->clear();
        ctrl_run_mutex.unlock("leg_state", 2);
        take_events();
        server_test::TearDown();
    }
    static int new_row(const char* table_name, const std::vector<std::pair<const char*, const char*>>& cells)
    {
        table* t = table_by_name(str(table_name));
        const int row = t->new_row(false);
        for (const auto& [column, value] : cells)
            t->set(row, str(column), str(value), save::later);
        return row;
    }
    static void run(const str& elements)
    {
        srv_run_mutex.lock("leg_state", 1);
        dispatch_srv_commands(tlv_encode(cmd_dialog_state_set, elements));
        srv_run_mutex.unlock("leg_state", 2);
    }
    // A port in use whose dialog has its route set.
    static call_port& dialog_port(int index, const char* call_id)
    {
        srv_run_mutex.lock("leg_state", 1);
        use_call_port(index, str(call_id), false);
        call_port& p = *get_call_port(index);
        setup_call_port(p, str(call_id));
        p.local_party = name_addr(str("<sip:alice@pbx>;tag=l1"));
        p.remote_party = name_addr(str("<sip:bob@192.0.2.7>;tag=r1"));
        p.route_sets[str("r1")].routes.push_back(name_addr(str("<sip:bob@192.0.2.7>")));
        srv_run_mutex.unlock("leg_state", 2);
        return p;
    }
    std::string system_limit;
};

}  // namespace

TEST_F(leg_state, the_builder_writes_its_elements_and_keeps_the_leg_row)
{
    ctrl_run_mutex.lock("leg_state", 1);
    table* legs = table_by_name(str("legs"));
    const int call = new_row("cobjs", {{"domain", "0"}});
    const int leg = new_row("legs", {{"ref", std::to_string(call).c_str()}, {"cid", "a@pbx"}, {"id", "12"},
                                     {"inbound", "true"}});

    set_leg_dialog_state(leg, {.port = str("12"), .play_list = str("$t/ringback.wav"), .loop = true, .cache = true,
                               .code = 180, .reason = str("Ringing"), .partner_port = str("7")});
    EXPECT_EQ(to_std(legs->get(leg, str("code"))), "180");
    EXPECT_EQ(to_std(legs->get(leg, str("state"))), "ringback");
    EXPECT_TRUE(legs->get(leg, str("connect")).is_empty());

    set_leg_dialog_state(leg, {.port = str("12"), .report_end = true, .conference_room = str("5"), .code = 200,
                               .reason = str("Ok"), .talk_when_muted = true});
    EXPECT_EQ(to_std(legs->get(leg, str("code"))), "200");
    EXPECT_EQ(to_std(legs->get(leg, str("state"))), "connected");
    EXPECT_EQ(to_std(legs->get(leg, str("prevstate"))), "ringback");
    const std::string connect = to_std(legs->get(leg, str("connect")));
    ASSERT_GT(connect.size(), 4u);
    EXPECT_EQ(connect[connect.size() - 4], '.') << connect;

    // A late ringing code changes neither the code nor the state.
    set_leg_dialog_state(leg, {.port = str("12"), .code = 183, .reason = str("Session Progress")});
    EXPECT_EQ(to_std(legs->get(leg, str("code"))), "200");
    EXPECT_EQ(to_std(legs->get(leg, str("state"))), "connected");
    EXPECT_EQ(to_std(legs->get(leg, str("connect"))), connect);

    // Hung up while the leg row has no port: named by its Call-ID.
    const int other = new_row("legs", {{"cid", "12345"}, {"inbound", "false"}});
    // An outbound leg that rings is alerting.
    set_leg_dialog_state(other, {.port = str("12345"), .code = 181, .reason = str("Forwarded")});
    set_leg_dialog_state(other, {.port = str("12345"), .code = 486, .reason = str("Busy Here")});
    EXPECT_EQ(to_std(legs->get(other, str("code"))), "486");
    EXPECT_EQ(to_std(legs->get(other, str("state"))), "alerting");
    ctrl_run_mutex.unlock("leg_state", 2);

    const std::vector<recorded_message> posted = take_posted_commands();
    ASSERT_EQ(posted.size(), 5u);
    for (const recorded_message& m : posted)
        EXPECT_EQ(m.tag, cmd_dialog_state_set);
    // "$t" is the call's tone language, English here.
    const element_list ringing = {{19, "12"}, {48, system_limit}, {99, "audio_en/ringback.wav"}, {100, "true"},
                                  {98, "false"}, {31, ""}, {16, "true"}, {136, "180"}, {121, "true"},
                                  {137, "Ringing"}, {32, "false"}, {90, "7"}};
    EXPECT_EQ(elements_of(posted[0].value), ringing);
    const element_list answered = {{19, "12"}, {48, system_limit}, {99, ""}, {100, "false"}, {98, "true"},
                                   {31, "5"}, {16, "false"}, {136, "200"}, {137, "Ok"}, {32, "true"}, {90, ""}};
    EXPECT_EQ(elements_of(posted[1].value), answered);
    EXPECT_EQ(elements_of(posted[2].value)[8], (std::pair<int, std::string>{121, "false"}));
    EXPECT_EQ(to_std(tlv_element(posted[3].value, 136)), "181");
    const element_list busy = {{240, "12345"}, {48, system_limit}, {99, ""}, {100, "false"}, {98, "false"},
                               {31, ""}, {16, "false"}, {136, "486"}, {137, "Busy Here"}, {32, "false"}, {90, ""}};
    EXPECT_EQ(elements_of(posted[4].value), busy);
    EXPECT_TRUE(log_has("Play audio_en/ringback.wav, caching true"));
}

TEST_F(leg_state, a_leg_whose_trunk_captures_starts_the_calls_capture_once)
{
    ctrl_run_mutex.lock("leg_state", 1);
    table* cobjs = table_by_name(str("cobjs"));
    const int call = new_row("cobjs", {{"domain", "0"}});
    const std::string ref = std::to_string(call);
    const int trunk = new_row("trunks", {{"pcap", "true"}});
    const int leg = new_row("legs", {{"ref", ref.c_str()}, {"cid", "in@pbx"}, {"id", "3"},
                                     {"trunk", std::to_string(trunk).c_str()}});
    new_row("legs", {{"ref", ref.c_str()}, {"cid", "out@pbx"}, {"id", "4"}});
    new_row("legs", {{"ref", "999"}, {"cid", "elsewhere@pbx"}});
    set_leg_dialog_state(leg, {.port = str("3"), .code = 200, .reason = str("Ok")});
    const std::string stem = to_std(cobjs->get(call, str("pcap")));
    set_leg_dialog_state(leg, {.port = str("3"), .code = 200, .reason = str("Ok")});
    // A final code never starts a capture.
    set_leg_dialog_state(leg, {.port = str("3"), .code = 487, .reason = str("Request Terminated")});
    table_by_name(str("trunks"))->delete_row(trunk);
    ctrl_run_mutex.unlock("leg_state", 2);

    EXPECT_EQ(stem.rfind("pcap/", 0), 0u) << stem;
    EXPECT_EQ(stem.size(), std::string("pcap/20261214/0912").size()) << stem;
    const std::vector<recorded_message> posted = take_posted_commands();
    ASSERT_EQ(posted.size(), 5u);
    // Every leg of the call whose Call-ID is not the command's port text
    // learns the capture before the state: here the leg itself as well,
    // as the command names it by its port.
    EXPECT_EQ(posted[0].tag, cmd_set_pcap);
    EXPECT_EQ(elements_of(posted[0].value), (element_list{{240, "in@pbx"}, {96, ref}, {111, stem}}));
    EXPECT_EQ(posted[1].tag, cmd_set_pcap);
    EXPECT_EQ(elements_of(posted[1].value), (element_list{{240, "out@pbx"}, {96, ref}, {111, stem}}));
    for (int i : {2, 3}) {
        EXPECT_EQ(posted[size_t(i)].tag, cmd_dialog_state_set);
        EXPECT_EQ(to_std(tlv_element(posted[size_t(i)].value, 96)), ref);
        EXPECT_EQ(to_std(tlv_element(posted[size_t(i)].value, 111)), stem);
    }
    EXPECT_TRUE(tlv_element(posted[4].value, 96).is_empty());
}

TEST_F(leg_state, a_command_for_a_port_that_is_gone)
{
    EXPECT_EQ(command_handler(cmd_dialog_state_set), &soap_dialog_state_set);
    const struct {
        int code;
        const char* log;
        bool hangup;
    } cases[] = {
        {200, "Not setting dialog state of non-existing call port (call-id=gone@pbx)", false},
        {486, "Call leg already terminated (call-id=gone@pbx, code=486)", true},
        {302, nullptr, false},
    };
    for (const auto& c : cases) {
        reset_log();
        str e = tlv_encode_cstr(240, "gone@pbx");
        e.append(tlv_encode_int(136, c.code));
        e.append(tlv_encode_cstr(137, "Whatever"));
        run(e);
        if (c.log) {
            EXPECT_TRUE(log_has(c.log)) << c.code;
        }
        const std::vector<recorded_message> events = take_events();
        if (c.hangup) {
            ASSERT_EQ(events.size(), 1u);
            EXPECT_EQ(events[0].tag, evt_hangup);
            EXPECT_EQ(elements_of(events[0].value), (element_list{{19, "gone@pbx"}, {107, "nomedia"}}));
        } else {
            EXPECT_TRUE(events.empty()) << c.code;
        }
    }
}

TEST_F(leg_state, a_port_with_a_dialog_takes_the_state_and_its_marks)
{
    call_port& p = dialog_port(40, "st@pbx");
    srv_run_mutex.lock("leg_state", 1);
    set_conference(p, 12);
    srv_run_mutex.unlock("leg_state", 2);
    str e = tlv_encode_int(19, 40);
    e.append(tlv_encode_cstr(99, ""));
    e.append(tlv_encode_cstr(100, "TRUE"));
    e.append(tlv_encode_cstr(98, "true"));
    e.append(tlv_encode_cstr(31, ""));
    e.append(tlv_encode_int(136, 200));
    e.append(tlv_encode_cstr(137, "Ok"));
    e.append(tlv_encode_cstr(32, "true"));
    e.append(tlv_encode_cstr(121, "false"));
    run(e);
    srv_run_mutex.lock("leg_state", 1);
    EXPECT_TRUE(p.state_set);
    EXPECT_EQ(p.conference, 0u);
    EXPECT_TRUE(conference_members(12).empty());
    EXPECT_TRUE(p.play_loop);
    EXPECT_TRUE(p.report_play_end);
    EXPECT_TRUE(p.conference_flag);
    EXPECT_FALSE(p.plain_ringing);
    EXPECT_EQ(p.state_code, 200);
    EXPECT_EQ(to_std(p.state_reason), "Ok");
    EXPECT_TRUE(p.sending);
    // Element 48 absent: 600 seconds.
    EXPECT_EQ(to_std(p.duration_reason), "Maximum call duration");
    EXPECT_TRUE(p.duration_timer.is_armed());
    srv_run_mutex.unlock("leg_state", 2);

    // A conference room and no limit.
    call_port& q = dialog_port(41, "room@pbx");
    str join = tlv_encode_int(19, 41);
    join.append(tlv_encode_cstr(31, "7"));
    join.append(tlv_encode_int(48, 0));
    join.append(tlv_encode_int(136, 200));
    join.append(tlv_encode_cstr(137, "Ok"));
    run(join);
    srv_run_mutex.lock("leg_state", 1);
    EXPECT_EQ(q.conference, 7u);
    EXPECT_EQ(conference_members(7), (std::vector<int32_t>{41}));
    EXPECT_FALSE(q.duration_timer.is_armed());
    srv_run_mutex.unlock("leg_state", 2);
}

TEST_F(leg_state, numbers_and_flags_of_the_command_read_as_text_values_do)
{
    // The code and the flags in the forms a number or a flag may take: a
    // number with blanks, a sign or trailing bytes reads as its leading
    // digits; a flag is "true" in any case and nothing else.
    const struct {
        const char* code;
        const char* loop;
        int read_code;
        bool read_loop;
    } cases[] = {
        {"200", "true", 200, true},   {" 200", "True", 200, true},   {"+200", "tRUE", 200, true},
        {"200;x", "truex", 200, false}, {"0200", "yes", 200, false}, {"4294967496", "", 200, false},
        {"\t200", "TRUE ", 200, false},
    };
    int index = 60;
    for (const auto& c : cases) {
        call_port& p = dialog_port(index, ("n" + std::to_string(index) + "@pbx").c_str());
        str e = tlv_encode_int(19, index);
        e.append(tlv_encode_cstr(136, c.code));
        e.append(tlv_encode_cstr(137, "Ok"));
        e.append(tlv_encode_cstr(100, c.loop));
        e.append(tlv_encode_int(48, 0));
        run(e);
        srv_run_mutex.lock("leg_state", 1);
        EXPECT_EQ(p.state_code, c.read_code) << c.code;
        EXPECT_EQ(p.play_loop, c.read_loop) << c.loop;
        srv_run_mutex.unlock("leg_state", 2);
        index++;
    }
}

TEST_F(leg_state, a_port_without_a_dialog_is_released_by_a_final_code_only)
{
    srv_run_mutex.lock("leg_state", 1);
    use_call_port(50, str("nodialog@pbx"), false);
    setup_call_port(*get_call_port(50), str("nodialog@pbx"));
    use_call_port(51, str("partner@pbx"), false);
    get_call_port(51)->proxy_sdp = str("v=0\r\no=- 1 1 IN IP4 192.0.2.1\r\n");
    get_call_port(51)->proxy_mode = true;
    srv_run_mutex.unlock("leg_state", 2);

    str ringing = tlv_encode_int(19, 50);
    ringing.append(tlv_encode_int(136, 180));
    ringing.append(tlv_encode_int(90, 51));
    run(ringing);
    srv_run_mutex.lock("leg_state", 1);
    call_port& p = *get_call_port(50);
    EXPECT_FALSE(p.is_free());
    EXPECT_EQ(p.proxy_sdp, get_call_port(51)->proxy_sdp);
    EXPECT_TRUE(p.proxy_mode);
    EXPECT_EQ(p.state_code, 0);
    EXPECT_FALSE(p.state_set);
    srv_run_mutex.unlock("leg_state", 2);
    EXPECT_TRUE(take_events().empty());

    str busy = tlv_encode_int(19, 50);
    busy.append(tlv_encode_int(136, 486));
    run(busy);
    const std::vector<recorded_message> events = take_events();
    ASSERT_EQ(events.size(), 2u);
    EXPECT_EQ(events[0].tag, evt_hangup);
    EXPECT_EQ(elements_of(events[0].value), (element_list{{19, "50"}, {107, "bye"}, {117, ""}}));
    EXPECT_EQ(events[1].tag, evt_port_erased);
    srv_run_mutex.lock("leg_state", 1);
    EXPECT_TRUE(get_call_port(50)->is_free());
    srv_run_mutex.unlock("leg_state", 2);
}

TEST_F(leg_state, the_ends_of_a_leg_reach_the_leg_rows)
{
    EXPECT_EQ(event_handler(evt_hangup), &on_hangup_event);
    EXPECT_EQ(event_handler(evt_port_erased), &on_port_erased);
    ctrl_run_mutex.lock("leg_state", 1);
    table* legs = table_by_name(str("legs"));
    const int call = new_row("cobjs", {{"domain", "0"}});
    const int by_port = new_row("legs", {{"id", "21"}, {"cid", "p@pbx"}, {"ref", std::to_string(call).c_str()}});
    const int by_call_id = new_row("legs", {{"cid", "q@pbx"}});

    // Event 18 finds the leg by port, else by Call-ID; the leg row goes.
    str hangup = tlv_encode_cstr(19, "q@pbx");
    hangup.append(tlv_encode_cstr(107, "resource"));
    dispatch_srv_events(tlv_encode(evt_hangup, hangup));
    EXPECT_FALSE(legs->row_exists(by_call_id));
    str unknown = tlv_encode_cstr(19, "nobody@pbx");
    unknown.append(tlv_encode_cstr(107, "bye"));
    dispatch_srv_events(tlv_encode(evt_hangup, unknown));

    // Event 16 for a live leg of a call hangs the call up: the leg is
    // terminated with 486 and the call waits for the end of the dialog.
    dispatch_srv_events(tlv_encode(evt_port_erased, tlv_encode_cstr(19, "21")));
    EXPECT_EQ(to_std(legs->get(by_port, str("state"))), "terminated");
    EXPECT_EQ(to_std(legs->get(by_port, str("code"))), "486");
    EXPECT_NE(find_hangup_timeout(call), nullptr);
    // Terminated, without a call, or no leg at all: nothing.
    dispatch_srv_events(tlv_encode(evt_port_erased, tlv_encode_cstr(19, "21")));
    const int orphan = new_row("legs", {{"id", "22"}});
    (void)orphan;
    dispatch_srv_events(tlv_encode(evt_port_erased, tlv_encode_cstr(19, "22")));
    dispatch_srv_events(tlv_encode(evt_port_erased, tlv_encode_cstr(19, "23")));
    clear_call_callbacks();
    ctrl_run_mutex.unlock("leg_state", 2);
    EXPECT_EQ(log_count("Call " + std::to_string(call) + ": Hangup"), 1);
    EXPECT_TRUE(log_has("Hangup: Call nobody@pbx not found"));
    EXPECT_EQ(log_count("Terminating call 21"), 1);
}
