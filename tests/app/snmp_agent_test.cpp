// The SNMP agent's encoding helpers, its walk order and its answers to
// hand-made datagrams (long lengths, version 2c, truncation); the started
// program is also asked with snmpget and snmpwalk
// (monitoring_program_test.cpp).
#include <algorithm>
#include <string>

#include <poll.h>

#include "app/maintenance.h"
#include "app/snmp_agent.h"
#include "core/codec.h"
#include "core/ip_address.h"
#include "net/udp_socket.h"
#include "system/registry.h"
#include "system/settings_table.h"
#include "system/system_fixture.h"
#include "system/threads.h"

namespace {

std::string hex(const str& bytes)
{
    return to_std(hex_encode(bytes, false));
}

str unhex(const std::string& text)
{
    std::string out;
    for (size_t i = 0; i + 1 < text.size(); i += 2)
        out += char(std::stoi(text.substr(i, 2), nullptr, 16));
    return str(out.data(), int(out.size()));
}

using snmp_agent = system_test;

TEST_F(snmp_agent, integers_take_their_shortest_twos_complement_form)
{
    struct integer_case {
        int32_t value;
        const char* bytes;
    } const cases[] = {
        {0, "00"},         {1, "01"},          {127, "7f"},         {128, "0080"},     {255, "00ff"},
        {256, "0100"},     {-1, "ff"},         {-128, "80"},        {-129, "ff7f"},    {32767, "7fff"},
        {32768, "008000"}, {2147483647, "7fffffff"}, {int32_t(-2147483647 - 1), "80000000"},
    };
    for (const integer_case& c : cases)
        EXPECT_EQ(hex(ber_encode_integer(c.value)), c.bytes) << c.value;
}

TEST_F(snmp_agent, lengths_take_the_long_form_from_128_bytes)
{
    struct length_case {
        int length;
        const char* head;
    } const cases[] = {
        {0, "0400"}, {127, "047f"}, {128, "048180"}, {255, "0481ff"}, {256, "04820100"}, {65535, "0482ffff"},
        {65536, "0483010000"},
    };
    for (const length_case& c : cases) {
        const std::string content(size_t(c.length), 'x');
        const std::string encoded = hex(ber_encode_tlv(0x04, str(content.data(), int(content.size()))));
        EXPECT_EQ(encoded.substr(0, std::string(c.head).size()), c.head) << c.length;
        EXPECT_EQ(encoded.size(), std::string(c.head).size() + 2 * content.size()) << c.length;
    }
}

TEST_F(snmp_agent, sub_identifiers_are_read_seven_bits_a_byte)
{
    str text = unhex("2b81fd59017f");
    EXPECT_EQ(ber_decode_subidentifier(text), 43u);
    EXPECT_EQ(ber_decode_subidentifier(text), 32473u);
    EXPECT_EQ(ber_decode_subidentifier(text), 1u);
    EXPECT_EQ(ber_decode_subidentifier(text), 127u);
    EXPECT_EQ(ber_decode_subidentifier(text), 0u);   // empty
}

TEST_F(snmp_agent, the_walk_visits_the_counters_and_skips_the_indexed_ones)
{
    // 1.3.6.1.4.1.32473.1 and its children, encoded.
    const std::string base = "2b0601040181fd5901";
    auto oid = [&](const std::string& tail) {
        const std::string content = base + tail;
        char length[3];
        snprintf(length, sizeof length, "%02x", unsigned(content.size() / 2));
        return "06" + std::string(length) + content;
    };
    struct next_case {
        std::string name, next;
    } const cases[] = {
        {oid(""), oid("01")},       {oid("01"), oid("02")},   {oid("0c"), oid("0d")},
        {oid("0d"), oid("10")},     {oid("13"), oid("15")},   {oid("14"), oid("15")},
        {oid("15"), ""},            {oid("16"), ""},          {oid("0e"), oid("10")},
        {oid("0500"), oid("06")},   // an instance below a counter: the next counter
        // The system group's instances, reached from below and from within,
        // and then the private counters.
        {"06032b0601", "06082b06010201010100"},       {"06062b0601020101", "06082b06010201010100"},
        {"06082b06010201010100", "06082b06010201010200"}, {"06072b060102010103", "06082b06010201010300"},
        {"06082b06010201010700", oid("01")},          {"06082b06010201010800", oid("01")},
        {"05002b06010401", ""},                       {"0600", "06082b06010201010100"},
    };
    for (const next_case& c : cases)
        EXPECT_EQ(hex(snmp_next_oid(unhex(c.name))), c.next) << c.name;
}

TEST_F(snmp_agent, objects_are_answered_under_the_name_asked)
{
    declare_tables();
    ctrl_run_mutex.lock("snmp_agent_test", 1);
    struct get_case {
        const char* name;
        bool known;
        const char* varbind;   // "" when nothing is appended
    } const cases[] = {
        // sysDescr with and without the instance.
        {"06082b06010201010100", true, "301506082b060102010101000409"},
        {"06072b060102010101", true, "301406072b0601020101010409"},
        {"06082b06010201010200", true, "301506082b0601020101020006092b0601040181fd5901"},
        {"06082b06010201010700", true, "300d06082b06010201010700020148"},   // sysServices 72
        {"06082b06010201010800", false, ""},
        {"06082b06010201010000", false, ""},
        {"060a2b0601040181fd590100", true, ""},     // id 0: nothing appended
        {"060a2b0601040181fd590116", true, ""},     // above 21: the same
        // Running totals are Counter32, levels Gauge32.
        {"060a2b0601040181fd590109", true, "300f060a2b0601040181fd590109410100"},
        {"060a2b0601040181fd590101", true, "300f060a2b0601040181fd590101420100"},
        {"060b2b0601040181fd59010e63", false, ""},  // a trunk that does not exist
        {"06072b060104010901", false, ""},          // another enterprise
        {"0403414243", false, ""},                  // not an identifier
    };
    for (const get_case& c : cases) {
        str list;
        EXPECT_EQ(snmp_get_value(unhex(c.name), list), c.known) << c.name;
        EXPECT_EQ(hex(list).substr(0, std::string(c.varbind).size()), c.varbind) << c.name;
        if (std::string(c.varbind).empty()) {
            EXPECT_EQ(hex(list), "") << c.name;
        }
    }
    // The lines of the objects not answered name the object asked.
    EXPECT_TRUE(log_contains("SNMP: Unknown ID 0")) << "log lines lost the id";
    EXPECT_TRUE(log_contains("SNMP: Invalid trunk 99 for SNMP id 14")) << "log lines lost the trunk and id";
    // sysUpTime is TimeTicks, hundredths of a second since the start.
    str uptime;
    EXPECT_TRUE(snmp_get_value(unhex("06082b06010201010300"), uptime));
    EXPECT_EQ(hex(uptime).substr(4, 22), "06082b0601020101030043") << hex(uptime);
    ctrl_run_mutex.unlock("snmp_agent_test", 2);
}

TEST_F(snmp_agent, requests_are_answered_refused_or_dropped)
{
    declare_tables();
    const str loopback("\x7f\x00\x00\x01", 4);
    udp_socket agent, station;
    ASSERT_TRUE(agent.open(0, loopback, false));
    ASSERT_TRUE(station.open(0, loopback, false));
    const ip_address from = station.get_local_address();
    // What the station receives for one request; "" when nothing comes.
    auto ask = [&](const std::string& request) {
        ctrl_run_mutex.lock("snmp_agent_test", 3);
        snmp_handle_packet(agent, unhex(request), from);
        ctrl_run_mutex.unlock("snmp_agent_test", 4);
        pollfd p = {station.get_fd(), POLLIN, 0};
        // A datagram on loopback is there at once or not at all.
        if (poll(&p, 1, 0) <= 0)
            return std::string();
        str data;
        ip_address source;
        station.receive(data, source);
        return hex(data);
    };
    ctrl_write_registry(setting::ip_snmp_community, str("ab"), false);
    // GET 1.3.6.1.2.1.1.1.0, request-id 0x1234.
    const std::string get_descr = "302302010004026162a01a02021234020100020100300e300c06082b060102010101000500";
    // sysDescr, sysORLastChange (not served), sysName.
    const std::string get_three =
        "303f02010004026162a03602021234020100020100302a300c06082b060102010101000500"
        "300c06082b060102010108000500300c06082b060102010105000500";
    EXPECT_EQ(ask(get_descr), "") << "no trusted source yet";
    ctrl_write_registry(setting::snmp_trusted_ip, str(" 127.0.0.1/8\r\n"), false);
    struct request_case {
        const char* what;
        std::string request, answer;
    } const cases[] = {
        {"sysDescr", get_descr,
         "302c020100040261 62a223020212340201000201003017301506082b060102010101000409546172767520504258"},
        // RFC 1157 4.1.2: the request's bindings come back, and the index
        // (from 1) names the failing one.
        {"the second of three unknown: index 2, the bindings asked", get_three,
         "303f020100040261 62a236020212340201020201 02 302a"
         "300c06082b060102010101000500 300c06082b060102010108000500 300c06082b060102010105000500"},
        {"version 1, the end of the walk: index 1",
         "302502010004026162a11c020212340201000201003010300e060a2b0601040181fd5901150500",
         "3025020100040261 62a21c020212340201020201 01 3010300e060a2b0601040181fd5901150500"},
        {"another community", "302302010004026178a01a02021234020100020100300e300c06082b060102010101000500", ""},
        {"not a sequence", "0400", ""},
        {"a set request", "302302010004026162a31a02021234020100020100300e300c06082b060102010101000500", ""},
        {"empty", "", ""},
        {"cut short after the community", "302302010004026162", ""},
        // Only the bytes there are read: the cut name is unknown.
        {"a varbind list longer than the datagram", "302302010004026162a01a02021234020100020100307f300c06",
         "3018020100040261 62a20f02021234020102020101 3003300c06"},
        // Version 2c: the same community and objects, every name answered,
        // an unknown one and the end of the walk as exceptions.
        {"sysDescr in version 2c", "302302010104026162a01a02021234020100020100300e300c06082b060102010101000500",
         "302c020101040261 62a223020212340201000201003017301506082b060102010101000409546172767520504258"},
        {"version 2c, the second of three unknown", "303f02010104026162" + get_three.substr(18),
         "3048020101040261 62a23f020212340201000201003033"
         "301506082b060102010101000409546172767520504258 300c06082b060102010108008000 300c06082b060102010105000400"},
        {"version 2c, the end of the walk",
         "302502010104026162a11c020212340201000201003010300e060a2b0601040181fd5901150500",
         "3025020101040261 62a21c020212340201000201003010300e060a2b0601040181fd5901158200"},
        {"GetBulk is no version 1 request",
         "302302010004026162a51a02021234020100020103300e300c06082b060102010101000500", ""},
        {"version 3 is not served", "302302010304026162a01a02021234020100020100300e300c06082b060102010101000500", ""},
        // Lengths in the long form where the short one would do are read as
        // well.
        {"long-form lengths", "30812802010004026162a0811e0202123402010002010030820010300e06082b0601020101010005820000",
         "302c020100040261 62a223020212340201000201003017301506082b060102010101000409546172767520504258"},
    };
    for (const request_case& c : cases) {
        std::string request = c.request, answer = c.answer;
        request.erase(std::remove(request.begin(), request.end(), ' '), request.end());
        answer.erase(std::remove(answer.begin(), answer.end(), ' '), answer.end());
        EXPECT_EQ(ask(request), answer) << c.what;
    }
}

// One element of a BER text: its tag and content; the text keeps the rest.
bool take_element(str& text, unsigned char& tag, str& content)
{
    if (text.length() < 2)
        return false;
    tag = static_cast<unsigned char>(text.at(0));
    int at = 2;
    int length = static_cast<unsigned char>(text.at(1));
    if (length & 0x80) {
        const int count = length & 0x7f;
        length = 0;
        for (int i = 0; i < count; i++)
            length = (length << 8) | static_cast<unsigned char>(text.at(at++));
    }
    if (text.length() - at < length)
        return false;
    content = text.substr(at, length);
    text = text.substr_from(at + length);
    return true;
}

TEST_F(snmp_agent, get_bulk_goes_on_from_each_name_asked)
{
    declare_tables();
    const str loopback("\x7f\x00\x00\x01", 4);
    udp_socket agent, station;
    ASSERT_TRUE(agent.open(0, loopback, false));
    ASSERT_TRUE(station.open(0, loopback, false));
    const str community("ab");
    ctrl_write_registry(setting::ip_snmp_community, community, false);
    ctrl_write_registry(setting::snmp_trusted_ip, str("127.0.0.1"), false);
    auto oid = [](const std::string& content) {
        return ber_encode_tlv(0x06, unhex(content));
    };
    const std::string descr = "2b06010201010100", contact = "2b06010201010400", services = "2b06010201010700";
    const std::string counter = "2b0601040181fd5901";
    // The bindings of the answer, each as its name's content in
    // hexadecimal, a blank and its value's tag; none when nothing came.
    auto bulk = [&](int non_repeaters, int max_repetitions, const std::vector<std::string>& names, int& status) {
        str list;
        for (const std::string& name : names) {
            str pair = oid(name);
            pair.append(ber_encode_tlv(0x05, str()));
            list.append(ber_encode_tlv(0x30, pair));
        }
        str pdu = ber_encode_tlv(0x02, ber_encode_integer(9));
        pdu.append(ber_encode_tlv(0x02, ber_encode_integer(non_repeaters)));
        pdu.append(ber_encode_tlv(0x02, ber_encode_integer(max_repetitions)));
        pdu.append(ber_encode_tlv(0x30, list));
        str message = ber_encode_tlv(0x02, ber_encode_integer(1));
        message.append(ber_encode_tlv(0x04, community));
        message.append(ber_encode_tlv(0xa5, pdu));
        ctrl_run_mutex.lock("snmp_agent_test", 7);
        snmp_handle_packet(agent, ber_encode_tlv(0x30, message), station.get_local_address());
        ctrl_run_mutex.unlock("snmp_agent_test", 8);
        std::vector<std::string> out;
        pollfd p = {station.get_fd(), POLLIN, 0};
        if (poll(&p, 1, 0) != 1)
            return out;
        str data;
        ip_address source;
        station.receive(data, source);
        EXPECT_LE(data.length(), 1472);
        unsigned char tag = 0;
        str content, field;
        if (!take_element(data, tag, content) || tag != 0x30)
            return out;
        for (int i = 0; i < 3; i++)   // version, community, the PDU
            take_element(content, tag, field);
        EXPECT_EQ(tag, 0xa2);
        str request_id, error_index, bindings;
        take_element(field, tag, request_id);
        take_element(field, tag, content);
        status = content.is_empty() ? -1 : content.at(0);
        take_element(field, tag, error_index);
        take_element(field, tag, bindings);
        str binding, name;
        while (take_element(bindings, tag, binding)) {
            take_element(binding, tag, name);
            take_element(binding, tag, content);
            char value_tag[4];
            snprintf(value_tag, sizeof value_tag, "%02x", unsigned(tag));
            out.push_back(hex(name) + " " + value_tag);
        }
        return out;
    };
    struct bulk_case {
        const char* what;
        int non_repeaters, max_repetitions;
        std::vector<std::string> names;
        std::vector<std::string> bindings;
    } const cases[] = {
        {"two repetitions of one name", 0, 2, {descr},
         {"2b06010201010200 06", "2b06010201010300 43"}},
        {"a non-repeater, then two names repeated in turn", 1, 2, {descr, contact, services},
         {"2b06010201010200 06", "2b06010201010500 04", counter + "01 42", "2b06010201010600 04", counter + "02 42"}},
        {"the end of the view ends the rounds", 0, 50, {counter + "12"},
         {counter + "13 42", counter + "15 41", counter + "15 82"}},
        {"non-repeaters above the names count as all of them", 9, 3, {descr},
         {"2b06010201010200 06"}},
        {"negative counts are 0", -1, -1, {descr}, {}},
    };
    for (const bulk_case& c : cases) {
        int status = -2;
        EXPECT_EQ(bulk(c.non_repeaters, c.max_repetitions, c.names, status), c.bindings) << c.what;
        EXPECT_EQ(status, 0) << c.what;
    }
    // A walk of every object as one answer, many times over: the answer is
    // cut at whole bindings and keeps its size.
    int status = -2;
    const std::vector<std::string> many = bulk(0, 1000000, {descr, descr, descr, descr}, status);
    EXPECT_EQ(status, 0);
    EXPECT_GT(many.size(), 20u);
    EXPECT_LT(many.size(), 150u);
}

TEST_F(snmp_agent, seven_objects_at_once_take_long_lengths_both_ways)
{
    declare_tables();
    const str loopback("\x7f\x00\x00\x01", 4);
    udp_socket agent, station;
    ASSERT_TRUE(agent.open(0, loopback, false));
    ASSERT_TRUE(station.open(0, loopback, false));
    const str community("a-longer-read-community");
    ctrl_write_registry(setting::ip_snmp_community, community, false);
    ctrl_write_registry(setting::snmp_trusted_ip, str("127.0.0.1"), false);
    ctrl_write_registry(setting::sys_name, str("Lab PBX"), false);
    // sysDescr to sysServices, each .0, with NULL values, as snmpget asks:
    // the message is longer than 127 bytes, so its length takes the long
    // form, and the answer's list too.
    str list;
    for (int x = 1; x <= 7; x++) {
        const unsigned char name[] = {0x2b, 6, 1, 2, 1, 1, static_cast<unsigned char>(x), 0};
        str pair = ber_encode_tlv(0x06, str(reinterpret_cast<const char*>(name), int(sizeof name)));
        pair.append(ber_encode_tlv(0x05, str()));
        list.append(ber_encode_tlv(0x30, pair));
    }
    str pdu = ber_encode_tlv(0x02, ber_encode_integer(77));
    pdu.append(ber_encode_tlv(0x02, ber_encode_integer(0)));
    pdu.append(ber_encode_tlv(0x02, ber_encode_integer(0)));
    pdu.append(ber_encode_tlv(0x30, list));
    str message = ber_encode_tlv(0x02, ber_encode_integer(0));
    message.append(ber_encode_tlv(0x04, community));
    message.append(ber_encode_tlv(0xa0, pdu));
    const str request = ber_encode_tlv(0x30, message);
    ASSERT_EQ(hex(request).substr(0, 4), "3081");
    ctrl_run_mutex.lock("snmp_agent_test", 5);
    snmp_handle_packet(agent, request, station.get_local_address());
    ctrl_run_mutex.unlock("snmp_agent_test", 6);
    pollfd p = {station.get_fd(), POLLIN, 0};
    ASSERT_EQ(poll(&p, 1, 0), 1);
    str data;
    ip_address source;
    station.receive(data, source);
    const std::string answer = hex(data);
    // Outer SEQUENCE and the response PDU in the long form, no error, and
    // the seven names in their order with their types.
    EXPECT_EQ(answer.substr(0, 4), "3081") << answer;
    EXPECT_NE(answer.find("a281"), std::string::npos) << answer;
    EXPECT_NE(answer.find("02014d020100020100"), std::string::npos) << answer;
    size_t at = 0;
    for (const char* expected : {"06082b060102010101000409", "06082b0601020101020006", "06082b0601020101030043",
                                 "06082b060102010104000400", "06082b06010201010500040"
                                                             "74c616220504258",
                                 "06082b060102010106000400", "06082b06010201010700020148"}) {
        at = answer.find(expected, at);
        EXPECT_NE(at, std::string::npos) << expected << " in " << answer;
        if (at == std::string::npos)
            break;
    }
}

}  // namespace
