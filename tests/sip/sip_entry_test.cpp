// The entry of received SIP packets and the dispatch's own answers.
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>

#include "core/tlv_message.h"
#include "crypto/hash.h"
#include "server/settings.h"
#include "server/srv_bridge.h"
#include "system/bridge/srv_catalogue.h"
#include "server/srv_dispatch.h"
#include "server/server_fixture.h"
#include "sip/profile_subscriptions.h"
#include "sip/registration_intake.h"
#include "sip/sip_entry.h"
#include "sip/transaction.h"
#include "sip/user_agent.h"
#include "system/settings_table.h"
#include "system/threads.h"

namespace {

const ip_address peer(str("\xc0\x00\x02\x09", 4), 5070);
const ip_address local_address(str("\xc0\x00\x02\x01", 4), 5060);

class sip_entry : public server_test {
protected:
    void SetUp() override
    {
        server_test::SetUp();
        clear_sent_sip_messages();
        reset_invite_rate_window();
        profile_subscriptions.clear();
        srv_store_setting(setting::max_udp_invite, str("10"));
        srv_store_setting(setting::performance_limit, str("50"));
        srv_store_setting(setting::out_of_dialog_options, str("false"));
        srv_store_setting(setting::resubscribe, str("60"));
        srv_store_setting(setting::blacklist_user_agent,
                          str("sipcli sipvicious sip-scan sipsak sundayddr friendly-scanner iWar"));
        srv_run_mutex.lock("sip_entry_test", 1);
    }
    void TearDown() override
    {
        profile_subscriptions.clear();
        srv_run_mutex.unlock("sip_entry_test", 2);
        server_test::TearDown();
    }
    // A request with the usual headers; extra lines go behind them.
    static std::string request(const std::string& method, const std::string& extra = "",
                               const std::string& call_id = "c1@192.0.2.9", const std::string& uri = "sip:100@192.0.2.1",
                               const std::string& cseq_method = "")
    {
        return method + " " + uri + " SIP/2.0\r\n" + "Via: SIP/2.0/UDP 10.0.0.5:5070;branch=z9hG4bK-1\r\n" +
               "From: <sip:200@192.0.2.9>;tag=f1\r\n" + "To: <sip:100@192.0.2.1>\r\n" + "Call-ID: " + call_id +
               "\r\n" + "CSeq: 1 " + (cseq_method.empty() ? method : cseq_method) + "\r\n" +
               "Contact: <sip:200@192.0.2.9:5070>\r\n" + "Max-Forwards: 70\r\n" + extra + "Content-Length: 0\r\n\r\n";
    }
    static void receive(const std::string& packet, const char* transport = "udp")
    {
        filter_sip_traffic(str("udp:1"), str(packet.data(), int(packet.size())), peer, local_address,
                           str(transport));
    }
    // "status reason" of each answer sent, in order.
    static std::vector<std::string> answers()
    {
        // A call port's 100 Trying only says that its dialog took the
        // request; the entry's own answers are what these tests look at.
        std::vector<std::string> out;
        for (const sip_message& m : sent_sip_messages())
            if (m.status != 100)
                out.push_back(std::to_string(m.status) + " " + to_std(m.reason));
        return out;
    }
};

using answer_list = std::vector<std::string>;

}  // namespace

TEST_F(sip_entry, requests_outside_a_dialog_get_their_answers)
{
    struct {
        std::string packet;
        answer_list expected;
    } cases[] = {
        {request("BYE"), {"481 Call/Transaction Does Not Exist"}},
        {request("CANCEL"), {"481 Call/Transaction Does Not Exist"}},
        {request("INFO"), {"501 Not Supported"}},
        {request("UPDATE"), {"501 Not Supported"}},
        {request("FOO"), {"501 Not Supported"}},
        {request("NOTIFY"), {"404 Not Available"}},
        {request("NOTIFY", "Event: keep-alive\r\n"), {"200 Keep Alive"}},
        {request("PING"), {"200 Keep Alive"}},
        {request("OPTIONS"), {}},
        {request("ACK"), {}},
        {request("INFO", "User-Agent: friendly-scanner/1.0\r\n"), {}},
        {request("INFO", "User-Agent: Friendly-Scanner\r\n"), {"501 Not Supported"}},
        {"\r\n\r\n", {}},
    };
    for (const auto& c : cases) {
        clear_sent_sip_messages();
        receive(c.packet);
        EXPECT_EQ(answers(), c.expected) << c.packet;
    }
    EXPECT_TRUE(log_has("Traffic from 192.0.2.9 ignored because of user-agent friendly-scanner"));
    EXPECT_TRUE(log_has("Ignore traffic from user-agents \"friendly-scanner\" \"iWar\" \"sip-scan\" \"sipcli\" "
                        "\"sipsak\" \"sipvicious\" \"sundayddr\""));

    // Over TCP a keep-alive NOTIFY goes on to the dispatch.
    clear_sent_sip_messages();
    receive(request("NOTIFY", "Event: keep-alive\r\n"), "tcp");
    EXPECT_EQ(answers(), answer_list{"404 Not Available"});
    // With out-of-dialog OPTIONS allowed, the answer names what is allowed.
    srv_store_setting(setting::out_of_dialog_options, str("true"));
    clear_sent_sip_messages();
    receive(request("OPTIONS"));
    ASSERT_EQ(answers(), answer_list{"200 Ok"});
    EXPECT_EQ(to_std(sent_sip_messages()[0].get_header(str("Allow"), str())),
              "INVITE, ACK, CANCEL, BYE, REFER, PRACK, INFO, UPDATE");
}

