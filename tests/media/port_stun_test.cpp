// STUN on the media port: the Binding answer for a peer without ICE (with
// aioice as the real client) and the connectivity checks of an ICE port.
#include <gtest/gtest.h>
#include <poll.h>

#include <map>
#include <sstream>
#include <string>
#include <thread>

#include "call_port_fixture.h"
#include "media/call_port.h"
#include "media/ice_restart.h"
#include "media/port_srtp.h"
#include "media/port_stun.h"
#include "net/stun.h"
#include "media_tools.h"
#include "system/threads.h"

namespace {

const str loopback4("\x7f\x00\x00\x01", 4);
const str loopback6("\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0\x01", 16);
const str cookie("\x21\x12\xA4\x42", 4);
const str transaction("\xb7\xe7\xa7\x01\xbc\x34\xd6\x86\xfa\x87\xdf\xae", 12);

class port_stun_test : public call_port_test {
protected:
    void SetUp() override
    {
        call_port_test::SetUp();
        srv_run_mutex.lock("port_stun_test", 1);
    }
    void TearDown() override
    {
        srv_run_mutex.unlock("port_stun_test", 2);
        call_port_test::TearDown();
    }
};

call_port& set_up(int index, const char* call_id)
{
    call_port& p = *get_call_port(index);
    p.index = index;
    setup_call_port(p, str(call_id));
    return p;
}

str binding_request(bool with_cookie)
{
    str r("\x00\x01\x00\x00", 4);
    if (with_cookie) {
        r.append(cookie);
        r.append(transaction);
    } else {
        r.append(str("0123456789abcdef"));
    }
    return r;
}

int u16_at(const str& s, int at)
{
    return s.at(at) << 8 | s.at(at + 1);
}

std::map<std::string, std::string> key_values(const std::string& out)
{
    std::map<std::string, std::string> values;
    std::istringstream lines(out);
    std::string line;
    while (std::getline(lines, line)) {
        const size_t eq = line.find('=');
        if (eq != std::string::npos)
            values[line.substr(0, eq)] = line.substr(eq + 1);
    }
    return values;
}

std::string hex_of(const str& s)
{
    static const char digits[] = "0123456789abcdef";
    std::string out;
    for (int i = 0; i < s.length(); i++) {
        out += digits[s.at(i) >> 4];
        out += digits[s.at(i) & 15];
    }
    return out;
}

bool wait_readable(int fd)
{
    pollfd p = {fd, POLLIN, 0};
    return poll(&p, 1, 60000) > 0;
}

}  // namespace

TEST_F(port_stun_test, binding_answers_of_both_families_and_forms)
{
    const ip_address v4(loopback4, 40000);
    str answer = stun_binding_answer(binding_request(true), v4);
    ASSERT_EQ(answer.length(), 20 + 12 + 12);
    EXPECT_EQ(u16_at(answer, 0), 0x0101);
    EXPECT_EQ(u16_at(answer, 2), 24);
    EXPECT_EQ(answer.substr(4, 4), cookie);
    EXPECT_EQ(answer.substr(8, 12), transaction);
    // MAPPED-ADDRESS as the table lays it out, then XOR-MAPPED-ADDRESS.
    EXPECT_EQ(answer.substr(20, 12), str("\x00\x01\x00\x08\x00\x01\x9c\x40\x7f\x00\x00\x01", 12));
    stun_message parsed(answer, true);
    EXPECT_TRUE(parsed.valid);
    EXPECT_EQ(parsed.transaction_id, transaction);
    EXPECT_EQ(parsed.attribute(stun_attribute_xor_mapped_address),
              stun_xor_address_value(1, loopback4, 40000, transaction));

    const ip_address v6(loopback6, 5004);
    answer = stun_binding_answer(binding_request(true), v6);
    ASSERT_EQ(answer.length(), 20 + 24 + 24);
    EXPECT_EQ(u16_at(answer, 2), 48);
    EXPECT_EQ(answer.at(25), 2);
    EXPECT_EQ(u16_at(answer, 22), 20);
    EXPECT_EQ(answer.substr(28, 16), loopback6);
    EXPECT_EQ(stun_message(answer, true).attribute(stun_attribute_xor_mapped_address),
              stun_xor_address_value(2, loopback6, 5004, transaction));

    // The classic form keeps its 16-byte transaction id and gets no XOR
    // address, which it would not know.
    answer = stun_binding_answer(binding_request(false), v4);
    ASSERT_EQ(answer.length(), 32);
    EXPECT_EQ(u16_at(answer, 2), 12);
    EXPECT_EQ(answer.substr(4, 16), str("0123456789abcdef"));
    EXPECT_EQ(u16_at(answer, 20), 0x0001);

    // Nothing for what is not a whole Binding Request.
    struct nothing_row {
        const char* name;
        str request;
        ip_address source;
    } rows[] = {
        {"19 bytes", binding_request(true).left(19), v4},
        {"binding success", str("\x01\x01", 2) + binding_request(true).substr_from(2), v4},
        {"allocate", str("\x00\x03", 2) + binding_request(true).substr_from(2), v4},
        {"empty", str(), v4},
        {"no source address", binding_request(true), ip_address(str("\x7f\x00\x00", 3), 1)},
    };
    for (const nothing_row& row : rows) {
        SCOPED_TRACE(row.name);
        EXPECT_TRUE(stun_binding_answer(row.request, row.source).is_empty());
    }
}

