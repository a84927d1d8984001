// Moving legs between calls and the star codes that do it: which legs
// survive, what each phone is told, who may join whom, and which codes
// end in the star-code application.
#include "pbx/call_test_fixture.h"
#include "pbx/account/accounts.h"
#include "pbx/incoming/incoming_calls.h"
#include "pbx/leg/join_legs.h"
#include "pbx/leg/ringing_seams.h"
#include "system/bridge/srv_catalogue.h"

namespace {

constexpr int e_code = 136;
constexpr int e_reason = 137;
constexpr int carol = 23;  // extension "42", another domain
constexpr int queue = 24;  // agent group "60"

bool refuse_answer(int, const leg_response&, bool)
{
    return false;
}

class join_legs_test : public call_test {
protected:
    void SetUp() override
    {
        call_test::SetUp();
        for (table* t : {&tbl_groups, &tbl_group_members, &tbl_group_permissions, &tbl_group_access})
            t->clear();
        ringing_seams = ringing_seams_record();
        account(queue, "acds", "60");
        other_domain = tbl_domains.new_row(false);
        tbl_domains.set(other_domain, col::domains::name, str("other.example.com"), save::later);
        const int here = domain;
        domain = other_domain;
        account(carol, "extensions", "42");
        domain = here;
        tbl_domains.set(domain, col::domains::code_retrieve, str("*85"), save::later);
        tbl_domains.set(domain, col::domains::code_pickup, str("*87"), save::later);
        tbl_domains.set(domain, col::domains::code_connect, str("*88"), save::later);
        tbl_domains.set(domain, col::domains::code_c1, str("*91"), save::later);
        tbl_domains.set(domain, col::domains::code_c3, str("*93"), save::later);
        tbl_domains.set(domain, col::domains::code_cfae, str("*72"), save::later);
        tbl_domains.set(domain, col::domains::code_echo, str("*43"), save::later);
    }
    void TearDown() override
    {
        // Back in reverse order, so that each row gets what stood there.
        for (auto it = previous.rbegin(); it != previous.rend(); ++it)
            if (it->type != nullptr)
                set_call_class(*it);
        for (table* t : {&tbl_groups, &tbl_group_members, &tbl_group_permissions, &tbl_group_access})
            t->clear();
        call_test::TearDown();
    }
    // A group of the domain that grants the permission to its members,
    // towards everyone ("public") or towards nobody ("specific" without
    // access rows).
    void grant(int to_domain, const char* name, int member, const char* scope)
    {
        const int g = tbl_groups.new_row(false);
        tbl_groups.set(g, "domain", str(to_domain, 0), save::later);
        tbl_groups.set(g, "scope", str(scope), save::later);
        const int p = tbl_group_permissions.new_row(false);
        tbl_group_permissions.set(p, "ref", str(g, 0), save::later);
        tbl_group_permissions.set(p, "name", str(name), save::later);
        const int m = tbl_group_members.new_row(false);
        tbl_group_members.set(m, "ref", str(g, 0), save::later);
        tbl_group_members.set(m, "user", str(member, 0), save::later);
    }
    void refuse_answers_for(const char* type)
    {
        call_class entry{};
        entry.type = type;
        entry.leg_answered = refuse_answer;
        previous.push_back(set_call_class(entry));
    }
    // A call with an inbound caller leg on port p and an outbound leg to
    // Bob on port p + 1.
    struct two_leg_call {
        int call;
        int caller;
        int callee;
    };
    two_leg_call ringing_call(int port, int caller_account = alice)
    {
        two_leg_call c{};
        c.call = new_call("attendant");
        c.caller = new_leg(c.call, true, std::to_string(port).c_str(), caller_account);
        c.callee = new_leg(c.call, false, std::to_string(port + 1).c_str(), bob);
        return c;
    }
    // The dialling side: Bob's phone in a call of its own.
    struct dialling {
        int call;
        int leg;
    };
    dialling dialling_call(int account = bob, const char* port = "51")
    {
        dialling d{};
        d.call = new_call("attendant");
        d.leg = new_leg(d.call, true, port, account);
        return d;
    }
    static std::vector<std::string> dialog_states()
    {
        std::vector<std::string> out;
        for (const recorded_message& m : take_posted_commands())
            if (m.tag == cmd_dialog_state_set)
                out.push_back(text(tlv_element(m.value, tlv_port_number)) + " " +
                              text(tlv_element(m.value, e_code)) + " " + text(tlv_element(m.value, e_reason)));
        return out;
    }
    static std::vector<std::string> commands_of(int tag)
    {
        std::vector<std::string> out;
        for (const recorded_message& m : take_posted_commands())
            if (m.tag == tag)
                out.push_back(text(m.value));
        return out;
    }
    std::string star_code(int call, const char* code)
    {
        return std::to_string(call) + " " + code;
    }