// An INFO outside any dialog with the given Call-ID, CSeq and other
// header lines, Content-Length and body.
static std::string info_with(const std::string& lines, const std::string& body = "")
{
    const bool has_length = lines.find("l: ") != std::string::npos || lines.find("L: ") != std::string::npos ||
                            lines.find("ength") != std::string::npos;
    return "INFO sip:100@192.0.2.1 SIP/2.0\r\nVia: SIP/2.0/UDP 10.0.0.5;branch=z9hG4bK-1\r\n"
           "From: <sip:a@b>;tag=1\r\nTo: <sip:c@d>\r\n" +
           lines + (has_length ? "" : "Content-Length: 0\r\n") + "\r\n" + body;
}

TEST_F(sip_entry, rfc_3261_refusals_name_the_fault)
{
    struct {
        std::string packet;
        std::string expected;
    } cases[] = {
        {request("INFO", "", "c1", "sip:100@192.0.2.1", "INVITE"), "400 CSeq Method Mismatch"},
        {"INFO sip:100@192.0.2.1 SIP/3.0\r\nVia: SIP/2.0/UDP 10.0.0.5;branch=z9hG4bK-1\r\nFrom: <sip:a@b>;tag=1\r\n"
         "To: <sip:c@d>\r\nCall-ID: x\r\nCSeq: 1 INFO\r\nContent-Length: 0\r\n\r\n",
         "505 Version Not Supported"},
        {request("INFO", "", "c1", "mailto:someone@example.com"), "416 Unsupported URI Scheme"},
        // The scheme is read without letter case; letters outside ASCII
        // that look like its letters make no known scheme.
        {request("INFO", "", "c3", "SIP:100@192.0.2.1"), "501 "},
        {request("INFO", "", "c4", "s\xC4\xB0p:100@192.0.2.1"), "416 Unsupported URI Scheme"},
        {request("INFO", "", "c5", "s\xC4\xB0ps:100@192.0.2.1"), "416 Unsupported URI Scheme"},
        {request("INFO", "", "c6", "s\xC3\x8Dp:100@192.0.2.1"), "416 Unsupported URI Scheme"},
        // A scheme is only what the URI reading takes for one: a number
        // after "sip:" without user part is a port, with no scheme before.
        {request("INFO", "", "c7", "sIpS:100@192.0.2.1"), "501 "},
        {request("INFO", "", "c8", "sip:5060"), "416 Unsupported URI Scheme"},
        {request("INFO", "", "c9", "sipx:100@192.0.2.1"), "416 Unsupported URI Scheme"},
        {request("INFO", "", "c10", "si:p@192.0.2.1"), "416 Unsupported URI Scheme"},
        {"INFO sip:100@192.0.2.1 SIP/2.0\r\nVia: SIP/2.0/UDP 10.0.0.5;branch=z9hG4bK-1\r\nFrom: <sip:a@b>;tag=1\r\n"
         "To: <sip:c@d>\r\nCSeq: 1 INFO\r\nContent-Length: 0\r\n\r\n",
         "400 Missing Call-ID"},
        {"INFO sip:1 00@192.0.2.1 SIP/2.0\r\nVia: SIP/2.0/UDP 10.0.0.5;branch=z9hG4bK-1\r\nFrom: <sip:a@b>;tag=1\r\n"
         "To: <sip:c@d>\r\nCall-ID: y\r\nCSeq: 1 INFO\r\nContent-Length: 0\r\n\r\n",
         "400 Whitespace In Request-URI"},
        {"INFO sip:100@192.0.2.1 SIP/2.0\r\nVia: SIP/2.0/UDP 10.0.0.5;branch=z9hG4bK-1\r\nFrom: <sip:a@b>;tag=1\r\n"
         "To: <sip:c@d>\r\nCall-ID: y\r\nCSeq: 99999999999 INFO\r\nContent-Length: 0\r\n\r\n",
         "400 "},
        // Headers that may appear once, in any letter case, compact form or
        // with blanks before the colon; a folded line is no second value.
        {info_with("Call-ID: y\r\ni: z\r\nCSeq: 1 INFO\r\n"), "400 Multiple Call-ID Values"},
        {info_with("Call-ID: y\r\nCSeq: 1 INFO\r\ncseq : 2 INFO\r\n"), "400 Multiple CSeq Values"},
        {info_with("Call-ID: y\r\nCSeq: 1 INFO\r\nf: <sip:e@f>;tag=2\r\n"), "400 Multiple From Values"},
        {info_with("Call-ID: y\r\nCSeq: 1 INFO\r\nTO\t: <sip:e@f>\r\n"), "400 Multiple To Values"},
        {info_with("Call-ID: y\r\nCSeq: 1 INFO\r\nMax-Forwards: 70\r\nmax-forwards: 69\r\n"),
         "400 Multiple Max-Forwards Values"},
        {info_with("Call-ID: y\r\n Call-ID: z\r\nCSeq: 1 INFO\r\n"), "501 "},
        {info_with("Call-ID: y\r\nCSeq: 1 INFO\r\nX-Call-ID: z\r\nCall-ID-X: w\r\n"), "501 "},
        // Over UDP the body must hold what Content-Length announces.
        {info_with("Call-ID: y\r\nCSeq: 1 INFO\r\nl: 3\r\n", "ab"), "400 Content-Length Larger Than Message"},
        {info_with("Call-ID: y\r\nCSeq: 1 INFO\r\ncontent-length :  2 \r\n", "ab"), "501 "},
        // Upper-case compact and full names count alike.
        {info_with("Call-ID: y\r\nI: z\r\nCSeq: 1 INFO\r\n"), "400 Multiple Call-ID Values"},
        {info_with("Call-ID: y\r\nCSeq: 1 INFO\r\nFROM : <sip:e@f>;tag=2\r\n"), "400 Multiple From Values"},
        {info_with("Call-ID: y\r\nCSeq: 1 INFO\r\nL: 3\r\n", "ab"), "400 Content-Length Larger Than Message"},
        {info_with("Call-ID: y\r\nCSeq: 1 INFO\r\nMAX-FORWARDS: 70\r\nMax-Forwards: 69\r\n"),
         "400 Multiple Max-Forwards Values"},
        // A lone CR is no "-": the name is no second Call-ID.
        {info_with("Call-ID: y\r\nCSeq: 1 INFO\r\nCall\rID: z\r\n"), "501 "},
        // Lengths in the other forms the number reading takes: leading
        // zeros count, a sign makes no length to check.
        {info_with("Call-ID: y\r\nCSeq: 1 INFO\r\nContent-Length: 0003\r\n", "ab"),
         "400 Content-Length Larger Than Message"},
        {info_with("Call-ID: y\r\nCSeq: 1 INFO\r\nContent-Length:\t 2\t\r\n", "ab"), "501 "},
        // Lines that start with a tab, a CR or a byte no name looked for
        // starts with, and names without a colon: no second value.
        {info_with("Call-ID: y\r\nCSeq: 1 INFO\r\n\tCall-ID: z\r\n"), "501 "},
        {info_with("Call-ID: y\r\nCSeq: 1 INFO\r\n\rCall-ID: z\r\n"), "501 "},
        {info_with("Call-ID: y\r\nCSeq: 1 INFO\r\n#Call-ID: z\r\nXCall-ID: z\r\n"), "501 "},
        {info_with("Call-ID: y\r\nCSeq: 1 INFO\r\nTo <sip:e@f>\r\nFrom\t<sip:e@f>\r\n"), "501 "},
        // Blanks before the colon and at the line's end are no part of the
        // name or the number.
        {info_with("Call-ID: y\r\nCSeq: 1 INFO\r\ni \t: z \t\r\n"), "400 Multiple Call-ID Values"},
        {info_with("Call-ID: y\r\nCSeq: 1 INFO\r\nl: 3 \t \r\n", "ab"), "400 Content-Length Larger Than Message"},
        {info_with("Call-ID: y\r\nCSeq: 1 INFO\r\nl: 2 \t \r\n", "ab"), "501 "},
    };
    for (const auto& c : cases) {
        clear_sent_sip_messages();
        receive(c.packet);
        const answer_list got = answers();
        ASSERT_EQ(got.size(), 1u) << c.packet;
        EXPECT_EQ(got[0].substr(0, c.expected.size()), c.expected) << c.packet;
    }
    // A request without Via cannot be answered and is dropped.
    clear_sent_sip_messages();
    receive("INFO sip:a@b SIP/2.0\r\nCall-ID: z\r\nCSeq: 1 INFO\r\n\r\n");
    EXPECT_TRUE(answers().empty());
}

