// CSTA requests on calls, called as the dispatcher calls them: the session's
// domain and account, an 8-byte header and the request's inner XML. The
// calls and legs are rows of the call-core fixture's domain; what the
// handlers ask of the server half is read off the command queue.
#include <string>
#include <vector>

#include "pbx/call/call_hold.h"
#include "pbx/caller/caller_call_fixture.h"
#include "pbx/presence/dialog_event_calls.h"
#include "pbx/ivrnode/ivrnode_call.h"
#include "system/bridge/srv_catalogue.h"
#include "services/csta/csta.h"
#include "services/csta/csta_requests.h"
#include "support/element_text.h"
#include "support/std_text.h"

namespace {

struct csta_answer {
    int status = 200;
    std::string error;
    std::string invoke;
    std::string body;
};

using handler = void (*)(int, int, const str&, const str&, int&, str&, str&);


// A connection parameter as a client writes it.
std::string connection(const char* name, const std::string& call_id, const std::string& device)
{
    return std::string("<") + name + "><callID>" + call_id + "</callID><deviceID>" + device + "</deviceID></" + name +
           ">";
}

class csta_call_control : public caller_call_fixture {
protected:
    static constexpr int node = 24;   // IVR node "70"
    static constexpr int carol = 25;  // extension "42", registered

    void SetUp() override
    {
        caller_call_fixture::SetUp();
        account(carol, "extensions", "42");
        registration(carol, "<sip:42@192.0.2.6:5060>");
        replaced_node = set_call_class(ivrnode_call_class());
        tbl_ivrnodes.clear();
    }
    void TearDown() override
    {
        tbl_ivrnodes.clear();
        set_call_class(replaced_node);
        caller_call_fixture::TearDown();
    }

    csta_answer ask(handler h, const std::string& body, int account = 0)
    {
        int status = 200;
        str error, answer;
        h(domain, account, str("\0\0\0\0a7Z1", 8), str(body.c_str()), status, error, answer);
        csta_answer a;
        a.status = status;
        a.error = text(error);
        const std::string framed = text(answer);
        EXPECT_GE(framed.size(), 8u);
        if (framed.size() < 8)
            return a;
        EXPECT_EQ((size_t(uint8_t(framed[2])) << 8) | uint8_t(framed[3]), framed.size());
        a.invoke = framed.substr(4, 4);
        a.body = framed.substr(8);
        return a;
    }
    static void expect_success(const csta_answer& a, const char* response)
    {
        EXPECT_EQ(a.status, 200) << a.body;
        EXPECT_EQ(a.invoke, "a7Z1");
        EXPECT_EQ(a.body, std::string("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\r\n<") + response +
                              " xmlns=\"http://www.ecma-international.org/standards/ecma-323/csta/ed4\"/>");
    }
    static void expect_error(const csta_answer& a, const char* name)
    {
        EXPECT_EQ(a.status, 500);
        EXPECT_EQ(a.error, name);
        EXPECT_EQ(a.invoke, "a7Z1");
        EXPECT_EQ(element_text(a.body, "operation"), name) << a.body;
    }
    // A talking call of two legs: the first one Alice's (port "p1"), the
    // other of the owner given (port "p2"); Call-IDs "leg-p1@test" ...
    int talking_call(std::vector<int>& legs, const char* first_port, std::initializer_list<int> owners)
    {
        const int call = new_call("attendant");
        tbl_cobjs.set(call, col::cobjs::state, str("connected"), save::later);
        int port = std::stoi(first_port);
        for (const int owner : owners) {
            legs.push_back(new_leg(call, legs.empty(), std::to_string(port++).c_str(), owner));
            tbl_legs.set(legs.back(), col::legs::state, str("connected"), save::later);
        }
        take_posted_commands();
        return call;
    }
    // The NOTIFY events posted as "<port> <event>".
    static std::vector<std::string> notifies(const std::vector<recorded_message>& commands)
    {
        std::vector<std::string> out;
        for (const recorded_message& m : commands)
            if (m.tag == cmd_send_notify_talk)
                out.push_back(text(tlv_element(m.value, 19)) + " " + text(tlv_element(m.value, 49)));
        return out;
    }
    std::string state(int leg) const { return cell(tbl_legs, leg, col::legs::state); }
    // The call whose leg the MakeCall answer names; 0 when none.
    static int call_of(const csta_answer& a)
    {
        const int leg = tbl_legs.find_first(col::legs::cid, str(element_text(a.body, "callID").c_str()));
        return leg > 0 ? tbl_legs.get(leg, col::legs::ref).to_int() : 0;
    }