TEST_F(port_stun_test, the_answer_goes_to_the_source_and_counts_as_sent)
{
    call_port& p = set_up(400, "stun@h");
    ASSERT_TRUE(p.rtp_socket_v4.open(0, loopback4, false));
    udp_socket media_peer;
    udp_socket prober;
    ASSERT_TRUE(media_peer.open(0, loopback4, false));
    ASSERT_TRUE(prober.open(0, loopback4, false));
    const ip_address media(loopback4, media_peer.get_local_port());
    p.rtp_socket_v4.set_destination(media);
    const ip_address source(loopback4, prober.get_local_port());

    const int sent = p.packets_sent;
    on_stun(p, binding_request(true), source, monotonic_now());
    ASSERT_TRUE(wait_readable(prober.get_fd()));
    str data;
    ip_address from;
    ASSERT_TRUE(prober.receive(data, from));
    EXPECT_EQ(data, stun_binding_answer(binding_request(true), source));
    EXPECT_EQ(from.port, p.rtp_socket_v4.get_local_port());
    EXPECT_EQ(p.packets_sent, sent + 1);
    EXPECT_EQ(p.rtp_socket_v4.get_destination(), media);
    EXPECT_FALSE(media_peer.receive(data, from));

    // An ICE check that races the credentials (a browser's first check
    // before its answer reached the port) gets no plain answer, which the
    // browser would take as a failed check: it sends the check again.
    stun_message check(stun_binding_request, str(), true);
    *check.slot(stun_attribute_username) = str("local:remote");
    check.set_integrity_key(str("unknown-yet"));
    check.set_fingerprint();
    on_stun(p, check.encode(), source, monotonic_now());
    EXPECT_EQ(p.packets_sent, sent + 1);
    EXPECT_FALSE(prober.receive(data, from));

    // A peer with ICE credentials gets no answer here.
    p.remote_ice_pwd = str("peerpassword");
    on_stun(p, binding_request(true), source, monotonic_now());
    EXPECT_EQ(p.packets_sent, sent + 1);
}

TEST_F(port_stun_test, aioice_gets_its_own_mapped_address_back)
{
    call_port& p = set_up(401, "aioice@h");
    ASSERT_TRUE(p.rtp_socket_v4.open(0, loopback4, false));
    std::string out;
    int status = -1;
    std::thread client([&] {
        out = run_command(std::string("/usr/bin/python3 ") + PBX_SOURCE_DIR + "/tests/media/stun_peer.py binding 127.0.0.1 " +
                              std::to_string(p.rtp_socket_v4.get_local_port()) + " 2>&1",
                          status);
    });
    // The RTP thread's part: the datagram on the port's socket goes to
    // on_stun with its source.
    bool answered = false;
    if (wait_readable(p.rtp_socket_v4.get_fd())) {
        str request;
        ip_address source;
        if (p.rtp_socket_v4.receive(request, source)) {
            on_stun(p, request, source, monotonic_now());
            answered = true;
        }
    }
    client.join();
    ASSERT_TRUE(answered);
    EXPECT_EQ(status, 0) << out;
    std::map<std::string, std::string> v = key_values(out);
    EXPECT_FALSE(v["own"].empty()) << out;
    EXPECT_EQ(v["mapped"], v["own"]) << out;
    EXPECT_EQ(v["class"], "RESPONSE") << out;
    EXPECT_EQ(v["transaction"], "ok") << out;
}

