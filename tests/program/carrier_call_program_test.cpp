// Calls out through a carrier, with the trunk made as a person makes one:
// the domain's trunk page posts its form to REST (the body the page
// sends, empty fields and the gateway kind left out), and a registered
// phone (sipp) dials an outside number. The carrier (sipp) gets the INVITE
// at its own address with the request URI, From and P-Asserted-Identity
// that the trunk's templates make, answers, and echoes the phone's audio,
// which a capture of loopback counts both ways. The same with a trunk
// that registers at the carrier, which challenges the REGISTER and the
// INVITE.
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include <unistd.h>

#include "db/schema.h"
#include "db/schema_columns.h"
#include "db/table.h"
#include "pbx/account/account_create.h"
#include "pbx/account/accounts.h"
#include "system/threads.h"
#include "system/program_runner.h"
#include "rest_program.h"
#include "served_pbx.h"
#include "sip_digest_answer.h"
#include "sip_udp_socket.h"
#include "sipp_road_fixture.h"
#include "support/missing_tool.h"
#include "support/own_network.h"
#include "support/sipp_run.h"
#include "system/system_fixture.h"

namespace {

// The carriers have addresses of their own, so that the phone's requests
// (from 127.0.0.1) are not taken for a trunk's.
const char* const gateway_address = "127.0.0.7";
const char* const registrar_address = "127.0.0.8";
// A trunk reached over a stream that fails (see call_past_a_broken_stream).
const char* const broken_address = "127.0.0.9";

// The number the phone dials, in the domain's national form, and the
// caller number the trunk form gives.
const char* const dialled = "0301234567";
const char* const caller_number = "030111222";
// That caller number in E.164 without the plus (the templates' other form
// of it is the trunk's own, here the national one as given).
const char* const e164_caller = "4930111222";

class carrier_call_road : public sipp_road_test {
protected:
    void SetUp() override
    {
        sipp_road_test::SetUp();
        if (IsSkipped())
            return;
        if (run_command("command -v curl").empty() || run_command("command -v tshark").empty())
            SKIP_FOR_MISSING_TOOL() << "curl or tshark is not installed";
        // A domain in Berlin with extension 40 and no dial plan yet: the
        // first trunk gives it one that sends every number there.
        ASSERT_GT(prepare_call_tables("example.com", {{"40", "secret-40", ""}}, {},
                                      {{"country_code", "49"}, {"area_code", "30"}}),
                  0);
    }

    std::string curl(const std::string& method, const std::string& path, const std::string& body)
    {
        return rest_curl(http_port, {.credentials = "admin:", .method = method, .path = path, .body = body});
    }

    // name_server, when given, is the program's only name server.
    void start_server(served_pbx& server, const char* name_server = nullptr)
    {
        http_port = free_tcp_port();
        std::string settings = "<ip_http_port>127.0.0.1:" + std::to_string(http_port) + "</ip_http_port>";
        if (name_server)
            settings += "<dns_server>" + std::string(name_server) + "</dns_server>";
        ASSERT_NO_FATAL_FAILURE(start(server, settings));
        ASSERT_TRUE(wait_until([&] { return curl("GET", "rest/system/config", "") != "000"; }, 60000)) << output();
    }

    // The challenging carrier of tests/data/carrier_digest_peer.py at the
    // address and port (user 4930, password trunk-secret), writing log;
    // mode "refresh" or none. Ready once it listens.
    static std::unique_ptr<sipp_run> digest_carrier(const char* address, int port, const std::string& log,
                                                    const std::string& mode = "")
    {
        std::remove(log.c_str());
        auto peer = std::make_unique<sipp_run>("/usr/bin/python3 " + std::string(PBX_TEST_DATA) +
                                               "/carrier_digest_peer.py " + address + " " + std::to_string(port) +
                                               " 4930 trunk-secret " + log + (mode.empty() ? "" : " " + mode));
        EXPECT_TRUE(wait_until([&] { return read_whole(log).find("listening") != std::string::npos; }, 60000))
            << peer->output;
        return peer;
    }

    // The server started, phone 40 registered, and a gateway known only by
    // its outbound proxy (a sipp carrier answering one call at
    // gateway_address, host the proxy's address and port) made with the
    // trunk form: 40's call to it; the INVITE the carrier got.
    std::string call_through_proxy_gateway(served_pbx& server, std::string& host)
    {
        start_server(server);
        if (::testing::Test::HasFatalFailure())
            return "";
        register_phone("40", free_udp_port());
        const int port = free_udp_port();
        host = std::string(gateway_address) + ":" + std::to_string(port);
        start_carrier("trunk_answer_uas.xml", gateway_address, port, 1);
        if (::testing::Test::HasFatalFailure())
            return "";
        EXPECT_NE(make_trunk("{\"name\":\"carrier\",\"outbound_proxy\":\"sip:" + host + ";transport=udp\","
                             "\"remote_party\":\"" + caller_number + "\"}"),
                  "0");
        return call_through(server);
    }

    // The trunk form's post; the new trunk's id.
    std::string make_trunk(const std::string& body)
    {
        EXPECT_EQ(curl("POST", "rest/domain/example.com/domain_trunks", body), "200") << rest_answer();
        const std::string id = rest_answer();
        EXPECT_NE(id, "0");
        return id;
    }

    // A stored cell of the trunk as the settings page reads it.
    std::string trunk_cell(const std::string& trunk, const std::string& column)
    {
        EXPECT_EQ(curl("GET", "rest/domain/example.com/edit_trunk/" + trunk, ""), "200");
        const std::string row = rest_answer(), key = "\"" + column + "\":\"";
        const size_t at = row.find(key);
        if (at == std::string::npos)
            return "<missing>";
        return row.substr(at + key.size(), row.find('"', at + key.size()) - at - key.size());
    }

    // The carrier at the address and port: the scenario for the number of
    // dialogs, echoing every RTP packet from its media port; ready once it
    // listens.
    std::unique_ptr<sipp_run> carrier(const std::string& scenario, const char* address, int port, int media_port,
                                      int dialogs)
    {
        auto run = std::make_unique<sipp_run>(
            "sipp -sf " + sipp_data + scenario + " -m " + std::to_string(dialogs) + " -t u1 -i " + address + " -p " +
            std::to_string(port) + " -mi " + address + " -mp " + std::to_string(media_port) +
            " -rtp_echo -recv_timeout 90000 -timeout 150s -nostdin -trace_msg -message_file carrier.msg"
            " -trace_logs -log_file carrier.log");
        EXPECT_TRUE(wait_until([&] { return udp_port_taken(port, address); }, 60000)) << "sipp did not listen";
        return run;
    }

    // Phone 40 dials the number, plays its recorded speech once answered
    // and hangs up after a few quiet seconds; the outcome of sipp.
    std::string dial(int media_port)
    {
        return run_command("sipp 127.0.0.1:" + std::to_string(sip_port) + " -sf " + sipp_data +
                           "phone_call_out.xml -s " + dialled +
                           " -key from 40 -key to_host example.com -au 40 -ap secret-40 -auth_uri " + dialled +
                           "@example.com -m 1 -t u1 -i 127.0.0.1 -p " + std::to_string(free_udp_port()) +
                           " -mi 127.0.0.1 -mp " + std::to_string(media_port) +
                           " -recv_timeout 60000 -timeout 120s -nostdin -trace_logs -log_file phone.log 2>&1;"
                           " echo \"exit=$?\"");
    }

    // The header line of the INVITE, "" when it has none.
    static std::string header(const std::string& invite, const std::string& name)
    {
        const size_t at = invite.find("\r\n" + name + ": ");
        if (at == std::string::npos)
            return "";
        const size_t start = at + name.size() + 4;
        return invite.substr(start, invite.find("\r\n", start) - start);
    }