    call_class replaced_node{};
};

} // namespace

TEST_F(csta_call_control, hold_toggles_retrieve_resumes_and_each_tells_the_phone)
{
    std::vector<int> legs;
    talking_call(legs, "31", {alice, bob});
    // Prefixes and letter case of the elements do not matter; the device
    // may carry its domain.
    const std::string hold = "<csta:callToBeHeld xmlns:csta=\"urn:x\"><csta:CALLID>leg-31@test</csta:CALLID>"
                             "<deviceID>40@calls.example.com</deviceID><extra>1</extra></csta:callToBeHeld>";
    expect_success(ask(csta_hold_call, hold), "HoldCallResponse");
    EXPECT_EQ(state(legs[0]), "holding");
    EXPECT_EQ(state(legs[1]), "onhold");
    EXPECT_EQ(notifies(take_posted_commands()), std::vector<std::string>{"31 hold"});

    // A second HoldCall on the held leg resumes it, still told "hold".
    expect_success(ask(csta_hold_call, hold), "HoldCallResponse");
    EXPECT_EQ(state(legs[0]), "connected");
    EXPECT_EQ(notifies(take_posted_commands()), std::vector<std::string>{"31 hold"});
    expect_success(ask(csta_hold_call, hold), "HoldCallResponse");
    EXPECT_EQ(state(legs[0]), "holding");
    take_posted_commands();

    expect_success(ask(csta_retrieve_call, connection("callToBeRetrieved", "leg-31@test", "40")),
                   "RetrieveCallResponse");
    EXPECT_EQ(state(legs[0]), "connected");
    EXPECT_EQ(state(legs[1]), "connected");
    EXPECT_EQ(notifies(take_posted_commands()), std::vector<std::string>{"31 talk"});
}

TEST_F(csta_call_control, alternate_swaps_the_calls_and_reconnect_drops_the_active_one)
{
    std::vector<int> first, second;
    const int active_call = talking_call(first, "31", {alice, bob});
    talking_call(second, "41", {alice, bob});
    handle_hold(hold_event{str("41"), str("recvonly")});
    ASSERT_EQ(state(second[0]), "holding");
    take_posted_commands();

    const std::string swap =
        connection("heldCall", "leg-41@test", "40") + connection("activeCall", "leg-31@test", "40@calls.example.com");
    expect_success(ask(csta_alternate_call, swap), "AlternateCallResponse");
    EXPECT_EQ(state(first[0]), "holding");
    EXPECT_EQ(state(second[0]), "connected");
    EXPECT_TRUE(notifies(take_posted_commands()).empty());

    // The same leg named twice: held, then resumed.
    const std::string same = connection("heldCall", "leg-41@test", "40") + connection("activeCall", "leg-41@test", "40");
    expect_success(ask(csta_alternate_call, same), "AlternateCallResponse");
    EXPECT_EQ(state(second[0]), "connected");
    take_posted_commands();

    // Reconnect: the active call (now the second) ends with 486, the held
    // leg of the first is resumed, and no phone is told.
    const std::string back =
        connection("heldCall", "leg-31@test", "40") + connection("activeCall", "leg-42@test", "41");
    expect_success(ask(csta_reconnect_call, back), "ReconnectCallResponse");
    EXPECT_EQ(state(second[0]), "terminated");
    EXPECT_EQ(state(second[1]), "terminated");
    EXPECT_EQ(state(first[0]), "connected");
    EXPECT_EQ(state(first[1]), "connected");
    EXPECT_TRUE(tbl_cobjs.row_exists(active_call));
    const std::vector<recorded_message> commands = take_posted_commands();
    EXPECT_TRUE(notifies(commands).empty());
}

TEST_F(csta_call_control, clear_connection_hangs_up_every_leg_of_the_call_with_busy_here)
{
    std::vector<int> legs;
    talking_call(legs, "31", {alice, bob, 0});
    expect_success(ask(csta_clear_connection, connection("connectionToBeCleared", "leg-32@test", "41")),
                   "ClearConnectionResponse");
    for (const int leg : legs)
        EXPECT_EQ(state(leg), "terminated");
    std::vector<std::string> ended;
    for (const caller_dialog_command& c : dialog_commands())
        ended.push_back(c.port + " " + std::to_string(c.code) + " " + c.reason);
    EXPECT_EQ(ended, (std::vector<std::string>{"31 486 Busy Here", "32 486 Busy Here", "33 486 Busy Here"}));
}

