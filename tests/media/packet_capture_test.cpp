#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cstdio>
#include <string>

#include "call_port_fixture.h"
#include "media/call_port.h"
#include "media/packet_capture.h"
#include "server/pcap_sip.h"
#include "media_file_support.h"
#include "system/bridge/srv_catalogue.h"

namespace {

const str v4a("\x0a\x00\x00\x01", 4);
const str v4b("\x0a\x00\x00\x02", 4);

call_port& set_up(int index, const char* call_id)
{
    call_port& p = *get_call_port(index);
    p.index = index;
    setup_call_port(p, str(call_id));
    return p;
}

uint32_t be16(const std::string& s, size_t at)
{
    return uint32_t(uint8_t(s[at])) << 8 | uint8_t(s[at + 1]);
}

// Ones' complement sum of big-endian words, folded (0xffff for a header
// whose checksum is right).
uint32_t sum_words(const std::string& s, size_t from, size_t n)
{
    uint32_t sum = 0;
    for (size_t i = 0; i + 1 < n; i += 2)
        sum += be16(s, from + i);
    if (n % 2)
        sum += uint32_t(uint8_t(s[from + n - 1])) << 8;
    while (sum >> 16)
        sum = (sum & 0xffff) + (sum >> 16);
    return sum;
}

std::string run_tool(const std::string& command)
{
    std::string out;
    FILE* p = popen(command.c_str(), "r");
    if (!p)
        return out;
    char buffer[4096];
    size_t n;
    while ((n = fread(buffer, 1, sizeof buffer, p)) > 0)
        out.append(buffer, n);
    pclose(p);
    return out;
}

class packet_capture_test : public call_port_test {
protected:
    void TearDown() override
    {
        with_srv_lock([] { free_every_port(); });
        drive_media_queue();
        // The last operation is collected too, so that the next test finds
        // the media file thread idle.
        const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(120);
        while (media_file_busy() && std::chrono::steady_clock::now() < until) {
            media_pass();
            std::this_thread::sleep_for(std::chrono::microseconds(200));
        }
        media_pass();
        take_written_events();
        call_port_test::TearDown();
    }
    scratch_folder folder;
};

}  // namespace

TEST(packet_capture_frame, ipv4_record_lengths_and_header_checksum)
{
    const pcap_packet packet{ip_address(v4a, 4000), ip_address(v4b, 5000), str(std::string(100, 'r').c_str())};
    const std::string record = text_of(pcap_record(int64_t(1700000000) * 1000000 + 123456, packet));
    ASSERT_EQ(record.size(), 16u + 142u);
    EXPECT_EQ(le32(record, 0), 1700000000u);
    EXPECT_EQ(le32(record, 4), 123456u);
    EXPECT_EQ(le32(record, 8), 142u);
    EXPECT_EQ(le32(record, 12), 142u);
    EXPECT_EQ(be16(record, 16 + 12), 0x0800u);
    const size_t ip = 16 + 14;
    EXPECT_EQ(uint8_t(record[ip]), 0x45);
    EXPECT_EQ(be16(record, ip + 2), 128u);
    EXPECT_EQ(uint8_t(record[ip + 6]), 0x40);
    EXPECT_EQ(uint8_t(record[ip + 8]), 64);
    EXPECT_EQ(uint8_t(record[ip + 9]), 17);
    EXPECT_EQ(sum_words(record, ip, 20), 0xffffu);
    EXPECT_EQ(record.substr(ip + 12, 4), std::string("\x0a\x00\x00\x01", 4));
    EXPECT_EQ(be16(record, ip + 20), 4000u);
    EXPECT_EQ(be16(record, ip + 22), 5000u);
    EXPECT_EQ(be16(record, ip + 24), 108u);
    EXPECT_EQ(be16(record, ip + 26), 0u);

    const std::string header = text_of(pcap_global_header());
    ASSERT_EQ(header.size(), 24u);
    EXPECT_EQ(le32(header, 0), 0xa1b2c3d4u);
    EXPECT_EQ(le32(header, 16), 65535u);
    EXPECT_EQ(le32(header, 20), 1u);
}

