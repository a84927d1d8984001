// A call between two real soft phones (baresip) registered to the whole
// program: each sends touch tones from a file, each records what it hears,
// and the tones of one side are found in the other's recording.
#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <dirent.h>
#include <functional>
#include <string>
#include <vector>

#include "db/schema.h"
#include "db/schema_columns.h"
#include "db/table.h"
#include "pbx/account/accounts.h"
#include "pbx/call/call_objects.h"
#include "pbx/call/call_rows.h"
#include "pbx/call/call_start.h"
#include "pbx/leg/leg_helpers.h"
#include "pbx/registrar/registrar_contacts.h"
#include "pbx/leg/ring_accounts.h"
#include "net/sip/name_addr.h"
#include "system/program_runner.h"
#include "served_pbx.h"
#include "soft_phone.h"
#include "support/missing_tool.h"
#include "system/system_fixture.h"
#include "system/threads.h"

namespace {

// In a build where the call handler does not serve calls to an extension
// yet, a stand-in application rings every contact of the dialled account
// and connects the call on the answer.
void offer_call(int call, const call_start& how)
{
    contact_lists contacts;
    get_account_contacts(how.account, contacts);
    const name_addr from(tbl_cobjs.get(call, str("from")));
    const name_addr to(tbl_cobjs.get(call, str("to")));
    if (contacts.is_empty() ||
        ring_accounts_with_pai(contacts, call, how.leg, from, to, str(), how.account, false, false).is_empty())
        hangup_call(call, 480, str("Temporarily Unavailable"), false);
}

bool call_answered(int call, const leg_response&, bool)
{
    set_call_state(call, str("connected"));
    return true;
}

void standin()
{
    call_class attendant = *find_call_class(str("attendant"));
    if (attendant.start && attendant.leg_answered)
        return;
    attendant.start = offer_call;
    attendant.leg_answered = call_answered;
    set_call_class(attendant);
}


// A certificate authority ("ca.pem") and a server certificate for
// 127.0.0.1 that it signed, made by openssl in the test folder; the server
// certificate with the authority after it goes into the "certificates"
// table as the one presented when no domain has its own. False when openssl
// failed.
bool install_openssl_certificate()
{
    const std::string out = run_command(
        "openssl req -x509 -newkey rsa:2048 -nodes -sha256 -days 30 -keyout ca.key -out ca.pem"
        " -subj '/CN=Phone Test CA' -addext basicConstraints=critical,CA:TRUE"
        " -addext keyUsage=critical,keyCertSign,cRLSign 2>&1 &&"
        " openssl req -newkey rsa:2048 -nodes -sha256 -keyout server.key -out server.csr -subj '/CN=127.0.0.1' 2>&1 &&"
        " printf 'subjectAltName=IP:127.0.0.1\\nbasicConstraints=CA:FALSE\\n"
        "keyUsage=critical,digitalSignature,keyEncipherment\\nextendedKeyUsage=serverAuth\\n' > server.ext &&"
        " openssl x509 -req -in server.csr -CA ca.pem -CAkey ca.key -CAcreateserial -sha256 -days 30"
        " -extfile server.ext -out server.pem 2>&1 && echo made");
    if (out.find("made") == std::string::npos) {
        ADD_FAILURE() << out;
        return false;
    }
    ctrl_run_mutex.lock("install_openssl_certificate", 1);
    const int row = tbl_certificates.new_row(true);
    tbl_certificates.set(row, col::certificates::subject, str("127.0.0.1"), save::now);
    tbl_certificates.set(row, col::certificates::type, str("default"), save::now);
    tbl_certificates.set(row, col::certificates::public_,
                         str((read_whole("server.pem") + read_whole("ca.pem")).c_str()), save::now);
    tbl_certificates.set(row, col::certificates::private_, str(read_whole("server.key").c_str()), save::now);
    ctrl_run_mutex.unlock("install_openssl_certificate", 2);
    return true;
}

// What "openssl s_client" says of the chain the port presents when it
// trusts only ca.pem and wants the certificate to name 127.0.0.1: "0 (ok)"
// when it verified.
std::string verify_result(int port)
{
    const std::string out = run_command("echo | timeout 30 openssl s_client -connect 127.0.0.1:" + std::to_string(port) +
                                        " -CAfile ca.pem -verify_ip 127.0.0.1 -verify_return_error 2>&1");
    const size_t at = out.find("Verify return code: ");
    return at == std::string::npos ? out : out.substr(at + 20, out.find('\n', at) - at - 20);
}

class call_road_soft_phones : public system_test {
protected:
    void SetUp() override
    {
        system_test::SetUp();
        if (run_command("command -v baresip").empty())
            SKIP_FOR_MISSING_TOOL() << "baresip is not installed (Debian package baresip, in the Makefile's TEST_PACKAGES)";
        if (run_command("command -v multimon-ng").empty())
            SKIP_FOR_MISSING_TOOL() << "multimon-ng is not installed";
        sip_port = free_udp_port();
    }
    int sip_port = 0;
};

// A and B register with digest authentication over the transport, A
// calls B, B answers on its own; each hears the other's tones through the
// program. A hangs up; the call leaves one record and no call or leg row.
// Each hears the other at the level it sent, also when their codecs differ
// and the program converts between them (codec_a, codec_b).
void call_between_soft_phones(int sip_port, const std::string& transport, const std::string& mediaenc = "",
                              const std::string& codec_a = "g711.so", const std::string& codec_b = "g711.so")
{
    ASSERT_GT(prepare_call_tables("example.com", {{"40", "secret-40", ""}, {"41", "secret-41", ""}}, {}, {}), 0);
    if (transport == "tls") {
        ASSERT_TRUE(install_openssl_certificate());
    }
    served_pbx server([] { standin(); });
    const bool stream = transport == "tcp" || transport == "tls";
    const int server_port = stream ? free_tcp_port() : sip_port;
    const std::string setting = transport == "tls" ? "ip_sip_tls_port" : "ip_sip_tcp_port";
    write_call_settings(sip_port, stream ? "<" + setting + ">127.0.0.1:" + std::to_string(server_port) + "</" +
                                               setting + ">"
                                         : "");
    std::string why;
    ASSERT_TRUE(server.start({"--no-daemon", "--dir", ".", "--log", "9", "--ignore-corrupt"}, sip_port, why)) << why;
    if (stream) {
        ASSERT_TRUE(served_pbx::output_has("TCP(IPv4): Opening socket on 127.0.0.1:" + std::to_string(server_port),
                                           60000))
            << read_whole("output.txt");
    }
    // The phones are given ca.pem as their authority, but this baresip's
    // SIP transport checks no server certificate whatever it is given; a
    // client that enforces the authority (openssl here) accepts the chain
    // the port sends for 127.0.0.1.
    if (transport == "tls") {
        EXPECT_EQ(verify_result(server_port), "0 (ok)");
    }

    // A phone's file source plays at its codec's own rate.
    auto rate_of = [](const std::string& codec) { return codec == "g722.so" ? 16000 : 8000; };
    write_tones("a-tones.wav", "1470", rate_of(codec_a));
    write_tones("b-tones.wav", "2580", rate_of(codec_b));
    soft_phone b("phone-b", "41", "secret-41", server_port, "b-tones.wav", transport, mediaenc, codec_b);
    ASSERT_TRUE(b.output_has("binding]", 60000)) << b.output() << read_whole("output.txt");
    soft_phone a("phone-a", "40", "secret-40", server_port, "a-tones.wav", transport, mediaenc, codec_a);
    ASSERT_TRUE(a.output_has("binding]", 60000)) << a.output() << read_whole("output.txt");

    a.command("/dial sip:41@example.com");
    // Each tone file lasts three seconds; both recordings grow to two
    // seconds of 16-bit samples at 8 kHz (the tones) before A hangs up.
    const long two_seconds = 2 * 8000 * 2;
    EXPECT_TRUE(wait_until([&] { return a.heard_bytes() > two_seconds && b.heard_bytes() > two_seconds; }, 90000))
        << "A heard " << a.heard_bytes() << " bytes, B " << b.heard_bytes() << "\n--- A:\n" << a.output()
        << "\n--- B:\n" << b.output() << "\n--- server:\n" << read_whole("output.txt");
    a.command("/hangup");
    EXPECT_TRUE(wait_until([&] { return server.row_count("cobjs") == 0 && server.row_count("legs") == 0; }, 60000))
        << "cobjs " << server.row_count("cobjs") << " legs " << server.row_count("legs");
    // The recordings are complete once the phones have ended.
    EXPECT_TRUE(a.stop());
    EXPECT_TRUE(b.stop());
    EXPECT_NE(tones_in(b.heard_file()).find("1470"), std::string::npos) << tones_in(b.heard_file());
    EXPECT_NE(tones_in(a.heard_file()).find("2580"), std::string::npos) << tones_in(a.heard_file());
    // Within 3 dB of what was sent, either way.
    for (const soft_phone* p : {&a, &b}) {
        const double sent = loudness(p == &a ? "b-tones.wav" : "a-tones.wav"), heard = loudness(p->heard_file());
        EXPECT_GT(heard, sent / 1.41) << p->folder << " heard " << heard << ", sent " << sent;
        EXPECT_LT(heard, sent * 1.41) << p->folder << " heard " << heard << ", sent " << sent;
    }
    EXPECT_EQ(server.records("cdr").size(), 1u);
}

}  // namespace