    // The carrier at the address and port for the number of dialogs, and a
    // capture of the media ports of the phone and of the carrier; ready
    // once both are.
    void start_carrier(const std::string& scenario, const char* address, int port, int dialogs)
    {
        phone_media = free_udp_port();
        carrier_media = free_udp_port();
        capture = std::make_unique<loopback_capture>(
            "carrier.pcapng", "udp port " + std::to_string(phone_media) + " or udp port " +
                                  std::to_string(carrier_media));
        ASSERT_TRUE(capture->ready) << read_whole("capture.txt");
        far_end = carrier(scenario, address, port, carrier_media, dialogs);
    }

    // The call from the phone to the carrier: the carrier answers, the
    // phone's audio reaches the carrier and the echo comes back to the
    // phone, all through the program; the INVITE the carrier got.
    std::string call_through(served_pbx& server)
    {
        const std::string phone = dial(phone_media);
        far_end->join();
        EXPECT_NE(read_whole("phone.log").find("answered"), std::string::npos)
            << phone << read_whole("phone.log") << read_whole("carrier.msg") << output();
        EXPECT_NE(read_whole("phone.log").find("hung up"), std::string::npos) << read_whole("phone.log");
        EXPECT_TRUE(far_end->passed()) << far_end->output << read_whole("carrier.log") << read_whole("carrier.msg");
        EXPECT_NE(read_whole("carrier.log").find("answered"), std::string::npos) << read_whole("carrier.log");
        EXPECT_NE(read_whole("carrier.log").find("hung up"), std::string::npos) << read_whole("carrier.log");
        EXPECT_TRUE(wait_until([&] { return server.row_count("cobjs") == 0 && server.row_count("legs") == 0; }, 60000))
            << output();
        capture->stop();

        // Four streams: the phone to the program and the program to the
        // carrier, the carrier's echo to the program and the program to the
        // phone.
        const std::vector<rtp_stream> streams = rtp_streams("carrier.pcapng", {phone_media, carrier_media});
        const port_streams at_phone = streams_of_port(streams, phone_media);
        const port_streams at_carrier = streams_of_port(streams, carrier_media);
        EXPECT_EQ(at_phone.from, 1) << describe_streams(streams);
        EXPECT_EQ(at_carrier.to, 1) << describe_streams(streams);
        EXPECT_EQ(at_carrier.from, 1) << describe_streams(streams);
        EXPECT_EQ(at_phone.to, 1) << describe_streams(streams);

        // The tenant's own domain name never went to the machine's resolver.
        EXPECT_EQ(output().find(" udp example.com"), std::string::npos) << output();
        EXPECT_EQ(output().find("naptr example.com"), std::string::npos) << output();
        EXPECT_EQ(output().find("Could not determine destination address"), std::string::npos) << output();
        return first_invite(read_whole("carrier.msg"));
    }

    // The server, phone 40 registered, the answering carrier and the trunk
    // to it as the page posts "Gateway (no registration)" with the
    // provider's host and a caller number; the trunk's id.
    std::string gateway_call_set_up(served_pbx& server)
    {
        start_server(server);
        if (HasFatalFailure())
            return "0";
        register_phone("40", free_udp_port());
        const int port = free_udp_port();
        gateway_host = std::string(gateway_address) + ":" + std::to_string(port);
        start_carrier("trunk_answer_uas.xml", gateway_address, port, 1);
        if (HasFatalFailure())
            return "0";
        return make_trunk("{\"name\":\"carrier\",\"reg_registrar\":\"" + gateway_host +
                          "\",\"remote_party\":\"" + caller_number + "\"}");
    }

    // The call of phone 40 when the dial plan's first trunk is reached over
    // the transport ("tcp" or "tls") at an address whose stream fails: a
    // port where nobody listens (TCP), or a TLS peer whose self-signed
    // certificate nothing here vouches for, so the program refuses it. The
    // trunk's failover rule passes the call to the carrier after it, which
    // answers; the stream trunk's address.
    std::string call_past_a_broken_stream(served_pbx& server, const std::string& transport)
    {
        start_server(server);
        if (HasFatalFailure())
            return "";
        register_phone("40", free_udp_port());
        const int broken_port = free_tcp_port();
        const std::string broken = std::string(broken_address) + ":" + std::to_string(broken_port);
        std::unique_ptr<sipp_run> tls_peer;
        if (transport == "tls") {
            EXPECT_NE(run_command("openssl req -x509 -newkey rsa:2048 -nodes -keyout peer-key.pem -out peer-cert.pem "
                                  "-days 2 -subj /CN=" + std::string(broken_address) + " 2>&1; echo \"exit=$?\"")
                          .find("exit=0"),
                      std::string::npos);
            std::remove("tls_peer.out");
            tls_peer = std::make_unique<sipp_run>(
                "/usr/bin/python3 -c \"\nimport socket, ssl\n"
                "ctx = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)\n"
                "ctx.load_cert_chain('peer-cert.pem', 'peer-key.pem')\n"
                "s = socket.socket()\ns.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)\n"
                "s.bind(('" + std::string(broken_address) + "', " + std::to_string(broken_port) + "))\n"
                "s.listen(5)\nprint('listening', flush=True)\ns.settimeout(120)\nc, _ = s.accept()\n"
                "try:\n    ctx.wrap_socket(c, server_side=True)\n    print('handshake done', flush=True)\n"
                "except Exception as e:\n    print('handshake refused', e, flush=True)\n\" > tls_peer.out");
            EXPECT_TRUE(wait_until([] { return read_whole("tls_peer.out").find("listening") != std::string::npos; },
                                   60000))
                << tls_peer->output;
        }
        const int port = free_udp_port();
        gateway_host = std::string(gateway_address) + ":" + std::to_string(port);
        start_carrier("trunk_answer_uas.xml", gateway_address, port, 1);
        if (HasFatalFailure())
            return "";
        // The first trunk made gives the domain its dial plan; the carrier
        // that answers comes after it.
        const std::string down = make_trunk("{\"name\":\"down\",\"reg_registrar\":\"" + broken +
                                            "\",\"outbound_proxy\":\"sip:" + broken + ";transport=" + transport +
                                            "\",\"failover\":\"only_5xx\",\"remote_party\":\"" + caller_number +
                                            "\"}");
        const std::string up = make_trunk("{\"name\":\"carrier\",\"reg_registrar\":\"" + gateway_host +
                                          "\",\"remote_party\":\"" + caller_number + "\"}");
        EXPECT_EQ(curl("GET", "rest/domain/example.com/dialplans", ""), "200");
        const std::string plans = rest_answer(), key = "\"value\":\"";
        const size_t at = plans.find(key);
        EXPECT_NE(at, std::string::npos) << plans;
        if (at == std::string::npos)
            return "";
        const std::string plan = plans.substr(at + key.size(), plans.find('"', at + key.size()) - at - key.size());
        EXPECT_EQ(curl("POST", "rest/domain/example.com/edit_dialplan?dialplan=" + plan,
                       "{\"dps\":[{\"preference\":\"100\",\"trunk\":\"" + down +
                           "\",\"pattern\":\"*\",\"replacement\":\"\"},{\"preference\":\"200\",\"trunk\":\"" + up +
                           "\",\"pattern\":\"*\",\"replacement\":\"\"}]}"),
                  "200")
            << rest_answer();

        const std::string invite = call_through(server);
        EXPECT_FALSE(invite.empty()) << read_whole("carrier.msg") << output();
        EXPECT_EQ(invite.substr(0, invite.find("\r\n")),
                  "INVITE sip:" + std::string(dialled) + "@" + gateway_host + ";user=phone SIP/2.0")
            << invite;
        EXPECT_NE(output().find(": the connection to " + broken + " has closed"), std::string::npos) << output();
        if (tls_peer) {
            tls_peer->join();
            EXPECT_NE(read_whole("tls_peer.out").find("handshake refused"), std::string::npos)
                << read_whole("tls_peer.out");
            EXPECT_NE(output().find("could not be verified"), std::string::npos) << output();
        }
        return broken;
    }

    int phone_media = 0, carrier_media = 0;
    std::unique_ptr<loopback_capture> capture;
    std::unique_ptr<sipp_run> far_end;
    int http_port = 0;
    std::string gateway_host;
};

}  // namespace