// A bare display name in From or To that reads as something else (a list,
// a parameter, a string, an address) is refused; bare names that cannot be
// misread pass, quoted ones always.
TEST_F(sip_entry, bare_display_names_that_read_otherwise_are_refused)
{
    struct {
        const char* from;
        const char* to;
        bool refused;
    } cases[] = {
        {"Bell, Alexander <sip:200@192.0.2.9>;tag=f1", "<sip:100@192.0.2.1>", true},
        {"<sip:200@192.0.2.9>;tag=f1", "Watson, Thomas <sip:100@192.0.2.1>", true},
        {"a;b <sip:200@192.0.2.9>;tag=f1", "<sip:100@192.0.2.1>", true},
        {"me@home <sip:200@192.0.2.9>;tag=f1", "<sip:100@192.0.2.1>", true},
        {"\"Bell, Alexander\" <sip:200@192.0.2.9>;tag=f1", "<sip:100@192.0.2.1>", false},
        {"Alexander Bell <sip:200@192.0.2.9>;tag=f1", "Tom & Jerry (home) <sip:100@192.0.2.1>", false},
        {"\xd0\x90\xd0\xb1 <sip:200@192.0.2.9>;tag=f1", "sip:100@192.0.2.1", false},
    };
    int n = 0;
    for (const auto& c : cases) {
        const std::string call_id = "dn-" + std::to_string(n++);
        const std::string packet = "BYE sip:100@192.0.2.1 SIP/2.0\r\nVia: SIP/2.0/UDP 10.0.0.5:5070;branch=z9hG4bK-" +
                                   call_id + "\r\nFrom: " + c.from + "\r\nTo: " + c.to + "\r\nCall-ID: " + call_id +
                                   "\r\nCSeq: 1 BYE\r\nMax-Forwards: 70\r\nContent-Length: 0\r\n\r\n";
        clear_sent_sip_messages();
        receive(packet);
        const answer_list got = answers();
        ASSERT_EQ(got.size(), 1u) << packet;
        EXPECT_EQ(got[0], c.refused ? "400 Invalid Display Name" : "481 Call/Transaction Does Not Exist") << packet;
    }
}