TEST_F(call_road_soft_phones, two_soft_phones_call_and_hear_each_other_over_udp)
{
    ASSERT_NO_FATAL_FAILURE(call_between_soft_phones(sip_port, "udp"));
}

// The phones keep their registration's connection open: the program rings
// B and relays every request over the connections the phones opened.
TEST_F(call_road_soft_phones, a_g722_phone_and_a_pcmu_phone_hear_each_other_at_the_level_sent)
{
    call_between_soft_phones(sip_port, "udp", "", "g722.so", "g711.so");
}

TEST_F(call_road_soft_phones, two_soft_phones_call_and_hear_each_other_over_tcp)
{
    ASSERT_NO_FATAL_FAILURE(call_between_soft_phones(sip_port, "tcp"));
}

// B's phone stops without unregistering; A calls B. The program's INVITE
// to B's dead port draws an ICMP error, so A's call gets B's unavailable
// outcome (B's mailbox is off: the refusal) at once instead of ringing
// nobody until the INVITE times out; nothing of the call stays.
TEST_F(call_road_soft_phones, a_call_to_a_phone_stopped_without_unregistering_is_refused_at_once)
{
    const int domain = prepare_call_tables("example.com", {{"40", "secret-40", ""}, {"41", "secret-41", ""}}, {}, {});
    ASSERT_GT(domain, 0);
    ctrl_run_mutex.lock("soft_phones", 1);
    const int b_account = find_account(domain, str("41"));
    tbl_extensions.set(tbl_users.get(b_account, col::users::id).to_int(), col::extensions::mb_enable, str("false"),
                       save::now);
    ctrl_run_mutex.unlock("soft_phones", 2);
    served_pbx server([] { standin(); });
    write_call_settings(sip_port);
    std::string why;
    ASSERT_TRUE(server.start({"--no-daemon", "--dir", ".", "--log", "9", "--ignore-corrupt"}, sip_port, why)) << why;
    write_tones("a-tones.wav", "1");
    write_tones("b-tones.wav", "2");
    soft_phone b("phone-b", "41", "secret-41", sip_port, "b-tones.wav", "udp");
    ASSERT_TRUE(b.output_has("binding]", 60000)) << b.output() << read_whole("output.txt");
    soft_phone a("phone-a", "40", "secret-40", sip_port, "a-tones.wav", "udp");
    ASSERT_TRUE(a.output_has("binding]", 60000)) << a.output() << read_whole("output.txt");
    b.kill_now();

    const auto dialled = std::chrono::steady_clock::now();
    a.command("/dial sip:41@example.com");
    EXPECT_TRUE(a.output_has("Temporarily Unavailable", 60000)) << a.output() << "\n--- server:\n"
                                                                 << read_whole("output.txt");
    // An INVITE that nobody answers over UDP gives up after 32 seconds.
    EXPECT_LT(std::chrono::duration<double>(std::chrono::steady_clock::now() - dialled).count(), 25.0);
    EXPECT_TRUE(wait_until([&] { return server.row_count("cobjs") == 0 && server.row_count("legs") == 0; }, 60000))
        << "cobjs " << server.row_count("cobjs") << " legs " << server.row_count("legs");
    EXPECT_TRUE(a.stop());
    const auto records = server.records("cdr");
    ASSERT_EQ(records.size(), 1u);
    EXPECT_EQ(records[0].count("t1") ? records[0].at("t1") : std::string(), "") << "nobody answered";
}