TEST_F(port_stun_test, connectivity_checks_carry_priority_and_the_role)
{
    call_port& p = set_up(402, "ice@h");
    p.local_ice_ufrag = str("localfragment016");
    p.remote_ice_ufrag = str("remoteufrag");
    p.remote_ice_pwd = str("remotepasswordremote1234");

    struct role_row {
        uint16_t peer_role;
        uint16_t our_role;
        bool nominates;
    } rows[] = {{stun_attribute_ice_controlled, stun_attribute_ice_controlling, true},
                {stun_attribute_ice_controlling, stun_attribute_ice_controlled, false}};
    str tie_breaker;
    for (const role_row& row : rows) {
        stun_message peer(stun_binding_request, str(), true);
        *peer.slot(row.peer_role) = str("\x01\x02\x03\x04\x05\x06\x07\x08", 8);
        stun_message peer_check(peer.encode(), true);

        const str check = make_ice_check(p, peer_check);
        stun_message back(check, true);
        EXPECT_TRUE(back.valid);
        EXPECT_EQ(back.type, stun_binding_request);
        EXPECT_TRUE(back.check_integrity(p.remote_ice_pwd));
        EXPECT_TRUE(back.check_fingerprint());
        EXPECT_EQ(back.attribute(stun_attribute_username), str("remoteufrag:localfragment016"));
        // A peer-reflexive candidate of component 1 (RFC 8445 5.1.2).
        EXPECT_EQ(hex_of(back.attribute(stun_attribute_priority)), "6effffff");
        EXPECT_EQ(back.attribute(row.our_role).length(), 8);
        EXPECT_TRUE(back.attribute(row.peer_role).is_empty());
        EXPECT_EQ(!back.attribute(stun_attribute_use_candidate).is_empty(), row.nominates);
        if (tie_breaker.is_empty())
            tie_breaker = back.attribute(row.our_role);
        EXPECT_EQ(back.attribute(row.our_role), tie_breaker);  // one per ICE session

        // aioice, as an ICE agent, accepts it.
        int status = -1;
        const std::string out = run_command(std::string("/usr/bin/python3 ") + PBX_SOURCE_DIR +
                                                "/tests/media/stun_peer.py check " + hex_of(check) + " " +
                                                std::string(p.remote_ice_pwd.data(), size_t(p.remote_ice_pwd.length())) +
                                                " 2>&1",
                                            status);
        EXPECT_EQ(status, 0) << out;
        std::map<std::string, std::string> v = key_values(out);
        EXPECT_EQ(v["PRIORITY"], std::to_string(0x6effffffu)) << out;
        EXPECT_EQ(v["USERNAME"], "remoteufrag:localfragment016") << out;
        EXPECT_EQ(v.count(row.nominates ? "ICE-CONTROLLING" : "ICE-CONTROLLED"), 1u) << out;
        EXPECT_EQ(v.count("USE-CANDIDATE"), row.nominates ? 1u : 0u) << out;
    }
    // An ICE restart draws a new fragment, and with it a new tie-breaker.
    p.local_ice_ufrag = str("anotherfragment1");
    stun_message peer(stun_binding_request, str(), true);
    *peer.slot(stun_attribute_ice_controlled) = str("12345678");
    stun_message peer_check(peer.encode(), true);
    EXPECT_NE(stun_message(make_ice_check(p, peer_check), true).attribute(stun_attribute_ice_controlling), tie_breaker);
}

TEST_F(port_stun_test, a_restart_by_the_peer_empties_the_dtls_keys)
{
    call_port& p = set_up(403, "restart@h");
    str material;
    for (int i = 0; i < 60; i++)
        material.append_char(char(3 * i));
    ASSERT_TRUE(set_srtp_keys(p, material, str("\x00\x01", 2), str(), str("server")));
    const int64_t restarts = ice_restarts;
    reset_for_ice_restart(403);
    EXPECT_EQ(ice_restarts, restarts + 1);
    // No key until the next handshake.
    EXPECT_TRUE(p.srtp_send_key.is_empty());
    EXPECT_TRUE(p.srtp_receive_key.is_empty());
    reset_for_ice_restart(1024);  // ignored
    EXPECT_EQ(ice_restarts, restarts + 1);
}
