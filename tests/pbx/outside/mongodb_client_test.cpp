// The MongoDB client: request messages, the queue and its limit, reply
// parsing, and a round trip with a real wire-protocol peer
// (tests/data/mongo_peer.py).
#include <gtest/gtest.h>

#include <unistd.h>

#include <string>
#include <vector>

#include "core/format.h"
#include "pbx/outside/bson.h"
#include "pbx/outside/mongodb_client.h"
#include "support/log_capture.h"
#include "support/mongo_peer.h"
#include "support/mongodb_messages.h"
#include "support/test_ports.h"

namespace {

std::string s(const str& v) { return std::string(v.data(), size_t(v.length())); }

str le32(int32_t v)
{
    str out;
    for (int i = 0; i < 4; i++)
        out += char((uint32_t(v) >> (8 * i)) & 0xff);
    return out;
}

// An OP_REPLY header (and a body of filler) answering the request id.
str reply_message(int32_t response_to, int32_t opcode = 1, int body = 20)
{
    str m = le32(16 + body) + le32(77) + le32(response_to) + le32(opcode);
    for (int i = 0; i < body; i++)
        m += char(0);
    return m;
}

size_t count_of(const std::string& text, const std::string& part)
{
    size_t n = 0;
    for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1))
        n++;
    return n;
}

// The captured log, one record a line, for failure messages.
std::string log_lines()
{
    std::string out;
    for (const std::string& t : captured_log())
        out += t + "\n";
    return out;
}

size_t logged(const std::string& text)
{
    size_t n = 0;
    for (const std::string& t : captured_log())
        n += t == text;
    return n;
}

class mongodb_client_test : public ::testing::Test {
protected:
    void SetUp() override { start_log_capture(); }
    void TearDown() override
    {
        for (const str& key : mongodb_connection_keys())
            remove_mongodb_connection(key);
        stop_log_capture();
    }
    mongodb_client& client(const char* key = "127.0.0.1:1") { return mongodb_connection_for(str(key)); }
};

TEST_F(mongodb_client_test, a_new_client_reports_its_initial_state)
{
    EXPECT_EQ(s(mongodb_status_json(str("[::1]:27017"), client("[::1]:27017"))),
              "{\"id\":\"[::1]:27017\",\"request\":1,\"connected\":false,\"pending\":0,\"input\":0,\"sent\":0}");
}

TEST_F(mongodb_client_test, requests_are_op_query_messages_with_consecutive_ids)
{
    mongodb_client& c = client();
    const str document = bson_document(bson_string(str("insert"), str("calls")));
    for (int i = 0; i < 3; i++)
        mongodb_query(c, str("db.$cmd"), document);
    ASSERT_EQ(c.pending.size(), 3u);
    const str expected_body = le32(0) + str("db.$cmd") + str("\0", 1) + le32(0) + le32(1) + document;
    for (int i = 0; i < 3; i++) {
        const str expected = le32(16 + expected_body.length()) + le32(i + 1) + le32(0) + le32(2004) + expected_body;
        EXPECT_EQ(s(c.pending[size_t(i)]), s(expected)) << i;
        EXPECT_EQ(read_int32_le(c.pending[size_t(i)], 4), i + 1);
    }
    EXPECT_EQ(mongodb_message_collection(c.pending[0]), "db.$cmd");
    EXPECT_EQ(mongodb_message_document(c.pending[0]), s(document));
    // Without a socket nothing is written; everything waits for a connect.
    EXPECT_EQ(s(mongodb_status_json(str("k"), c)),
              "{\"id\":\"k\",\"request\":4,\"connected\":false,\"pending\":3,\"input\":0,\"sent\":0}");
    EXPECT_EQ(logged("MongoDB: Sending request 1"), 1u);
}

TEST_F(mongodb_client_test, the_thousandth_request_is_queued_and_the_next_dropped)
{
    mongodb_client& c = client();
    const str document = bson_document(str());
    for (int i = 0; i < 1000; i++)
        mongodb_query(c, str("db.$cmd"), document);
    EXPECT_EQ(c.pending.size(), 1000u);
    EXPECT_EQ(logged("MongoDB: 1000 pending requests, dropping latest"), 0u);
    mongodb_query(c, str("db.$cmd"), document);
    EXPECT_EQ(c.pending.size(), 1000u);
    EXPECT_EQ(logged("MongoDB: 1000 pending requests, dropping latest"), 1u);
    EXPECT_EQ(read_int32_le(c.pending.back(), 4), 1000);
    // The dropped request used up its id all the same.
    EXPECT_EQ(c.next_request_id, 1002);
}