TEST_F(carrier_call_road, a_gateway_made_with_the_trunk_form_takes_a_call_with_audio_both_ways)
{
    served_pbx server([] {});
    std::string trunk;
    ASSERT_NO_FATAL_FAILURE(trunk = gateway_call_set_up(server));
    ASSERT_NE(trunk, "0");
    const std::string& host = gateway_host;
    EXPECT_EQ(trunk_cell(trunk, "hru"), "{request-uri}");
    EXPECT_EQ(trunk_cell(trunk, "ht"), "{request-uri}");
    EXPECT_EQ(trunk_cell(trunk, "hf"), "{from}");

    const std::string invite = call_through(server);
    ASSERT_FALSE(invite.empty()) << read_whole("carrier.msg") << output();
    // The dialled number at the carrier, from the caller number there; the
    // trunk has no template for an asserted identity.
    const std::string request_line = invite.substr(0, invite.find("\r\n"));
    EXPECT_EQ(request_line, "INVITE sip:" + std::string(dialled) + "@" + host + ";user=phone SIP/2.0") << invite;
    EXPECT_EQ(header(invite, "From").rfind("<sip:" + std::string(caller_number) + "@" + host + ">;tag=", 0), 0u)
        << invite;
    EXPECT_EQ(header(invite, "To"), "<sip:" + std::string(dialled) + "@" + host + ">") << invite;
    EXPECT_EQ(header(invite, "P-Asserted-Identity"), "") << invite;

    // Templates the body names are stored as given, an empty one too.
    const std::string other = make_trunk("{\"name\":\"other\",\"hru\":\"{replacement}\",\"hf\":\"\"}");
    EXPECT_EQ(trunk_cell(other, "hru"), "{replacement}");
    EXPECT_EQ(trunk_cell(other, "hf"), "");
    EXPECT_EQ(trunk_cell(other, "ht"), "{request-uri}");
}

// A gateway given by its outbound proxy alone, written as a URI as the
// field's name asks: the call reaches the carrier addressed to the proxy's
// host and port, from the caller number there. The request used to go out
// as "INVITE sip:<number>@sip:<host>:<port>" from "<sip:<caller>@>".
TEST_F(carrier_call_road, a_gateway_known_only_by_its_outbound_proxy_addresses_the_call_to_the_proxys_host)
{
    served_pbx server([] {});
    std::string host;
    const std::string invite = call_through_proxy_gateway(server, host);
    ASSERT_FALSE(invite.empty()) << read_whole("carrier.msg") << output();
    EXPECT_EQ(invite.substr(0, invite.find("\r\n")),
              "INVITE sip:" + std::string(dialled) + "@" + host + ";user=phone SIP/2.0")
        << invite;
    EXPECT_EQ(header(invite, "From").rfind("<sip:" + std::string(caller_number) + "@" + host + ">;tag=", 0), 0u)
        << invite;
    EXPECT_EQ(header(invite, "To"), "<sip:" + std::string(dialled) + "@" + host + ">") << invite;
}

// An agent who dials with its queue's plan presents the queue's number,
// but only a queue of its own domain: an extension whose "acdani" names
// another tenant's queue by its number calls out with its own caller
// number, not the other tenant's.
TEST_F(carrier_call_road, an_agent_naming_another_tenants_queue_presents_no_number_of_it)
{
    ctrl_run_mutex.lock("carrier_call_road", 1);
    const int other = tbl_domains.new_row(true);
    tbl_domains.set(other, col::domains::name, str("other.com"), save::now);
    const str queue = create_user(other, 0, {str("70")}, str("acds"), true, false);
    const int queue_row = tbl_acds.new_row(true);
    tbl_users.set(queue.to_int(), col::users::id, str(queue_row, 0), save::now);
    tbl_users.set(queue.to_int(), col::users::ani, str("+15550001111"), save::now);
    const int agent = find_account(tbl_domains.first(), str("40"));
    tbl_users.set(agent, col::users::acdani, queue, save::now);
    tbl_extensions.set(tbl_users.get(agent, col::users::id).to_int(), col::extensions::use_acd_dp, str("true"),
                       save::now);
    ctrl_run_mutex.unlock("carrier_call_road", 2);
    ASSERT_TRUE(queue.is_integer());
    served_pbx server([] {});
    std::string host;
    const std::string invite = call_through_proxy_gateway(server, host);
    ASSERT_FALSE(invite.empty()) << read_whole("carrier.msg") << output();
    EXPECT_EQ(header(invite, "From").rfind("<sip:" + std::string(caller_number) + "@" + host + ">;tag=", 0), 0u)
        << invite;
    EXPECT_EQ(invite.find("5550001111"), std::string::npos) << invite;
}

// The registering trunk, with an asserted identity added on the trunk's
// settings page: the carrier challenges its REGISTER and then its INVITE,
// and the call has audio both ways through the registration's flow.
TEST_F(carrier_call_road, a_registering_trunk_made_with_the_trunk_form_answers_both_challenges)
{
    served_pbx server([] {});
    ASSERT_NO_FATAL_FAILURE(start_server(server));
    register_phone("40", free_udp_port());
    const int port = free_udp_port();
    const std::string host = std::string(registrar_address) + ":" + std::to_string(port);
    ASSERT_NO_FATAL_FAILURE(start_carrier("carrier_registrar_uas.xml", registrar_address, port, 2));
    // The identity header comes with the form itself: a change posted
    // afterwards would register the trunk a second time, which this
    // registrar does not take.
    const std::string trunk = make_trunk("{\"name\":\"carrier\",\"type\":\"register\",\"reg_registrar\":\"" + host +
                                         "\",\"reg_account\":\"4930\",\"reg_pass\":\"trunk-secret\","
                                         "\"remote_party\":\"" + caller_number + "\","
                                         "\"hpai\":\"<sip:{ani-e164}@{trunk-host}>\"}");
    ASSERT_NE(trunk, "0");
    EXPECT_TRUE(wait_until([] { return read_whole("carrier.log").find("registered") != std::string::npos; }, 90000))
        << read_whole("carrier.msg") << output();

    const std::string invite = call_through(server);
    ASSERT_FALSE(invite.empty()) << read_whole("carrier.msg") << output();
    EXPECT_EQ(read_whole("carrier.log").find("refused"), std::string::npos) << read_whole("carrier.msg");
    const std::string request_line = invite.substr(0, invite.find("\r\n"));
    EXPECT_EQ(request_line, "INVITE sip:" + std::string(dialled) + "@" + host + ";user=phone SIP/2.0") << invite;
    EXPECT_EQ(header(invite, "From").rfind("<sip:" + std::string(caller_number) + "@" + host + ">;tag=", 0), 0u)
        << invite;
    EXPECT_EQ(header(invite, "P-Asserted-Identity"), "<sip:" + std::string(e164_caller) + "@" + registrar_address + ">")
        << invite;
    // The INVITE's own challenge was answered (sipp checked the digest).
    EXPECT_NE(read_whole("carrier.msg").find("\r\nAuthorization: Digest realm=\"carrier.example\",nonce=\"7a1d9f40\""),
              std::string::npos);
}

