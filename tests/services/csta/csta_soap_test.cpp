// CSTA requests inside SOAP, through the SOAP reception as the web server
// hands a request over: the session's domain, the operation's answer
// document or fault, and what the calls and the account settings show.
#include <string>
#include <vector>

#include "pbx/account/account_names.h"
#include "pbx/account/accounts.h"
#include "pbx/caller/caller_call_fixture.h"
#include "services/csta/csta_soap.h"
#include "services/soap/soap_api.h"
#include "support/element_text.h"
#include "support/scratch_folder.h"
#include "net/connection/web_sessions.h"

namespace {

const std::string head = "<?xml version=\"1.0\" encoding=\"UTF-8\"?><SOAP-ENV:Envelope "
                         "xmlns:SOAP-ENV=\"http://schemas.xmlsoap.org/soap/envelope/\" "
                         "xmlns:csta=\"http://www.ecma-international.org/standards/ecma-323/csta/ed4\"><SOAP-ENV:Body>";
const std::string tail = "</SOAP-ENV:Body></SOAP-ENV:Envelope>\r\n";

std::string fault(const std::string& error)
{
    return head +
           "<SOAP-ENV:Fault><faultcode>SOAP-ENV:Client</faultcode><faultstring>CSTA Error"
           "</faultstring><detail><csta:CSTAErrorCode "
           "xmlns:csta=\"http://www.ecma-international.org/standards/ecma-323/csta/ed4\"><csta:operation>" +
           error + "</csta:operation></csta:CSTAErrorCode></detail></SOAP-ENV:Fault>" + tail;
}

class csta_soap : public caller_call_fixture {
protected:
    // The account change log is a table of files: kept apart from other
    // suites.
    static void SetUpTestSuite()
    {
        folder.enter("csta_soap");
        caller_call_fixture::SetUpTestSuite();
    }
    static void TearDownTestSuite() { folder.leave(); }
    static inline scratch_folder folder;

    struct result {
        int status = 0;
        std::string reason, answer;
    };
    // One operation in an envelope, from the session of a user of the
    // domain (Alice unless another account is named), or with level
    // web_level_domain from a domain administrator's session of the domain
    // of that id.
    result post(const std::string& operation, int as = alice, int level = web_level_user)
    {
        web_session session;
        session.level = level;
        session.value(str("domain")) = str(level == web_level_user ? domain : as, 0);
        if (level == web_level_user) {
            session.value(str("id")) = str(as, 0);
            session.value(str("login_name")) = get_account_address(as);
        }
        int status = 200;
        str reason, answer;
        const std::string request = "<?xml version=\"1.0\"?><soap:Envelope xmlns:soap=\"urn:s\"><soap:Body>" +
                                    operation + "</soap:Body></soap:Envelope>";
        soap_receive_request(session, str(request.c_str()), status, reason, answer);
        return {status, text(reason), text(answer)};
    }
    static void expect_ok(const result& r, const std::string& body)
    {
        EXPECT_EQ(r.status, 200);
        EXPECT_EQ(r.reason, "Ok");
        EXPECT_EQ(r.answer, head + body + tail);
    }
    static void expect_fault(const result& r, const char* reason, const char* error)
    {
        EXPECT_EQ(r.status, 500);
        EXPECT_EQ(r.reason, reason);
        EXPECT_EQ(r.answer, fault(error));
    }
    std::string setting(int account, const char* column) { return text(get_account_setting(account, column)); }
};

}  // namespace

TEST_F(csta_soap, make_call_answers_the_new_calls_id_which_clear_call_ends)
{
    registration(alice, "<sip:40@192.0.2.5:5060>");
    struct make_case {
        const char* extra;
        const char* mode;
    };
    for (const make_case& c : {make_case{"<csta:autoOriginate>DoNotPrompt</csta:autoOriginate>", "c2d2"},
                               make_case{"<autoOriginate>prompt</autoOriginate>", "c2d"}, make_case{"", "c2d"}}) {
        SCOPED_TRACE(c.extra);
        const result r = post(std::string("<csta:MakeCall xmlns:csta=\"urn:c\"><csta:callingDevice>40@calls.example."
                                          "com</csta:callingDevice><calledDirectoryNumber>42</calledDirectoryNumber>") +
                              c.extra + "</csta:MakeCall>");
        const std::string call_id = element_text(r.answer, "csta:callID");
        expect_ok(r, "<csta:MakeCallResponse><csta:callingDevice><csta:callID>" + call_id +
                         "</csta:callID><csta:deviceID>40</csta:deviceID></csta:callingDevice>"
                         "</csta:MakeCallResponse>");
        const int call = tbl_cobjs.find_first(col::cobjs::id, str(call_id.c_str()));
        ASSERT_GT(call, 0);
        EXPECT_EQ(cell(tbl_cobjs, call, col::cobjs::is), c.mode);
        take_posted_commands();

        expect_ok(post("<ClearCall><callToBeCleared>" + call_id + "</callToBeCleared></ClearCall>"),
                  "<csta:ClearCallResponse></csta:ClearCallResponse>");
        for (const int leg : legs_of_call(call))
            EXPECT_EQ(cell(tbl_legs, leg, col::legs::state), "terminated");
        take_posted_commands();
    }
}