TEST_F(mongodb_client_test, read_int32_le_reads_little_endian_and_refuses_short_bytes)
{
    const str bytes("\x01\x02\x03\x04\xff\xff\xff\xff", 8);
    EXPECT_EQ(read_int32_le(bytes, 0), 0x04030201);
    EXPECT_EQ(read_int32_le(bytes, 4), -1);
    EXPECT_EQ(read_int32_le(bytes, 5), 0);
    EXPECT_EQ(read_int32_le(bytes, -1), 0);
    EXPECT_EQ(read_int32_le(str("\x01\x02\x03", 3), 0), 0);
}

// Replies fed as reads to a client holding requests 1, 2 and 3.
TEST_F(mongodb_client_test, replies_are_framed_by_their_length_and_match_the_queue)
{
    const str one = reply_message(1), two = reply_message(2), three = reply_message(3);
    const str both = one + two;
    const struct row {
        const char* what;
        std::vector<str> reads;
        size_t pending;
        int answered;
        int input;
        bool lost;
    } rows[] = {
        {"one reply", {one}, 2, 1, 0, false},
        {"split over three reads", {one.substr(0, 3), one.substr(3, 14), one.substr_from(17)}, 2, 1, 0, false},
        {"header only so far", {one.substr(0, 16)}, 3, 0, 16, false},
        {"two replies in one read", {both}, 1, 2, 0, false},
        {"second reply split across reads", {both.substr(0, 40), both.substr_from(40)}, 1, 2, 0, false},
        {"another opcode is skipped", {reply_message(1, 2013) + two}, 1, 1, 0, false},
        {"the second answered drops the first", {two}, 1, 1, 0, false},
        {"an unknown id keeps the queue", {reply_message(9)}, 3, 0, 0, false},
        {"an unknown id, then the first", {reply_message(9) + one}, 2, 1, 0, false},
        {"length below a header", {le32(8) + le32(0) + le32(1) + le32(1)}, 3, 0, 0, true},
        {"negative length", {le32(-5) + le32(0) + le32(1) + le32(1)}, 3, 0, 0, true},
        {"length past any reply", {le32(mongodb_max_reply + 1) + le32(0) + le32(1) + le32(1)}, 3, 0, 0, true},
        {"a good reply then a bad length", {one + le32(0) + le32(0) + le32(2) + le32(1)}, 2, 1, 0, true},
    };
    for (const row& r : rows) {
        start_log_capture();
        const str key(r.what);
        mongodb_client& c = mongodb_connection_for(key);
        for (int i = 0; i < 3; i++)
            mongodb_query(c, str("db.$cmd"), bson_document(str()));
        c.connected = true;
        for (const str& read : r.reads)
            mongodb_on_input(c, read);
        EXPECT_EQ(c.pending.size(), r.pending) << r.what;
        EXPECT_EQ(c.answered, r.answered) << r.what;
        EXPECT_EQ(c.input.length(), r.input) << r.what;
        EXPECT_EQ(c.connected, !r.lost) << r.what;
        EXPECT_EQ(logged("MongoDB: Lost database connection"), r.lost ? 1u : 0u) << r.what;
        bool refused = false;
        for (const std::string& t : captured_log())
            refused |= t.rfind("MongoDB: Invalid reply length ", 0) == 0;
        EXPECT_EQ(refused, r.lost) << r.what;
        remove_mongodb_connection(key);
    }
}