// A trunk that keeps captures: the call's own capture file holds the SIP
// packets the program sent to the carrier and those it got back, in the
// order they went.
TEST_F(carrier_call_road, a_trunk_keeping_captures_writes_the_calls_sip_packets_in_their_order)
{
    served_pbx server([] {});
    std::string trunk;
    ASSERT_NO_FATAL_FAILURE(trunk = gateway_call_set_up(server));
    ASSERT_NE(trunk, "0");
    ASSERT_EQ(curl("POST", "rest/domain/example.com/edit_trunk/" + trunk, "{\"pcap\":\"true\"}"), "200");
    EXPECT_EQ(trunk_cell(trunk, "pcap"), "true");

    ASSERT_FALSE(call_through(server).empty()) << read_whole("carrier.msg") << output();
    const std::string files = run_command("find . -path '*pcap/*' -name '*.pcap' | sort");
    ASSERT_FALSE(files.empty()) << output();
    const std::string file = files.substr(0, files.find('\n'));
    // The carrier's side of the call, one line a packet: where it went and
    // its method or status.
    const std::string packets = run_command(
        "tshark -r '" + file + "' -Y 'sip && ip.addr == " + gateway_address +
        "' -T fields -E separator=' ' -e ip.dst -e sip.Method -e sip.Status-Code 2>/dev/null");
    std::vector<std::string> sequence;
    std::istringstream lines(packets);
    for (std::string line; std::getline(lines, line);) {
        std::istringstream fields(line);
        std::string destination, what;
        if (fields >> destination >> what)
            sequence.push_back((destination == gateway_address ? "> " : "< ") + what);
    }
    // The carrier answers at once, and the phone's hang-up goes on to it.
    EXPECT_EQ(sequence, (std::vector<std::string>{"> INVITE", "< 200", "> ACK", "> BYE", "< 200"})) << packets;
}

// A trunk whose Contact is set by hand in the sending layer's own terms:
// the carrier gets the program's address and port there, and the rest of
// the text, in the INVITE's Contact.
TEST_F(carrier_call_road, a_trunk_contact_with_the_address_and_port_to_fill_in_reaches_the_carrier_filled)
{
    served_pbx server([] {});
    std::string trunk;
    ASSERT_NO_FATAL_FAILURE(trunk = gateway_call_set_up(server));
    ASSERT_NE(trunk, "0");
    ASSERT_EQ(curl("POST", "rest/domain/example.com/edit_trunk/" + trunk,
                   "{\"contact_hdr\":\"sip:{x-pre-adr}:{x-pre-port};line=7\"}"),
              "200");

    const std::string invite = call_through(server);
    ASSERT_FALSE(invite.empty()) << read_whole("carrier.msg") << output();
    const std::string contact = header(invite, "Contact");
    EXPECT_EQ(contact.find("{x-pre"), std::string::npos) << invite;
    EXPECT_NE(contact.find("@127.0.0.1:" + std::to_string(sip_port) + ";line=7>"), std::string::npos) << invite;
}

// A carrier whose early answer (183) names another address as its Contact,
// then refuses the call (486): the program's ACK of the refusal goes where
// its INVITE went, which holds the transaction, not to the 183's Contact,
// so the carrier stops repeating its 486.
TEST_F(carrier_call_road, the_ack_of_a_carrier_refusal_after_early_media_reaches_the_carrier)
{
    served_pbx server([] {});
    start_server(server);
    ASSERT_FALSE(HasFatalFailure());
    register_phone("40", free_udp_port());
    const int port = free_udp_port();
    gateway_host = std::string(gateway_address) + ":" + std::to_string(port);
    ASSERT_NO_FATAL_FAILURE(start_carrier("trunk_early_busy_uas.xml", gateway_address, port, 1));
    ASSERT_NE(make_trunk("{\"name\":\"carrier\",\"reg_registrar\":\"" + gateway_host + "\",\"remote_party\":\"" +
                         caller_number + "\"}"),
              "0");
    // The phone hears the refusal; its own scenario, which waits for an
    // answer, does not pass.
    dial(phone_media);
    far_end->join();
    EXPECT_TRUE(far_end->passed()) << far_end->output << read_whole("carrier.log") << read_whole("carrier.msg");
    EXPECT_NE(read_whole("carrier.log").find("acknowledged"), std::string::npos)
        << read_whole("carrier.msg") << output();
    EXPECT_TRUE(wait_until([&] { return server.row_count("cobjs") == 0 && server.row_count("legs") == 0; }, 60000))
        << output();
}

// The trunk's request time-out runs out while the carrier has only said
// 100 Trying: the program cancels the INVITE, and the carrier's 200, which
// crosses that CANCEL, is acknowledged and ended with a BYE, so that the
// carrier does not keep a call nobody is on. The phone hears a failure.
TEST_F(carrier_call_road, an_answer_crossing_the_cancel_of_the_request_timeout_gets_ack_and_bye)
{
    served_pbx server([] {});
    start_server(server);
    ASSERT_FALSE(HasFatalFailure());
    register_phone("40", free_udp_port());
    const int port = free_udp_port();
    gateway_host = std::string(gateway_address) + ":" + std::to_string(port);
    ASSERT_NO_FATAL_FAILURE(start_carrier("trunk_late_answer_uas.xml", gateway_address, port, 1));
    ASSERT_NE(make_trunk("{\"name\":\"carrier\",\"reg_registrar\":\"" + gateway_host + "\",\"remote_party\":\"" +
                         caller_number + "\",\"request_timeout\":\"2\"}"),
              "0");
    const std::string phone = dial(phone_media);
    far_end->join();
    EXPECT_TRUE(far_end->passed()) << far_end->output << read_whole("carrier.log") << read_whole("carrier.msg");
    EXPECT_NE(read_whole("carrier.log").find("acknowledged"), std::string::npos) << read_whole("carrier.msg");
    EXPECT_NE(read_whole("carrier.log").find("ended"), std::string::npos) << read_whole("carrier.msg");
    // The phone's scenario waits for an answer: it ends with a failure.
    EXPECT_EQ(read_whole("phone.log").find("answered"), std::string::npos) << read_whole("phone.log");
    EXPECT_EQ(phone.find("exit=0"), std::string::npos) << phone;
    EXPECT_TRUE(wait_until([&] { return server.row_count("cobjs") == 0 && server.row_count("legs") == 0; }, 60000))
        << output();
}

// A trunk over TCP or TLS that cannot be reached hands the call to the
// dial plan's next trunk at once, as one over UDP does when the carrier's
// host says its port is closed: the INVITE waiting on the lost connection
// ends as a 503, the trunk's failover rule takes the call on, and the next
// carrier answers with audio both ways before the phone's patience (one
// minute) runs out. The call used to wait out the trunk's ring time and a
// CANCEL's time-out, more than a minute and a half.
TEST_F(carrier_call_road, a_tcp_trunk_whose_connection_is_refused_hands_the_call_to_the_next_trunk_at_once)
{
    served_pbx server([] {});
    call_past_a_broken_stream(server, "tcp");
    EXPECT_NE(output().find("Connect to TCP:"), std::string::npos) << output();
}

TEST_F(carrier_call_road, a_tls_trunk_whose_certificate_fails_hands_the_call_to_the_next_trunk_at_once)
{
    served_pbx server([] {});
    call_past_a_broken_stream(server, "tls");
}

