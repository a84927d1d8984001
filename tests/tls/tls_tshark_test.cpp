// The key log lets a capture be read: a SIP-over-TLS session between our
// client and our server is written as a pcap, and tshark, given only the
// key-log file, decrypts it and finds the SIP request inside.
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "tls/tls_engine_fixture.h"

namespace {

void put16(std::string& out, uint16_t v)
{
    out += static_cast<char>(v >> 8);
    out += static_cast<char>(v & 0xff);
}

void put32(std::string& out, uint32_t v)
{
    for (int i = 3; i >= 0; i--)
        out += static_cast<char>((v >> (8 * i)) & 0xff);
}

void put32le(std::string& out, uint32_t v)
{
    for (int i = 0; i < 4; i++)
        out += static_cast<char>((v >> (8 * i)) & 0xff);
}

// One TCP connection 192.0.2.10:40000 -> 198.51.100.7:5061 as raw IPv4
// packets (link type 101), with its opening handshake.
class tcp_capture {
public:
    tcp_capture()
    {
        put32le(file, 0xa1b2c3d4);
        file += std::string("\x02\x00\x04\x00", 4);
        put32le(file, 0);
        put32le(file, 0);
        put32le(file, 65535);
        put32le(file, 101);
        segment(true, 0x02, "");
        segment(false, 0x12, "");
        seq[0]++;
        seq[1]++;
        segment(true, 0x10, "");
    }

    void data(bool from_client, const str& bytes)
    {
        for (int at = 0; at < bytes.length(); at += 1400) {
            str part = bytes.substr(at, 1400);
            segment(from_client, 0x18, std::string(part.data(), static_cast<size_t>(part.length())));
        }
    }

    std::string file;

private:
    void segment(bool from_client, int flags, const std::string& payload)
    {
        int side = from_client ? 0 : 1;
        std::string tcp;
        put16(tcp, from_client ? 40000 : 5061);
        put16(tcp, from_client ? 5061 : 40000);
        put32(tcp, seq[side]);
        put32(tcp, flags == 0x02 ? 0 : seq[1 - side]);
        tcp += static_cast<char>(0x50);
        tcp += static_cast<char>(flags);
        put16(tcp, 65535);
        put16(tcp, 0); // checksum not checked by tshark by default
        put16(tcp, 0);
        tcp += payload;
        seq[side] += static_cast<uint32_t>(payload.size());

        std::string ip = std::string("\x45\x00", 2);
        put16(ip, static_cast<uint16_t>(20 + tcp.size()));
        ip += std::string("\x00\x01\x40\x00\x40\x06\x00\x00", 8);
        const char* client_ip = "\xc0\x00\x02\x0a";
        const char* server_ip = "\xc6\x33\x64\x07";
        ip += std::string(from_client ? client_ip : server_ip, 4);
        ip += std::string(from_client ? server_ip : client_ip, 4);
        uint32_t sum = 0;
        for (size_t i = 0; i < 20; i += 2)
            sum += (static_cast<uint8_t>(ip[i]) << 8) | static_cast<uint8_t>(ip[i + 1]);
        while (sum >> 16)
            sum = (sum & 0xffff) + (sum >> 16);
        ip[10] = static_cast<char>((~sum >> 8) & 0xff);
        ip[11] = static_cast<char>(~sum & 0xff);
        ip += tcp;
        put32le(file, 1700000000 + packets);
        put32le(file, 0);
        put32le(file, static_cast<uint32_t>(ip.size()));
        put32le(file, static_cast<uint32_t>(ip.size()));
        file += ip;
        packets++;
    }

    uint32_t seq[2] = {1000, 5000};
    uint32_t packets = 0;
};

} // namespace

class tls_tshark : public ::testing::TestWithParam<int> {};

TEST_P(tls_tshark, decrypts_a_captured_session_with_the_key_log)
{
    load_engine_certificates();
    std::string base = "tls_tshark_" + std::to_string(getpid()) + "_" + std::to_string(GetParam());
    std::string key_log = base + ".keys";
    std::string pcap = "/tmp/" + base + ".pcap";
    unlink(key_log.c_str());

    tls_connection client, server;
    configure(client);
    configure(server);
    client.set_parameters("tls10", "max", "tls10", "max", "tls10", "max", "false", from_std(key_log));
    server.set_domain("pbx.example.com");
    client.set_server_name("pbx.example.com");
    client.start_client();
    // Offer only the suite under test.
    {
        str out = client.output;
        str message = out.substr_from(5);
        str body = message.substr_from(4);
        int pos = 34;
        read_vector8(body, pos);
        int suites_at = pos;
        str suites = read_vector16(body, pos);
        str new_body = body.left(suites_at) + tls_uint(2, 2) + tls_uint(static_cast<uint64_t>(GetParam()), 2) +
                       body.substr_from(suites_at + 2 + suites.length());
        str new_message = str(char(1), 1) + tls_uint(static_cast<uint64_t>(new_body.length()), 3) + new_body;
        client.handshake_messages = new_message;
        client.output = str(char(22), 1) + out.substr(1, 2) +
                        tls_uint(static_cast<uint64_t>(new_message.length()), 2) + new_message;
    }
    tcp_capture capture;
    for (int round = 0; round < 10; round++) {
        str a = client.send(str());
        str b = server.send(str());
        if (a.is_empty() && b.is_empty())
            break;
        if (!a.is_empty()) {
            capture.data(true, a);
            server.receive(a);
        }
        if (!b.is_empty()) {
            capture.data(false, b);
            client.receive(b);
        }
    }
    ASSERT_TRUE(client.is_established());
    str request("OPTIONS sip:100@pbx.example.com SIP/2.0\r\nVia: SIP/2.0/TLS 192.0.2.10:40000;branch=z9hG4bK-1\r\n"
                "From: <sip:a@pbx.example.com>;tag=1\r\nTo: <sip:100@pbx.example.com>\r\nCall-ID: tshark-1\r\n"
                "CSeq: 1 OPTIONS\r\nContent-Length: 0\r\n\r\n");
    str wire = client.send(request);
    capture.data(true, wire);
    ASSERT_EQ(server.receive(wire), request);
    {
        std::ofstream out(pcap, std::ios::binary);
        out << capture.file;
    }
    std::string fields = run_command("tshark -r " + pcap + " -o tls.keylog_file:" + key_log +
                                     " -d tcp.port==5061,tls -Y sip -T fields -e sip.Method -e sip.Call-ID");
    EXPECT_NE(fields.find("OPTIONS\ttshark-1"), std::string::npos) << fields;
    unlink(pcap.c_str());
    unlink(key_log.c_str());
}

INSTANTIATE_TEST_SUITE_P(suites, tls_tshark, ::testing::Values(0xC02F, 0x002F, 0xC027),
                         [](const ::testing::TestParamInfo<int>& info) {
                             char name[16];
                             snprintf(name, sizeof name, "suite_%04x", info.param);
                             return std::string(name);
                         });
