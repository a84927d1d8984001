// Stream input of a SIP listener's connection reaches the SIP intake, which
// posts each whole message to the server half.
#include "server/received_sip.h"
#include "server_fixture.h"
#include "web/connection/connection_input.h"
#include "net/connection/tcp_connection.h"

TEST(sip_stream_input, a_sip_connection_hands_whole_messages_to_the_intake)
{
    clear_received_sip_posts();
    tcp_connection connection;
    connection.kind = connection_sip;
    const str message("OPTIONS sip:a@192.0.2.1 SIP/2.0\r\nVia: SIP/2.0/TCP 192.0.2.9;branch=z9hG4bK-1\r\n"
                      "Call-ID: s1\r\nCSeq: 1 OPTIONS\r\nContent-Length: 0\r\n\r\n");
    on_input(connection, message.left(20), time_ns());
    EXPECT_EQ(received_sip_post_count(), 0);
    on_input(connection, message.substr_from(20), time_ns());
    ASSERT_EQ(received_sip_post_count(), 1);
    EXPECT_EQ(to_std(received_sip_posts()[0].packet), to_std(message));

    // Other kinds are left to the connection server.
    tcp_connection other;
    other.kind = connection_http;
    on_input(other, message, time_ns());
    EXPECT_EQ(received_sip_post_count(), 1);
    clear_received_sip_posts();
}