TEST_F(csta_call_control, answer_call_asks_every_phone_of_the_extension_in_the_call)
{
    std::vector<int> legs;
    talking_call(legs, "31", {bob, alice, alice});
    expect_success(ask(csta_answer_call, connection("callToBeAnswered", "leg-31@test", "40")), "AnswerCallResponse");
    EXPECT_EQ(notifies(take_posted_commands()), (std::vector<std::string>{"32 talk", "33 talk"}));
}

TEST_F(csta_call_control, requests_that_name_nothing_answer_their_error_and_change_nothing)
{
    std::vector<int> legs;
    talking_call(legs, "31", {alice, bob});
    const std::string good = connection("x", "leg-31@test", "40");
    struct error_case {
        handler h;
        std::string body;
        const char* error;
        const char* log;  // "" when none
    };
    const error_case cases[] = {
        {csta_hold_call, connection("callToBeHeld", "leg-99@test", "40"), "invalidCallID", ""},
        {csta_hold_call, connection("callToBeHeld", "leg-31@test", "49"), "invalidCallID", ""},
        {csta_hold_call, connection("callToBeHeld", "", "40"), "invalidCallID", ""},
        {csta_retrieve_call, connection("callToBeRetrieved", "leg-31@test@x", "40"), "invalidCallID", ""},
        {csta_clear_connection, "<connectionToBeCleared/>", "invalidCallID", ""},
        {csta_alternate_call, connection("heldCall", "leg-31@test", "40") + connection("activeCall", "leg-32@test", "49"),
         "invalidDeviceID", ""},
        {csta_alternate_call, connection("heldCall", "leg-99@test", "40") + connection("activeCall", "leg-31@test", "40"),
         "invalidCallID", ""},
        {csta_reconnect_call, connection("heldCall", "leg-31@test", "40") + connection("activeCall", "leg-99@test", "40"),
         "invalidCallID", ""},
        {csta_reconnect_call, connection("heldCall", "leg-99@test", "40") + connection("activeCall", "leg-32@test", "41"),
         "invalidCallID", ""},
        {csta_answer_call, connection("callToBeAnswered", "leg-31@test", "49"), "invalidDeviceID",
         "AnswerCall could not find user 49"},
        {csta_answer_call, connection("callToBeAnswered", "leg-99@test", "40"), "invalidCallID",
         "AnswerCall could not find call leg-99@test"},
        {csta_generate_digits, "<connectionToSendDigits>" + good + "</connectionToSendDigits>", "serviceNotSupported",
         ""},
        {csta_directed_pickup_call, good, "serviceNotSupported", ""},
    };
    for (const error_case& c : cases) {
        SCOPED_TRACE(c.body);
        start_log_capture();
        expect_error(ask(c.h, c.body), c.error);
        if (*c.log) {
            EXPECT_EQ(log_count(c.log), 1);
        }
        EXPECT_EQ(state(legs[0]), "connected");
        EXPECT_EQ(state(legs[1]), "connected");
        EXPECT_TRUE(take_posted_commands().empty());
    }
}