TEST_F(csta_soap, call_requests_that_name_nothing_fault_with_internal_server_error)
{
    std::vector<int> legs;
    const int call = new_call("attendant");
    legs.push_back(new_leg(call, true, "31", alice));
    take_posted_commands();
    struct refusal {
        std::string operation;
        const char* error;
    };
    const refusal cases[] = {
        {"<MakeCall><callingDevice>49</callingDevice><calledDirectoryNumber>42</calledDirectoryNumber></MakeCall>",
         "invalidCalledDeviceID"},
        {"<MakeCall><callingDevice>40</callingDevice><calledDirectoryNumber/></MakeCall>", "invalidCalledDeviceID"},
        // A leg's Call-ID is not a call's.
        {"<ClearCall><callToBeCleared>leg-31@test</callToBeCleared></ClearCall>", "invalidConnectionIdentifier"},
        {"<DirectedPickup><requestingDevice>49</requestingDevice><ringingUser>41</ringingUser></DirectedPickup>",
         "invalidCalledDeviceID"},
        {"<TransferCall><callID>leg-99@test</callID><deviceID>40</deviceID><transferredTo>41</transferredTo>"
         "</TransferCall>",
         "invalidCallID"},
        {"<TransferCall><callID>leg-31@test</callID><deviceID>40</deviceID><transferredTo/></TransferCall>",
         "invalidCalledDeviceID"},
        // No other leg to transfer.
        {"<TransferCall><callID>leg-31@test</callID><deviceID>40</deviceID><transferredTo>41</transferredTo>"
         "</TransferCall>",
         "invalidCalledDeviceID"},
    };
    for (const refusal& c : cases) {
        SCOPED_TRACE(c.operation);
        expect_fault(post(c.operation), "Internal Server Error", c.error);
        EXPECT_EQ(cell(tbl_legs, legs[0], col::legs::state), "");
        EXPECT_TRUE(take_posted_commands().empty());
    }
}

TEST_F(csta_soap, directed_pickup_rings_the_requester_and_dials_the_pickup_code)
{
    registration(alice, "<sip:40@192.0.2.5:5060>");
    for (const char* code : {"*87", ""}) {
        SCOPED_TRACE(code);
        tbl_domains.set(domain, col::domains::code_pickup, str(code), save::later);
        expect_ok(post("<DirectedPickup><requestingDevice>40@x</requestingDevice><ringingUser>41@y</ringingUser>"
                       "<callToBePickedUp>z</callToBePickedUp></DirectedPickup>"),
                  "<csta:DirectedPickupCallResponse></csta:DirectedPickupCallResponse>");
        int call = 0;
        for (const int row : tbl_cobjs.find_all(col::cobjs::is, str("c2d2")))
            call = row;
        ASSERT_GT(call, 0);
        EXPECT_EQ(cell(tbl_cobjs, call, col::cobjs::to), "<sip:" + std::string(code) + "41@calls.example.com>");
        hangup_call(call, 486, str("Busy Here"), true);
        take_posted_commands();
    }
}

TEST_F(csta_soap, transfer_keeps_the_highest_other_leg_and_dials_the_target_for_it)
{
    account(25, "extensions", "42");
    registration(25, "<sip:42@192.0.2.6:5060>");
    const int call = new_call("attendant");
    const int a = new_leg(call, true, "31", alice);
    const int b = new_leg(call, false, "32", bob);
    const int c = new_leg(call, false, "33", bob);
    for (const int leg : {a, b, c})
        tbl_legs.set(leg, col::legs::state, str("connected"), save::later);
    take_posted_commands();
    expect_ok(post("<TransferCall><callID>leg-32@test</callID><deviceID>41@calls.example.com</deviceID>"
                   "<transferredTo>42@elsewhere</transferredTo></TransferCall>",
                   bob),
              "<csta:TransferCallResponse><csta:transferredCall>leg-33@test</csta:transferredCall>"
              "</csta:TransferCallResponse>");
    EXPECT_EQ(cell(tbl_cobjs, call, col::cobjs::leg), std::to_string(c));
    EXPECT_EQ(cell(tbl_legs, a, col::legs::state), "terminated");
    EXPECT_EQ(cell(tbl_legs, b, col::legs::state), "terminated");
    // Dialled for the kept leg's extension, as its own number.
    EXPECT_TRUE(log_has("Call " + std::to_string(call) + ": Dial number 42 from user 41 ", true));
    std::vector<std::string> ended;
    for (const caller_dialog_command& d : dialog_commands())
        if (d.code == 486)
            ended.push_back(d.port + " " + d.reason);
    EXPECT_EQ(ended, (std::vector<std::string>{"31 Busy Here", "32 Busy Here"}));
}