// The same over TLS on the SIP-TLS port: the phones' connections carry the
// registrations, the calls and their answers encrypted.
TEST_F(call_road_soft_phones, two_soft_phones_call_and_hear_each_other_over_tls)
{
    ASSERT_NO_FATAL_FAILURE(call_between_soft_phones(sip_port, "tls"));
}

// Both phones over TLS asking for secure media only (RTP/SAVP): the
// program takes the caller's key from the TLS hop, offers the callee its
// own, and each hears the other's tones through SRTP both ways.
TEST_F(call_road_soft_phones, two_soft_phones_with_mandatory_srtp_hear_each_other_over_tls)
{
    ASSERT_NO_FATAL_FAILURE(call_between_soft_phones(sip_port, "tls", "srtp-mand"));
}

// A caller over UDP that asks for secure media only: its key would travel
// in the clear and is not taken, so its call is refused (488) and the
// caller's phone shows the refusal, instead of a connected call in which
// nobody hears anything. The callee is never rung.
TEST_F(call_road_soft_phones, a_caller_with_mandatory_srtp_over_udp_sees_the_refusal)
{
    ASSERT_GT(prepare_call_tables("example.com", {{"40", "secret-40", ""}, {"41", "secret-41", ""}}, {}, {}), 0);
    served_pbx server([] { standin(); });
    write_call_settings(sip_port);
    std::string why;
    ASSERT_TRUE(server.start({"--no-daemon", "--dir", ".", "--log", "9", "--ignore-corrupt"}, sip_port, why)) << why;
    write_tones("a-tones.wav", "1");
    write_tones("b-tones.wav", "2");
    soft_phone b("phone-b", "41", "secret-41", sip_port, "b-tones.wav", "udp");
    ASSERT_TRUE(b.output_has("binding]", 60000)) << b.output() << read_whole("output.txt");
    soft_phone a("phone-a", "40", "secret-40", sip_port, "a-tones.wav", "udp", "srtp-mand");
    ASSERT_TRUE(a.output_has("binding]", 60000)) << a.output() << read_whole("output.txt");

    a.command("/dial sip:41@example.com");
    EXPECT_TRUE(a.output_has("488 Not Acceptable Here", 60000)) << a.output() << "\n--- server:\n"
                                                                 << read_whole("output.txt");
    EXPECT_TRUE(wait_until([&] { return server.row_count("cobjs") == 0 && server.row_count("legs") == 0; }, 60000))
        << "cobjs " << server.row_count("cobjs") << " legs " << server.row_count("legs");
    EXPECT_EQ(a.heard_bytes(), 0);
    EXPECT_TRUE(a.stop());
    EXPECT_TRUE(b.stop());
    EXPECT_EQ(b.output().find("Incoming call"), std::string::npos) << b.output();
}