TEST_F(sip_entry, a_nated_udp_via_gets_rport_and_received)
{
    receive(request("BYE"));
    ASSERT_EQ(sent_sip_messages().size(), 1u);
    EXPECT_EQ(to_std(sent_sip_messages()[0].via.front()),
              "SIP/2.0/UDP 10.0.0.5:5070;branch=z9hG4bK-1;rport=5070;received=192.0.2.9");

    sip_message m(str("INFO sip:a@b SIP/2.0\r\nVia: SIP/2.0/UDP 192.0.2.9:5070;rport;branch=z9hG4bK-2\r\n\r\n"));
    rewrite_top_via(m, peer);
    EXPECT_EQ(to_std(m.via.front()), "SIP/2.0/UDP 192.0.2.9:5070;rport=5070;branch=z9hG4bK-2");
    EXPECT_TRUE(m.received.is_empty());

    const ip_address v6(str("\x20\x01\x0d\xb8", 4) + str(static_cast<unsigned char>(0), 11) + str("\x01"), 5071);
    sip_message m6(str("INFO sip:a@b SIP/2.0\r\nVia: SIP/2.0/UDP 10.0.0.5;branch=z9hG4bK-3\r\n\r\n"));
    rewrite_top_via(m6, v6);
    EXPECT_EQ(to_std(m6.via.front()), "SIP/2.0/UDP 10.0.0.5;branch=z9hG4bK-3;received=2001:db8::1");

    // The parameters stay as they came unless one of them is rport, which
    // takes the source port wherever it stands.
    const struct {
        const char* via;
        const char* rewritten;
    } cases[] = {
        {"SIP/2.0/UDP 192.0.2.9:5070;branch=z9hG4bK-4;x=1", "SIP/2.0/UDP 192.0.2.9:5070;branch=z9hG4bK-4;x=1"},
        {"SIP/2.0/UDP 192.0.2.9:5070;branch=z9hG4bK-5;rport=1;x=1",
         "SIP/2.0/UDP 192.0.2.9:5070;branch=z9hG4bK-5;rport=5070;x=1"},
        {"SIP/2.0/UDP 10.0.0.5;branch=z9hG4bK-6;rport;x",
         "SIP/2.0/UDP 10.0.0.5;branch=z9hG4bK-6;rport=5070;x;received=192.0.2.9"},
        {"SIP/2.0/UDP 10.0.0.5;x=rport;branch=z9hG4bK-7",
         "SIP/2.0/UDP 10.0.0.5;x=rport;branch=z9hG4bK-7;rport=5070;received=192.0.2.9"},
    };
    for (const auto& c : cases) {
        sip_message v(str((std::string("INFO sip:a@b SIP/2.0\r\nVia: ") + c.via + "\r\n\r\n").c_str()));
        rewrite_top_via(v, peer);
        EXPECT_EQ(to_std(v.via.front()), c.rewritten) << c.via;
    }
}

// The usual Via (the source's own address, no rport) stays as it came
// without being taken apart; the forms just beside it must still be read in
// full: another host, an rport anywhere, blanks, brackets, quotes, a
// missing transport or a slash out of place.
TEST_F(sip_entry, top_via_kept_only_when_it_names_the_source)
{
    const struct {
        const char* via;
        const char* rewritten;
        bool received;
    } cases[] = {
        {"SIP/2.0/UDP 192.0.2.9:5070;branch=z9hG4bK-a", "SIP/2.0/UDP 192.0.2.9:5070;branch=z9hG4bK-a", false},
        {"SIP/2.0/UDP 192.0.2.9;branch=z9hG4bK-b", "SIP/2.0/UDP 192.0.2.9;branch=z9hG4bK-b", false},
        {"SIP/2.0/TCP 192.0.2.9:5070;branch=z9hG4bK-c", "SIP/2.0/TCP 192.0.2.9:5070;branch=z9hG4bK-c", false},
        {"SIP/2.0/UDP 192.0.2.9:5070", "SIP/2.0/UDP 192.0.2.9:5070", false},
        {"SIP/2.0/UDP 192.0.2.9:5070;branch=z9hG4bK-rport", "SIP/2.0/UDP 192.0.2.9:5070;branch=z9hG4bK-rport",
         false},
        {"SIP/2.0/UDP 192.0.2.90:5070;branch=z9hG4bK-d", "SIP/2.0/UDP 192.0.2.90:5070;branch=z9hG4bK-d;rport=5070;received=192.0.2.9", true},
        {"SIP/2.0/UDP 192.0.2.:5070;branch=z9hG4bK-e", "SIP/2.0/UDP 192.0.2.:5070;branch=z9hG4bK-e;rport=5070;received=192.0.2.9", true},
        {"SIP/2.0/UDP 192.0.2.9:5070;branch=z9hG4bK-f;rport", "SIP/2.0/UDP 192.0.2.9:5070;branch=z9hG4bK-f;rport=5070", false},
        {"SIP/2.0/UDP 192.0.2.9;rport=1;branch=z9hG4bK-g", "SIP/2.0/UDP 192.0.2.9;rport=5070;branch=z9hG4bK-g", false},
        {"SIP/2.0/UDP 192.0.2.9:5070;branch=z9hG4bK-h;RPORT", "SIP/2.0/UDP 192.0.2.9:5070;branch=z9hG4bK-h;RPORT", false},
        {"SIP/2.0/UDP 192.0.2.9:5070;branch=\"z;rport\"", "SIP/2.0/UDP 192.0.2.9:5070;branch=\"z;rport\"", false},
        {"SIP/2.0/UDP  192.0.2.9:5070;branch=z9hG4bK-i", "SIP/2.0/UDP  192.0.2.9:5070;branch=z9hG4bK-i", false},
        {"SIP/2.0/UDP 192.0.2.9:5070 ;branch=z9hG4bK-j", "SIP/2.0/UDP 192.0.2.9:5070 ;branch=z9hG4bK-j", false},
        {"SIP/2.0/UDP 192.0.2.9:5070; rport;branch=z9hG4bK-k", "SIP/2.0/UDP 192.0.2.9:5070;rport=5070;branch=z9hG4bK-k", false},
        {"SIP/2.0/ 192.0.2.9:5070;branch=z9hG4bK-l", "SIP/2.0/ 192.0.2.9:5070;branch=z9hG4bK-l;rport=5070;received=192.0.2.9", true},
        {"SIP/2.0/UDP/x 192.0.2.9:5070;branch=z9hG4bK-m", "SIP/2.0/UDP/x 192.0.2.9:5070;branch=z9hG4bK-m", false},
        {"SIP/2.0UDP 192.0.2.9:5070;branch=z9hG4bK-n", "SIP/2.0UDP 192.0.2.9:5070;branch=z9hG4bK-n", false},
        {"SIP/2.0/UDP 192.0.2.9/x:5070;branch=z9hG4bK-o", "SIP/2.0/UDP 192.0.2.9/x:5070;branch=z9hG4bK-o;rport=5070;received=192.0.2.9", true},
        {"SIP/2.0/UDP [192.0.2.9]:5070;branch=z9hG4bK-p", "SIP/2.0/UDP [192.0.2.9]:5070;branch=z9hG4bK-p", false},
        {"SIP/2.0/UDP [2001:db8::1]:5070;branch=z9hG4bK-q", "SIP/2.0/UDP [2001:db8::1]:5070;branch=z9hG4bK-q;rport=5070;received=192.0.2.9", true},
    };
    for (const auto& c : cases) {
        sip_message v(str((std::string("INFO sip:a@b SIP/2.0\r\nVia: ") + c.via + "\r\n\r\n").c_str()));
        rewrite_top_via(v, peer);
        EXPECT_EQ(to_std(v.via.front()), c.rewritten) << c.via;
        EXPECT_EQ(to_std(v.received), c.received ? "192.0.2.9" : "") << c.via;
    }
}

