// The history of received posts keeps the latest 64, oldest first; the
// received-packet command as it is built.
#include <string>
#include <vector>

#include "core/tlv_message.h"
#include "server/receive_packet.h"
#include "server/received_sip.h"
#include "system/bridge/srv_catalogue.h"
#include "server_fixture.h"

TEST_F(server_test, received_sip_history_keeps_the_latest_posts_oldest_first)
{
    clear_received_sip_posts();
    ip_address source;
    source.ip = str("\x7f\x00\x00\x01", 4);
    const ip_address local = source;
    // Below the bound, past it once, and around the ring more than once.
    for (int posted : {1, 63, 64, 65, 200}) {
        clear_received_sip_posts();
        for (int i = 0; i < posted; i++) {
            source.port = 1000 + i;
            post_received_sip(str("udp:1"), str("OPTIONS ") + str(i, 0), source, local, str("udp"));
        }
        const std::vector<received_sip_post> posts = received_sip_posts();
        EXPECT_EQ(received_sip_post_count(), posted);
        ASSERT_EQ(int(posts.size()), posted < 64 ? posted : 64) << posted;
        const int first = posted < 64 ? 0 : posted - 64;
        for (size_t k = 0; k < posts.size(); k++) {
            EXPECT_EQ(to_std(posts[k].packet), "OPTIONS " + std::to_string(first + int(k))) << posted;
            EXPECT_EQ(posts[k].source.port, 1000 + first + int(k));
            EXPECT_EQ(to_std(posts[k].connection), "udp:1");
        }
    }
    clear_received_sip_posts();
    EXPECT_TRUE(received_sip_posts().empty());
    EXPECT_EQ(received_sip_post_count(), 0);
}

// The command carries the address groups as address_group builds them, for
// either family and every width of port, written in place or not.
TEST_F(server_test, received_sip_command_holds_the_address_groups_element_by_element)
{
    struct address_case {
        const char* name;
        ip_address source;
        ip_address local;
    };
    const str v4("\xc0\x00\x02\x01", 4);
    const str v6("\x20\x01\x0d\xb8\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x01", 16);
    const std::vector<address_case> cases = {
        {"IPv4, five-digit ports", ip_address(v4, 5060), ip_address(v4, 65535)},
        {"IPv6, one-digit port", ip_address(v6, 7), ip_address(v6, 0)},
        {"no local address", ip_address(v4, 10), ip_address()},
        {"negative port", ip_address(v4, -1), ip_address(v6, 123456)},
    };
    for (const address_case& c : cases) {
        const str connection("udp:3");
        const str packet("OPTIONS sip:a SIP/2.0\r\n\r\n");
        const str transport("udp");
        str elements = tlv_encode(tlv_connection, connection);
        elements.append(tlv_encode(tlv_packet, packet));
        elements.append(tlv_encode(134, address_group(c.source)));
        elements.append(tlv_encode(45, address_group(c.local)));
        elements.append(tlv_encode(tlv_transport, transport));
        EXPECT_EQ(to_std(build_received_sip(connection, packet, c.source, c.local, transport)),
                  to_std(tlv_encode(cmd_receive_packet, elements)))
            << c.name;
    }
}

// The handler reads the address groups as the builder writes them and in
// any other shape an element reader accepts: the elements in another order,
// an element it does not know, a port that is not plain digits, an empty
// address, a group cut short or left out.
TEST_F(server_test, received_packet_command_is_read_back_whatever_the_shape_of_its_groups)
{
    const str v4("\xc0\x00\x02\x01", 4);
    const str v6("\x20\x01\x0d\xb8\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x01", 16);
    const auto element = [](int tag, const char* text) { return tlv_encode(tag, str(text)); };
    struct group_case {
        const char* name;
        str group;          // the source group's value
        bool present;       // whether the command carries the group at all
        ip_address source;  // as the handler reads it
    };
    const std::vector<group_case> cases = {
        {"as built, IPv4", address_group(ip_address(v4, 5060)), true, ip_address(v4, 5060)},
        {"as built, IPv6, one digit", address_group(ip_address(v6, 7)), true, ip_address(v6, 7)},
        {"as built, negative port", address_group(ip_address(v4, -1)), true, ip_address(v4, -1)},
        {"port first", tlv_encode(tlv_port, str("5070")) + tlv_encode(tlv_ip_address, v4), true,
         ip_address(v4, 5070)},
        {"an unknown element first", element(200, "x") + address_group(ip_address(v4, 9)), true, ip_address(v4, 9)},
        {"an unknown element last", address_group(ip_address(v4, 9)) + element(200, "x"), true, ip_address(v4, 9)},
        {"blank before the port", tlv_encode(tlv_ip_address, v4) + element(tlv_port, " 5080"), true,
         ip_address(v4, str(" 5080").to_int())},
        {"ten digits", tlv_encode(tlv_ip_address, v4) + element(tlv_port, "4294967297"), true,
         ip_address(v4, str("4294967297").to_int())},
        {"no port digits", tlv_encode(tlv_ip_address, v4) + element(tlv_port, ""), true, ip_address(v4, 0)},
        {"empty address", tlv_encode(tlv_ip_address, str()) + element(tlv_port, "5060"), true,
         ip_address(str(), 5060)},
        {"two addresses", tlv_encode(tlv_ip_address, v6) + address_group(ip_address(v4, 1)), true,
         ip_address(v4, 1)},
        {"port cut short", address_group(ip_address(v4, 5060)).left(14), true, ip_address(v4, 50)},
        {"port header cut short", address_group(ip_address(v4, 5060)).left(10), true, ip_address(v4, 0)},
        {"empty group", str(), true, ip_address()},
        {"no group", str(), false, ip_address()},
    };
    const str connection("udp:3");
    const str packet("OPTIONS sip:a SIP/2.0\r\n\r\n");
    const str transport("udp");
    const ip_address local(v6, 5062);
    for (const group_case& c : cases) {
        str elements = tlv_encode(tlv_connection, connection);
        elements.append(tlv_encode(tlv_packet, packet));
        if (c.present)
            elements.append(tlv_encode(134, c.group));
        elements.append(tlv_encode(45, address_group(local)));
        elements.append(tlv_encode(tlv_transport, transport));
        const received_sip_post read = read_received_packet(elements);
        EXPECT_EQ(to_std(read.source.ip), to_std(c.source.ip)) << c.name;
        EXPECT_EQ(read.source.port, c.source.port) << c.name;
        EXPECT_EQ(to_std(read.local.ip), to_std(local.ip)) << c.name;
        EXPECT_EQ(read.local.port, local.port) << c.name;
        EXPECT_EQ(to_std(read.connection), "udp:3") << c.name;
        EXPECT_EQ(to_std(read.packet), to_std(packet)) << c.name;
        EXPECT_EQ(to_std(read.transport), "udp") << c.name;
    }
    // A command cut inside its last group: what is there is read, nothing past it.
    const str whole = build_received_sip(connection, packet, ip_address(v4, 5060), local, str());
    const received_sip_post cut = read_received_packet(whole.substr(4, whole.length() - 4 - 4 - 3));
    EXPECT_EQ(to_std(cut.source.ip), to_std(v4));
    EXPECT_EQ(cut.source.port, 5060);
    EXPECT_EQ(to_std(cut.local.ip), to_std(v6));
}
