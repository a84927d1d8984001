// The history of received posts keeps the latest 64, oldest first.
#include <string>
#include <vector>

#include "server/received_sip.h"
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