// The source's address is compared with the Via's host as ip_to_string
// prints it, whatever digits its bytes take: the same text keeps the Via,
// a leading zero or one digit more is another host.
TEST_F(sip_entry, top_via_host_compared_with_the_printed_source)
{
    const struct {
        const char* address;
        unsigned char bytes[4];
    } sources[] = {
        {"0.0.0.0", {0, 0, 0, 0}},           {"10.0.0.5", {10, 0, 0, 5}},
        {"10.99.100.255", {10, 99, 100, 255}}, {"255.255.255.255", {255, 255, 255, 255}},
        {"1.20.200.9", {1, 20, 200, 9}},
    };
    for (const auto& source : sources) {
        const ip_address from(str(source.bytes, 4), 5070);
        const std::string host = source.address;
        for (const std::string& other : {host, "0" + host, host + "0"}) {
            const std::string via = "SIP/2.0/UDP " + other + ":5070;branch=z9hG4bK-z";
            sip_message v(str(("INFO sip:a@b SIP/2.0\r\nVia: " + via + "\r\n\r\n").c_str()));
            rewrite_top_via(v, from);
            const bool same = other == host;
            EXPECT_EQ(to_std(v.via.front()), same ? via : via + ";rport=5070;received=" + host) << via;
            EXPECT_EQ(to_std(v.received), same ? "" : host) << via;
        }
    }
}

TEST_F(sip_entry, to_tags_are_keyed_and_stable_per_request)
{
    receive(request("NOTIFY", "", "tag-1"));
    // The repetition is answered from the stored response, not dispatched.
    receive(request("NOTIFY", "", "tag-1"));
    receive(request("NOTIFY", "", "tag-2"));
    const auto sent = sent_sip_messages();
    ASSERT_EQ(sent.size(), 2u);
    EXPECT_TRUE(log_has("Message repetition, packet dropped"));
    // NOTIFY keeps its empty To tag; OPTIONS, SUBSCRIBE and new INVITEs get one.
    EXPECT_TRUE(sent[0].to.get_tag().is_empty());
    sip_message a(str(request("OPTIONS", "", "tag-1").c_str()));
    sip_message b(str(request("OPTIONS", "", "tag-1").c_str()));
    sip_message c(str(request("OPTIONS", "", "tag-2").c_str()));
    tag_request(a);
    tag_request(b);
    tag_request(c);
    EXPECT_EQ(a.to.get_tag().length(), 10);
    EXPECT_EQ(to_std(a.to.get_tag()), to_std(b.to.get_tag()));
    EXPECT_NE(to_std(a.to.get_tag()), to_std(c.to.get_tag()));
    // Not the unkeyed hash of the same inputs.
    EXPECT_NE(to_std(a.to.get_tag()), to_std(md5_hex(str("sip:100@192.0.2.1 tag-1")).left(10)));
}

TEST_F(sip_entry, the_invite_rate_window_refuses_with_503_and_retry_after)
{
    const int64_t before = port_requests_handled;
    for (int i = 0; i < 20; i++)
        receive(request("INVITE", "", "call-" + std::to_string(i)));
    int refused = 0;
    for (const sip_message& m : sent_sip_messages()) {
        if (m.status == 100)
            continue;
        EXPECT_EQ(m.status, 503);
        EXPECT_EQ(to_std(m.reason), "Service Unavailable");
        EXPECT_FALSE(m.get_header(str("Retry-After"), str()).is_empty());
        refused++;
    }
    // Limit 10 lets 11 through within one second (unless the machine took
    // more than a second for the loop, which only lets more through).
    EXPECT_LE(refused, 9);
    EXPECT_GE(port_requests_handled - before, 11);
    if (refused) {
        EXPECT_TRUE(log_has("DoS protection: Not accepting more calls"));
    }

    // No limit with 0.
    srv_store_setting(setting::max_udp_invite, str("0"));
    reset_invite_rate_window();
    clear_sent_sip_messages();
    for (int i = 0; i < 30; i++)
        receive(request("INVITE", "", "free-" + std::to_string(i)));
    EXPECT_TRUE(answers().empty());
}

TEST_F(sip_entry, a_new_invite_without_contact_or_with_a_to_tag_is_refused)
{
    std::string no_contact = request("INVITE");
    no_contact.erase(no_contact.find("Contact:"), no_contact.find("Max-Forwards") - no_contact.find("Contact:"));
    receive(no_contact);
    std::string tagged = request("INVITE", "", "tagged");
    tagged.replace(tagged.find("To: <sip:100@192.0.2.1>"), 23, "To: <sip:100@192.0.2.1>;tag=x");
    receive(tagged);
    EXPECT_EQ(answers(), (answer_list{"400 Bad Request", "481 Call/Transaction Does Not Exist"}));
}

TEST_F(sip_entry, the_received_packet_command_reaches_the_entry)
{
    const std::string packet = request("BYE");
    const str address = tlv_encode(4, peer.ip) + tlv_encode_int(101, peer.port);
    const str local = tlv_encode(4, local_address.ip) + tlv_encode_int(101, local_address.port);
    const str command = tlv_encode(38, tlv_encode(66, str("udp:1")) +
                                           tlv_encode(73, str(packet.data(), int(packet.size()))) +
                                           tlv_encode(134, address) + tlv_encode(45, local) +
                                           tlv_encode(145, str("udp")));
    dispatch_srv_commands(command);
    EXPECT_EQ(answers(), answer_list{"481 Call/Transaction Does Not Exist"});
    EXPECT_EQ(to_std(sent_sip_messages()[0].via.front()),
              "SIP/2.0/UDP 10.0.0.5:5070;branch=z9hG4bK-1;rport=5070;received=192.0.2.9");
}