    int other_domain = 0;
    std::vector<call_class> previous;
};

}  // namespace

TEST_F(join_legs_test, a_leg_joins_a_plain_call_and_its_former_call_ends)
{
    const two_leg_call target = ringing_call(11);
    const int extra = new_leg(target.call, false, "13", bob);
    tbl_cobjs.set(target.call, col::cobjs::iu, str(bob, 0), save::later);
    tbl_cobjs.set(target.call, col::cobjs::i1, str("state"), save::later);
    schedule_call_callback(target.call, 60000, str("request-timeout"), str(), false);
    const dialling d = dialling_call();
    const int other = new_leg(d.call, false, "52", alice);
    tbl_legs.set(d.leg, col::legs::from, str("<sip:41@calls.example.com>"), save::later);
    take_posted_commands();

    connect_leg_to_call(target.call, d.leg, target.caller);
    EXPECT_EQ(cell(tbl_legs, d.leg, col::legs::ref), std::to_string(target.call));
    EXPECT_EQ(cell(tbl_legs, target.callee, col::legs::state), "terminated");
    EXPECT_EQ(cell(tbl_legs, extra, col::legs::state), "terminated");
    EXPECT_EQ(cell(tbl_legs, target.caller, col::legs::state), "connected");
    EXPECT_EQ(cell(tbl_legs, d.leg, col::legs::state), "connected");
    EXPECT_EQ(cell(tbl_cobjs, target.call, col::cobjs::type), "attendant");
    EXPECT_EQ(cell(tbl_cobjs, target.call, col::cobjs::iu), "");
    EXPECT_EQ(cell(tbl_cobjs, target.call, col::cobjs::i1), "");
    EXPECT_EQ(cell(tbl_cobjs, target.call, col::cobjs::leg), std::to_string(target.caller));
    EXPECT_FALSE(has_call_callback(target.call, str("request-timeout")));
    EXPECT_EQ(cell(tbl_legs, other, col::legs::state), "terminated");  // the former call ended
    EXPECT_EQ(log_count("Call " + std::to_string(d.call) + ": Drop call after successful connect"), 1);
    EXPECT_EQ(cell(tbl_legs, d.leg, col::legs::state), "connected");
}

TEST_F(join_legs_test, each_phone_is_told_the_other_party)
{
    const two_leg_call target = ringing_call(11);
    const dialling d = dialling_call();
    tbl_legs.set(target.caller, col::legs::from, str("<sip:+12125550100@calls.example.com>"), save::later);
    tbl_legs.set(d.leg, col::legs::inbound, str("false"), save::later);
    tbl_legs.set(d.leg, col::legs::to, str("<sip:+12125550199@calls.example.com>"), save::later);
    take_posted_commands();
    connect_leg_to_call(target.call, d.leg, target.caller);
    std::vector<std::string> told;
    for (const recorded_message& m : take_posted_commands())
        if (m.tag == cmd_dialog_cid_set)
            told.push_back(text(tlv_element(m.value, tlv_port_number)) + " " + text(tlv_element(m.value, 17)));
    // The inbound caller is shown by its From, the outbound leg by its To.
    EXPECT_EQ(told, (std::vector<std::string>{"51 <sip:+12125550100@calls.example.com>",
                                              "11 <sip:+12125550199@calls.example.com>"}));
}

TEST_F(join_legs_test, a_hunt_or_queue_call_keeps_its_legs_and_state)
{
    // Their applications decide about the made-up answer; here they take
    // no action on it.
    refuse_answers_for("hunt");
    refuse_answers_for("acd");
    int port = 11;
    for (const char* type : {"hunt", "acd"}) {
        SCOPED_TRACE(type);
        const two_leg_call target = ringing_call(port);
        tbl_cobjs.set(target.call, col::cobjs::type, str(type), save::later);
        tbl_cobjs.set(target.call, col::cobjs::iu, str(sales, 0), save::later);
        schedule_call_callback(target.call, 60000, str("next-member"), str(), false);
        const dialling d = dialling_call(bob, port == 11 ? "51" : "53");
        connect_leg_to_call(target.call, d.leg, target.caller);
        EXPECT_NE(cell(tbl_legs, target.callee, col::legs::state), "terminated");
        EXPECT_EQ(cell(tbl_cobjs, target.call, col::cobjs::type), type);
        EXPECT_EQ(cell(tbl_cobjs, target.call, col::cobjs::iu), std::to_string(sales));
        EXPECT_EQ(cell(tbl_cobjs, target.call, col::cobjs::leg), std::to_string(target.caller));
        EXPECT_TRUE(has_call_callback(target.call, str("next-member")));
        EXPECT_EQ(cell(tbl_legs, d.leg, col::legs::ref), std::to_string(target.call));
        port += 10;
    }
}

