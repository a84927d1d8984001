// Call control from web clients: click to dial, blind transfer, and the
// NOTIFY that asks a phone to answer, hold or resume.
#include "pbx/call_test_fixture.h"
#include "pbx/call/call_start.h"
#include "pbx/caller/caller_call.h"
#include "pbx/call/web_call_control.h"
#include "system/bridge/srv_catalogue.h"
#include "support/scratch_folder.h"

namespace {

std::vector<std::pair<int, std::string>>& started()
{
    static std::vector<std::pair<int, std::string>> list;
    return list;
}

void note_start(int call, const call_start& how)
{
    started().push_back({call, std::string(how.text.data(), size_t(how.text.length()))});
}

class web_call_control : public call_test {
protected:
    static constexpr int carol = 23;  // extension "42"

    static void SetUpTestSuite()
    {
        folder.enter("web_call_control");
        call_test::SetUpTestSuite();
    }
    static void TearDownTestSuite() { folder.leave(); }
    static inline scratch_folder folder;

    void SetUp() override
    {
        call_test::SetUp();
        tbl_domain_alias.clear();
        for (const char* name : {"calls.example.com", "localhost"}) {
            const int row = tbl_domain_alias.new_row(false);
            tbl_domain_alias.set(row, col::domain_alias::name, str(name), save::later);
            tbl_domain_alias.set(row, col::domain_alias::domain, str(domain, 0), save::later);
        }
        account(carol, "extensions", "42");
        tbl_registrations.clear();
        started().clear();
        // Every application a dialled number can start notes the number.
        for (const char* type : {"attendant", "extcall", "hunt", "mailbox"}) {
            call_class entry{};
            if (const call_class* existing = find_call_class(str(type)))
                entry = *existing;
            entry.type = type;
            entry.start = note_start;
            saved.push_back(set_call_class(entry));
        }
        take_posted_commands();
    }
    void TearDown() override
    {
        for (const call_class& entry : saved)
            set_call_class(entry);
        saved.clear();
        tbl_domain_alias.clear();
        tbl_registrations.clear();
        call_test::TearDown();
    }
    // The posted NOTIFY events as "<port> <event>".
    std::vector<std::string> notifies()
    {
        std::vector<std::string> out;
        for (const recorded_message& m : take_posted_commands())
            if (m.tag == cmd_send_notify_talk)
                out.push_back(text(tlv_element(m.value, 19)) + " " + text(tlv_element(m.value, 49)));
        return out;
    }
    int call_with(std::vector<int>& legs, std::initializer_list<int> owners)
    {
        const int call = new_call("attendant");
        int port = 1;
        for (int owner : owners) {
            legs.push_back(new_leg(call, port == 1, std::to_string(port).c_str(), owner));
            tbl_legs.set(legs.back(), col::legs::state, str("connected"), save::later);
            port++;
        }
        return call;
    }
    std::vector<call_class> saved;
};

TEST_F(web_call_control, the_newest_live_leg_of_the_account_or_of_the_others)
{
    std::vector<int> legs;
    call_with(legs, {alice, bob, alice, carol, 0});
    EXPECT_EQ(find_leg_of_call(alice, legs[1], false), legs[2]);
    EXPECT_EQ(find_leg_of_call(alice, legs[1], true), legs[4]);
    tbl_legs.set(legs[4], col::legs::state, str("terminated"), save::later);
    tbl_legs.set(legs[2], col::legs::state, str("terminated"), save::later);
    EXPECT_EQ(find_leg_of_call(alice, legs[0], false), legs[0]);
    EXPECT_EQ(find_leg_of_call(alice, legs[0], true), legs[3]);
    EXPECT_EQ(find_leg_of_call(sales, legs[0], false), 0);
    EXPECT_EQ(find_leg_of_call(alice, legs[4] + 10, false), 0);
}

TEST_F(web_call_control, click_to_dial_places_a_call_only_for_the_sessions_own_account)
{
    // Alice's phone can be rung, so each click-to-dial call stays up.
    const int r = tbl_registrations.new_row(false);
    tbl_registrations.set(r, col::registrations::tuser, str(alice, 0), save::later);
    tbl_registrations.set(r, col::registrations::fuser, str(alice, 0), save::later);
    tbl_registrations.set(r, col::registrations::contact, str("<sip:40@192.0.2.5:5060>"), save::later);
    tbl_registrations.set(r, col::registrations::callid, str("reg-alice@phone"), save::later);
    tbl_registrations.set(r, col::registrations::socket, str("udp:3"), save::later);
    tbl_registrations.set(r, col::registrations::adr, str("udp:192.0.2.5:5060"), save::later);

    websocket_click_to_dial(alice, str("40"), str("+12125550100"));
    websocket_click_to_dial(alice, str("40@"), str("+12125550101"));
    websocket_click_to_dial(alice, str("40@calls.example.com"), str("41"));
    // Another account's address, an unknown one, or no destination: nothing.
    websocket_click_to_dial(alice, str("41@calls.example.com"), str("42"));
    websocket_click_to_dial(alice, str("99"), str("42"));
    websocket_click_to_dial(alice, str("40"), str());
    std::vector<int> calls;
    for (const int row : tbl_cobjs.find_all(col::cobjs::type, str("caller")))
        calls.push_back(row);
    ASSERT_EQ(calls.size(), 3u);
    const char* destinations[] = {"+12125550100", "+12125550101", "41"};
    for (size_t i = 0; i < 3; i++) {
        const int call = calls[i];
        EXPECT_EQ(cell(tbl_cobjs, call, col::cobjs::is), "c2d2");
        EXPECT_EQ(cell(tbl_cobjs, call, col::cobjs::i1), std::to_string(alice));
        EXPECT_EQ(cell(tbl_cobjs, call, col::cobjs::i4), "40");
        EXPECT_EQ(cell(tbl_cobjs, call, col::cobjs::i3), destinations[i]);
        EXPECT_EQ(cell(tbl_cobjs, call, col::cobjs::i6), "");
        // A Call-ID of the system's own form.
        const str reference = tbl_cobjs.get(call, col::cobjs::id);
        EXPECT_GT(reference.length(), 4);
        EXPECT_EQ(reference.find(str("@pbx")), reference.length() - 4);
    }
    EXPECT_NE(tbl_cobjs.get(calls[0], col::cobjs::id), tbl_cobjs.get(calls[1], col::cobjs::id));
}

TEST_F(web_call_control, a_transfer_keeps_the_newest_other_party_and_dials_it_on)
{
    std::vector<int> legs;
    const int call = call_with(legs, {alice, bob, 0});
    take_posted_commands();
    websocket_transfer(alice, tbl_legs.get(legs[0], col::legs::cid), str("40@calls.example.com"),
                       str("+1 (212) 555-0100"));
    EXPECT_EQ(cell(tbl_cobjs, call, col::cobjs::leg), std::to_string(legs[2]));
    for (int leg : {legs[0], legs[1]}) {
        EXPECT_EQ(cell(tbl_legs, leg, col::legs::state), "terminated");
        EXPECT_EQ(cell(tbl_legs, leg, col::legs::code), "486");
    }
    EXPECT_EQ(cell(tbl_legs, legs[2], col::legs::state), "connected");
    ASSERT_EQ(started().size(), 1u);
    EXPECT_EQ(started()[0].first, call);
    EXPECT_EQ(started()[0].second, "+12125550100");
}

TEST_F(web_call_control, a_transfer_that_does_not_fit_changes_nothing)
{
    std::vector<int> legs;
    const int call = call_with(legs, {alice, bob});
    const str call_id = tbl_legs.get(legs[0], col::legs::cid);
    const struct {
        const char* what;
        int account;
        str call_id;
        const char* destination;
    } cases[] = {
        {"no account", 0, call_id, "41"},
        {"no such leg", alice, str("nobody@test"), "41"},
        {"no destination", alice, call_id, ""},
        {"an account without a leg in the call", carol, call_id, "41"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        websocket_transfer(c.account, c.call_id, str(), str(c.destination));
        EXPECT_EQ(cell(tbl_cobjs, call, col::cobjs::leg), std::to_string(legs[0]));
        EXPECT_EQ(cell(tbl_legs, legs[0], col::legs::state), "connected");
        EXPECT_TRUE(started().empty());
    }
    // The only other party is gone: the account's leg stays up.
    tbl_legs.set(legs[1], col::legs::state, str("terminated"), save::later);
    websocket_transfer(alice, call_id, str(), str("41"));
    EXPECT_EQ(cell(tbl_legs, legs[0], col::legs::state), "connected");
    EXPECT_TRUE(started().empty());

    // A call of another domain is out of reach, even with a leg of the
    // account in it.
    tbl_legs.set(legs[1], col::legs::state, str("connected"), save::later);
    tbl_cobjs.set(call, col::cobjs::domain, str(domain + 1, 0), save::later);
    websocket_transfer(alice, call_id, str(), str("41"));
    EXPECT_EQ(cell(tbl_legs, legs[0], col::legs::state), "connected");
    EXPECT_TRUE(started().empty());
}

TEST_F(web_call_control, answer_and_hold_ask_the_accounts_own_phone)
{
    std::vector<int> legs;
    call_with(legs, {bob, alice});
    const str call_id = tbl_legs.get(legs[0], col::legs::cid);
    send_talk_notify(alice, call_id);
    EXPECT_EQ(notifies(), std::vector<std::string>{"2 talk"});
    // Sent twice, hold asks first for "hold", then, once the leg holds,
    // for "talk".
    toggle_hold_notify(alice, call_id);
    EXPECT_EQ(notifies(), std::vector<std::string>{"2 hold"});
    tbl_legs.set(legs[1], col::legs::state, str("holding"), save::later);
    toggle_hold_notify(alice, call_id);
    EXPECT_EQ(notifies(), std::vector<std::string>{"2 talk"});
    // No leg of the account, or no such Call-ID: nothing.
    send_talk_notify(carol, call_id);
    toggle_hold_notify(alice, str("nobody@test"));
    send_talk_notify(0, call_id);
    EXPECT_TRUE(notifies().empty());
}

}  // namespace
