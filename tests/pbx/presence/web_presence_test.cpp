// The presence texts that browser clients receive over their WebSocket
// connections, read off a real loopback socket.
#include <poll.h>

#include "net/http_client.h"
#include "net/listen_port.h"
#include "pbx/conference/conference_call.h"
#include "presence_fixture.h"
#include "net/connection/tcp_connection.h"

namespace {

class web_presence_test : public presence_test {
protected:
    void SetUp() override
    {
        presence_test::SetUp();
        ASSERT_TRUE(listener.open(0, str("\x7f\x00\x00\x01", 4)));
    }
    void TearDown() override
    {
        remove_all_connections();
        presence_test::TearDown();
    }
    // A browser of the account on connection id, with its far end.
    void browser(int64_t id, int account)
    {
        far_ends.emplace_back();
        far_ends.back().connect(ip_address(str("\x7f\x00\x00\x01", 4), listener.get_port()), false);
        pollfd waiting{listener.get_fd(), POLLIN, 0};
        ASSERT_EQ(poll(&waiting, 1, 60000), 1);
        tcp_connection& c = connection_map[id];
        c.id = id;
        c.kind = connection_websocket;
        c.account_id = account;
        c.domain_id = domain;
        c.accept_from(listener);
    }
    // The text frames that reached the far end; waits up to the limit for
    // the first byte, then takes what has come.
    std::vector<std::string> frames(size_t end, int wait_ms = 60000)
    {
        std::string bytes;
        pollfd waiting{far_ends.at(end).get_fd(), POLLIN, 0};
        while (poll(&waiting, 1, bytes.empty() ? wait_ms : 200) == 1) {
            const str got = far_ends[end].receive();
            if (got.is_empty())
                break;
            bytes += text(got);
        }
        std::vector<std::string> out;
        size_t at = 0;
        while (at + 2 <= bytes.size()) {
            size_t length = uint8_t(bytes[at + 1]) & 0x7f, head = 2;
            if (length == 126) {
                length = (size_t(uint8_t(bytes[at + 2])) << 8) | uint8_t(bytes[at + 3]);
                head = 4;
            }
            out.push_back(bytes.substr(at + head, length));
            at += head + length;
        }
        return out;
    }
    listen_port listener;
    std::vector<tcp_socket> far_ends;
};

TEST_F(web_presence_test, blf_levels_by_permission)
{
    dialog_list list;
    dialog_info ringing;
    ringing.id = str("5");
    ringing.cid = str("ring@x");
    ringing.dir = str("recipient");
    ringing.state = dialog_early;
    ringing.remote = party_identity{str("Alice"), str("sip:40@calls.example.com"), str(), str()};
    dialog_info placing = ringing;
    placing.id = str("6");
    placing.dir = str("initiator");
    placing.local = party_identity{str("Zed"), str("sip:77@calls.example.com"), str(), str()};
    dialog_info held = ringing;
    held.id = str("7");
    held.state = dialog_confirmed;
    held.rendering = false;
    dialog_info gone = ringing;
    gone.id = str("8");
    gone.state = dialog_terminated;
    dialog_info dnd;
    dnd.id = str("dnd");
    dnd.state = dialog_confirmed;
    list.dialogs = {dnd, ringing, placing, held, gone};
    struct row {
        int32_t level;
        const char* text;
    } cases[] = {
        {0, "{\"action\":\"blf\",\"user\":\"41\",\"calls\":[]}"},
        {1, "{\"action\":\"blf\",\"user\":\"41\",\"calls\":[{\"state\":\"early\"},{\"state\":\"confirmed\"},"
            "{\"state\":\"hold\"}]}"},
        {2, "{\"action\":\"blf\",\"user\":\"41\",\"calls\":[{\"state\":\"early\",\"direction\":\"recipient\","
            "\"name\":\"Alice\",\"number\":\"40\"},{\"state\":\"confirmed\",\"direction\":\"initiator\","
            "\"name\":\"Zed\",\"number\":\"77\"},{\"state\":\"hold\",\"direction\":\"recipient\",\"name\":\"Alice\","
            "\"number\":\"40\"}]}"},
        {3, "{\"action\":\"blf\",\"user\":\"41\",\"calls\":[{\"state\":\"early\",\"direction\":\"recipient\","
            "\"name\":\"Alice\",\"number\":\"40\",\"pickup\":\"ring@x\"},{\"state\":\"confirmed\","
            "\"direction\":\"initiator\",\"name\":\"Zed\",\"number\":\"77\"},{\"state\":\"hold\","
            "\"direction\":\"recipient\",\"name\":\"Alice\",\"number\":\"40\"}]}"},
    };
    for (const row& c : cases)
        EXPECT_EQ(text(build_blf_json(domain, bob, list, c.level)), c.text) << c.level;
}

TEST_F(web_presence_test, blf_watchers_get_their_level_and_a_closed_one_is_dropped)
{
    grant(carol, "pickup");
    deny(alice, "pickup");
    deny(alice, "viewcid");
    grant(alice, "blf");
    browser(1, carol);
    browser(2, alice);
    set_blf_subscription(1, domain, carol, {bob}, true);
    set_blf_subscription(2, domain, alice, {bob}, true);
    // On subscribing: the lamp, then DND and chat.
    const std::vector<std::string> first = frames(0);
    ASSERT_GE(first.size(), 3u);
    EXPECT_EQ(first[0], "{\"action\":\"blf\",\"user\":\"41\",\"calls\":[]}");
    EXPECT_EQ(first[1], "{\"action\":\"blf\",\"user\":\"41\",\"dnd\":false}");
    EXPECT_EQ(first[2], "{\"action\":\"blf\",\"user\":\"41\",\"chat\":false}");
    frames(1);

    const int call = new_call("attendant", "\"Alice\" <sip:40@calls.example.com>");
    tbl_cobjs.set(call, col::cobjs::is, str("ringing"), save::later);
    const int leg = new_leg(call, false, "p1", bob);
    tbl_legs.set(leg, col::legs::state, str("alerting"), save::later);
    calculate_dialog_state(bob);
    const std::string cid = text(tbl_legs.get(leg, col::legs::cid));
    EXPECT_EQ(frames(0), (std::vector<std::string>{"{\"action\":\"blf\",\"user\":\"41\",\"calls\":[{\"state\":\"early\","
                                                   "\"direction\":\"recipient\",\"name\":\"Alice\",\"number\":\"40\","
                                                   "\"pickup\":\"" + cid + "\"}]}"}));
    EXPECT_EQ(frames(1), (std::vector<std::string>{"{\"action\":\"blf\",\"user\":\"41\",\"calls\":[{\"state\":\"early\"}]}"}));

    connection_map.erase(2);
    tbl_legs.set(leg, col::legs::state, str("connected"), save::later);
    tbl_cobjs.set(call, col::cobjs::is, str("connected"), save::later);
    calculate_dialog_state(bob);
    EXPECT_EQ(frames(0).size(), 1u);
    ASSERT_EQ(blf_sockets[bob].size(), 1u);
    EXPECT_EQ(blf_sockets[bob].begin()->first, 1);

    set_blf_subscription(1, domain, carol, {bob}, false);
    EXPECT_EQ(blf_sockets.count(bob), 0u);
    // Another tenant's account is not watched.
    const int elsewhere = tbl_domains.new_row(false);
    tbl_users.set(bob, col::users::domain, str(elsewhere, 0), save::later);
    set_blf_subscription(1, domain, carol, {bob}, true);
    EXPECT_EQ(blf_sockets.count(bob), 0u);
    EXPECT_TRUE(log_has("BLF watch of account " + std::to_string(bob) + " outside the domain refused"));
    tbl_users.set(bob, col::users::domain, str(domain, 0), save::later);
    // The closed connection's DND watch stays until an event finds it gone.
    EXPECT_EQ(dnd_sockets[bob], (std::set<int64_t>{2}));
    send_dnd_blf(domain, bob);
    EXPECT_EQ(dnd_sockets.count(bob), 0u);
}

TEST_F(web_presence_test, call_state_events_are_folded_per_second)
{
    browser(1, alice);
    set_domain_call_subscription(domain, 1, true);
    const int call = new_call("attendant", "\"Alice\" <sip:40@calls.example.com>", "<sip:41@calls.example.com>");
    tbl_cobjs.set(call, col::cobjs::ss, str("1765000000.000"), save::later);
    tbl_cobjs.set(call, col::cobjs::state, str("ringing"), save::later);
    tbl_cobjs.set(call, col::cobjs::iu, str(bob, 0), save::later);
    const int leg = new_leg(call, true, "p1", alice);
    new_leg(call, false, "p2", bob);
    (void)leg;
    new_call("attendant");  // no start: not listed

    schedule_call_state_event(domain);
    schedule_call_state_event(domain);
    const std::vector<std::string> at_once = frames(0);
    ASSERT_EQ(at_once.size(), 1u);
    EXPECT_EQ(at_once[0],
              "{\"action\":\"call-state\",\"calls\":[{\"id\":" + std::to_string(call) +
                  ",\"from\":\"\\\"Alice\\\" <sip:40@calls.example.com>\",\"from-name\":\"Alice\",\"from-number\":\"40\","
                  "\"to\":\"<sip:41@calls.example.com>\",\"to-name\":\"\",\"to-number\":\"41\",\"account\":\"41\","
                  "\"start\":\"1765000000.000\",\"domain\":\"calls.example.com\",\"rec\":\"none\",\"cmc\":\"\","
                  "\"priority\":\"\",\"trunk\":[],\"extension\":[\"40*\",\"41\"],\"callstate\":\"\","
                  "\"state\":\"ringing\"}]}");
    ASSERT_TRUE(call_state_holdoff[domain].pending);
    // The second one leaves when the second ends, and then the hold-off ends.
    call_state_holdoff_expired(domain);
    EXPECT_EQ(frames(0).size(), 1u);
    call_state_holdoff_expired(domain);
    EXPECT_EQ(call_state_holdoff.count(domain), 0u);
    EXPECT_TRUE(frames(0, 200).empty());

    // The domain's notification URL gets the same text by POST.
    const int sink_port = 9;  // discard: nobody needs to answer
    const std::string host = "127.0.0.1:" + std::to_string(sink_port);
    const int32_t before = webclient_counters[str(host.c_str())];
    tbl_domains.set(domain, col::domains::notification_url, str(("http://" + host + "/calls").c_str()), save::later);
    send_call_state_event(domain);
    EXPECT_EQ(webclient_counters[str(host.c_str())], before + 1);
    // So does the user state of an extension (with its chat status and its
    // call state), but not that of a hunt group.
    EXPECT_EQ(text(build_user_state_json(alice, domain)),
              "{\"action\":\"user-state\",\"type\":\"extensions\",\"account\":\"40\","
              "\"domain\":\"calls.example.com\",\"chatstatus\":\"online\",\"registered\":false,\"dnd\":false,"
              "\"dnd_reason\":\"\",\"dnd_cust_reason\":\"\"}");
    post_user_state_event(alice, domain);
    post_user_state_event(sales, domain);
    EXPECT_EQ(webclient_counters[str(host.c_str())], before + 2);
    tbl_domains.set(domain, col::domains::notification_url, str(), save::later);
    webclient_hosts.clear();
}

TEST_F(web_presence_test, a_watched_call_entering_and_leaving_a_conference_is_announced)
{
    tbl_conferences.clear();
    account(27, "conferences", "80");
    tbl_conferences.set(27, col::conferences::intro, str("none"), save::later);
    browser(1, alice);
    browser(2, bob);
    const int call = new_call("conference", "<sip:40@calls.example.com>", "<sip:80@calls.example.com>");
    const int leg = new_leg(call, true, "p1", alice);
    connection_map[1].conference_watch[call] = 1;
    conference_call(call, leg).enter(alice);
    const std::string id = std::to_string(call);
    EXPECT_EQ(frames(0), (std::vector<std::string>{"{\"action\":\"conf-add-id\",\"id\":" + id +
                                                   ",\"from\":\"<sip:40@calls.example.com>\","
                                                   "\"to\":\"<sip:80@calls.example.com>\",\"inbound\":\"true\"}"}));
    EXPECT_EQ(cell(tbl_cobjs, call, col::cobjs::i4), "-" + std::to_string(alice));
    conference_call(call, leg).on_hangup();
    EXPECT_EQ(frames(0), (std::vector<std::string>{"{\"action\":\"conf-remove-id\",\"id\":" + id +
                                                   ",\"from\":\"<sip:40@calls.example.com>\","
                                                   "\"to\":\"<sip:80@calls.example.com>\"}"}));
    EXPECT_TRUE(connection_map[1].conference_watch.empty());
    // The other browser watched nothing and heard nothing.
    EXPECT_TRUE(frames(1, 200).empty());
    tbl_conferences.clear();
}

}  // namespace
