// Instant messages end to end over loopback UDP: phone A, registered,
// sends a MESSAGE for B; the stand-in for the control half passes it on by
// command 52 to B's two registrations; both get it with one Call-ID and
// the Contact filled in from the socket used; B's 200 releases the next
// queued message. A sender that is not registered is challenged.
#include <poll.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "core/clock.h"
#include "net/listeners.h"
#include "net/sip_intake.h"
#include "net/udp_socket.h"
#include "server/settings.h"
#include "server_fixture.h"
#include "sip/message.h"
#include "sip/registration_intake.h"
#include "sip/transaction.h"
#include "support/control_standin.h"
#include "system/registry.h"
#include "system/settings_table.h"

namespace {

const str loopback4("\x7f\x00\x00\x01", 4);
constexpr int limit_ms = 60000;

bool readable_within(int fd, int ms)
{
    pollfd waiting{fd, POLLIN, 0};
    return poll(&waiting, 1, ms) == 1;
}

class instant_message_peers : public server_test {
protected:
    void SetUp() override
    {
        server_test::SetUp();
        registry_assign_defaults();
        for (int i = 0; i < registry_setting_count; i++)
            srv_store_setting(i, str(setting_slot(i).default_value));
        ASSERT_TRUE(sip_udp_sockets[0].open(0, loopback4, true));
        for (udp_socket* phone : {&phone_a, &phone_b1, &phone_b2, &stranger})
            ASSERT_TRUE(phone->open(0, loopback4, true));
    }
    void TearDown() override
    {
        standin.reset();
        srv_run_mutex.lock("instant_message_peers", 1);
        clear_sent_sip_messages();
        reg_ins.clear();
        ipadr2regs.clear();
        srv_run_mutex.unlock("instant_message_peers", 2);
        sip_udp_sockets.clear();
        take_posted_commands();
        server_test::TearDown();
    }

    // The server half's records: A registered from its socket; B twice,
    // reached at each socket's address over the listener.
    void register_phones()
    {
        srv_run_mutex.lock("instant_message_peers", 3);
        sip_message from_a(str("REGISTER sip:pbx.example SIP/2.0\r\nCall-ID: reg-a\r\n\r\n"));
        from_a.remote = phone_a.get_local_address();
        from_a.transport = sip_transport(1);
        srv_registration& a = reg_ins[str("reg-a")];
        a.call_id = str("reg-a");
        a.answered = true;
        a.from = name_addr(str("<sip:40@pbx.example>"));
        registration_authenticated(str("reg-a"), from_a);
        for (auto [call_id, phone] : {std::pair<const char*, udp_socket*>{"reg-b1", &phone_b1}, {"reg-b2", &phone_b2}}) {
            srv_registration& b = reg_ins[str(call_id)];
            b.call_id = str(call_id);
            b.answered = true;
            b.from = name_addr(str("<sip:41@pbx.example>"));
            b.route = {name_addr(str("<sip:41@127.0.0.1:") + str(int64_t(phone->get_local_port()), 0) + ">")};
            b.connection_id = str("udp:0");
        }
        srv_run_mutex.unlock("instant_message_peers", 4);
    }

    // What the control main loop does with the listener: every datagram
    // that waits goes to the intake.
    void serve_listener()
    {
        udp_socket& listener = sip_udp_sockets[0];
        bool any = false;
        while (readable_within(listener.get_fd(), 0)) {
            str data;
            ip_address source;
            if (!listener.receive(data, source) || data.is_empty())
                break;
            ctrl_run_mutex.lock("instant_message_peers", 5);
            receive_sip_udp(0, data, source, listener.get_local_address());
            ctrl_run_mutex.unlock("instant_message_peers", 6);
            any = true;
        }
        if (any)
            standin->wake();
    }

    // The next datagram of the phone that satisfies the test, serving the
    // listener meanwhile; "" after the limit. Retransmissions of earlier
    // requests are skipped by the test.
    template <class Test>
    std::string next_packet(udp_socket& phone, Test wanted)
    {
        const time_ns deadline(monotonic_now().value + ms_to_ns(limit_ms));
        while (monotonic_now() < deadline) {
            serve_listener();
            if (!readable_within(phone.get_fd(), 10))
                continue;
            str data;
            ip_address source;
            phone.receive(data, source);
            const std::string text = to_std(data);
            if (wanted(text))
                return text;
        }
        return std::string();
    }

