// The history of received posts keeps the latest 64, oldest first; the
// received-packet command as it is built.
#include <string>
#include <vector>

#include "core/tlv_message.h"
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