// A trunk registered over TLS, whose carrier then ends the TLS session with
// close_notify and leaves the TCP connection open: the program answers with
// its own close_notify and closes the connection, so that its next packet
// to the carrier opens a new one. It used to keep the connection, and every
// packet written on it after the close_notify went nowhere.
TEST_F(carrier_call_road, a_close_notify_from_a_tls_carrier_closes_the_trunk_connection)
{
    served_pbx server([] {});
    ASSERT_NO_FATAL_FAILURE(start_server(server));
    // The carrier's certificate names its address, from an authority the
    // program is told to trust.
    write_whole("carrier.cnf", "subjectAltName=IP:127.0.0.1\nextendedKeyUsage=serverAuth\nbasicConstraints=CA:false\n");
    ASSERT_NE(run_command("openssl req -x509 -newkey rsa:2048 -nodes -keyout ca-key.pem -out ca.pem -days 2 "
                          "-subj /CN=Carrier-Test-CA -addext basicConstraints=critical,CA:true "
                          "-addext keyUsage=critical,keyCertSign,cRLSign 2>&1 && "
                          "openssl req -newkey rsa:2048 -nodes -keyout carrier-key.pem -out carrier.csr "
                          "-subj /CN=127.0.0.1 2>&1 && openssl x509 -req -in carrier.csr -CA ca.pem -CAkey ca-key.pem "
                          "-CAcreateserial -out carrier.pem -days 2 -extfile carrier.cnf 2>&1; echo \"exit=$?\"")
                  .find("exit=0"),
              std::string::npos);
    std::string authority;
    for (const char c : read_whole("ca.pem"))
        authority += c == '\n' ? std::string("\\n") : std::string(1, c);
    ASSERT_EQ(curl("POST", "rest/system/certs", "{\"type\":\"server\",\"public\":\"" + authority + "\"}"), "200")
        << rest_answer();

    const int port = free_tcp_port();
    std::remove("tls_carrier.out");
    sipp_run carrier(
        "/usr/bin/python3 -c \"\nimport socket, ssl\n"
        "ctx = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)\n"
        "ctx.load_cert_chain('carrier.pem', 'carrier-key.pem')\n"
        "listener = socket.socket()\nlistener.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)\n"
        "listener.bind(('127.0.0.1', " + std::to_string(port) + "))\nlistener.listen(5)\n"
        "print('listening', flush=True)\nlistener.settimeout(120)\nraw, _ = listener.accept()\n"
        "s = ctx.wrap_socket(raw, server_side=True)\ndata = b''\n"
        "while b'\\\\r\\\\n\\\\r\\\\n' not in data:\n    data += s.recv(4096)\n"
        "head = data.split(b'\\\\r\\\\n\\\\r\\\\n')[0].decode()\n"
        "keep = [l for l in head.split('\\\\r\\\\n')[1:] if l.split(':')[0].lower() in "
        "('via', 'from', 'call-id', 'cseq', 'contact')]\n"
        "to = [l for l in head.split('\\\\r\\\\n') if l.lower().startswith('to:')][0]\n"
        "s.sendall(('SIP/2.0 200 OK\\\\r\\\\n' + '\\\\r\\\\n'.join(keep) + '\\\\r\\\\n' + to + ';tag=carrier\\\\r\\\\n'"
        " + 'Expires: 300\\\\r\\\\nContent-Length: 0\\\\r\\\\n\\\\r\\\\n').encode())\n"
        "print('registered', flush=True)\n"
        "plain = s.unwrap()\nprint('close_notify answered', flush=True)\nplain.settimeout(45)\n"
        "try:\n    print('closed by the program' if plain.recv(100) == b'' else 'more bytes', flush=True)\n"
        "except socket.timeout:\n    print('still open', flush=True)\n\" > tls_carrier.out 2>&1");
    ASSERT_TRUE(wait_until([] { return read_whole("tls_carrier.out").find("listening") != std::string::npos; }, 60000))
        << carrier.output << read_whole("tls_carrier.out");
    const std::string trunk = make_trunk(
        "{\"name\":\"carrier\",\"type\":\"register\",\"reg_registrar\":\"carrier.test\",\"reg_account\":\"4930\","
        "\"reg_pass\":\"trunk-secret\",\"outbound_proxy\":\"sip:127.0.0.1:" + std::to_string(port) + ";transport=tls\"}");
    ASSERT_NE(trunk, "0");
    carrier.join();
    const std::string said = read_whole("tls_carrier.out");
    EXPECT_NE(said.find("registered"), std::string::npos) << said << output();
    EXPECT_NE(said.find("close_notify answered"), std::string::npos) << said;
    EXPECT_NE(said.find("closed by the program"), std::string::npos) << said << output();
    EXPECT_NE(output().find("TLS peer 127.0.0.1:" + std::to_string(port) + " closed the connection"),
              std::string::npos)
        << output();
}

// A carrier over TCP that answers the trunk's REGISTER with bytes that
// cannot be framed as SIP: a length that makes no sense, or a head that
// never ends. The program closes the connection, says why in the log, and
// the REGISTER waiting on it fails at once as on a closed connection. It
// used to close the connection without telling the waiting request (which
// then waited out its time-out of half a minute, as a call out waits out
// its ring time before failover), and the head that never ended without a
// word in the log.
TEST_F(carrier_call_road, a_tcp_carrier_whose_answer_cannot_be_framed_fails_the_request_at_once)
{
    served_pbx server([] {});
    ASSERT_NO_FATAL_FAILURE(start_server(server));
    struct one_case {
        const char* name;
        const char* answer;  // python expression of the bytes sent back
        const char* reason;  // the program's line about the connection
    };
    const one_case cases[] = {
        {"length", "b'SIP/2.0 200 OK\\\\r\\\\nContent-Length: -1\\\\r\\\\n\\\\r\\\\n'", "invalid Content-Length, connection closed"},
        {"endless", "b'SIP/2.0 200 OK\\\\r\\\\n' + b'X-Pad: ' + b'a' * 70000", "more than 65536 bytes of input at once"},
    };
    for (const one_case& c : cases) {
        SCOPED_TRACE(c.name);
        const int port = free_tcp_port();
        const std::string out = std::string("carrier-") + c.name + ".out";
        std::remove(out.c_str());
        sipp_run carrier("/usr/bin/python3 -c \"\nimport socket\n"
                         "listener = socket.socket()\nlistener.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)\n"
                         "listener.bind(('127.0.0.1', " + std::to_string(port) + "))\nlistener.listen(5)\n"
                         "print('listening', flush=True)\nlistener.settimeout(120)\ns, _ = listener.accept()\n"
                         "data = b''\nwhile b'\\\\r\\\\n\\\\r\\\\n' not in data:\n    data += s.recv(4096)\n"
                         "s.sendall(" + c.answer + ")\nprint('answered', flush=True)\ns.settimeout(60)\n"
                         "try:\n    s.recv(100)\nexcept socket.timeout:\n    pass\n\" > " + out + " 2>&1");
        ASSERT_TRUE(wait_until([&] { return read_whole(out).find("listening") != std::string::npos; }, 60000))
            << carrier.output << read_whole(out);
        const std::string trunk = make_trunk(std::string("{\"name\":\"carrier-") + c.name +
                                             "\",\"type\":\"register\",\"reg_registrar\":\"carrier.test\","
                                             "\"reg_account\":\"4930\",\"reg_pass\":\"trunk-secret\",\"outbound_proxy\":"
                                             "\"sip:127.0.0.1:" + std::to_string(port) + ";transport=tcp\"}");
        ASSERT_NE(trunk, "0");
        const std::string peer = "127.0.0.1:" + std::to_string(port);
        EXPECT_TRUE(wait_until([&] { return output().find("SIP tcp from " + peer + ": " + c.reason) != std::string::npos; },
                               60000))
            << read_whole(out) << output();
        // Only the closed connection ends the REGISTER so; its own time-out
        // would end it as a 408 without this line.
        EXPECT_TRUE(
            wait_until([&] { return output().find(": the connection to " + peer + " has closed") != std::string::npos; },
                       60000))
            << output();
        carrier.join();
    }
}