TEST_F(csta_call_control, make_call_rings_the_users_phone_first_with_or_without_the_prompt)
{
    registration(alice, "<sip:40@192.0.2.5:5060>");
    struct make_case {
        std::string extra;
        const char* mode;
        const char* shown;
    };
    const make_case cases[] = {
        {"<autoOriginate>DoNotPrompt</autoOriginate>", "c2d2", ""},
        {"<autoOriginate>prompt</autoOriginate>", "c2d", ""},
        {"<autoOriginate/>", "c2d", ""},
        {"", "c2d", ""},
        {"<privateData><ANI>+12125550177</ANI></privateData>", "c2d", "+12125550177"},
        // A prefixed "ani" is someone else's element.
        {"<privateData><x:ani>+12125550177</x:ani></privateData>", "c2d", ""},
    };
    for (const make_case& c : cases) {
        SCOPED_TRACE(c.extra);
        const csta_answer a = ask(csta_make_call, "<callingDevice>40@calls.example.com</callingDevice>"
                                                  "<calledDirectoryNumber>42@elsewhere</calledDirectoryNumber>" +
                                                      c.extra);
        ASSERT_EQ(a.status, 200) << a.error;
        const int call = call_of(a);
        ASSERT_GT(call, 0) << a.body;
        EXPECT_EQ(cell(tbl_cobjs, call, col::cobjs::is), c.mode);
        EXPECT_EQ(cell(tbl_cobjs, call, col::cobjs::to), "<sip:42@calls.example.com>");
        EXPECT_EQ(cell(tbl_cobjs, call, col::cobjs::i6), c.shown);
        const int leg = tbl_legs.find_first(col::legs::ref, str(call, 0));
        ASSERT_GT(leg, 0);
        EXPECT_EQ(a.invoke, "a7Z1");
        EXPECT_EQ(a.body, "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\r\n<MakeCallResponse "
                          "xmlns=\"http://www.ecma-international.org/standards/ecma-323/csta/ed4\">\r\n"
                          "  <callingDevice>\r\n    <callID>" + cell(tbl_legs, leg, col::legs::cid) +
                              "</callID>\r\n    <deviceID>40</deviceID>\r\n  </callingDevice>\r\n</MakeCallResponse>");
        EXPECT_FALSE(cell(tbl_legs, leg, col::legs::cid).empty());
        take_posted_commands();
    }
}

TEST_F(csta_call_control, make_call_takes_the_sessions_own_account_before_the_calling_device)
{
    registration(alice, "<sip:40@192.0.2.5:5060>");
    // Bob (41) has no phone; a session of Alice still calls from Alice.
    const csta_answer a = ask(csta_make_call, "<callingDevice>41</callingDevice><calledDirectoryNumber>42"
                                              "</calledDirectoryNumber>",
                              alice);
    ASSERT_EQ(a.status, 200) << a.error;
    EXPECT_EQ(element_text(a.body, "deviceID"), "41");
    const int call = call_of(a);
    ASSERT_GT(call, 0) << a.body;
    EXPECT_EQ(cell(tbl_cobjs, call, col::cobjs::i1), std::to_string(alice));
    EXPECT_EQ(cell(tbl_cobjs, call, col::cobjs::from), "<sip:40@calls.example.com>");
}

TEST_F(csta_call_control, make_call_refuses_unknown_and_unreachable_users_before_creating_anything)
{
    struct refusal {
        const char* calling;
        const char* error;
        const char* log;
    };
    const refusal cases[] = {
        {"49", "invalidDeviceID", "MakeCall could not find user 49 in domain calls.example.com"},
        {"", "invalidDeviceID", "MakeCall could not find user  in domain calls.example.com"},
        {"41@calls.example.com", "invalidDeviceState", "User 41 in domain calls.example.com is not registered"},
    };
    for (const refusal& c : cases) {
        SCOPED_TRACE(c.calling);
        start_log_capture();
        expect_error(ask(csta_make_call, std::string("<callingDevice>") + c.calling +
                                             "</callingDevice><calledDirectoryNumber>42</calledDirectoryNumber>"),
                     c.error);
        EXPECT_EQ(log_count(c.log), 1);
        EXPECT_EQ(tbl_cobjs.row_count(), 0);
        EXPECT_EQ(tbl_legs.row_count(), 0);
    }
    // A call that cannot start: Alice takes no second call.
    registration(alice, "<sip:40@192.0.2.5:5060>");
    tbl_extensions.set(alice, str("cw"), str("false"), save::later);
    std::vector<int> busy;
    talking_call(busy, "31", {alice, bob});
    start_log_capture();
    expect_error(ask(csta_make_call, "<callingDevice>40</callingDevice><calledDirectoryNumber>42</calledDirectoryNumber>"
                                     "<autoOriginate>doNotPrompt</autoOriginate>" ),
                 "invalidDeviceState");
    EXPECT_EQ(log_count("MakeCall 40 in domain calls.example.com failed"), 1);
}