// The RFC 4475 and RFC 5118 messages and the rest of the SIP corpus, as
// datagrams and over TCP: none crashes the entry, and the ones RFC 3261
// refuses get the answer it names.
TEST_F(sip_entry, torture_messages_are_dispatched_or_refused)
{
    // The rate window would refuse the corpus's many new calls.
    srv_store_setting(setting::max_udp_invite, str("0"));
    const std::filesystem::path root = std::filesystem::path(PBX_TEST_DATA) / "sip";
    std::map<std::string, std::string> outcome;
    for (const auto& entry : std::filesystem::recursive_directory_iterator(root)) {
        if (!entry.is_regular_file() || entry.path().extension() != ".sip")
            continue;
        std::ifstream in(entry.path(), std::ios::binary);
        const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        for (const char* transport : {"udp", "tcp"}) {
            clear_sent_sip_messages();
            receive(text, transport);
            const answer_list got = answers();
            outcome[entry.path().filename().string() + "/" + transport] = got.empty() ? "-" : got[0];
        }
    }
    struct {
        const char* file;
        const char* status;
    } refused[] = {
        {"badvers.sip", "505 "},        {"mismatch01.sip", "400 CSeq Method Mismatch"},
        {"unkscm.sip", "416 "},         {"lwsruri.sip", "400 "},
        {"ncl.sip", "400 "},            {"scalar02.sip", "400 Invalid CSeq"},
        {"quotbal.sip", "400 "},        {"mcl01.sip", "400 Conflicting Content-Length"},
        {"mismatch02.sip", "400 "},     {"insuf.sip", "400 "},
        // Responses with faults get nothing; escnull's two contacts are
        // refused by the registration intake.
        {"scalarlg.sip", "-"},          {"escnull.sip", "500 Expecting One Contact"},
        {"badinv01.sip", "400 Invalid Via"}, {"ltgtruri.sip", "400 Invalid Request-URI"},
        {"multi01.sip", "400 Multiple CSeq Values"}, {"baddn.sip", "400 Invalid Display Name"},
    };
    for (const auto& r : refused)
        for (const char* transport : {"/udp", "/tcp"}) {
            const std::string key = std::string(r.file) + transport;
            ASSERT_TRUE(outcome.count(key)) << key;
            EXPECT_EQ(outcome[key].substr(0, strlen(r.status)), r.status) << key;
        }
    // Over UDP a body shorter than its Content-Length is refused; over TCP
    // the framing waits for the rest, and a whole message goes on.
    EXPECT_EQ(outcome["clerr.sip/udp"], "400 Content-Length Larger Than Message");
    EXPECT_EQ(outcome["clerr.sip/tcp"], "-");
    // The valid requests of RFC 4475 (3.1.1) and RFC 5118 are dispatched:
    // whatever their dialog state earns them, never a refusal of the entry.
    for (const char* valid :
         {"torture_lws.sip", "esc01.sip", "escruri.sip", "lwsdisp.sip", "longreq.sip", "dblreq.sip", "semiuri.sip",
          "transports.sip", "mult-ip-in-header.sip", "ipv6-good.sip", "port-ambiguous.sip", "port-unambiguous.sip",
          "via-received-param-with-delim.sip", "via-received-param-no-delim.sip", "ipv4-mapped-ipv6.sip",
          "ipv6-correct-abnf-2-colons.sip", "cparam01.sip", "cparam02.sip", "regescrt.sip", "badbranch.sip",
          "baddate.sip", "sdp01.sip", "invut.sip", "zeromf.sip"})
        for (const char* transport : {"/udp", "/tcp"}) {
            const std::string got = outcome[std::string(valid) + transport];
            for (const char* refusal : {"400", "416", "483", "505"})
                EXPECT_NE(got.substr(0, 3), refusal) << valid << transport << " " << got;
        }
}

// RFC 3261 18.2.2 and RFC 3581: a refusal goes to the source address and
// port over the arrival transport, not where the refused request's Via
// points (another transport, another protocol version, a host name).
TEST_F(sip_entry, a_refusal_is_answered_at_the_requests_source)
{
    const std::filesystem::path root = std::filesystem::path(PBX_TEST_DATA) / "sip" / "rfc4475";
    for (const char* file : {"scalar02.sip", "badvers.sip", "mcl01.sip", "baddn.sip"}) {
        std::ifstream in(root / file, std::ios::binary);
        const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        clear_sent_sip_messages();
        receive(text);
        const std::vector<sip_message> sent = sent_sip_messages();
        ASSERT_EQ(sent.size(), 1u) << file;
        EXPECT_GE(sent[0].status, 400) << file;
        EXPECT_EQ(to_std(sent[0].route_steps), "udp 192.0.2.9 5070") << file;
    }
}

