// The recording metadata document: its fixed head and order, each element
// writer with and without its optional lines, XML escaping, the time
// stamps, and ids in the form RFC 7865 types them (the base64 of a 16-byte
// UUID), the same id always giving the same one.
#include "system/siprec.h"

#include <gtest/gtest.h>

#include <string>

#include "core/codec.h"
#include "system/system_fixture.h"

namespace {

std::string s(const str& v)
{
    return std::string(v.data(), size_t(v.length()));
}

const std::string head = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
                         "<recording xmlns=\"urn:ietf:params:xml:ns:recording:1\">\n"
                         "  <datamode>complete</datamode>\n";

class siprec_test : public system_test {};

std::string id(const char* text)
{
    return s(siprec_id(str(text)));
}

TEST_F(siprec_test, a_session_id_alone_gives_the_head_and_an_empty_session)
{
    recording_metadata record;
    EXPECT_TRUE(record.is_empty());
    record.session.session_id = str("leg@pbx");
    EXPECT_FALSE(record.is_empty());
    EXPECT_EQ(s(siprec_metadata(record)),
              head + "  <session session_id=\"" + id("leg@pbx") + "\">\n  </session>\n</recording>");
}

TEST_F(siprec_test, ids_are_base64_uuids_and_the_same_for_the_same_text)
{
    for (const char* text : {"leg@pbx", "", "a-much-longer-call-id-than-16-bytes@host.example", "x"}) {
        const str encoded = siprec_id(str(text));
        EXPECT_EQ(encoded.length(), 24) << text;
        const str bytes = base64_decode(encoded);
        ASSERT_EQ(bytes.length(), 16) << text;
        EXPECT_EQ(bytes.at(6) >> 4, 5) << text;        // RFC 4122 version 5
        EXPECT_EQ(bytes.at(8) & 0xC0, 0x80) << text;   // the RFC 4122 variant
        EXPECT_EQ(siprec_id(str(text)), encoded) << text;
    }
    EXPECT_NE(siprec_id(str("a")), siprec_id(str("b")));
}

TEST_F(siprec_test, every_part_in_its_order_with_its_references)
{
    recording_metadata record;
    record.start_time = str("2024-03-04T10:00:00Z");
    record.end_time = str("2024-03-04T10:05:00Z");
    record.groups.push_back({str("g1"), str("2024-03-04T10:00:00Z"), str()});
    record.session.session_id = str("leg@pbx");
    record.session.sip_session_ids = {str("ab12"), str("cd34")};
    record.session.reasons = {str("compliance")};
    record.session.group_ref = str("g1");
    record.session.start_time = str("2024-03-04T10:00:01Z");
    record.session.stop_time = str("2024-03-04T10:04:59Z");
    recording_participant alice;
    alice.participant_id = str("call-a@h");
    alice.names.push_back({str("sip:alice@example.com"), str("Alice & <Co>")});
    alice.names.push_back({str("tel:+4930123"), str()});
    recording_participant nobody;
    nobody.participant_id = str("call-b@h");
    record.participants = {alice, nobody};
    record.streams.push_back({str("s1"), str("leg@pbx"), str("96")});
    record.streams.push_back({str("s2"), str("leg@pbx"), str()});
    record.session_recordings.push_back({str("leg@pbx"), str("2024-03-04T10:00:01Z"), str("2024-03-04T10:04:59Z")});
    record.participant_sessions.push_back({str("call-a@h"), str("leg@pbx"), str("2024-03-04T10:00:02Z"), str()});
    record.participant_streams.push_back({str("call-a@h"), {str("s1")}, {str("s2"), str("s1")}});

    const std::string expected =
        head + "  <start-time>2024-03-04T10:00:00Z</start-time>\n" +
        "  <end-time>2024-03-04T10:05:00Z</end-time>\n" +
        "  <group group_id=\"" + id("g1") + "\">\n    <associate-time>2024-03-04T10:00:00Z</associate-time>\n"
        "  </group>\n" +
        "  <session session_id=\"" + id("leg@pbx") + "\">\n    <sipSessionID>ab12</sipSessionID>\n"
        "    <sipSessionID>cd34</sipSessionID>\n    <reason>compliance</reason>\n    <group-ref>" + id("g1") +
        "</group-ref>\n    <start-time>2024-03-04T10:00:01Z</start-time>\n"
        "    <stop-time>2024-03-04T10:04:59Z</stop-time>\n  </session>\n" +
        "  <participant participant_id=\"" + id("call-a@h") + "\">\n"
        "    <nameID aor=\"sip:alice@example.com\"><name>Alice &amp; &lt;Co&gt;</name></nameID>\n"
        "    <nameID aor=\"tel:+4930123\"><name></name></nameID>\n  </participant>\n" +
        "  <participant participant_id=\"" + id("call-b@h") + "\">\n  </participant>\n" +
        "  <stream stream_id=\"" + id("s1") + "\" session_id=\"" + id("leg@pbx") + "\">\n    <label>96</label>\n"
        "  </stream>\n" +
        "  <stream stream_id=\"" + id("s2") + "\" session_id=\"" + id("leg@pbx") + "\">\n  </stream>\n" +
        "  <sessionrecordingassoc session_id=\"" + id("leg@pbx") + "\">\n"
        "    <associate-time>2024-03-04T10:00:01Z</associate-time>\n"
        "    <disassociate-time>2024-03-04T10:04:59Z</disassociate-time>\n  </sessionrecordingassoc>\n" +
        "  <participantsessionassoc participant_id=\"" + id("call-a@h") + "\" session_id=\"" + id("leg@pbx") +
        "\">\n    <associate-time>2024-03-04T10:00:02Z</associate-time>\n  </participantsessionassoc>\n" +
        "  <participantstreamassoc participant_id=\"" + id("call-a@h") + "\">\n    <send>" + id("s1") +
        "</send>\n    <recv>" + id("s2") + "</recv>\n    <recv>" + id("s1") +
        "</recv>\n  </participantstreamassoc>\n" + "</recording>";
    EXPECT_EQ(s(siprec_metadata(record)), expected);

    // A well-formed document whose references find their elements.
    write_whole("metadata.xml", s(siprec_metadata(record)));
    const std::string checked = run_command(
        "/usr/bin/python3 -c \"import sys, xml.etree.ElementTree as E; r = E.parse(sys.argv[1]).getroot(); "
        "n = '{urn:ietf:params:xml:ns:recording:1}'; "
        "ids = set(e.get('participant_id') for e in r.findall(n + 'participant')); "
        "streams = set(e.get('stream_id') for e in r.findall(n + 'stream')); "
        "print(all(a.get('participant_id') in ids for a in r.findall(n + 'participantsessionassoc')), "
        "all(x.text in streams for x in r.iter(n + 'recv')), "
        "r.find(n + 'session/' + n + 'group-ref').text == r.find(n + 'group').get('group_id'))\" metadata.xml 2>&1");
    EXPECT_EQ(checked, "True True True\n");

    record.clear();
    EXPECT_TRUE(record.is_empty());
    EXPECT_TRUE(record.participants.empty());
    EXPECT_TRUE(record.session.sip_session_ids.empty());
    EXPECT_TRUE(record.start_time.is_empty());
}

TEST_F(siprec_test, time_stamps_are_utc)
{
    EXPECT_EQ(s(format_siprec_time(1000000000)), "2001-09-09T01:46:40Z");
    EXPECT_EQ(s(format_siprec_time(0)), "1970-01-01T00:00:00Z");
}

}  // namespace