// The carrier moves the call to another number with a 302, and the trunk
// does not follow redirects (its "redirect" is off, as the form leaves
// it): the phone hears the 302, without a Contact. The program used to
// put its own Contact there, with the caller's name, so that a phone
// following the redirect called this server again, and itself.
TEST_F(carrier_call_road, a_redirect_the_trunk_does_not_follow_reaches_the_phone_without_a_contact)
{
    served_pbx server([] {});
    start_server(server);
    const int phone_port = free_udp_port();
    register_phone("40", phone_port);
    const int port = free_udp_port();
    start_carrier("trunk_redirect_uas.xml", gateway_address, port, 1);
    ASSERT_FALSE(HasFatalFailure());
    ASSERT_NE(make_trunk("{\"name\":\"carrier\",\"reg_registrar\":\"" + std::string(gateway_address) + ":" +
                         std::to_string(port) + "\",\"remote_party\":\"" + caller_number + "\"}"),
              "0");

    const sip_udp_socket phone(sip_port, INADDR_LOOPBACK, phone_port);
    ASSERT_GE(phone.fd, 0);
    const std::string uri = std::string("sip:") + dialled + "@example.com";
    const std::string body = "v=0\r\no=- 1 1 IN IP4 127.0.0.1\r\ns=-\r\nc=IN IP4 127.0.0.1\r\nt=0 0\r\n"
                             "m=audio " + std::to_string(free_udp_port()) + " RTP/AVP 0\r\na=rtpmap:0 PCMU/8000\r\n";
    const std::string via = "SIP/2.0/UDP 127.0.0.1:" + std::to_string(phone_port) + ";branch=z9hG4bK-redirect-";
    auto invite = [&](int cseq, const std::string& authorization) {
        return "INVITE " + uri + " SIP/2.0\r\nVia: " + via + std::to_string(cseq) +
               "\r\nFrom: <sip:40@example.com>;tag=redirected\r\nTo: <" + uri +
               ">\r\nCall-ID: redirect-call\r\nCSeq: " + std::to_string(cseq) +
               " INVITE\r\nMax-Forwards: 70\r\nContact: <sip:40@127.0.0.1:" + std::to_string(phone_port) + ">\r\n" +
               authorization + "Content-Type: application/sdp\r\nContent-Length: " + std::to_string(body.size()) +
               "\r\n\r\n" + body;
    };
    auto ack = [&](const std::string& final) {
        return "ACK " + uri + " SIP/2.0\r\nVia: " + sip_header(final, "Via") +
               "\r\nFrom: <sip:40@example.com>;tag=redirected\r\nTo: " + sip_header(final, "To") +
               "\r\nCall-ID: redirect-call\r\nCSeq: " + sip_header(final, "CSeq").substr(0, 1) +
               " ACK\r\nMax-Forwards: 70\r\nContent-Length: 0\r\n\r\n";
    };
    // The final answer to the INVITE of that CSeq, "" when none came.
    auto final_answer = [&](int cseq) {
        for (;;) {
            const std::string m = phone.receive(60000);
            if (m.empty() || (m.rfind("SIP/2.0 1", 0) != 0 && sip_header(m, "CSeq") == std::to_string(cseq) + " INVITE"))
                return m;
        }
    };
    phone.send_text(invite(1, ""));
    const std::string challenge = final_answer(1);
    ASSERT_EQ(challenge.rfind("SIP/2.0 401", 0), 0u) << challenge << output();
    phone.send_text(ack(challenge));
    phone.send_text(invite(2, digest_authorization(challenge, "INVITE", uri, "40", "secret-40")));
    const std::string redirect = final_answer(2);
    ASSERT_EQ(redirect.rfind("SIP/2.0 302", 0), 0u) << redirect << read_whole("carrier.msg") << output();
    phone.send_text(ack(redirect));
    EXPECT_EQ(redirect.find("\r\nContact:"), std::string::npos) << redirect;
    EXPECT_EQ(redirect.find("\r\nm:"), std::string::npos) << redirect;
    far_end->join();
    EXPECT_TRUE(far_end->passed()) << far_end->output << read_whole("carrier.msg");
    EXPECT_TRUE(wait_until([&] { return server.row_count("cobjs") == 0 && server.row_count("legs") == 0; }, 60000))
        << output();
}

// A carrier that challenges as many do, with qop "auth" and an opaque: the
// REGISTER with 401, the INVITE with 407 and the BYE with 401, each with a
// nonce of its own. Every answer is checked by the carrier, and once
// answered the carrier moves its media with a re-INVITE, then refreshes
// the session as carriers do, with a re-INVITE without an offer (the
// program offers in its 200, the ACK answers) and with an UPDATE without a
// body: the phone's audio follows the carrier to its new port and goes on
// after the refreshes.
TEST_F(carrier_call_road, a_carrier_challenging_with_qop_gets_every_request_answered)
{
    served_pbx server([] {});
    ASSERT_NO_FATAL_FAILURE(start_server(server));
    register_phone("40", free_udp_port());
    const int port = free_udp_port();
    const std::string host = std::string(registrar_address) + ":" + std::to_string(port);
    auto peer = digest_carrier(registrar_address, port, "qop_carrier.log");
    ASSERT_FALSE(HasFailure());
    const std::string trunk = make_trunk("{\"name\":\"carrier\",\"type\":\"register\",\"reg_registrar\":\"" + host +
                                         "\",\"reg_account\":\"4930\",\"reg_pass\":\"trunk-secret\","
                                         "\"remote_party\":\"" + caller_number + "\"}");
    ASSERT_NE(trunk, "0");
    EXPECT_TRUE(
        wait_until([] { return read_whole("qop_carrier.log").find("registered") != std::string::npos; }, 90000))
        << read_whole("qop_carrier.log") << output();
    const std::string phone = dial(free_udp_port());
    peer->join();
    const std::string log = read_whole("qop_carrier.log");
    EXPECT_NE(log.find("registered nc=1"), std::string::npos) << log;
    EXPECT_NE(log.find("invite nc=1"), std::string::npos) << log;
    EXPECT_NE(log.find("reinvite answered"), std::string::npos) << log;
    EXPECT_NE(log.find("bye nc="), std::string::npos) << log << phone << output();
    EXPECT_EQ(log.find("refused"), std::string::npos) << log;
    EXPECT_NE(log.find("refresh answered with an offer"), std::string::npos) << log;
    EXPECT_NE(log.find("update answered"), std::string::npos) << log;
    // The phone's audio went to the port that the re-INVITE named, and
    // went on after the refreshes.
    for (const std::string counts : {"to the second ", "after the refresh "}) {
        const size_t at = log.find(counts);
        ASSERT_NE(at, std::string::npos) << log;
        EXPECT_GE(std::atoi(log.c_str() + at + counts.size()), 20) << counts << log;
    }
}

namespace {

// The name server of the SRV tests: dnsmasq on port 53 of a loopback
// address of its own (the program asks its servers on port 53 only), with
// the records given; stopped with the test. Its files are named after the
// address: the SRV tests share their working folder and may run at once.
struct loopback_name_server {
    std::string conf_file, pid_file;
    bool ready = false;
    loopback_name_server(const std::string& address, const std::string& records)
    {
        char folder[4096];
        conf_file = "dnsmasq-" + address + ".conf";
        pid_file = std::string(getcwd(folder, sizeof folder) ? folder : ".") + "/dnsmasq-" + address + ".pid";
        std::remove(pid_file.c_str());
        std::ofstream(conf_file) << "port=53\nlisten-address=" << address
                                      << "\nbind-interfaces\nno-resolv\nno-hosts\nuser=root\nlocal=/test/\n"
                                      << "local-ttl=300\n" << records;
        run_command("/usr/sbin/dnsmasq --conf-file=" + conf_file + " --pid-file=" + pid_file + " 2>&1");
        ready = wait_until([&] {
            return run_command("dig +short +time=1 +tries=1 @" + address + " A carrier.test 2>&1").find("127.") == 0;
        }, 30000);
    }
    ~loopback_name_server()
    {
        const pid_t pid = std::atoi(read_whole(pid_file).c_str());
        if (pid <= 0)
            return;
        // Gone before the next test binds the address again.
        kill(pid, SIGTERM);
        wait_until([&] { return kill(pid, 0) != 0; }, 30000);
    }
};

// The name server's records of carrier.test over the transport ("udp" or
// "tcp"): a NAPTR record to its SRV records, which name first.carrier.test
// (the closed host) before second.carrier.test (the open one).
std::string carrier_records(const std::string& transport, const char* closed_host, int closed_port,
                            const char* open_host, int open_port)
{
    const std::string service = "_sip._" + transport + ".carrier.test";
    return "host-record=carrier.test," + std::string(open_host) + "\nhost-record=first.carrier.test," + closed_host +
           "\nhost-record=second.carrier.test," + open_host + "\nsrv-host=" + service + ",first.carrier.test," +
           std::to_string(closed_port) + ",10,10\nsrv-host=" + service + ",second.carrier.test," +
           std::to_string(open_port) + ",20,10\nnaptr-record=carrier.test,10,50,s,SIP+D2" +
           (transport == "udp" ? "U" : "T") + ",," + service + "\n";
}

// Set in the run of a test that the outer run started in a network
// namespace of its own. The SRV tests run there: their name server needs
// port 53 of a fixed address, and the same test run at that moment from
// another build tree (the sanitizer builds side by side) took it, answered
// with its own hosts and went away halfway.
constexpr const char* own_network_variable = "PBX_CARRIER_OWN_NETWORK";

// True in the outer run, which has run the test (suite.name) again in a
// network namespace of its own and checked that it passed there; false in
// that inner run, which does the test's work on a loopback of its own.
bool ran_in_own_network(const char* test)
{
    if (std::getenv(own_network_variable) != nullptr) {
        EXPECT_TRUE(bring_loopback_up());
        return false;
    }
    const std::string output = run_in_own_network(own_network_variable, test);
    EXPECT_NE(output.find("\nexit=0\n"), std::string::npos) << output;
    EXPECT_NE(output.find("[  PASSED  ] 1 test"), std::string::npos) << output;
    return true;
}

}  // namespace