TEST_F(sip_entry, a_device_profile_subscription_is_answered_once_the_url_is_known)
{
    const std::string subscribe =
        request("SUBSCRIBE", "Event: ua-profile;profile-type=\"device\";vendor=\"acme\";model=\"x1\";version=\"7\"\r\n",
                "pnp-1", "sip:MAC000413AABBCC@224.0.1.75");
    const int64_t announced = profile_announcements;
    receive(subscribe);
    EXPECT_TRUE(answers().empty());
    EXPECT_EQ(profile_announcements, announced + 1);
    ASSERT_EQ(profile_subscriptions.count(str("000413AABBCC")), 1u);
    EXPECT_EQ(profile_subscriptions[str("000413AABBCC")].expiry.seconds_left(), 30);

    send_profile_notify(str("000413AABBCC"), str("http://192.0.2.1/prov/x1.xml"), true);
    const auto sent = sent_sip_messages();
    ASSERT_EQ(sent.size(), 2u);
    EXPECT_EQ(sent[0].status, 200);
    EXPECT_EQ(to_std(sent[0].contact.front().get_uri().to_text()), "sip:{x-pre-adr}:{x-pre-port};transport={x-pre-trans}");
    const sip_message& notify = sent[1];
    EXPECT_EQ(to_std(notify.method), "NOTIFY");
    EXPECT_EQ(notify.cseq, 1u);
    EXPECT_EQ(to_std(notify.header_text(str("Subscription-State"))), "terminated;reason=timeout");
    EXPECT_EQ(to_std(notify.header_text(str("Event"))),
              "ua-profile;profile-type=\"device\";vendor=\"acme\";model=\"x1\";version=\"7\"");
    ASSERT_EQ(notify.bodies.size(), 1u);
    EXPECT_EQ(to_std(notify.bodies[0].content_type), "application/url");
    EXPECT_EQ(to_std(notify.request_uri.to_text()), "sip:200@192.0.2.9:5070");
    // The URL goes to the address the Contact names, here the packet's source.
    EXPECT_EQ(notify.destination, peer);
    EXPECT_EQ(to_std(notify.via.front()).rfind("SIP/2.0/UDP {x-pre-adr}:{x-pre-port};branch=", 0), 0u);

    // A refresh after the NOTIFY is answered at once; after expiry a late
    // URL is dropped.
    clear_sent_sip_messages();
    receive(subscribe);
    EXPECT_EQ(answers(), answer_list{"200 Ok"});
    expire_profile_subscription(str("000413AABBCC"));
    clear_sent_sip_messages();
    send_profile_notify(str("000413AABBCC"), str("http://x"), false);
    EXPECT_TRUE(answers().empty());
}

TEST_F(sip_entry, registration_intake_checks_contacts_and_indexes_only_after_authentication)
{
    reg_ins.clear();
    ipadr2regs.clear();
    auto reg = [](const std::string& contacts, const std::string& call_id) {
        std::string r = request("REGISTER", contacts, call_id);
        r.erase(r.find("Contact: <sip:200@192.0.2.9:5070>\r\n"), 35);
        return r;
    };
    struct {
        std::string contacts;
        std::string answer;
        int kind;
    } cases[] = {
        {"Contact: <sip:200@192.0.2.9;expires=0>\r\n", "500 Expecting One Contact", 0},
        {"Contact: <sip:200@192.0.2.9>, <sip:201@192.0.2.9>\r\n", "500 Expecting One Contact", 0},
        {"Contact: *\r\n", "400 Invalid Wildcard Contact", 0},
        {"Contact: *\r\nExpires: 0\r\n", "", registration_remove_all},
        {"", "", registration_query},
        {"Contact: <sip:200@192.0.2.9:5070>\r\n", "", registration_bind},
        // A contact no URI can be is the request's fault, not the server's.
        {"Contact: <sip:200@192.0.2.9;x=\x05\x88>\r\nContact: <sip:200@192.0.2.9;x=\x05\x88>\r\n", "400 Bad Contact",
         0},
        {"Contact: <200@192.0.2.9>\r\n", "400 Bad Contact", 0},
        {"Contact: <111:5070;transport=tcp>\r\n", "400 Bad Contact", 0},
    };
    int n = 0;
    for (const auto& c : cases) {
        clear_sent_sip_messages();
        const int64_t before = registrations_dispatched;
        receive(reg(c.contacts, "reg-" + std::to_string(n++)));
        const answer_list got = answers();
        EXPECT_EQ(got.empty() ? std::string() : got[0], c.answer) << c.contacts;
        EXPECT_EQ(registrations_dispatched - before, c.kind ? 1 : 0) << c.contacts;
        if (c.kind) {
            EXPECT_EQ(last_registration_kind, c.kind) << c.contacts;
        }
    }
    // Nothing was indexed from the unauthenticated packets.
    const str key = address_key(sip_transport(1), peer);
    EXPECT_FALSE(srv_registration_address_known(key));
    sip_message registered(str(reg("Contact: <sip:200@192.0.2.9:5070>\r\n", "reg-5").c_str()));
    registered.remote = peer;
    registered.transport = sip_transport(1);
    registration_authenticated(str("reg-5"), registered);
    EXPECT_TRUE(srv_registration_address_known(key));

    // An active registration that moves is reported, and the index follows.
    reg_ins[str("reg-5")].answered = true;
    registered.remote.port = 5080;
    registration_authenticated(str("reg-5"), registered);
    EXPECT_FALSE(srv_registration_address_known(key));
    EXPECT_TRUE(srv_registration_address_known(address_key(sip_transport(1), registered.remote)));
    EXPECT_TRUE(log_has("Source address for sip:200@192.0.2.9 has changed from udp:192.0.2.9:5070 to "
                        "udp:192.0.2.9:5080"));

    // A SUBSCRIBE without a Contact is malformed.
    std::string bare = request("SUBSCRIBE", "Event: dialog\r\n", "sub-bare");
    bare.erase(bare.find("Contact: <sip:200@192.0.2.9:5070>\r\n"), 35);
    clear_sent_sip_messages();
    receive(bare);
    EXPECT_EQ(answers(), answer_list{"400 Missing Contact"});

    // A refresh of an unknown subscription is gone.
    std::string refresh = request("SUBSCRIBE", "Event: dialog\r\n", "sub-unknown");
    refresh.replace(refresh.find("To: <sip:100@192.0.2.1>"), 23, "To: <sip:100@192.0.2.1>;tag=old");
    clear_sent_sip_messages();
    receive(refresh);
    ASSERT_EQ(answers(), answer_list{"410 Gone"});
    EXPECT_EQ(to_std(sent_sip_messages()[0].get_header(str("Retry-After"), str())), "60");
    srv_store_setting(setting::resubscribe, str("true"));
    clear_sent_sip_messages();
    receive(refresh);
    EXPECT_EQ(to_std(sent_sip_messages()[0].get_header(str("Retry-After"), str())), "3600");
    srv_store_setting(setting::resubscribe, str("60"));

    // Closing a TCP flow ends its registrations.
    sip_message over_tcp = registered;
    over_tcp.transport = sip_transport(2);
    reg_ins[str("tcp-reg")].call_id = str("tcp-reg");
    registration_authenticated(str("tcp-reg"), over_tcp);
    sip_connection_closed(str("tcp:7"), over_tcp.remote);
    EXPECT_FALSE(srv_registration_exists(str("tcp-reg")));
    EXPECT_TRUE(srv_registration_exists(str("reg-5")));

    // Requests on a registration's Call-ID: a BYE or CANCEL finds no
    // dialog or transaction there; the others are not taken.
    const struct {
        const char* method;
        const char* answer;
    } borrowed[] = {
        {"BYE", "481 Call/Transaction Does Not Exist"},
        {"CANCEL", "481 Call/Transaction Does Not Exist"},
        {"INFO", "500 Not Implemented"},
        {"NOTIFY", "500 Not Implemented"},
    };
    for (const auto& b : borrowed) {
        clear_sent_sip_messages();
        receive(request(b.method, "", "reg-5"));
        EXPECT_EQ(answers(), answer_list{b.answer}) << b.method;
    }
    reg_ins.clear();
    ipadr2regs.clear();
}