    void send_to_listener(udp_socket& phone, const std::string& text)
    {
        phone.set_destination(sip_udp_sockets[0].get_local_address());
        ASSERT_TRUE(phone.send(str(text.c_str())));
    }

    std::string message_from(udp_socket& phone, const char* user, const char* call_id, const char* body)
    {
        return std::string("MESSAGE sip:41@pbx.example SIP/2.0\r\nVia: SIP/2.0/UDP 127.0.0.1:") +
               std::to_string(phone.get_local_port()) + ";branch=z9hG4bK-" + call_id +
               "\r\nFrom: <sip:" + user + "@pbx.example>;tag=a1\r\nTo: <sip:41@pbx.example>\r\nCall-ID: " + call_id +
               "\r\nCSeq: 1 MESSAGE\r\nMax-Forwards: 70\r\nSubject: note\r\nContent-Type: text/plain\r\n"
               "Content-Length: " + std::to_string(strlen(body)) + "\r\n\r\n" + body;
    }

    static bool starts(const std::string& text, const std::string& prefix) { return text.rfind(prefix, 0) == 0; }

    // The phone's answer to a request it received.
    static std::string ok_for(const sip_message& request)
    {
        std::string vias;
        for (const str& v : request.via)
            vias += "Via: " + to_std(v) + "\r\n";
        return "SIP/2.0 200 OK\r\n" + vias + "From: " + to_std(request.from.to_text()) +
               "\r\nTo: " + to_std(request.to.to_text()) + ";tag=b1\r\nCall-ID: " + to_std(request.call_id) +
               "\r\nCSeq: " + std::to_string(request.cseq) + " MESSAGE\r\nContent-Length: 0\r\n\r\n";
    }

    udp_socket phone_a, phone_b1, phone_b2, stranger;
    std::unique_ptr<control_standin> standin;
};

}  // namespace

TEST_F(instant_message_peers, a_registered_phone_reaches_both_registrations_and_a_200_releases_the_next)
{
    register_phones();
    standin_policy policy;
    policy.message_registrations["sip:41@pbx.example"] = {str("reg-b1"), str("reg-b2")};
    policy.send_sip = true;
    standin = std::make_unique<control_standin>(policy);

    // A's first message: 200 Ok to A, then one MESSAGE at each of B's phones.
    send_to_listener(phone_a, message_from(phone_a, "40", "a-1", "first"));
    const std::string ok = next_packet(phone_a, [](const std::string& t) { return starts(t, "SIP/2.0 "); });
    EXPECT_TRUE(starts(ok, "SIP/2.0 200 Ok\r\n")) << ok;
    auto is_message = [](const char* body) {
        return [body](const std::string& t) {
            return starts(t, "MESSAGE ") && t.size() >= strlen(body) && t.substr(t.size() - strlen(body)) == body;
        };
    };
    const std::string at_b1 = next_packet(phone_b1, is_message("first"));
    const std::string at_b2 = next_packet(phone_b2, is_message("first"));
    ASSERT_FALSE(at_b1.empty());
    ASSERT_FALSE(at_b2.empty());
    const sip_message m1(str(at_b1.c_str()));
    const sip_message m2(str(at_b2.c_str()));
    EXPECT_EQ(m1.call_id, m2.call_id);
    EXPECT_EQ(to_std(m1.request_uri.to_text()), "sip:41@127.0.0.1:" + std::to_string(phone_b1.get_local_port()));
    EXPECT_EQ(to_std(m2.request_uri.to_text()), "sip:41@127.0.0.1:" + std::to_string(phone_b2.get_local_port()));
    const std::string contact = "sip:127.0.0.1:" + std::to_string(sip_udp_sockets[0].get_local_port()) +
                                ";transport=udp";
    for (const sip_message* m : {&m1, &m2}) {
        EXPECT_EQ(m->text.find("{x-pre"), -1) << to_std(m->text);
        ASSERT_EQ(m->contact.size(), 1u);
        EXPECT_EQ(to_std(m->contact[0].get_uri().to_text()), contact);
        // The sender is A's registration, the subject travels along.
        EXPECT_EQ(to_std(m->from.get_uri().to_text()), "sip:40@pbx.example");
        EXPECT_EQ(to_std(m->get_header(str("Subject"), str("s"))), "note");
        EXPECT_EQ(to_std(m->content_type), "text/plain");
    }

    // A's second message waits: one message is in flight.
    send_to_listener(phone_a, message_from(phone_a, "40", "a-2", "second"));
    const std::string ok2 = next_packet(phone_a, [](const std::string& t) { return starts(t, "SIP/2.0 "); });
    EXPECT_TRUE(starts(ok2, "SIP/2.0 200 Ok\r\n")) << ok2;
    ASSERT_TRUE(standin->wait_for_event(evt_instant_message, limit_ms, nullptr, 2));
    EXPECT_EQ(standin->messages_posted().size(), 1u);

    // B1's 200 releases it, under a Call-ID of its own.
    send_to_listener(phone_b1, ok_for(m1));
    const std::string next_b1 = next_packet(phone_b1, is_message("second"));
    const std::string next_b2 = next_packet(phone_b2, is_message("second"));
    ASSERT_FALSE(next_b1.empty());
    ASSERT_FALSE(next_b2.empty());
    const sip_message n1(str(next_b1.c_str()));
    const sip_message n2(str(next_b2.c_str()));
    EXPECT_EQ(n1.call_id, n2.call_id);
    EXPECT_NE(n1.call_id, m1.call_id);
    const std::vector<str> posted = standin->messages_posted();
    ASSERT_EQ(posted.size(), 2u);
    EXPECT_EQ(posted[0], m1.call_id);
    EXPECT_EQ(posted[1], n1.call_id);
}