TEST_F(mongodb_client_test, replies_to_unknown_ids_keep_the_queue_and_are_logged_once)
{
    mongodb_client& c = client();
    for (int i = 0; i < 3; i++)
        mongodb_query(c, str("db.$cmd"), bson_document(str()));
    start_log_capture();
    for (int32_t stray : {9, 0, -1, 4})
        mongodb_on_input(c, reply_message(stray));
    ASSERT_EQ(c.pending.size(), 3u);
    EXPECT_EQ(read_int32_le(c.pending.front(), 4), 1);
    EXPECT_EQ(c.answered, 0);
    EXPECT_EQ(logged("MongoDB: Reply to unknown request ID 9 ignored, 3 requests stay queued"), 1u) << log_lines();
    // One line at level 3; the later ones only at the detail level.
    size_t warnings = 0, lines = 0;
    log_mutex.lock("replies_to_unknown_ids", 1);
    for (const log_entry& e : global_log.records) {
        if (e.text.find(str("unknown request ID")) < 0)
            continue;
        lines++;
        warnings += e.level <= 3;
    }
    log_mutex.unlock("replies_to_unknown_ids", 2);
    EXPECT_EQ(lines, 4u) << log_lines();
    EXPECT_EQ(warnings, 1u) << log_lines();
    // The queue still works: the first request's reply releases the second.
    mongodb_on_input(c, reply_message(1));
    EXPECT_EQ(c.answered, 1);
    ASSERT_EQ(c.pending.size(), 2u);
    EXPECT_EQ(read_int32_le(c.pending.front(), 4), 2);
}

TEST_F(mongodb_client_test, a_reply_to_the_second_request_drops_the_first_and_logs_the_search)
{
    mongodb_client& c = client();
    for (int i = 0; i < 3; i++)
        mongodb_query(c, str("db.$cmd"), bson_document(str()));
    start_log_capture();
    mongodb_on_input(c, reply_message(2));
    EXPECT_EQ(captured_log(), (std::vector<std::string>{"MongoDB: Reply ID 2", "MongoDB: Check pending request ID 1",
                                                        "MongoDB: Check pending request ID 2",
                                                        "MongoDB: Inserted ID 2", "MongoDB: Sending next request 3"}));
    ASSERT_EQ(c.pending.size(), 1u);
    EXPECT_EQ(read_int32_le(c.pending.front(), 4), 3);
}

str insert_command(const char* name)
{
    const str record = bson_string(str("name"), str(name));
    return bson_document(bson_string(str("insert"), str("calls")) +
                         bson_subdocument(str("documents"), bson_subdocument(str("0"), record, false), true));
}

TEST_F(mongodb_client_test, requests_reach_a_real_peer_and_its_replies_release_the_queue)
{
    for (const char* options : {"", "byte-by-byte", "other-first", "unknown-first"}) {
        mongo_peer peer("mongo_round_trip", options);
        ASSERT_NE(peer.port, 0) << options;
        const str key = format("127.0.0.1:%d", format_arg_int(peer.port));
        mongodb_client& c = mongodb_connection_for(key);
        // Queued before the first connect, written by it.
        mongodb_query(c, str("records.$cmd"), insert_command("first"));
        mongodb_connect(c, str("127.0.0.1"), peer.port);
        EXPECT_EQ(s(mongodb_local_address(c)), "127.0.0.1");
        mongodb_query(c, str("records.$cmd"), insert_command("second"));
        mongodb_query(c, str("records.$cmd"), insert_command("third"));
        // Connecting again, even elsewhere, keeps the connection.
        const int fd = c.socket.get_fd();
        mongodb_connect(c, str("127.0.0.2"), 1);
        EXPECT_EQ(c.socket.get_fd(), fd);
        ASSERT_TRUE(serve_mongodb_until([&] { return c.answered == 3; })) << options << "\n" << peer.record() << log_lines();
        EXPECT_TRUE(c.pending.empty());
        EXPECT_EQ(c.input.length(), 0);
        EXPECT_TRUE(c.connected);
        const std::string record = peer.record();
        EXPECT_EQ(count_of(record, "connection\n"), 1u) << record;
        // Each request once, in order, as the peer's BSON decoder reads it.
        for (const char* line :
             {"query id=1 to=0 opcode=2004 flags=0 skip=0 return=1 collection=records.$cmd document={\"insert\": "
              "\"calls\", \"documents\": [{\"name\": \"first\"}]}\n",
              "query id=2 to=0 opcode=2004 flags=0 skip=0 return=1 collection=records.$cmd document={\"insert\": "
              "\"calls\", \"documents\": [{\"name\": \"second\"}]}\n",
              "query id=3 to=0 opcode=2004 flags=0 skip=0 return=1 collection=records.$cmd document={\"insert\": "
              "\"calls\", \"documents\": [{\"name\": \"third\"}]}\n"})
            EXPECT_EQ(count_of(record, line), 1u) << options << "\n" << record;
        EXPECT_LT(record.find("query id=1 "), record.find("query id=2 "));
        EXPECT_LT(record.find("query id=2 "), record.find("query id=3 "));
        EXPECT_EQ(logged("MongoDB: Send first request after connect"), 1u);
        EXPECT_EQ(logged("MongoDB: Inserted ID 3"), 1u);
        remove_mongodb_connection(key);
        start_log_capture();
    }
}