TEST(packet_capture_frame, ipv6_udp_checksum_covers_the_pseudo_header)
{
    std::string a(16, '\0'), b(16, '\0');
    a[0] = char(0x20), a[1] = 0x01, a[15] = 1;
    b[0] = char(0x20), b[1] = 0x01, b[15] = 2;
    // Odd lengths exercise the padded last byte.
    for (int length : {0, 1, 33, 160}) {
        const pcap_packet packet{ip_address(str(a.data(), 16), 1234), ip_address(str(b.data(), 16), 5678),
                                 str(std::string(size_t(length), char(0x5a)).c_str())};
        const std::string record = text_of(pcap_record(1, packet));
        ASSERT_EQ(record.size(), size_t(16 + 62 + length));
        EXPECT_EQ(le32(record, 8), uint32_t(62 + length));
        EXPECT_EQ(be16(record, 16 + 12), 0x86ddu);
        const size_t ip = 16 + 14;
        EXPECT_EQ(be16(record, ip + 4), uint32_t(length + 8));
        EXPECT_EQ(uint8_t(record[ip + 6]), 17);
        EXPECT_EQ(uint8_t(record[ip + 7]), 1);
        // Receiver's check: pseudo-header plus the whole datagram sums to 0xffff.
        uint32_t sum = sum_words(record, ip + 8, 32) + uint32_t(length + 8) + 17 +
                       sum_words(record, ip + 40, size_t(8 + length));
        while (sum >> 16)
            sum = (sum & 0xffff) + (sum >> 16);
        EXPECT_EQ(sum, 0xffffu) << length;
        EXPECT_NE(be16(record, ip + 46), 0u);
    }
}

TEST(packet_capture_frame, equal_times_keep_their_order_one_microsecond_apart)
{
    pcap_writer writer;
    writer.add_packet(str("first"), ip_address(v4a, 1), ip_address(v4b, 2), time_ns(1000000));
    writer.add_packet(str("second"), ip_address(v4a, 1), ip_address(v4b, 2), time_ns(1000000));
    writer.add_packet(str("lost"), ip_address(), ip_address(v4b, 2), time_ns(1000000));
    ASSERT_EQ(writer.packets.size(), 2u);
    auto it = writer.packets.begin();
    const int64_t t = it->first;
    EXPECT_EQ(text_of(it->second.payload), "first");
    ++it;
    EXPECT_EQ(it->first, t + 1);
    EXPECT_EQ(text_of(it->second.payload), "second");
    EXPECT_EQ(t, int64_t(writer.start_wall_ms) * 1000);
}

// The backlog packs its packets into one buffer (or keeps a view of a
// received text): each comes back with its own text, addresses, ports and
// time, in order, whatever the address family; clearing empties it.
TEST(sip_backlog_list, packets_come_back_as_they_were_kept)
{
    const str v4(std::string("\x7f\x00\x00\x01", 4).c_str(), 4);
    const str v6(std::string(15, '\0').append("\x01", 1).c_str(), 16);
    struct row {
        const char* text;
        ip_address source;
        ip_address destination;
        int64_t time;
    };
    const row rows[] = {
        {"INVITE sip:a SIP/2.0\r\n\r\n", ip_address(v4, 5060), ip_address(v4, 5070), 1},
        {"SIP/2.0 180 Ringing\r\n\r\n", ip_address(v6, 5061), ip_address(v4, 1), -5},
        {"", ip_address(v4, 5062), ip_address(v6, 2), 7},
        {"SIP/2.0 200 Ok\r\n\r\n", ip_address(), ip_address(v6, 65535), int64_t(1) << 62},
    };
    sip_backlog_list list;
    EXPECT_TRUE(list.empty());
    int64_t bytes = 0;
    bool share = false;
    for (const row& r : rows) {
        // Every other text is kept as a view of the caller's bytes.
        list.push_back(sip_backlog_entry{str(r.text), r.source, r.destination, time_ns(r.time)}, share);
        share = !share;
        bytes += str(r.text).length();
    }
    ASSERT_EQ(list.size(), 4u);
    EXPECT_EQ(list.text_bytes(), bytes);
    size_t i = 0;
    list.for_each([&](const sip_backlog_entry& e) {
        ASSERT_LT(i, 4u);
        const row& r = rows[i];
        SCOPED_TRACE(i);
        EXPECT_EQ(e.text, str(r.text));
        EXPECT_EQ(e.source, r.source);
        EXPECT_EQ(e.destination, r.destination);
        EXPECT_EQ(e.time.value, r.time);
        const sip_backlog_entry by_index = list[i];
        EXPECT_EQ(by_index.text, e.text);
        EXPECT_EQ(by_index.destination, e.destination);
        i++;
    });
    EXPECT_EQ(i, 4u);
    list.clear();
    EXPECT_TRUE(list.empty());
    EXPECT_EQ(list.text_bytes(), 0);
    int calls = 0;
    list.for_each([&](const sip_backlog_entry&) { calls++; });
    EXPECT_EQ(calls, 0);
}