TEST_F(csta_soap, do_not_disturb_is_read_and_set_with_a_change_log_line)
{
    tbl_extlog.clear();
    expect_ok(post("<GetDoNotDisturb><device>40@calls.example.com</device></GetDoNotDisturb>"),
              "<csta:GetDoNotDisturbResponse><csta:doNotDisturbOn>false</csta:doNotDisturbOn>"
              "</csta:GetDoNotDisturbResponse>");
    expect_ok(post("<SetDoNotDisturb><device>40</device><doNotDisturbOn>true</doNotDisturbOn></SetDoNotDisturb>"),
              "<csta:SetDoNotDisturbResponse></csta:SetDoNotDisturbResponse>");
    EXPECT_EQ(setting(alice, "dnd"), "true");
    const int entry = tbl_extlog.find_first("u", str(alice, 0));
    ASSERT_GT(entry, 0);
    EXPECT_EQ(text(tbl_extlog.get(entry, "m")), "DND set to true");
    EXPECT_EQ(text(tbl_extlog.get(entry, "w")), "40@calls.example.com");
    expect_ok(post("<GetDoNotDisturb><device>40</device></GetDoNotDisturb>"),
              "<csta:GetDoNotDisturbResponse><csta:doNotDisturbOn>true</csta:doNotDisturbOn>"
              "</csta:GetDoNotDisturbResponse>");
    for (const char* op : {"GetDoNotDisturb", "SetDoNotDisturb", "GetForwarding", "SetForwarding"})
        expect_fault(post(std::string("<") + op + "><device>49</device></" + op + ">"), "invalidDeviceID",
                     "invalidDeviceID");
    tbl_extlog.clear();
}

TEST_F(csta_soap, forwarding_is_set_and_read_back_as_its_list)
{
    tbl_extlog.clear();
    const std::string none = "<csta:forwardListItem><csta:forwardStatus>false</csta:forwardStatus>"
                             "</csta:forwardListItem>";
    const auto list = [](const std::string& items) {
        return "<csta:GetForwardingResponse><csta:forwardingList>" + items +
               "</csta:forwardingList></csta:GetForwardingResponse>";
    };
    const auto item = [](const char* type, const char* number, const char* rings) {
        return std::string("<csta:forwardListItem><csta:forwardingType>") + type +
               "</csta:forwardingType><csta:forwardStatus>true</csta:forwardStatus><csta:forwardDN>" + number +
               "</csta:forwardDN>" + (*rings ? std::string("<csta:ringCount>") + rings + "</csta:ringCount>" : "") +
               "</csta:forwardListItem>";
    };
    const auto set = [&](const char* type, const char* on, const char* number, const char* rings) {
        return post(std::string("<SetForwarding><device>40</device><forwardingType>") + type +
                    "</forwardingType><activateForward>" + on + "</activateForward><forwardDN>" + number +
                    "</forwardDN><ringCount>" + rings + "</ringCount></SetForwarding>");
    };
    const std::string get = "<GetForwarding><device>40</device></GetForwarding>";
    const std::string set_ok = "<csta:SetForwardingResponse></csta:SetForwardingResponse>";
    expect_ok(post(get), list(none));

    expect_ok(set("forwardNoAns", "true", "43", "3"), set_ok);
    EXPECT_EQ(setting(alice, "cfn_timeout"), "18");
    expect_ok(post(get), list(item("forwardNoAns", "43", "4")));
    expect_ok(set("forwardBusy", "true", "44", ""), set_ok);
    expect_ok(post(get), list(item("forwardBusy", "44", "") + item("forwardNoAns", "43", "4")));
    // Immediate forwarding hides the others.
    expect_ok(set("forwardImmediate", "true", "45", ""), set_ok);
    expect_ok(post(get), list(item("forwardImmediate", "45", "")));

    // Only the exact names are known; nothing changes otherwise.
    expect_fault(set("forwardimmediate", "false", "", ""), "invalidForwardingType", "invalidForwardingType");
    EXPECT_EQ(setting(alice, "cfa"), "45");
    // Nor for a ring count whose seconds do not fit.
    for (const char* rings : {"357913942", "-357913942", "99999999999"}) {
        expect_fault(set("forwardNoAns", "true", "47", rings), "valueOutOfRange", "valueOutOfRange");
        EXPECT_EQ(setting(alice, "cfn"), "43") << rings;
        EXPECT_EQ(setting(alice, "cfn_timeout"), "18") << rings;
    }

    for (const char* type : {"forwardImmediate", "forwardBusy", "forwardNoAns"})
        expect_ok(set(type, "TRUE", "46", "9"), set_ok);  // only "true" is on
    expect_ok(post(get), list(none));
    EXPECT_EQ(setting(alice, "cfn_timeout"), "18");

    std::vector<std::string> logged;
    for (const int row : tbl_extlog.find_all("u", str(alice, 0)))
        logged.push_back(text(tbl_extlog.get(row, "m")));
    EXPECT_EQ(logged, (std::vector<std::string>{"Call forward on timeout set to 43 after 18 seconds",
                                                "Call forward on busy set to 44", "Call forward set to 45",
                                                "Call forward cleared", "Call forward on busy cleared",
                                                "Call forward on timeout cleared"}));
    tbl_extlog.clear();
}