TEST_F(csta_call_control, an_ivr_node_calls_the_number_itself_and_answers_its_call)
{
    account(node, "ivrnodes", "70");
    registration(bob, "<sip:41@192.0.2.5:5060>");
    // Nothing is registered for the node: it needs no phone.
    const csta_answer a = ask(csta_make_call, "<callingDevice>70</callingDevice>"
                                              "<calledDirectoryNumber>41</calledDirectoryNumber>");
    ASSERT_EQ(a.status, 200) << a.error;
    const int call = call_of(a);
    ASSERT_GT(call, 0) << a.body;
    EXPECT_EQ(cell(tbl_cobjs, call, col::cobjs::type), "ivrnode");
    const int leg = tbl_legs.find_first(col::legs::ref, str(call, 0));
    ASSERT_GT(leg, 0);
    const std::string call_id = cell(tbl_legs, leg, col::legs::cid);
    EXPECT_EQ(element_text(a.body, "callID"), call_id);
    EXPECT_EQ(element_text(a.body, "deviceID"), "70");
    take_posted_commands();

    // Another node, or a Call-ID of no leg: the node is not found.
    account(node + 1, "ivrnodes", "71");
    start_log_capture();
    expect_error(ask(csta_answer_call, connection("callToBeAnswered", call_id, "71")), "invalidDeviceID");
    EXPECT_EQ(log_count("AnswerCall could not find IVR node 71"), 1);
    expect_error(ask(csta_answer_call, connection("callToBeAnswered", "nothing@x", "70")), "invalidDeviceID");

    expect_success(ask(csta_answer_call, connection("callToBeAnswered", call_id, "70@calls.example.com")),
                   "AnswerCallResponse");
    EXPECT_EQ(cell(tbl_cobjs, call, col::cobjs::state), "connected");
    EXPECT_EQ(cell(tbl_cobjs, call, col::cobjs::is), "announcement");
}

TEST_F(csta_call_control, consultation_holds_the_call_and_rings_the_device_for_the_consulted_party)
{
    registration(alice, "<sip:40@192.0.2.5:5060>");
    std::vector<int> legs;
    talking_call(legs, "31", {alice, bob});
    const csta_answer a = ask(csta_consultation_call, connection("existingCall", "leg-31@test", "40@calls.example.com") +
                                                          "<consultedDevice>42@calls.example.com</consultedDevice>");
    ASSERT_EQ(a.status, 200) << a.error;
    EXPECT_EQ(state(legs[0]), "holding");
    const std::string call_id = element_text(a.body, "callID");
    EXPECT_EQ(a.body, "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\r\n<ConsultationCallResponse "
                      "xmlns=\"http://www.ecma-international.org/standards/ecma-323/csta/ed4\">\r\n<initiatedCall>\r\n"
                      "<callID>" + call_id + "</callID>\r\n<deviceID>40</deviceID>\r\n</initiatedCall>\r\n"
                      "</ConsultationCallResponse>");
    // The answer names the new call as its events do.
    int call = 0;
    for (int row = tbl_cobjs.first(); row != 0; row = tbl_cobjs.next(row))
        if (cell(tbl_cobjs, row, col::cobjs::is) == "c2d2")
            call = row;
    ASSERT_GT(call, 0);
    EXPECT_EQ(call_id, to_std(csta_call_id_of_call(call)));
    EXPECT_EQ(cell(tbl_cobjs, call, col::cobjs::i1), std::to_string(alice));
    // The whole text is the number, its domain included.
    EXPECT_EQ(cell(tbl_cobjs, call, col::cobjs::to), "<sip:42@calls.example.com@calls.example.com>");
    EXPECT_EQ(notifies(take_posted_commands()), std::vector<std::string>{"31 hold"});
}

TEST_F(csta_call_control, transfer_hands_the_held_calls_id_to_the_active_leg_as_a_replaces_refer)
{
    std::vector<int> active, held;
    talking_call(active, "31", {alice, bob});
    talking_call(held, "41", {alice, bob});
    const csta_answer a = ask(csta_transfer_call, connection("heldCall", "leg-41@test", "40") +
                                                      connection("activeCall", "leg-31@test", "40@calls.example.com"));
    ASSERT_EQ(a.status, 200) << a.error;
    EXPECT_EQ(a.body, "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\r\n<TransferCallResponse "
                      "xmlns=\"http://www.ecma-international.org/standards/ecma-323/csta/ed4\">\r\n<transferredCall>"
                      "\r\n<callID>leg-31@test</callID>\r\n<deviceID>40</deviceID>\r\n</transferredCall>\r\n"
                      "</TransferCallResponse>");
    // The core read the Replaces header back out of the target it was
    // given (the held leg has no dialog tags here, so nothing is joined).
    EXPECT_EQ(log_count("Replaces: Call-ID leg-41@test not found"), 1);
    take_posted_commands();
}

