// The control-half stand-in against the real server-half passes: what the
// server half asks is answered, everything else is recorded.
#include <atomic>
#include <mutex>

#include "core/tlv_message.h"
#include "server/srv_bridge.h"
#include "system/bridge/srv_catalogue.h"
#include "server/srv_dispatch.h"
#include "server_fixture.h"
#include "support/control_standin.h"
#include "system/threads.h"

namespace {

std::mutex answers_guard;
std::vector<recorded_message> answers;
std::atomic<int> answer_count{0};

template <int tag>
void note_answer(const str& value)
{
    srv_run_mutex.must_own("note_answer", 1);
    std::lock_guard<std::mutex> lock(answers_guard);
    answers.push_back(recorded_message{tag, value});
    answer_count++;
}

// Stands in for the SIP intake: a request arriving makes the server half
// ask its questions, as events from the SIP timer thread.
void on_packet(const str&)
{
    srv_run_mutex.must_own("on_packet", 1);
    out_post(tlv_encode(evt_authenticate_call, tlv_encode_int(tlv_port_number, 17)));
    out_post(tlv_encode(evt_register_unauthenticated, tlv_encode(tlv_port_number, str("reg-1@host"))));
    out_post(tlv_encode(evt_dtmf, tlv_encode_int(tlv_port_number, 17) + tlv_encode(5, str("1"))));
}

bool wait_for_answers(int n)
{
    for (int i = 0; i < 3000 && answer_count < n; i++)
        usleep(10000);
    return answer_count >= n;
}

class standin : public server_test {
protected:
    void SetUp() override
    {
        server_test::SetUp();
        answers.clear();
        answer_count = 0;
        before[0] = set_command_handler(cmd_pass_requests, note_answer<cmd_pass_requests>);
        before[1] = set_command_handler(cmd_register_policy_set, note_answer<cmd_register_policy_set>);
        before[2] = set_command_handler(cmd_receive_packet, on_packet);
    }
    void TearDown() override
    {
        set_command_handler(cmd_pass_requests, before[0]);
        set_command_handler(cmd_register_policy_set, before[1]);
        set_command_handler(cmd_receive_packet, before[2]);
        server_test::TearDown();
    }
    srv_handler before[3] = {};
};

str packet_command()
{
    return tlv_encode(cmd_receive_packet, tlv_encode(tlv_packet, str("INVITE sip:1@h SIP/2.0\r\n\r\n")));
}

}  // namespace

TEST_F(standin, answers_the_caller_check_and_the_registration_policy)
{
    standin_policy policy;
    policy.credentials = {{str("alice"), str("pw1")}, {str("bob"), str("pw2")}};
    policy.domain = 3;
    policy.max_call_duration = 7200;
    control_standin control(policy);
    control.post(packet_command());

    ASSERT_TRUE(wait_for_answers(2));
    str dtmf;
    ASSERT_TRUE(control.wait_for_event(evt_dtmf, 30000, &dtmf));
    EXPECT_EQ(to_std(tlv_element(dtmf, 5)), "1");

    std::lock_guard<std::mutex> lock(answers_guard);
    ASSERT_EQ(answers.size(), 2u);
    EXPECT_EQ(answers[0].tag, cmd_pass_requests);
    std::vector<recorded_message> e = tlv_elements(answers[0].value);
    ASSERT_GE(e.size(), 9u);
    EXPECT_EQ(e[0].tag, tlv_port_number);
    EXPECT_EQ(to_std(e[0].value), "17");
    EXPECT_EQ(to_std(tlv_element(answers[0].value, 55)), "true");
    EXPECT_EQ(to_std(tlv_element(answers[0].value, 106)), "localhost");
    EXPECT_EQ(to_std(tlv_element(answers[0].value, tlv_domain)), "3");
    EXPECT_EQ(to_std(tlv_element(answers[0].value, 48)), "7200");
    EXPECT_EQ(to_std(tlv_element(answers[0].value, 146)), "false");
    // Credentials as pairs, in order.
    std::vector<std::string> pairs;
    for (const recorded_message& m : e)
        if (m.tag == tlv_user || m.tag == tlv_password)
            pairs.push_back(to_std(m.value));
    EXPECT_EQ(pairs, (std::vector<std::string>{"alice", "pw1", "bob", "pw2"}));

    EXPECT_EQ(answers[1].tag, cmd_register_policy_set);
    EXPECT_EQ(to_std(tlv_element(answers[1].value, tlv_port_number)), "reg-1@host");
    EXPECT_EQ(to_std(tlv_element(answers[1].value, 13)), "true");

    // Every event is recorded, in order.
    std::vector<recorded_message> events = control.events();
    ASSERT_EQ(events.size(), 3u);
    EXPECT_EQ(events[0].tag, evt_authenticate_call);
    EXPECT_EQ(events[1].tag, evt_register_unauthenticated);
    EXPECT_EQ(events[2].tag, evt_dtmf);
    EXPECT_EQ(control.answers_posted().size(), 2u);
}

TEST_F(standin, refuses_when_told_to)
{
    standin_policy policy;
    policy.accept_calls = false;
    policy.accept_registrations = false;
    control_standin control(policy);
    control.post(packet_command());
    ASSERT_TRUE(wait_for_answers(2));
    std::lock_guard<std::mutex> lock(answers_guard);
    for (const recorded_message& a : answers) {
        std::vector<recorded_message> e = tlv_elements(a.value);
        ASSERT_EQ(e.size(), 2u);
        EXPECT_EQ(to_std(e[1].value), "false");
        EXPECT_EQ(e[1].tag, 55);
    }
}