// A user's session (the web interface's click-to-dial hands these
// operations the user's own) acts for the user's own account and calls
// only; a domain administrator's for the calls of its own domain.
TEST_F(csta_soap, a_user_session_acts_only_for_its_own_account)
{
    registration(alice, "<sip:40@192.0.2.5:5060>");
    registration(bob, "<sip:41@192.0.2.6:5060>");
    tbl_extlog.clear();
    const int call = new_call("attendant");
    const int legs[] = {new_leg(call, true, "31", bob), new_leg(call, false, "32", bob)};
    take_posted_commands();
    const int calls = tbl_cobjs.all_rows().size();
    struct refusal {
        std::string operation;
        const char* reason;
    };
    const refusal cases[] = {
        {"<MakeCall><callingDevice>41</callingDevice><calledDirectoryNumber>42</calledDirectoryNumber></MakeCall>",
         "Internal Server Error"},
        {"<DirectedPickup><requestingDevice>41</requestingDevice><ringingUser>42</ringingUser></DirectedPickup>",
         "Internal Server Error"},
        {"<TransferCall><callID>leg-31@test</callID><deviceID>41</deviceID><transferredTo>40</transferredTo>"
         "</TransferCall>",
         "Internal Server Error"},
        {"<ClearCall><callToBeCleared>" + text(tbl_cobjs.get(call, col::cobjs::id)) + "</callToBeCleared></ClearCall>",
         "Internal Server Error"},
        {"<SetDoNotDisturb><device>41</device><doNotDisturbOn>true</doNotDisturbOn></SetDoNotDisturb>",
         "privilegeViolation"},
        {"<SetForwarding><device>41@calls.example.com</device><forwardingType>forwardImmediate</forwardingType>"
         "<activateForward>true</activateForward><forwardDN>40</forwardDN></SetForwarding>",
         "privilegeViolation"},
    };
    const auto refusals_logged = [] {
        int n = 0;
        for (const std::string& t : captured_log())
            n += t.rfind("CSTA: No permission to ", 0) == 0;
        return n;
    };
    for (const refusal& c : cases) {
        SCOPED_TRACE(c.operation);
        const int logged = refusals_logged();
        expect_fault(post(c.operation), c.reason, "privilegeViolation");
        EXPECT_EQ(refusals_logged(), logged + 1);
        for (const int leg : legs)
            EXPECT_EQ(cell(tbl_legs, leg, col::legs::state), "");
        EXPECT_EQ(int(tbl_cobjs.all_rows().size()), calls);
        EXPECT_TRUE(take_posted_commands().empty());
    }
    EXPECT_EQ(setting(bob, "dnd"), "");
    EXPECT_EQ(setting(bob, "cfa"), "");
    EXPECT_EQ(tbl_extlog.find_first("u", str(bob, 0)), 0);

    // Reading stays open in the domain; a domain administrator of another
    // domain cannot end the call, Bob can.
    expect_ok(post("<GetDoNotDisturb><device>41</device></GetDoNotDisturb>"),
              "<csta:GetDoNotDisturbResponse><csta:doNotDisturbOn>false</csta:doNotDisturbOn>"
              "</csta:GetDoNotDisturbResponse>");
    const std::string clear = "<ClearCall><callToBeCleared>" + text(tbl_cobjs.get(call, col::cobjs::id)) +
                              "</callToBeCleared></ClearCall>";
    expect_fault(post(clear, domain + 1, web_level_domain), "Internal Server Error", "privilegeViolation");
    EXPECT_EQ(cell(tbl_legs, legs[0], col::legs::state), "");
    expect_ok(post(clear, bob), "<csta:ClearCallResponse></csta:ClearCallResponse>");
    for (const int leg : legs)
        EXPECT_EQ(cell(tbl_legs, leg, col::legs::state), "terminated");
    take_posted_commands();
    tbl_extlog.clear();
}