TEST_F(join_legs_test, a_leg_is_never_joined_to_its_own_call)
{
    const two_leg_call c = ringing_call(11);
    take_posted_commands();
    connect_leg_to_call(c.call, c.callee, c.caller);
    EXPECT_TRUE(call_exists(c.call));
    EXPECT_NE(cell(tbl_legs, c.callee, col::legs::state), "terminated");
    EXPECT_TRUE(dialog_states().empty());
}

TEST_F(join_legs_test, moving_a_leg_answers_it_in_the_other_call)
{
    const two_leg_call a = ringing_call(11);
    const dialling b = dialling_call();
    const int b_other = new_leg(b.call, false, "52", alice);
    take_posted_commands();
    move_leg_to_call(a.caller, a.callee);  // same call: nothing
    EXPECT_TRUE(take_posted_commands().empty());
    EXPECT_EQ(cell(tbl_legs, a.callee, col::legs::ref), std::to_string(a.call));

    move_leg_to_call(a.caller, b.leg);
    EXPECT_EQ(cell(tbl_legs, b.leg, col::legs::ref), std::to_string(a.call));
    EXPECT_EQ(cell(tbl_legs, b_other, col::legs::state), "terminated");
    EXPECT_EQ(cell(tbl_legs, b.leg, col::legs::state), "connected");
    // The made-up answer joins the moved leg to the caller; the ringing
    // callee is cancelled as completed elsewhere.
    EXPECT_EQ(cell(tbl_legs, a.callee, col::legs::state), "terminated");
    EXPECT_EQ(cell(tbl_legs, a.caller, col::legs::state), "connected");
}

TEST_F(join_legs_test, who_may_connect_to_a_call)
{
    const two_leg_call target = ringing_call(11);
    const dialling d = dialling_call();
    EXPECT_TRUE(may_connect_to_call(d.leg, target.callee));

    // Across domains: never.
    tbl_cobjs.set(d.call, col::cobjs::domain, str(other_domain, 0), save::later);
    EXPECT_FALSE(may_connect_to_call(d.leg, target.callee));
    tbl_cobjs.set(d.call, col::cobjs::domain, str(domain, 0), save::later);

    // From a queue call: only towards a queue's call whose leg belongs to
    // an agent or to an account with the "acd" right towards the queue.
    tbl_cobjs.set(d.call, col::cobjs::type, str("acd"), save::later);
    tbl_cobjs.set(target.call, col::cobjs::iu, str(sales, 0), save::later);
    EXPECT_FALSE(may_connect_to_call(d.leg, target.callee));
    EXPECT_EQ(log_count("ACD 50: Missing permission for 41 to connect to call"), 0);
    tbl_cobjs.set(target.call, col::cobjs::iu, str(queue, 0), save::later);
    EXPECT_FALSE(may_connect_to_call(d.leg, target.callee));
    EXPECT_EQ(log_count("ACD 60: Missing permission for 41 to connect to call"), 1);
    grant(domain, "acd", bob, "public");
    EXPECT_TRUE(may_connect_to_call(d.leg, target.callee));
}

TEST_F(join_legs_test, a_call_is_marked_private_once_and_only_by_the_right)
{
    const int call = new_call("attendant");
    mark_call_private(call, alice);
    EXPECT_EQ(cell(tbl_cobjs, call, col::cobjs::nolog), "");
    grant(domain, "privacy", alice, "public");
    mark_call_private(call, alice);
    mark_call_private(call, alice);
    EXPECT_EQ(cell(tbl_cobjs, call, col::cobjs::nolog), "true");
    EXPECT_EQ(log_count("Mark call " + cell(tbl_cobjs, call, col::cobjs::id) + " as private"), 1);
}