TEST_F(sip_entry, tls_requests_from_a_registered_identity_are_authenticated)
{
    reg_ins.clear();
    ipadr2regs.clear();
    sip_message reg(str(request("REGISTER").c_str()));
    reg.remote = peer;
    reg.transport = sip_transport(3);
    srv_registration& r = reg_ins[reg.call_id];
    r.call_id = reg.call_id;
    r.answered = true;
    r.auth_countdown = 1;
    r.from = reg.from;
    registration_authenticated(reg.call_id, reg);
    for (int kind : {3, 2}) {
        sip_message m(str(request("INFO").c_str()));
        m.remote = peer;
        m.transport = sip_transport(kind);
        authenticate_by_transport(m);
        EXPECT_EQ(m.transport_authenticated, kind == 3);
    }
    reg_ins.clear();
    ipadr2regs.clear();
}

namespace {

std::vector<str> profile_events;

void record_profile_event(const str& value)
{
    profile_events.push_back(value);
}

}  // namespace

TEST_F(sip_entry, a_profile_request_is_reported_for_a_user_part_longer_than_11)
{
    struct profile_case {
        const char* method;
        const char* uri;
        const char* mac;  // "" when nothing is reported
    };
    const profile_case cases[] = {
        {"SUBSCRIBE", "sip:MAC000413aabbcc@224.0.1.75", "000413AABBCC"},
        {"REGISTER", "sip:000413aabbcd@192.0.2.1", "000413AABBCD"},
        {"SUBSCRIBE", "sip:00413aabbcc@224.0.1.75", ""},
    };
    const srv_handler saved = set_event_handler(evt_ua_profile, record_profile_event);
    int n = 0;
    for (const profile_case& c : cases) {
        SCOPED_TRACE(c.uri);
        profile_events.clear();
        receive(request(c.method, "Event: ua-profile;vendor=\"acme\";model=\"x1\";version=\"7\"\r\n",
                        "pnp-" + std::to_string(n++), c.uri));
        meltrix_soap();
        if (*c.mac == 0) {
            EXPECT_TRUE(profile_events.empty());
            continue;
        }
        ASSERT_EQ(profile_events.size(), 1u);
        std::vector<std::string> values;
        str rest = profile_events[0], element;
        int tag = 0;
        std::vector<int> tags;
        while (tlv_decode_next(rest, tag, element)) {
            tags.push_back(tag);
            values.push_back(to_std(element));
        }
        EXPECT_EQ(tags, (std::vector<int>{4, 69, 160, 79, 161}));
        ASSERT_EQ(values.size(), 5u);
        EXPECT_EQ(values[0], c.mac);
        EXPECT_EQ(values[1], "192.0.2.9");
    }
    set_event_handler(evt_ua_profile, saved);
}

// The sent-by of a Via begins behind its protocol, whose words blanks and
// tabs may surround (RFC 3261 25.1, RFC 4475 3.1.1.1); a first word that is
// no protocol of three parts ends at its first blank.
TEST(via_sent_by, begins_behind_the_protocol_however_it_is_spaced)
{
    const struct {
        const char* via;
        const char* protocol;
        const char* sent_by;
    } cases[] = {
        {"SIP/2.0/UDP 192.0.2.1:5060;branch=z9hG4bK-1", "SIP/2.0/UDP", "192.0.2.1:5060;branch=z9hG4bK-1"},
        {"SIP/2.0/UDP\t192.0.2.1", "SIP/2.0/UDP", "192.0.2.1"},
        {"  SIP  /   2.0\t/ udp  192.0.2.1 ; branch = x", "SIP/2.0/udp", "192.0.2.1 ; branch = x"},
        {"SIP/2.0/XXX {x-pre-adr}", "SIP/2.0/XXX", "{x-pre-adr}"},
        {"SIP/2.0/UDP/X 192.0.2.1", "SIP/2.0/UDP/X", "192.0.2.1"},
        {"SIP/2.0 192.0.2.1", "SIP/2.0", "192.0.2.1"},
        {"SIP", "SIP", ""},
        {"", "", ""},
    };
    for (const auto& c : cases) {
        const str via(c.via);
        str protocol;
        const int at = via_sent_by_start(via, &protocol);
        EXPECT_EQ(std::string(protocol.data(), size_t(protocol.length())), c.protocol) << c.via;
        EXPECT_EQ(std::string(via.substr_from(at).data(), size_t(via.length() - at)), c.sent_by) << c.via;
        EXPECT_EQ(via_sent_by_start(via), at) << c.via;
    }
}