TEST_F(instant_message_peers, a_sender_without_registration_is_challenged)
{
    register_phones();
    standin_policy policy;
    policy.message_registrations["sip:41@pbx.example"] = {str("reg-b1"), str("reg-b2")};
    policy.send_sip = true;
    // The policy of A's account: its password, asked for.
    policy.no_further_authentication = false;
    policy.realm = str("pbx.example");
    policy.credentials = {{str("40"), str("secret-40")}};
    standin = std::make_unique<control_standin>(policy);

    // The stranger claims to be A; the answer that proves A's password
    // would pass, anything else does not.
    send_to_listener(stranger, message_from(stranger, "40", "s-1", "fake"));
    const std::string answer = next_packet(stranger, [](const std::string& t) { return starts(t, "SIP/2.0 "); });
    EXPECT_TRUE(starts(answer, "SIP/2.0 401 Authentication Required\r\n")) << answer;
    const sip_message challenge(str(answer.c_str()));
    const std::string www = to_std(challenge.get_header(str("WWW-Authenticate"), str()));
    EXPECT_TRUE(starts(www, "Digest realm=\"pbx.example\"")) << www;
    EXPECT_NE(www.find("nonce=\""), std::string::npos) << www;
    std::string guess = message_from(stranger, "40", "s-1", "fake");
    guess.replace(guess.find("CSeq: 1 "), 8, "CSeq: 2 ");
    guess.insert(guess.find("Max-Forwards"),
                 "Authorization: Digest username=\"40\",realm=\"pbx.example\",nonce=\"" +
                     www.substr(www.find("nonce=\"") + 7, 32) +
                     "\",uri=\"sip:41@pbx.example\",response=\"00000000000000000000000000000000\"\r\n");
    send_to_listener(stranger, guess);
    const std::string again = next_packet(stranger, [](const std::string& t) { return starts(t, "SIP/2.0 "); });
    EXPECT_TRUE(starts(again, "SIP/2.0 401 Authentication Required\r\n")) << again;
    EXPECT_TRUE(standin->messages_posted().empty());
    for (const recorded_message& e : standin->events())
        EXPECT_NE(e.tag, evt_instant_message);
}