TEST_F(join_legs_test, codes_that_go_to_the_star_code_application_or_nowhere)
{
    const dialling d = dialling_call();
    struct code_case {
        const char* text;
        const char* account_orbits;
        const char* domain_orbits;
        bool acted;
        bool to_application;
        const char* log_line;
    };
    const code_case cases[] = {
        {"", "", "", false, false, nullptr},
        {"*85", "", "*", true, true, "Code retrieve  from orbits *"},
        {"*857", "", "*", true, true, "Could not retrieve from orbit 7"},
        {"*857", "", "*", true, true, "Code retrieve failed *857"},
        {"*85", "701", "*", true, true, "Code retrieve  from orbits 701"},
        {"*85", "701", "*", true, true, "Code retrieve failed *85"},
        {"*85*", "", "", true, true, "No call found for mailbox 41"},
        {"*87", "", "", true, true, "Code pickup failed *87"},
        {"*8741", "", "", true, true, "Code pickup failed *8741"},
        {"*91", "", "", true, true, "Code pickup cell failed *91"},
        {"*911", "", "", false, false, "*911 does not match any star code"},
        {"*93", "", "", true, true, "Other star code *93"},
        {"*72", "", "", true, true, "Other star code *72"},
        {"*7241", "", "", true, true, "Other star code *7241"},
        {"*43", "", "", false, false, "*43 does not match any star code"},
        {"#1", "", "", false, false, "#1 does not match any star code"},
    };
    for (const code_case& k : cases) {
        SCOPED_TRACE(k.text);
        start_log_capture();
        ringing_seams = ringing_seams_record();
        tbl_cobjs.set(d.call, col::cobjs::type, str("attendant"), save::later);
        tbl_extensions.set(bob, col::extensions::orbits, str(k.account_orbits), save::later);
        tbl_domains.set(domain, col::domains::orbits, str(k.domain_orbits), save::later);
        EXPECT_EQ(handle_star_code_on_call(d.call, d.leg, bob, domain, str(k.text)), k.acted);
        if (k.to_application) {
            EXPECT_EQ(ringing_seams.star_codes, std::vector<str>{str(star_code(d.call, k.text).c_str())});
            EXPECT_EQ(cell(tbl_cobjs, d.call, col::cobjs::type), "starcode");
            EXPECT_EQ(cell(tbl_cobjs, d.call, col::cobjs::iu), std::to_string(bob));
        } else {
            EXPECT_TRUE(ringing_seams.star_codes.empty());
        }
        if (k.log_line)
            EXPECT_EQ(log_count(k.log_line), 1);
        else
            EXPECT_TRUE(captured_log().empty());
    }
}

TEST_F(join_legs_test, another_code_gives_back_a_seized_outside_line)
{
    const dialling d = dialling_call();
    const int line = tbl_colines.new_row(false);
    tbl_colines.set(line, col::colines::user, str(bob, 0), save::later);
    tbl_colines.set(line, col::colines::ts, str("12.000"), save::later);
    EXPECT_TRUE(handle_star_code_on_call(d.call, d.leg, bob, domain, str("*72")));
    EXPECT_EQ(cell(tbl_colines, line, col::colines::user), "");
    EXPECT_EQ(cell(tbl_colines, line, col::colines::ts), "");
}

TEST_F(join_legs_test, the_caller_waiting_in_ones_mailbox_is_retrieved)
{
    const int mailbox = new_call("mailbox");
    tbl_cobjs.set(mailbox, col::cobjs::iu, str(bob, 0), save::later);
    const int waiting = new_leg(mailbox, true, "41", alice);
    const dialling d = dialling_call();
    take_posted_commands();
    EXPECT_TRUE(handle_star_code_on_call(d.call, d.leg, bob, domain, str("*85*")));
    EXPECT_EQ(cell(tbl_legs, d.leg, col::legs::ref), std::to_string(mailbox));
    EXPECT_EQ(cell(tbl_legs, waiting, col::legs::state), "connected");
    std::vector<std::string> reinvites;
    for (const recorded_message& m : take_posted_commands())
        if (m.tag == cmd_send_reinvite)
            reinvites.push_back(text(tlv_element(m.value, tlv_port_number)));
    EXPECT_EQ(reinvites, std::vector<std::string>{"41"});
    EXPECT_TRUE(ringing_seams.star_codes.empty());
}