TEST_F(packet_capture_test, call_capture_is_a_valid_file_with_the_sip_history_first)
{
    call_port& a = set_up(30, "cap-a@h");
    call_port& b = set_up(31, "cap-b@h");
    call_port& c = set_up(32, "cap-c@h");
    with_srv_lock([&] {
        pcap_add_sip(a, str("INVITE sip:x@h SIP/2.0\r\n\r\n"), ip_address(v4a, 5060), ip_address(v4b, 5060));
        a.start_pcap(0x2a, str("c"));
        b.start_pcap(0x2a, str("c"));
        c.start_pcap(0x2a, str("c"));
        for (int i = 0; i < 5; i++)
            pcap_add_rtp(b, str(std::string(172, char(0x80)).c_str()), ip_address(v4a, 4000 + i),
                         ip_address(v4b, 6000));
        pcap_add_sip(c, str("SIP/2.0 200 Ok\r\n\r\n"), ip_address(v4b, 5060), ip_address(v4a, 5060));
        a.start_pcap(0x2a, str("c"));   // the same number: nothing
        a.clear();
        b.clear();
    });
    EXPECT_TRUE(log_has("Port 30: Start PCAP for 42"));
    EXPECT_TRUE(log_has("Port 31: Join PCAP for 42"));
    EXPECT_TRUE(log_has("Port 32: Join PCAP for 42"));
    ASSERT_TRUE(drive_media_queue());
    EXPECT_TRUE(take_written_events().empty()) << "closed before the last port left";
    with_srv_lock([&] { c.clear(); });
    ASSERT_TRUE(drive_media_queue());
    EXPECT_TRUE(pcap_captures.empty());
    const std::vector<written_event> written = take_written_events();
    ASSERT_EQ(written.size(), 1u);
    EXPECT_EQ(written[0].name, "c-002a.pcap");
    EXPECT_TRUE(written[0].failed.empty() || written[0].failed == "false");

    struct stat st{};
    ASSERT_EQ(stat("c-002a.pcap", &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    const std::string fields = run_tool("tshark -r c-002a.pcap -T fields -e ip.src -e udp.srcport -e udp.length 2>/dev/null");
    EXPECT_EQ(fields,
              "10.0.0.1\t5060\t34\n"
              "10.0.0.1\t4000\t180\n10.0.0.1\t4001\t180\n10.0.0.1\t4002\t180\n10.0.0.1\t4003\t180\n"
              "10.0.0.1\t4004\t180\n"
              "10.0.0.2\t5060\t26\n");
    const std::string info = run_tool("capinfos -c c-002a.pcap 2>/dev/null");
    EXPECT_NE(info.find("Number of packets:   7"), std::string::npos) << info;
}

TEST_F(packet_capture_test, moving_to_another_number_closes_the_first_capture)
{
    call_port& a = set_up(40, "move@h");
    with_srv_lock([&] {
        a.start_pcap(0x12345, str("big"));
        pcap_add_sip(a, str("OPTIONS sip:h SIP/2.0\r\n\r\n"), ip_address(v4a, 5060), ip_address(v4b, 5060));
        a.start_pcap(7, str("small"));
        pcap_add_sip(a, str("BYE sip:h SIP/2.0\r\n\r\n"), ip_address(v4a, 5060), ip_address(v4b, 5060));
        a.start_pcap(0, str());
    });
    EXPECT_EQ(a.capture_level, 0);
    EXPECT_TRUE(log_has("Port 40: Start PCAP for 7"));
    ASSERT_TRUE(drive_media_queue());
    EXPECT_NE(read_whole("big-12345.pcap").find("OPTIONS"), std::string::npos);
    EXPECT_EQ(read_whole("big-12345.pcap").find("BYE"), std::string::npos);
    EXPECT_NE(read_whole("small-0007.pcap").find("BYE"), std::string::npos);
    EXPECT_EQ(run_tool("capinfos -c small-0007.pcap 2>/dev/null").find("rror"), std::string::npos);
}

TEST_F(packet_capture_test, sip_from_tls_has_its_secrets_hidden)
{
    call_port& a = set_up(41, "tls@h");
    with_srv_lock([&] {
        a.start_pcap(3, str("tls"));
        pcap_add_sip(a,
                     str("INVITE sip:x@h SIP/2.0\r\nAuthorization: Digest username=\"u\", response=\"0123abcdsecret\"\r\n"
                         "Content-Length: 0\r\n\r\nv=0\r\na=crypto:1 AES_CM_128_HMAC_SHA1_80 "
                         "inline:WVNfX19zZW1jdGwgKCkgewkyMjA7fQp9CnVubGVz\r\n"),
                     ip_address(v4a, 5061), ip_address(v4b, 5061), true);
        a.clear();
    });
    ASSERT_TRUE(drive_media_queue());
    const std::string file = read_whole("tls-0003.pcap");
    ASSERT_NE(file.find("INVITE"), std::string::npos);
    EXPECT_EQ(file.find("0123abcdsecret"), std::string::npos);
    EXPECT_EQ(file.find("WVNfX19zZW1jdGwgKCkgewkyMjA7fQp9CnVubGVz"), std::string::npos);
}

TEST_F(packet_capture_test, a_prefix_outside_the_working_folder_writes_nothing)
{
    call_port& a = set_up(42, "out@h");
    const std::string outside = folder.path + "_outside";
    with_srv_lock([&] {
        a.start_pcap(5, str(outside.c_str()));
        pcap_add_sip(a, str("OPTIONS sip:h SIP/2.0\r\n\r\n"), ip_address(v4a, 5060), ip_address(v4b, 5060));
        a.clear();
    });
    ASSERT_TRUE(drive_media_queue());
    struct stat st{};
    EXPECT_NE(stat((outside + "-0005.pcap").c_str(), &st), 0);
    EXPECT_TRUE(log_has("Media: Writing of file " + outside + "-0005.pcap refused: the name leaves the working directory"));
}

TEST_F(packet_capture_test, command_zero_keeps_the_packet_until_the_capture_starts)
{
    call_port& a = set_up(43, "cmd@h");
    auto group = [](const str& ip, int port) {
        str g = tlv_encode(4, ip);
        g.append(tlv_encode_int(101, port));
        return g;
    };
    struct row {
        const char* index;
        bool kept;
    } rows[] = {{"43", true}, {"1024", false}, {"-1", false}, {"43x", false}, {"99999999999", false}};
    for (const row& r : rows) {
        str command = tlv_encode(64, str(r.index));
        command.append(tlv_encode(73, str("MESSAGE sip:h SIP/2.0\r\n\r\n")));
        command.append(tlv_encode(134, group(v4a, 5060)));
        command.append(tlv_encode(45, group(v4b, 5070)));
        const size_t before = a.sip_backlog.size();
        with_srv_lock([&] { soap_add_pcap_sip(command); });
        EXPECT_EQ(a.sip_backlog.size(), before + (r.kept ? 1 : 0)) << r.index;
    }
    with_srv_lock([] { soap_add_pcap_sip(str()); });   // no element 64: ignored
    ASSERT_EQ(a.sip_backlog.size(), 1u);
    EXPECT_EQ(a.sip_backlog[0].destination.port, 5070);
    with_srv_lock([&] {
        a.start_pcap(9, str("cmd"));
        a.clear();
    });
    ASSERT_TRUE(drive_media_queue());
    EXPECT_EQ(run_tool("tshark -r cmd-0009.pcap -T fields -e udp.dstport 2>/dev/null"), "5070\n");
}

TEST_F(packet_capture_test, a_capture_that_caught_nothing_makes_no_file)
{
    call_port& a = set_up(44, "none@h");
    with_srv_lock([&] {
        a.start_pcap(1, str("none"));
        pcap_add_rtp(a, str("lost"), ip_address(), ip_address(v4b, 1));
        a.clear();
    });
    ASSERT_TRUE(drive_media_queue());
    struct stat st{};
    EXPECT_NE(stat("none-0001.pcap", &st), 0);
    EXPECT_TRUE(take_written_events().empty());
}
