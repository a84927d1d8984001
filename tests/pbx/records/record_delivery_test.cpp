// Call records leaving the system: the target lists, the MongoDB command of
// a record (read back by Python's bson), the leg mail and the record of an
// agent's login.
#include <cstdio>
#include <fstream>

#include "../call_test_fixture.h"
#include "pbx/call/call_records.h"
#include "pbx/records/record_mongodb.h"
#include "pbx/records/record_targets.h"
#include "pbx/mail/email_outbox.h"
#include "pbx/outside/bson.h"
#include "pbx/outside/mongodb_client.h"
#include "support/mongo_peer.h"
#include "support/mongodb_messages.h"
#include "support/queued_mails.h"

namespace {

class record_delivery : public call_test {
protected:
    void SetUp() override
    {
        call_test::SetUp();
        saved_targets = ctrl_read_registry(setting::soap_cdr_adr);
        hold_queued_mails();
    }
    void TearDown() override
    {
        ctrl_write_registry(setting::soap_cdr_adr, saved_targets, false);
        tbl_recs.clear();
        hold_queued_mails();
        call_test::TearDown();
    }
    int record(const char* call_id, const char* t0, const char* t1)
    {
        const int row = tbl_cdr.new_row(false);
        tbl_cdr.set(row, col::cdr::i, str(call_id), false);
        tbl_cdr.set(row, col::cdr::d, str(domain, 0), false);
        tbl_cdr.set(row, col::cdr::f, str("<sip:40@calls.example.com>"), false);
        tbl_cdr.set(row, col::cdr::t0, str(t0), false);
        tbl_cdr.set(row, col::cdr::t1, str(t1), false);
        tbl_cdr.set(row, col::cdr::t2, str("1700000100.000"), true);
        return row;
    }
    int extension_leg(const char* call_id, const char* start, const char* callid_of_leg, const char* dtmf = "")
    {
        const int row = tbl_cdre.new_row(false);
        tbl_cdre.set(row, col::cdre::cid, str(call_id), false);
        tbl_cdre.set(row, col::cdre::d, str(domain, 0), false);
        tbl_cdre.set(row, col::cdre::i, str(callid_of_leg), false);
        tbl_cdre.set(row, col::cdre::u, str(alice, 0), false);
        tbl_cdre.set(row, col::cdre::dtmf, str(dtmf), false);
        tbl_cdre.set(row, col::cdre::s, str(start), true);
        return row;
    }
    str saved_targets;
};

std::string python(const std::string& script)
{
    std::ofstream("bson_check.py") << script;
    std::string out;
    FILE* p = popen("/usr/bin/python3 bson_check.py 2>&1", "r");
    if (p == nullptr)
        return "no python";
    char buffer[4096];
    size_t n = 0;
    while ((n = fread(buffer, 1, sizeof buffer, p)) > 0)
        out.append(buffer, n);
    pclose(p);
    std::remove("bson_check.py");
    return out;
}

TEST(cdr_targets, lists_split_into_schemes_and_addresses)
{
    struct row {
        const char* list;
        const char* expected;  // "scheme|address" joined by blanks
    };
    const row rows[] = {
        {"", ""},
        {"  \t webcdr://a.example/x   WEBCDRS:b.example:8443/y \r\n", "webcdr|a.example/x webcdrs|b.example:8443/y"},
        {"webcdr:///three/slashes webcdr://two", "webcdr|three/slashes webcdr|two"},
        {"mongodb:[::1]:27018/db/c other:thing", "mongodb|[::1]:27018/db/c other|thing"},
    };
    for (const row& r : rows) {
        std::string got;
        for (const cdr_target& t : cdr_split_targets(str(r.list))) {
            if (!got.empty())
                got += ' ';
            got += std::string(t.scheme.data(), size_t(t.scheme.length())) + "|" +
                   std::string(t.address.data(), size_t(t.address.length()));
        }
        EXPECT_EQ(got, r.expected) << r.list;
    }
}

TEST(cdr_targets, mongodb_addresses_get_their_defaults_and_the_domain)
{
    struct row {
        const char* address;
        const char* host;
        int port;
        const char* database;
        const char* collection;
    };
    const row rows[] = {
        {"localhost", "127.0.0.1", 27017, "pbx", "cdr"},
        {"", "127.0.0.1", 27017, "pbx", "cdr"},
        {"127.0.0.2:0/calls", "127.0.0.2", 27017, "calls", "cdr"},
        {"[::1]:27018/db/{ Domain }", "::1", 27018, "db", "tenant.example"},
        {"10.0.0.1/db/x{other}y/extra", "10.0.0.1", 27017, "db", "xy"},
        {"10.0.0.1:99999/db", "10.0.0.1", 27017, "db", "cdr"},
    };
    for (const row& r : rows) {
        const mongodb_address m = cdr_mongodb_address(str(r.address), str("tenant.example"));
        EXPECT_EQ(m.host, r.host) << r.address;
        EXPECT_EQ(m.port, r.port) << r.address;
        EXPECT_EQ(m.database, r.database) << r.address;
        EXPECT_EQ(m.collection, r.collection) << r.address;
    }
}

TEST(bson_elements, builders_give_the_bytes_bson_defines)
{
    EXPECT_EQ(bson_document(str()), str("\x05\0\0\0\0", 5));
    EXPECT_EQ(bson_string(str("a"), str("b")), str("\x02" "a\0\x02\0\0\0b\0", 9));
    EXPECT_EQ(bson_int32(str("n"), -2), str("\x10n\0\xfe\xff\xff\xff", 7));
    EXPECT_EQ(bson_datetime(str("t"), time_ms(1000)), str("\x09t\0\xe8\x03\0\0\0\0\0\0", 11));
    EXPECT_EQ(bson_subdocument(str("l"), str(), true), str("\x04l\0\x05\0\0\0\0", 8));
}

TEST_F(record_delivery, a_mongodb_target_gets_one_insert_command_that_bson_reads)
{
    const int row = record("call-m@test", "1700000000.250", "");
    // Rows in the opposite order of their start times; two equal starts keep
    // their row order.
    extension_leg("call-m@test", "1700000050.000", "late");
    extension_leg("call-m@test", "1700000010.000", "early", "1:1700000011.000 2:1700000012.500 #:1700000013.000");
    extension_leg("call-m@test", "1700000050.000", "late-second");
    const int trunk = tbl_cdrt.new_row(false);
    tbl_cdrt.set(trunk, col::cdrt::cid, str("call-m@test"), false);
    tbl_cdrt.set(trunk, col::cdrt::d, str(domain, 0), false);
    tbl_cdrt.set(trunk, col::cdrt::s, str("1700000001.000"), true);
    ctrl_write_registry(setting::soap_cdr_adr, str("ignored:x mongodb://localhost/records/{domain}"), false);
    mongodb_client& connection = mongodb_connection_for(str("127.0.0.1:27017"));
    const size_t before = connection.pending.size();
    const int32_t first_id = connection.next_request_id;
    cdr_send_targets(domain, row);
    cdr_send_targets(domain, row);
    ASSERT_EQ(connection.pending.size(), before + 2);
    EXPECT_EQ(mongodb_message_collection(connection.pending.back()), "records.$cmd");
    // Consecutive request ids, opcode 2004 (OP_QUERY).
    auto int_at = [](const str& message, int offset) {
        uint32_t v = 0;
        for (int i = 0; i < 4; i++)
            v |= uint32_t(static_cast<unsigned char>(message.at(offset + i))) << (8 * i);
        return v;
    };
    EXPECT_EQ(int_at(connection.pending[before], 4), uint32_t(first_id));
    EXPECT_EQ(int_at(connection.pending[before + 1], 4), uint32_t(first_id + 1));
    EXPECT_EQ(int_at(connection.pending.back(), 12), 2004u);
    EXPECT_EQ(int_at(connection.pending.back(), 0), uint32_t(connection.pending.back().length()));
    // Array keys are the decimal indexes in order.
    const std::string bytes = mongodb_message_document(connection.pending.back());
    EXPECT_NE(bytes.find(std::string("\x03" "0\0", 3)), std::string::npos);
    EXPECT_LT(bytes.find(std::string("\x03" "1\0", 3)), bytes.find(std::string("\x03" "2\0", 3)));
    std::ofstream("command.bson", std::ios::binary) << bytes;
    const std::string said = python(R"(
import bson, datetime
raw = open("command.bson", "rb").read()
d = bson.decode(raw, codec_options=bson.CodecOptions(document_class=bson.SON))
print(list(d.keys()))
doc = d["documents"][0]
print(list(doc.keys()))
print(d["insert"], doc["domain"], type(doc["start"]).__name__, doc["start"].isoformat(), doc["connect"].year)
legs = doc["extensionlegs"]
print([l["callid"] for l in legs])
print([(e["dtmf"], e["date"].isoformat()) for e in legs[0]["dtmf"]])
print(type(doc["trunklegs"][0]["code"]).__name__, doc["trunklegs"][0]["code"], type(legs[0]["idle"]).__name__)
)");
    EXPECT_EQ(said,
              "['insert', 'documents']\n"
              "['version', 'system', 'domain', 'callid', 'from', 'to', 'wuc', 'rating', 'start', 'connect', 'end', "
              "'ip', 'recordings', 'trunklegs', 'extensionlegs', 'states']\n"
              "calls.example.com calls.example.com datetime 2023-11-14T22:13:20.250000 1970\n"
              "['early', 'late', 'late-second']\n"
              "[('1', '2023-11-14T22:13:31'), ('2', '2023-11-14T22:13:32.500000'), ('#', '2023-11-14T22:13:33')]\n"
              "int 0 int\n");
    std::remove("command.bson");
}

// The record goes over a real connection to a MongoDB wire-protocol peer,
// which answers it; its "ip" is the connection's local address.
TEST_F(record_delivery, a_mongodb_target_receives_the_record_and_answers_it)
{
    mongo_peer peer("record_mongo_peer", "");
    ASSERT_NE(peer.port, 0);
    const int row = record("call-p@test", "1700000000.250", "1700000001.000");
    ctrl_write_registry(setting::soap_cdr_adr,
                        format("mongodb://127.0.0.1:%d/records/calls", format_arg_int(peer.port)), false);
    cdr_send_targets(domain, row);
    mongodb_client* connection = find_mongodb_connection(format("127.0.0.1:%d", format_arg_int(peer.port)));
    ASSERT_NE(connection, nullptr);
    EXPECT_TRUE(serve_mongodb_until([&] { return connection->answered == 1; })) << peer.record();
    EXPECT_TRUE(connection->pending.empty());
    const std::string said = peer.record();
    EXPECT_NE(said.find("query id=1 to=0 opcode=2004 flags=0 skip=0 return=1 collection=records.$cmd "
                        "document={\"insert\": \"calls\", \"documents\": [{"),
              std::string::npos)
        << said;
    EXPECT_NE(said.find("\"callid\": \"call-p@test\""), std::string::npos) << said;
    EXPECT_NE(said.find("\"ip\": \"127.0.0.1\""), std::string::npos) << said;
    remove_mongodb_connection(format("127.0.0.1:%d", format_arg_int(peer.port)));
}

TEST_F(record_delivery, leg_mails_follow_the_direction_and_the_answer)
{
    struct row {
        const char* what;
        const char* direction;
        const char* connect;
        const char* quality;
        const char* subject;
        const char* direction_line;
        const char* duration;  // "" when no connect lines
        size_t attachments;
    };
    const row rows[] = {
        {"came from the extension", "I", "1700000041.900", "", "CDR for call with <sip:41@x>", "Direction: O",
         "DurationHHMMSS: 0:00:59\r\nDurationSec: 59\r\n", 0},
        {"went to the extension", "O", "", "VQ report", "CDR for call with <sip:40@x>", "Direction: I", "", 1},
    };
    tbl_extensions.set(tbl_users.get(alice, col::users::id).to_int(), col::extensions::email_address,
                       str("alice@calls.example.com"), save::later);
    for (const row& r : rows) {
        SCOPED_TRACE(r.what);
        hold_queued_mails();
        const int leg = tbl_cdre.new_row(false);
        tbl_cdre.set(leg, col::cdre::o, str(r.direction), false);
        tbl_cdre.set(leg, col::cdre::f, str("<sip:40@x>"), false);
        tbl_cdre.set(leg, col::cdre::t, str("<sip:41@x>"), false);
        tbl_cdre.set(leg, col::cdre::u, str(alice, 0), false);
        tbl_cdre.set(leg, col::cdre::d, str(domain, 0), false);
        tbl_cdre.set(leg, col::cdre::s, str("1700000000.000"), false);
        tbl_cdre.set(leg, col::cdre::c, str(r.connect), false);
        tbl_cdre.set(leg, col::cdre::vq, str(r.quality), false);
        tbl_cdre.set(leg, col::cdre::e, str("1700000100.100"), true);
        cdr_email(leg);
        ASSERT_EQ(queued_mails().size(), 1u);
        const queued_mail m = queued_mails()[0];
        EXPECT_EQ(m.recipients, std::vector<std::string>{"<alice@calls.example.com>"});
        EXPECT_EQ(email_header_value(m.headers, str("Subject")), r.subject);
        EXPECT_EQ(m.type, "text/plain");
        const std::string body = text(m.body);
        EXPECT_NE(body.find(std::string(r.direction_line) + "\r\n"), std::string::npos) << body;
        EXPECT_NE(body.find("Start: 20231114221320\r\n"), std::string::npos) << body;
        EXPECT_NE(body.find("End: 20231114221500\r\n"), std::string::npos) << body;
        if (*r.duration) {
            EXPECT_NE(body.find(r.duration), std::string::npos) << body;
        } else {
            EXPECT_EQ(body.find("Connect:"), std::string::npos) << body;
        }
        ASSERT_EQ(m.attachments.size(), r.attachments);
        if (r.attachments) {
            EXPECT_EQ(m.attachments[0].name, "report.txt");
            EXPECT_EQ(m.attachments[0].content, "VQ report");
        }
    }
}

TEST_F(record_delivery, an_agent_logout_is_recorded_without_call_id)
{
    account(sales, "acds", "60");
    cdr_write_agent_login(alice, sales, str("dnd"), false);
    cdr_write_agent_login(alice, sales, str("start"), true);
    ASSERT_EQ(tbl_cdr.size(), 2);
    const int logout = tbl_cdr.first();
    const int login = tbl_cdr.next(logout);
    EXPECT_EQ(text(tbl_cdr.get(logout, col::cdr::w)), "dnd false");
    EXPECT_EQ(text(tbl_cdr.get(login, col::cdr::w)), "start true");
    EXPECT_EQ(text(tbl_cdr.get(logout, col::cdr::i)), "");
    EXPECT_EQ(text(tbl_cdr.get(logout, col::cdr::d)), std::to_string(domain));
    EXPECT_EQ(tbl_cdr.get(logout, col::cdr::t0), tbl_cdr.get(logout, col::cdr::t2));
    EXPECT_NE(text(tbl_cdr.get(logout, col::cdr::t)).find("<sip:60@calls.example.com>"), std::string::npos);
    EXPECT_EQ(script_records_of("cdr "),
              (std::vector<std::string>{"cdr " + std::to_string(logout), "cdr " + std::to_string(login)}));
}

}  // namespace