TEST_F(join_legs_test, the_cell_phone_code_takes_over_the_trunk_call)
{
    // Bob's cell phone talks to an outside caller through a trunk.
    const int outside = new_call("extcall");
    const int caller = new_leg(outside, true, "61", 0);
    const int cell_leg = new_leg(outside, false, "62", bob);
    tbl_legs.set(cell_leg, col::legs::trunk, str("1"), save::later);
    const dialling d = dialling_call();
    EXPECT_TRUE(has_trunk_leg(bob));
    EXPECT_FALSE(has_trunk_leg(alice));

    // The third code counts only while a trunk leg exists; "*93" now acts.
    EXPECT_TRUE(handle_star_code_on_call(d.call, d.leg, bob, domain, str("*93")));
    EXPECT_EQ(cell(tbl_legs, cell_leg, col::legs::state), "terminated");
    EXPECT_EQ(cell(tbl_legs, d.leg, col::legs::ref), std::to_string(outside));
    EXPECT_EQ(cell(tbl_legs, caller, col::legs::state), "connected");
    EXPECT_EQ(log_count("Code pickup cell *93"), 1);
    EXPECT_TRUE(ringing_seams.star_codes.empty());
}

TEST_F(join_legs_test, connecting_to_a_leg_by_number_needs_the_right_towards_its_account)
{
    const two_leg_call target = ringing_call(11);
    const dialling d = dialling_call(alice);
    const int stranger_call = new_call("attendant");
    tbl_cobjs.set(stranger_call, col::cobjs::domain, str(other_domain, 0), save::later);
    const int stranger = new_leg(stranger_call, true, "71", carol);
    const int own_other = new_leg(d.call, false, "52", bob);
    const int trunk_leg = new_leg(target.call, true, "14", 0);

    struct connect_case {
        int leg;
        bool allowed;
    };
    // Refused: no such leg, another tenant's leg, a leg of the dialling
    // call itself, a leg without an account.
    for (const connect_case& k : {connect_case{9999, false}, connect_case{stranger, false},
                                  connect_case{own_other, false}, connect_case{trunk_leg, false}}) {
        SCOPED_TRACE(k.leg);
        start_log_capture();
        ringing_seams = ringing_seams_record();
        const std::string code = "*88" + std::to_string(k.leg);
        EXPECT_TRUE(handle_star_code_on_call(d.call, d.leg, alice, domain, str(code.c_str())));
        EXPECT_EQ(log_count("Connect failed " + code), 1);
        EXPECT_EQ(ringing_seams.star_codes.size(), 1u);
        EXPECT_EQ(cell(tbl_legs, d.leg, col::legs::ref), std::to_string(d.call));
        tbl_cobjs.set(d.call, col::cobjs::type, str("attendant"), save::later);
    }

    // Pickup towards nobody: refused although the leg is in the domain.
    grant(domain, "pickup", alice, "specific");
    start_log_capture();
    const std::string code = "*88" + std::to_string(target.callee);
    EXPECT_TRUE(handle_star_code_on_call(d.call, d.leg, alice, domain, str(code.c_str())));
    EXPECT_EQ(log_count("Connect failed " + code), 1);
    EXPECT_EQ(cell(tbl_legs, d.leg, col::legs::ref), std::to_string(d.call));

    // The barge-in right towards Bob is enough.
    grant(domain, "barge", alice, "public");
    start_log_capture();
    take_posted_commands();
    EXPECT_TRUE(handle_star_code_on_call(d.call, d.leg, alice, domain, str(code.c_str())));
    EXPECT_EQ(log_count("Connect failed " + code), 0);
    EXPECT_EQ(cell(tbl_legs, d.leg, col::legs::ref), std::to_string(target.call));
    EXPECT_EQ(cell(tbl_legs, target.callee, col::legs::state), "connected");
    // The target's other legs were cancelled as completed elsewhere.
    EXPECT_EQ(cell(tbl_legs, trunk_leg, col::legs::state), "terminated");
    EXPECT_EQ(cell(tbl_legs, stranger, col::legs::state), "");
}

TEST_F(join_legs_test, code_prefixes_need_a_code)
{
    EXPECT_FALSE(has_code_prefix(str("*85"), str()));
    EXPECT_FALSE(has_code_prefix(str(), str()));
    EXPECT_TRUE(has_code_prefix(str("*851"), str("*85")));
    EXPECT_FALSE(has_code_prefix(str("*8"), str("*85")));
    EXPECT_TRUE(is_other_star_code(domain, str("*7241")));
    EXPECT_FALSE(is_other_star_code(domain, str("*85")));
    EXPECT_FALSE(is_other_star_code(domain, str("*43")));
}
