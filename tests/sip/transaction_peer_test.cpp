// The transaction layer against a real far end (a python UDP peer on
// loopback). The test stands in for the control half's part: it assembles
// the posted send events with the address of its own socket, writes them to
// the peer, and hands what comes back to message_repetition the way the
// entry does; what the entry would pass on, the test answers as the dialog
// layer would.
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <regex>

#include "net/udp_socket.h"
#include "sip/cseq_table.h"
#include "sip/packet_assembly.h"
#include "sip/pending_packet.h"
#include "sip/transaction.h"
#include "support/log_capture.h"
#include "support/missing_tool.h"
#include "transaction_fixture.h"

extern char** environ;

namespace {

const str loopback("\x7f\x00\x00\x01", 4);
const char* const python = "/usr/bin/python3";

class transaction_peer_test : public transaction_test {
protected:
    void SetUp() override
    {
        transaction_test::SetUp();
        if (access(python, X_OK) != 0)
            SKIP_FOR_MISSING_TOOL() << "python3 is not installed (make setup)";
        ASSERT_TRUE(socket.open(0, loopback, false));
        add_cseq_entry(str("call-1@pbx"), str("ftag1"), true);
        cseq_table[str("call-1@pbx ftag1")].next_number = 10;
    }
    void TearDown() override
    {
        if (pid) {
            kill(pid, SIGTERM);
            waitpid(pid, nullptr, 0);
            close(out_fd);
        }
        socket.close();
        transaction_test::TearDown();
    }
    // Starts the peer and reads its port.
    void start_peer(const std::vector<std::string>& args)
    {
        int pipe_fds[2];
        ASSERT_EQ(pipe(pipe_fds), 0);
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, pipe_fds[1], 1);
        posix_spawn_file_actions_addclose(&actions, pipe_fds[0]);
        std::vector<std::string> all{python, std::string(PBX_SOURCE_DIR) + "/tests/sip/peer_uas.py"};
        all.insert(all.end(), args.begin(), args.end());
        std::vector<char*> argv;
        for (std::string& a : all)
            argv.push_back(a.data());
        argv.push_back(nullptr);
        ASSERT_EQ(posix_spawn(&pid, python, &actions, nullptr, argv.data(), environ), 0);
        posix_spawn_file_actions_destroy(&actions);
        close(pipe_fds[1]);
        out_fd = pipe_fds[0];
        const std::string first = peer_line();
        ASSERT_EQ(first.rfind("PORT ", 0), 0u) << first;
        peer_port = std::stoi(first.substr(5));
    }
    // The peer's next line; "" after the generous limit.
    std::string peer_line()
    {
        while (true) {
            const size_t end = buffered.find('\n');
            if (end != std::string::npos) {
                const std::string line = buffered.substr(0, end);
                buffered.erase(0, end + 1);
                return line;
            }
            pollfd p{out_fd, POLLIN, 0};
            if (poll(&p, 1, 30000) != 1)
                return "";
            char chunk[512];
            const ssize_t n = read(out_fd, chunk, sizeof chunk);
            if (n <= 0)
                return "";
            buffered.append(chunk, size_t(n));
        }
    }
    // The control half's part: every posted packet onto the wire.
    int pump()
    {
        int n = 0;
        for (const posted_packet& p : take_posted()) {
            if (p.tag != 58)
                continue;
            str method;
            const str wire = assemble_sip_packet(p.pieces, ip_address(loopback, socket.get_local_port()), str(),
                                                 str("udp"), method);
            socket.set_destination(p.destination);
            EXPECT_TRUE(socket.send(wire));
            n++;
        }
        return n;
    }
    // The next datagram from the peer, parsed as the entry parses it.
    bool receive(sip_message& out)
    {
        pollfd p{socket.get_fd(), POLLIN, 0};
        if (poll(&p, 1, 30000) != 1)
            return false;
        str datagram;
        ip_address source;
        if (!socket.receive(datagram, source))
            return false;
        out = sip_message(datagram);
        out.remote = source;
        out.transport = sip_transport(1);
        out.connection = str("udp:0");
        return true;
    }
    sip_message invite_to_peer()
    {
        const std::string uri = "sip:bob@127.0.0.1:" + std::to_string(peer_port);
        return outgoing_request("INVITE", uri.c_str());
    }
    static std::string field(const std::string& line, const char* name)
    {
        std::smatch m;
        return std::regex_search(line, m, std::regex(std::string(name) + "=([^ ]*)")) ? m[1].str() : "";
    }