TEST_F(csta_call_control, single_step_transfer_drops_the_device_and_dials_for_its_account)
{
    std::vector<int> legs;
    const int call = talking_call(legs, "31", {alice, bob});
    const csta_answer a = ask(csta_single_step_transfer_call, connection("activeCall", "leg-31@test", "40") +
                                                                  "<transferredTo>42@calls.example.com</transferredTo>");
    ASSERT_EQ(a.status, 200) << a.error;
    EXPECT_EQ(state(legs[0]), "terminated");
    EXPECT_EQ(cell(tbl_cobjs, call, col::cobjs::leg), std::to_string(legs[1]));
    // The number is dialled for the transferring device's account.
    EXPECT_TRUE(log_has("Call " + std::to_string(call) + ": Dial number 42 from user 40 ", true));
    const std::string shown = element_text(a.body, "callID");
    EXPECT_FALSE(shown.empty());
    EXPECT_EQ(a.body, "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<SingleStepTransferCallResponse "
                      "xmlns=\"http://www.ecma-international.org/standards/ecma-323/csta/ed2\">\n  <transferredCall>\n"
                      "    <callID>" + shown + "</callID>\n    <deviceID>42</deviceID>\n  </transferredCall>\n"
                      "</SingleStepTransferCallResponse>\n");
    std::vector<std::string> ended;
    for (const caller_dialog_command& c : dialog_commands())
        if (c.code == 486)
            ended.push_back(c.port + " " + c.reason);
    EXPECT_EQ(ended, std::vector<std::string>{"31 Busy Here"});
}

TEST_F(csta_call_control, deflect_keeps_the_highest_other_leg_and_records_the_redirect)
{
    std::vector<int> legs;
    const int call = talking_call(legs, "31", {alice, bob, 0});
    expect_success(ask(csta_deflect_call, connection("callToBeDiverted", "leg-32@test", "41") +
                                              "<newDestination>42</newDestination>"),
                   "DeflectCallResponse");
    EXPECT_EQ(cell(tbl_cobjs, call, col::cobjs::leg), std::to_string(legs[2]));
    EXPECT_EQ(cell(tbl_legs, legs[1], col::legs::redirect), "42");
    EXPECT_EQ(cell(tbl_legs, legs[1], col::legs::reason), "redirected");
    EXPECT_EQ(state(legs[0]), "terminated");
    EXPECT_EQ(state(legs[1]), "terminated");
    // The remaining leg is no extension's: the number is dialled for nobody.
    EXPECT_TRUE(log_has("Call " + std::to_string(call) + ": Dial number 42"));
    take_posted_commands();
}

TEST_F(csta_call_control, moving_requests_refuse_before_changing_anything)
{
    std::vector<int> legs, alone;
    talking_call(legs, "31", {alice, bob});
    talking_call(alone, "51", {alice});
    struct refusal {
        handler h;
        std::string body;
        const char* error;
    };
    const refusal cases[] = {
        {csta_consultation_call, connection("existingCall", "leg-99@test", "40") + "<consultedDevice>41</consultedDevice>",
         "invalidCallID"},
        {csta_transfer_call, connection("heldCall", "leg-99@test", "40") + connection("activeCall", "leg-31@test", "40"),
         "invalidCallID"},
        {csta_transfer_call, connection("heldCall", "leg-31@test", "40") + connection("activeCall", "leg-99@test", "40"),
         "invalidCallID"},
        {csta_single_step_transfer_call, connection("activeCall", "leg-31@test", "40"), "invalidCalledDeviceID"},
        {csta_single_step_transfer_call, connection("activeCall", "leg-99@test", "40") + "<transferredTo>41</transferredTo>",
         "invalidCallID"},
        {csta_deflect_call, connection("callToBeDiverted", "leg-31@test", "40") + "<newDestination/>",
         "invalidCalledDeviceID"},
        {csta_deflect_call, connection("callToBeDiverted", "leg-51@test", "40") + "<newDestination>41</newDestination>",
         "invalidCallID"},
    };
    for (const refusal& c : cases) {
        SCOPED_TRACE(c.body);
        expect_error(ask(c.h, c.body), c.error);
        for (const int leg : {legs[0], legs[1], alone[0]})
            EXPECT_EQ(state(leg), "connected");
        EXPECT_EQ(cell(tbl_legs, alone[0], col::legs::redirect), "");
        EXPECT_TRUE(take_posted_commands().empty());
    }
}