// A registering trunk given by the carrier's name alone: its NAPTR and SRV
// records name two hosts, and the first, of higher priority, has its port
// closed. The REGISTER goes on to the second at once and the trunk
// registers there; the call out follows the registration to it. The
// REGISTER used to end with the first host's closed port ("failed with
// code 503"), and the trunk tried the same host again a minute later, for
// ever.
TEST_F(carrier_call_road, a_trunk_named_by_its_srv_records_registers_at_the_next_host_when_the_first_is_closed)
{
    if (geteuid() != 0 || access("/usr/sbin/dnsmasq", X_OK) != 0 || run_command("command -v dig").empty())
        SKIP_FOR_MISSING_TOOL() << "a name server on port 53 needs root, dnsmasq and dig";
    if (own_network_namespace_available() &&
        ran_in_own_network("carrier_call_road."
                           "a_trunk_named_by_its_srv_records_registers_at_the_next_host_when_the_first_is_closed"))
        return;
    const char* const name_server = "127.0.0.23";
    const char* const closed_host = "127.0.0.21";
    const char* const open_host = "127.0.0.22";
    const int closed_port = free_udp_port(), open_port = free_udp_port();
    loopback_name_server dns(name_server, carrier_records("udp", closed_host, closed_port, open_host, open_port));
    ASSERT_TRUE(dns.ready) << read_whole(dns.conf_file);
    served_pbx server([] {});
    ASSERT_NO_FATAL_FAILURE(start_server(server, name_server));
    register_phone("40", free_udp_port());
    auto peer = digest_carrier(open_host, open_port, "srv_carrier.log");
    ASSERT_FALSE(HasFailure());
    const std::string trunk = make_trunk(
        "{\"name\":\"carrier\",\"type\":\"register\",\"reg_registrar\":\"carrier.test\",\"reg_account\":\"4930\","
        "\"reg_pass\":\"trunk-secret\",\"remote_party\":\"" + std::string(caller_number) + "\"}");
    ASSERT_NE(trunk, "0");
    EXPECT_TRUE(
        wait_until([] { return read_whole("srv_carrier.log").find("registered") != std::string::npos; }, 90000))
        << read_whole("srv_carrier.log") << output();
    EXPECT_NE(output().find(std::string(closed_host) + ":" + std::to_string(closed_port) + " is unreachable"),
              std::string::npos)
        << output();
    EXPECT_EQ(output().find("Registration on trunk " + trunk + " (carrier) failed"), std::string::npos) << output();

    const std::string phone = dial(free_udp_port());
    peer->join();
    const std::string log = read_whole("srv_carrier.log");
    EXPECT_NE(log.find("got INVITE sip:" + std::string(dialled) + "@carrier.test;user=phone SIP/2.0"),
              std::string::npos)
        << log;
    EXPECT_NE(log.find("invite nc=1"), std::string::npos) << log;
    EXPECT_NE(log.find("bye nc="), std::string::npos) << log << phone << output();
    EXPECT_EQ(log.find("refused"), std::string::npos) << log;
}

// The first SRV host takes the REGISTER and never answers (a socket that
// reads nothing): when its transaction times out, the REGISTER goes on to
// the second host and the trunk registers there. It used to end with the
// local 408 and try the silent host again a minute later, for ever.
TEST_F(carrier_call_road, a_trunk_named_by_its_srv_records_registers_at_the_next_host_when_the_first_is_silent)
{
    if (geteuid() != 0 || access("/usr/sbin/dnsmasq", X_OK) != 0 || run_command("command -v dig").empty())
        SKIP_FOR_MISSING_TOOL() << "a name server on port 53 needs root, dnsmasq and dig";
    if (own_network_namespace_available() &&
        ran_in_own_network(
            "carrier_call_road.a_trunk_named_by_its_srv_records_registers_at_the_next_host_when_the_first_is_silent"))
        return;
    const char* const name_server = "127.0.0.25";
    const char* const silent_host = "127.0.0.27";
    const char* const open_host = "127.0.0.28";
    const int silent_port = free_udp_port(), open_port = free_udp_port();
    const sip_udp_socket silent(0, 0x7f00001b, silent_port);
    ASSERT_GE(silent.fd, 0);
    // The SRV targets are the hosts' addresses, which need no further
    // question to the name server: the failover comes half a minute after
    // the start, and the test does not depend on the name server then.
    std::string records = carrier_records("udp", silent_host, silent_port, open_host, open_port);
    for (const char* target : {"first.carrier.test", "second.carrier.test"})
        for (size_t at = records.find(std::string(",") + target + ","); at != std::string::npos;
             at = records.find(std::string(",") + target + ",", at + 1))
            records.replace(at + 1, strlen(target), target[0] == 'f' ? silent_host : open_host);
    loopback_name_server dns(name_server, records);
    ASSERT_TRUE(dns.ready) << read_whole(dns.conf_file);
    served_pbx server([] {});
    ASSERT_NO_FATAL_FAILURE(start_server(server, name_server));
    register_phone("40", free_udp_port());
    auto peer = digest_carrier(open_host, open_port, "silent_carrier.log");
    ASSERT_FALSE(HasFailure());
    const std::string trunk = make_trunk(
        "{\"name\":\"carrier\",\"type\":\"register\",\"reg_registrar\":\"carrier.test\",\"reg_account\":\"4930\","
        "\"reg_pass\":\"trunk-secret\",\"remote_party\":\"" + std::string(caller_number) + "\"}");
    ASSERT_NE(trunk, "0");
    EXPECT_TRUE(
        wait_until([] { return read_whole("silent_carrier.log").find("registered") != std::string::npos; }, 150000))
        << read_whole("silent_carrier.log") << output()
        << run_command("ss -Huan src " + std::string(silent_host) + "; dig +short +time=1 +tries=1 @" +
                       name_server + " A carrier.test 2>&1");
    // Gone on after its time-out; on a loaded machine a lost path (the
    // first host unreachable) may come first, and goes on the same way.
    const std::string first = std::string(silent_host) + ":" + std::to_string(silent_port);
    EXPECT_TRUE(output().find(first + " does not answer") != std::string::npos ||
                output().find(first + " is unreachable") != std::string::npos)
        << output();
    EXPECT_EQ(output().find("Registration on trunk " + trunk + " (carrier) failed"), std::string::npos) << output();

    // The call out follows the registration to the host that answered.
    const std::string phone = dial(free_udp_port());
    peer->join();
    const std::string log = read_whole("silent_carrier.log");
    EXPECT_NE(log.find("invite nc=1"), std::string::npos) << log << phone;
    EXPECT_NE(log.find("bye nc="), std::string::npos) << log << phone << output();
}