    udp_socket socket;
    pid_t pid = 0;
    int out_fd = -1;
    int peer_port = 0;
    std::string buffered;
};

}  // namespace

TEST_F(transaction_peer_test, a_407_brings_an_ack_and_one_invite_with_proxy_authorization)
{
    start_peer({"challenge"});
    sip_message invite = invite_to_peer();
    invite.credentials.emplace_back(str("alice"), str("secret"));
    send_packet(invite);
    ASSERT_EQ(pump(), 1);
    const std::string first = peer_line();
    EXPECT_EQ(field(first, "auth"), "none") << first;
    EXPECT_EQ(field(first, "cseq"), "10");

    sip_message challenge;
    ASSERT_TRUE(receive(challenge));
    EXPECT_EQ(challenge.status, 407);
    EXPECT_TRUE(message_repetition(challenge, str("udp")));
    EXPECT_EQ(pump(), 2);
    const std::string ack = peer_line();
    ASSERT_EQ(ack.rfind("ACK ", 0), 0u) << ack;
    EXPECT_EQ(field(ack, "branch"), field(first, "branch"));
    EXPECT_EQ(field(ack, "cseq"), "10");
    const std::string second = peer_line();
    ASSERT_EQ(second.rfind("INVITE ", 0), 0u) << second;
    EXPECT_EQ(field(second, "auth"), "ok") << "the peer checked the digest";
    EXPECT_EQ(field(second, "cseq"), "11");
    EXPECT_NE(field(second, "branch"), field(first, "branch"));

    // The second challenge is passed on: nothing more leaves.
    sip_message again;
    ASSERT_TRUE(receive(again));
    EXPECT_EQ(again.status, 407);
    EXPECT_FALSE(message_repetition(again, str("udp")));
    EXPECT_EQ(pump(), 0);
}

TEST_F(transaction_peer_test, a_repeated_200_is_acknowledged_again)
{
    start_peer({"repeat-200"});
    send_packet(invite_to_peer());
    ASSERT_EQ(pump(), 1);
    EXPECT_EQ(peer_line().rfind("INVITE ", 0), 0u);
    sip_message ok;
    ASSERT_TRUE(receive(ok));
    ASSERT_EQ(ok.status, 200);
    EXPECT_FALSE(message_repetition(ok, str("udp")));  // the dialog's to see
    // The dialog acknowledges the 200 (its own transaction, RFC 3261 13.2.2.4).
    sip_message ack = outgoing_request("ACK", ok.contact.empty() ? "sip:bob@127.0.0.1"
                                                                 : to_std(ok.contact.front().get_uri().to_text()).c_str());
    ack.to = ok.to;
    send_packet(ack);
    ASSERT_EQ(pump(), 1);
    const std::string first_ack = peer_line();
    ASSERT_EQ(first_ack.rfind("ACK ", 0), 0u) << first_ack;
    sip_message repeated;
    ASSERT_TRUE(receive(repeated));
    EXPECT_EQ(repeated.status, 200);
    EXPECT_TRUE(message_repetition(repeated, str("udp")));
    ASSERT_EQ(pump(), 1);
    const std::string second_ack = peer_line();
    EXPECT_EQ(second_ack, first_ack);
}

TEST_F(transaction_peer_test, a_repeated_request_is_answered_from_the_stored_response)
{
    start_peer({"request", "127.0.0.1:" + std::to_string(socket.get_local_port())});
    sip_message info;
    ASSERT_TRUE(receive(info));
    ASSERT_EQ(to_std(info.method), "INFO");
    EXPECT_FALSE(message_repetition(info, str("udp")));
    send_packet(sip_message::make_response(200, str("Ok"), info));
    ASSERT_EQ(pump(), 1);
    EXPECT_EQ(peer_line(), "200 cseq=5");
    sip_message again;
    ASSERT_TRUE(receive(again));
    EXPECT_TRUE(message_repetition(again, str("udp")));
    ASSERT_EQ(pump(), 1);
    EXPECT_EQ(peer_line(), "200 cseq=5");
}