namespace {

// The states of the program's leg rows, sorted and joined by blanks.
std::string leg_states(served_pbx& server)
{
    std::vector<std::string> states;
    for (const auto& leg : server.records("legs"))
        states.push_back(leg.count("state") ? leg.at("state") : std::string());
    std::sort(states.begin(), states.end());
    std::string all;
    for (const std::string& s : states)
        all += (all.empty() ? "" : " ") + s;
    return all;
}

}  // namespace

// A talks to B, holds B from its phone's hold key and takes the call back,
// then transfers B to C with its phone's transfer command (a REFER): A's
// phone is let go, C's phone answers, and B hears A's tones, then C's,
// while C hears B's.
TEST_F(call_road_soft_phones, a_soft_phone_holds_resumes_and_transfers_its_call_to_a_third_phone)
{
    ASSERT_GT(prepare_call_tables("example.com",
                                  {{"40", "secret-40", ""}, {"41", "secret-41", ""}, {"42", "secret-42", ""}}, {}, {}),
              0);
    served_pbx server([] { standin(); });
    write_call_settings(sip_port);
    std::string why;
    ASSERT_TRUE(server.start({"--no-daemon", "--dir", ".", "--log", "9", "--ignore-corrupt"}, sip_port, why)) << why;
    // A phone hangs up when its tone file ends: each file lasts until well
    // after the transfer.
    auto repeated = [](const std::string& digits, int times) {
        std::string all;
        for (int n = 0; n < times; n++)
            all += digits;
        return all;
    };
    write_tones("a-tones.wav", repeated("1470", 10));
    write_tones("b-tones.wav", repeated("2580", 15));
    write_tones("c-tones.wav", repeated("3693", 10));
    soft_phone b("phone-b", "41", "secret-41", sip_port, "b-tones.wav", "udp");
    ASSERT_TRUE(b.output_has("binding]", 60000)) << b.output() << read_whole("output.txt");
    soft_phone c("phone-c", "42", "secret-42", sip_port, "c-tones.wav", "udp");
    ASSERT_TRUE(c.output_has("binding]", 60000)) << c.output() << read_whole("output.txt");
    soft_phone a("phone-a", "40", "secret-40", sip_port, "a-tones.wav", "udp");
    ASSERT_TRUE(a.output_has("binding]", 60000)) << a.output() << read_whole("output.txt");

    a.command("/dial sip:41@example.com");
    // A's tones reach B before A holds.
    const long two_seconds = 2 * 8000 * 2;
    ASSERT_TRUE(wait_until([&] { return b.heard_bytes() > two_seconds; }, 90000))
        << "B heard " << b.heard_bytes() << " bytes\n--- A:\n" << a.output() << "\n--- B:\n" << b.output()
        << "\n--- server:\n" << read_whole("output.txt");
    a.command("/hold");
    EXPECT_TRUE(wait_until([&] { return leg_states(server) == "holding onhold"; }, 60000)) << leg_states(server);
    a.command("/resume");
    EXPECT_TRUE(wait_until([&] { return leg_states(server) == "connected connected"; }, 60000)) << leg_states(server);

    a.command("/transfer 42");
    ASSERT_TRUE(c.output_has("Call established", 60000)) << c.output() << "\n--- A:\n" << a.output()
                                                         << "\n--- server:\n" << read_whole("output.txt");
    EXPECT_TRUE(a.output_has("terminated", 60000)) << a.output();
    EXPECT_TRUE(wait_until([&] { return leg_states(server) == "connected connected"; }, 60000)) << leg_states(server);
    // C's tones reach B, and B's reach C meanwhile: four seconds of them
    // hold one whole round of B's digits.
    const long b_before = b.heard_bytes();
    EXPECT_TRUE(wait_until([&] { return b.heard_bytes() > b_before + two_seconds && c.heard_bytes() > 2 * two_seconds; },
                           90000))
        << "B heard " << b.heard_bytes() - b_before << " bytes since C answered, C " << c.heard_bytes();
    b.command("/hangup");
    EXPECT_TRUE(wait_until([&] { return server.row_count("cobjs") == 0 && server.row_count("legs") == 0; }, 60000))
        << "cobjs " << server.row_count("cobjs") << " legs " << server.row_count("legs");
    EXPECT_TRUE(a.stop());
    EXPECT_TRUE(b.stop());
    EXPECT_TRUE(c.stop());
    const std::string heard_by_b = tones_in(b.heard_file());
    const size_t from_a = heard_by_b.find("1470");
    EXPECT_NE(from_a, std::string::npos) << heard_by_b;
    EXPECT_NE(heard_by_b.find("3693", from_a == std::string::npos ? 0 : from_a), std::string::npos) << heard_by_b;
    EXPECT_NE(tones_in(c.heard_file()).find("2580"), std::string::npos) << tones_in(c.heard_file());
}