// The carrier grants a short registration and challenges with qop "auth":
// the refreshes before it runs out answer with a rising count on the nonce
// that its grant named as the next one, and when it calls that nonce stale
// the next REGISTER answers its new challenge.
TEST_F(carrier_call_road, a_registering_trunk_refreshes_on_its_nonce_count_and_answers_a_stale_nonce)
{
    served_pbx server([] {});
    ASSERT_NO_FATAL_FAILURE(start_server(server));
    const int port = free_udp_port();
    const std::string host = std::string(registrar_address) + ":" + std::to_string(port);
    auto peer = digest_carrier(registrar_address, port, "refresh_carrier.log", "refresh");
    ASSERT_FALSE(HasFailure());
    ASSERT_NE(make_trunk("{\"name\":\"carrier\",\"type\":\"register\",\"reg_registrar\":\"" + host +
                         "\",\"reg_account\":\"4930\",\"reg_pass\":\"trunk-secret\"}"),
              "0");
    peer->join();
    const std::string log = read_whole("refresh_carrier.log");
    const size_t first = log.find("registered nc=1"), second = log.find("registered nc=2");
    const size_t stale = log.find("stale nonce"), again = log.find("registered nc=1", stale);
    EXPECT_NE(first, std::string::npos) << log;
    EXPECT_NE(second, std::string::npos) << log;
    EXPECT_NE(stale, std::string::npos) << log;
    EXPECT_NE(again, std::string::npos) << log << output();
    EXPECT_EQ(log.find("refused"), std::string::npos) << log;
}

// The trunk is changed while its REGISTER waits for the registrar's
// answer: the REGISTER with the change leaves only after that answer, not
// over the one under way (which a registrar may take for a request out of
// order), and it carries the change.
TEST_F(carrier_call_road, a_trunk_changed_while_it_registers_registers_again_after_the_answer)
{
    served_pbx server([] {});
    ASSERT_NO_FATAL_FAILURE(start_server(server));
    const int port = free_udp_port();
    const std::string host = std::string(registrar_address) + ":" + std::to_string(port);
    std::remove("held_carrier.log.release");
    auto peer = digest_carrier(registrar_address, port, "held_carrier.log", "hold");
    ASSERT_FALSE(HasFailure());
    const std::string trunk = make_trunk("{\"name\":\"carrier\",\"type\":\"register\",\"reg_registrar\":\"" +
                                         host + "\",\"reg_account\":\"4930\",\"reg_pass\":\"trunk-secret\"}");
    ASSERT_NE(trunk, "0");
    ASSERT_TRUE(wait_until([] { return read_whole("held_carrier.log").find("holding REGISTER") != std::string::npos; },
                           60000))
        << read_whole("held_carrier.log") << output();
    ASSERT_EQ(curl("POST", "rest/domain/example.com/edit_trunk/" + trunk, "{\"reg_display\":\"Main line\"}"), "200");
    EXPECT_TRUE(wait_until([&] {
        return output().find("Trunk carrier: registration under way, the next one waits for its answer") !=
               std::string::npos;
    }, 60000)) << output();
    std::ofstream("held_carrier.log.release").close();
    peer->join();

    const std::string log = read_whole("held_carrier.log");
    const size_t released = log.find("registered held");
    ASSERT_NE(released, std::string::npos) << log;
    EXPECT_EQ(log.find("overlapping REGISTER"), std::string::npos) << log;
    EXPECT_NE(log.find("registered nc=", released), std::string::npos) << log << output();
    EXPECT_NE(log.find("From: \"Main line\" <sip:4930@", released), std::string::npos) << log;
    EXPECT_EQ(log.find("refused"), std::string::npos) << log;
}

// A registrar that takes no interval shorter than two hours answers the
// trunk's first REGISTER with 423: the next REGISTER follows at once with
// the interval it names, and the trunk is registered, not left to ask for
// the refused interval again every minute.
TEST_F(carrier_call_road, a_registrar_that_finds_the_interval_too_brief_gets_the_interval_it_names)
{
    served_pbx server([] {});
    ASSERT_NO_FATAL_FAILURE(start_server(server));
    const int port = free_udp_port();
    const std::string host = std::string(registrar_address) + ":" + std::to_string(port);
    std::remove("min_expires.log");
    sipp_run registrar("sipp -sf " + sipp_data + "carrier_min_expires_uas.xml -m 1 -t u1 -i " + registrar_address +
                       " -p " + std::to_string(port) + " -recv_timeout 90000 -timeout 120s -nostdin -trace_msg"
                       " -message_file min_expires.msg -trace_logs -log_file min_expires.log");
    ASSERT_TRUE(wait_until([&] { return udp_port_taken(port, registrar_address); }, 60000)) << "sipp did not listen";
    const std::string trunk = make_trunk("{\"name\":\"carrier\",\"type\":\"register\",\"reg_registrar\":\"" +
                                         host + "\",\"reg_account\":\"4930\",\"reg_pass\":\"trunk-secret\"}");
    ASSERT_NE(trunk, "0");
    registrar.join();
    EXPECT_TRUE(registrar.passed()) << registrar.output << read_whole("min_expires.msg");
    const std::string log = read_whole("min_expires.log");
    EXPECT_NE(log.find("asked 7200"), std::string::npos) << log << read_whole("min_expires.msg");
    EXPECT_NE(log.find("registered"), std::string::npos) << log;
    EXPECT_TRUE(wait_until([&] {
        return output().find("Trunk " + trunk + ": setup callback to send re-registration") != std::string::npos;
    }, 60000)) << output();
    EXPECT_EQ(output().find("Registration on trunk " + trunk + " (carrier) failed"), std::string::npos) << output();
}

// The same over TCP: the carrier's NAPTR record names TCP, the first SRV
// host refuses the connection, and the REGISTER goes on to the second.
TEST_F(carrier_call_road, a_trunk_named_by_its_srv_records_over_tcp_registers_at_the_next_host_when_the_first_refuses)
{
    if (geteuid() != 0 || access("/usr/sbin/dnsmasq", X_OK) != 0 || run_command("command -v dig").empty())
        SKIP_FOR_MISSING_TOOL() << "a name server on port 53 needs root, dnsmasq and dig";
    if (own_network_namespace_available() &&
        ran_in_own_network("carrier_call_road."
                           "a_trunk_named_by_its_srv_records_over_tcp_registers_at_the_next_host_when_the_first_refuses"))
        return;
    const char* const name_server = "127.0.0.24";  // another than the UDP test's
    const char* const closed_host = "127.0.0.21";
    const char* const open_host = "127.0.0.22";
    const int closed_port = free_tcp_port(), open_port = free_tcp_port();
    loopback_name_server dns(name_server, carrier_records("tcp", closed_host, closed_port, open_host, open_port));
    ASSERT_TRUE(dns.ready) << read_whole(dns.conf_file);
    served_pbx server([] {});
    ASSERT_NO_FATAL_FAILURE(start_server(server, name_server));
    sipp_run registrar("sipp -sf " + sipp_data + "trunk_registrar_tcp.xml -m 1 -t t1 -i " + open_host + " -p " +
                       std::to_string(open_port) + " -recv_timeout 90000 -timeout 120s -nostdin -trace_msg"
                       " -message_file tcp_registrar.msg");
    ASSERT_TRUE(wait_until([&] {
        return !run_command("ss -Htln src " + std::string(open_host) + ":" + std::to_string(open_port)).empty();
    }, 60000)) << "sipp did not listen";
    const std::string trunk = make_trunk(
        "{\"name\":\"carrier\",\"type\":\"register\",\"reg_registrar\":\"carrier.test\",\"reg_account\":\"4930\","
        "\"reg_pass\":\"trunk-secret\"}");
    ASSERT_NE(trunk, "0");
    EXPECT_TRUE(wait_until([&] {
        return output().find("Trunk " + trunk + ": setup callback to send re-registration") != std::string::npos;
    }, 90000)) << read_whole("tcp_registrar.msg") << output();
    EXPECT_NE(output().find("the connection to " + std::string(closed_host) + ":" + std::to_string(closed_port) +
                            " has closed"),
              std::string::npos)
        << output();
    EXPECT_EQ(output().find("Registration on trunk " + trunk + " (carrier) failed"), std::string::npos) << output();
    // The program's end closes the connection, which ends sipp.
    server.stop_with(SIGTERM, 60000);
    registrar.join();
}