TEST_F(mongodb_client_test, after_a_lost_connection_the_oldest_request_is_written_again)
{
    mongo_peer peer("mongo_lost", "close-first");
    ASSERT_NE(peer.port, 0);
    mongodb_client& c = client();
    mongodb_connect(c, str("127.0.0.1"), peer.port);
    mongodb_query(c, str("db.$cmd"), insert_command("first"));
    mongodb_query(c, str("db.$cmd"), insert_command("second"));
    ASSERT_TRUE(serve_mongodb_until([&] { return !c.connected; })) << log_lines();
    EXPECT_EQ(logged("Connection closed on MongoDB"), 1u);
    EXPECT_EQ(logged("MongoDB: Lost database connection"), 1u);
    EXPECT_EQ(c.pending.size(), 2u);
    EXPECT_FALSE(c.socket.is_open());

    mongodb_connect(c, str("127.0.0.1"), peer.port);
    ASSERT_TRUE(serve_mongodb_until([&] { return c.answered == 2; })) << peer.record();
    EXPECT_TRUE(c.pending.empty());
    const std::string record = peer.record();
    EXPECT_EQ(count_of(record, "connection\n"), 2u) << record;
    EXPECT_EQ(count_of(record, "query id=1 "), 2u) << record;
    // The first connection ended after reading the first request; on the
    // new one the second goes out once, after the reply to the first.
    EXPECT_EQ(count_of(record, "query id=2 "), 1u) << record;
    EXPECT_LT(record.rfind("query id=1 "), record.find("query id=2 ")) << record;
}

TEST_F(mongodb_client_test, bad_or_truncated_replies_from_the_peer_end_the_connection)
{
    for (const char* options : {"bad-length", "truncated"}) {
        mongo_peer peer(std::string("mongo_") + options, options);
        ASSERT_NE(peer.port, 0) << options;
        mongodb_client& c = client();
        mongodb_connect(c, str("127.0.0.1"), peer.port);
        mongodb_query(c, str("db.$cmd"), insert_command("first"));
        ASSERT_TRUE(serve_mongodb_until([&] { return !c.connected; })) << options << log_lines();
        EXPECT_EQ(c.answered, 0) << options;
        EXPECT_EQ(c.pending.size(), 1u) << options;
        EXPECT_EQ(c.input.length(), 0) << options;
        EXPECT_EQ(logged("MongoDB: Lost database connection"), 1u) << options;
        if (std::string(options) == "bad-length")
            EXPECT_EQ(logged("MongoDB: Invalid reply length 8"), 1u);
        else
            EXPECT_EQ(logged("Connection closed on MongoDB"), 1u);
        remove_mongodb_connection(str("127.0.0.1:1"));
        start_log_capture();
    }
}

TEST_F(mongodb_client_test, a_refused_connection_is_lost_so_the_next_connect_tries_again)
{
    // A port reserved for this test process, below the kernel's range for
    // port-0 binds: nothing listens there. (One that was free a moment ago
    // could be taken by any other process's port-0 bind meanwhile.)
    const int port = reserved_test_port();
    ASSERT_GT(port, 0);

    mongodb_client& c = client();
    mongodb_query(c, str("db.$cmd"), insert_command("first"));
    mongodb_connect(c, str("127.0.0.1"), port);
    EXPECT_TRUE(c.connected);
    ASSERT_TRUE(serve_mongodb_until([&] { return !c.connected; })) << log_lines();
    EXPECT_EQ(c.pending.size(), 1u);
    EXPECT_EQ(logged("MongoDB: Lost database connection"), 1u);

    // A host name is not resolved: no connection, and it is lost likewise.
    start_log_capture();
    mongodb_connect(c, str("db.example.com"), 27017);
    EXPECT_EQ(logged("Could not set destination db.example.com"), 1u);
    EXPECT_TRUE(c.connected);
    ASSERT_TRUE(serve_mongodb_until([&] { return !c.connected; })) << log_lines();
    EXPECT_EQ(logged("MongoDB: Lost database connection"), 1u);
    EXPECT_EQ(c.pending.size(), 1u);
}

} // namespace
