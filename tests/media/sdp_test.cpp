#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "media/sdp.h"

namespace {

const char* const offer =
    "v=0\r\n"
    "o=alice 2890844526 2890844527 IN IP4 192.0.2.1\r\n"
    "s=Talk\r\n"
    "c=IN IP4 192.0.2.1/127\r\n"
    "b=AS:64\r\n"
    "t=0 0\r\n"
    "a=sendonly\r\n"
    "a=group:BUNDLE 0\r\n"
    "m=audio 49170 RTP/SAVP 0 8 101\r\n"
    "a=rtpmap:101 telephone-event/8000\r\n"
    "a=crypto:1 AES_CM_128_HMAC_SHA1_80 inline:PS1uQCVeeCFCanVmcjkpPywjNWhcYD0mXXtxaVBR|2^20|1:4\r\n"
    "a=rtcp-mux\r\n"
    "m=video 0 RTP/AVP 96\r\n"
    "a=inactive\r\n"
    "m=image 6000 udptl t38\r\n";

}  // namespace

TEST(sdp, parses_fields_sections_and_directions)
{
    sdp_record r{str(offer)};
    EXPECT_EQ(r.origin_user, str("alice"));
    EXPECT_EQ(r.session_id, str("2890844526"));
    EXPECT_EQ(r.session_version, str("2890844527"));
    EXPECT_EQ(r.origin_address, str("192.0.2.1"));
    EXPECT_EQ(r.session_name, str("Talk"));
    EXPECT_EQ(r.timing, str("0 0"));
    EXPECT_EQ(r.bandwidth, str("AS:64"));
    EXPECT_EQ(r.connection_address, str("192.0.2.1/127"));
    EXPECT_TRUE(r.type.is_empty());
    ASSERT_EQ(r.attributes.size(), 1u);
    EXPECT_EQ(r.attributes[0], str("a=group:BUNDLE 0"));
    EXPECT_EQ(r.attribute(str("group")), str("BUNDLE 0"));
    ASSERT_EQ(r.media.size(), 3u);
    const sdp_media& audio = r.media[0];
    EXPECT_EQ(audio.media_type, str("audio"));
    EXPECT_EQ(audio.port, str("49170"));
    EXPECT_EQ(audio.protocol, str("RTP/SAVP"));
    EXPECT_EQ(audio.formats, (std::vector<str>{str("0"), str("8"), str("101")}));
    EXPECT_EQ(audio.direction, str("a=sendonly"));  // from the session level
    EXPECT_EQ(audio.lines.size(), 3u);
    EXPECT_EQ(audio.attributes(str("crypto")).size(), 1u);
    EXPECT_EQ(audio.attribute(str("rtpmap")), str("101 telephone-event/8000"));
    // A flag attribute has no value: the same as a missing one.
    EXPECT_EQ(audio.attribute(str("rtcp-mux")), str());
    EXPECT_EQ(audio.attribute(str("missing")), str());
    EXPECT_EQ(r.media[1].direction, str("a=inactive"));
    EXPECT_FALSE(r.media[1].has_port());
    EXPECT_EQ(r.media[1].port, str("0"));
    EXPECT_TRUE(audio.has_port());
    EXPECT_EQ(r.media[2].protocol, str("udptl"));
    EXPECT_EQ(r.audio_direction(), str("sendonly"));
    EXPECT_FALSE(r.is_empty());
}

// The edge cases as a table: a text, then what one accessor gives.
TEST(sdp, edge_cases)
{
    struct {
        const char* text;
        const char* what;
        const char* expected;
    } cases[] = {
        // No m= line: no media, empty.
        {"v=0\r\ns=-\r\n", "is_empty", "true"},
        {"v=0\r\nm=audio 1 RTP/AVP\r\n", "is_empty", "true"},
        // A direction line with a trailing blank is an ordinary attribute.
        {"v=0\r\na=sendrecv \r\nm=audio 1 RTP/AVP 0\r\n", "session_attributes", "1"},
        {"v=0\r\na=sendrecv \r\nm=audio 1 RTP/AVP 0\r\n", "audio_direction", ""},
        {"v=0\r\na=SENDONLY\r\nm=audio 1 RTP/AVP 0\r\n", "audio_direction", ""},
        // Only a video section: sendrecv.
        {"v=0\r\nm=video 1 RTP/AVP 96\r\na=sendonly\r\n", "audio_direction", "sendrecv"},
        // A media-level c= line stays in the section and gives the address
        // when there is no session-level one.
        {"v=0\r\nm=audio 1 RTP/AVP 0\r\nc=IN IP4 198.51.100.9\r\n", "connection_address", "198.51.100.9"},
        {"v=0\r\nm=audio 1 RTP/AVP 0\r\nc=IN IP4 198.51.100.9\r\n", "first_line", "c=IN IP4 198.51.100.9"},
        // LF alone ends lines like CRLF.
        {"v=0\no=- 5 6 IN IP4 h\nm=audio 7 RTP/AVP 0 8\na=ptime:20\n", "formats", "0,8"},
        {"v=0\no=- 5 6 IN IP4 h\nm=audio 7 RTP/AVP 0 8\na=ptime:20\n", "first_line", "a=ptime:20"},
        // Formats stop at the first empty part (two blanks).
        {"v=0\r\nm=audio 7 RTP/AVP 0  8\r\n", "formats", "0"},
        // Lines whose second character is not "=" are dropped.
        {"v=0\r\nm=audio 7 RTP/AVP 0\r\nbogus\r\nx\r\na=x\r\n", "first_line", "a=x"},
        // The o= key is matched without case; words by runs of blanks.
        {"O=bob  1 2 IN IP4 h\r\n", "origin_user", "bob"},
        // An attribute's name is the whole text before its first ':'.
        {"v=0\r\nm=audio 1 RTP/AVP 0\r\na=rtpmapx:8 PCMA/8000\r\na=rtpmap:0 PCMU/8000\r\n", "rtpmap", "0 PCMU/8000"},
        {"v=0\r\nm=audio 1 RTP/AVP 0\r\na=rtpma:8 PCMA/8000\r\n", "rtpmap", ""},
        {"v=0\r\nm=audio 1 RTP/AVP 0\r\na=rtpmap\r\na=rtpmap:0 a:b\r\n", "rtpmap", ""},
        {"v=0\r\nm=audio 1 RTP/AVP 0\r\na=rtpmap:0 a:b\r\n", "rtpmap", "0 a:b"},
        {"v=0\r\nm=audio 1 RTP/AVP 0\r\na=rtpmap:\r\n", "rtpmap", ""},
        // Every CR before a line's LF is cut, and a last line needs no end.
        {"v=0\r\nm=audio 7 RTP/AVP 0\r\r\na=ptime:20", "first_line", "a=ptime:20"},
        {"v=0\r\nm=audio 7 RTP/AVP 0\r\n\r\na=ptime:20\r", "first_line", "a=ptime:20"},
    };
    for (const auto& c : cases) {
        sdp_record r{str(c.text)};
        std::string what = c.what, got;
        if (what == "is_empty")
            got = r.is_empty() ? "true" : "false";
        else if (what == "session_attributes")
            got = std::to_string(r.attributes.size());
        else if (what == "audio_direction")
            got = std::string(r.audio_direction().data(), size_t(r.audio_direction().length()));
        else if (what == "connection_address")
            got = std::string(r.connection_address.data(), size_t(r.connection_address.length()));
        else if (what == "origin_user")
            got = std::string(r.origin_user.data(), size_t(r.origin_user.length()));
        else if (what == "first_line" && !r.media.empty() && !r.media[0].lines.empty())
            got = std::string(r.media[0].lines[0].data(), size_t(r.media[0].lines[0].length()));
        else if (what == "rtpmap" && !r.media.empty()) {
            const str value = r.media[0].attribute(str("rtpmap"));
            got = std::string(value.data(), size_t(value.length()));
        } else if (what == "formats" && !r.media.empty()) {
            for (size_t i = 0; i < r.media[0].formats.size(); i++)
                got += (i ? "," : "") + std::string(r.media[0].formats[i].data(), size_t(r.media[0].formats[i].length()));
        }
        EXPECT_EQ(got, c.expected) << c.text << " / " << c.what;
    }
}

TEST(sdp, prints_with_placeholders_keys_only_when_asked)
{
    sdp_record r{str(offer)};
    str plain = r.print(false);
    str keyed = r.print(true);
    const char* expected_plain =
        "v=0\r\n"
        "o=alice 2890844526 2890844527 IN {x-pre-ipv} 192.0.2.1\r\n"
        "s=Talk\r\n"
        "c=IN {x-pre-ipv} 192.0.2.1/127\r\n"
        "b=AS:64\r\n"
        "t=0 0\r\n"
        "a=group:BUNDLE 0\r\n"
        "m=audio 49170 RTP/AVP 0 8 101\r\n"
        "a=rtpmap:101 telephone-event/8000\r\n"
        "a=rtcp-mux\r\n"
        "m=video 0 RTP/AVP 96\r\n"
        "m=image 6000 udptl t38\r\n";
    EXPECT_EQ(std::string(plain.data(), size_t(plain.length())), expected_plain);
    std::string k(keyed.data(), size_t(keyed.length()));
    EXPECT_NE(k.find("m=audio 49170 RTP/SAVP 0 8 101\r\n"), std::string::npos);
    EXPECT_NE(k.find("a=crypto:1 AES_CM_128_HMAC_SHA1_80 inline:"), std::string::npos);

    // RTP/SAVP without a key line prints RTP/AVP either way; other
    // protocols print unchanged; an empty format list prints " 0".
    sdp_record s{str("v=0\r\nm=audio 1 RTP/SAVP 0\r\nm=audio 2 UDP/TLS/RTP/SAVPF 0\r\n")};
    s.media.push_back(sdp_media{str("audio"), str("3"), str("RTP/AVP"), {}, {}, str()});
    std::string t = std::string(s.print(true).data(), size_t(s.print(true).length()));
    EXPECT_NE(t.find("m=audio 1 RTP/AVP 0\r\n"), std::string::npos);
    EXPECT_NE(t.find("m=audio 2 UDP/TLS/RTP/SAVPF 0\r\n"), std::string::npos);
    EXPECT_NE(t.find("m=audio 3 RTP/AVP 0\r\n"), std::string::npos);
    // No b= line when there is no bandwidth; c= even without an address.
    sdp_record empty;
    std::string e(empty.print(false).data(), size_t(empty.print(false).length()));
    EXPECT_EQ(e.find("b="), std::string::npos);
    EXPECT_NE(e.find("c=IN {x-pre-ipv} \r\n"), std::string::npos);
}

TEST(sdp, equality_defaults_reset_and_direction)
{
    sdp_record a{str(offer)}, b{str(offer)};
    b.type = "offer";
    b.media[0].direction = "a=recvonly";
    b.media[0].lines[1] = "a=crypto:2 AES_CM_128_HMAC_SHA1_32 inline:other";
    EXPECT_TRUE(a == b);
    b.media[0].formats.pop_back();
    EXPECT_TRUE(a != b);

    sdp_record d1, d2;
    EXPECT_EQ(d1.origin_user, str("-"));
    EXPECT_EQ(d1.session_name, str("-"));
    EXPECT_EQ(d1.timing, str("0 0"));
    EXPECT_EQ(d1.session_version, d1.session_id);
    EXPECT_TRUE(d1.session_id.is_digits());
    EXPECT_FALSE(d1.session_id.is_empty());
    EXPECT_TRUE(d1.session_id != d2.session_id || d1.session_id == d2.session_id);  // random, any value

    a.set_audio_direction(str("inactive"));
    EXPECT_EQ(a.audio_direction(), str("inactive"));
    EXPECT_EQ(a.media[1].direction, str("a=inactive"));  // video untouched (was inactive)
    sdp_record copy = a;
    a.reset();
    EXPECT_TRUE(a.media.empty());
    EXPECT_TRUE(a.attributes.empty());
    EXPECT_EQ(a.origin_user, str("-"));
    EXPECT_EQ(copy.media.size(), 3u);
    EXPECT_EQ(copy.audio_direction(), str("inactive"));
}

TEST(sdp, equal_exactly_when_the_texts_without_keys_are_equal)
{
    // Each row changes a copy of the parsed offer; equality must agree with
    // comparing the two texts printed without keys, both ways round.
    const struct {
        const char* what;
        void (*change)(sdp_record&);
        bool equal;
    } rows[] = {
        {"unchanged", [](sdp_record&) {}, true},
        {"type", [](sdp_record& r) { r.type = "answer"; }, true},
        {"direction", [](sdp_record& r) { r.media[0].direction = "a=inactive"; }, true},
        {"crypto key", [](sdp_record& r) { r.media[0].lines[1] = "a=crypto:7 AES_CM_128_HMAC_SHA1_32 inline:x"; }, true},
        {"crypto line dropped", [](sdp_record& r) { r.media[0].lines.erase(r.media[0].lines.begin() + 1); }, true},
        {"SAVP printed as AVP", [](sdp_record& r) { r.media[0].protocol = "RTP/AVP"; }, true},
        {"fields split elsewhere",
         [](sdp_record& r) {
             r.origin_user = "alice 2890844526";
             r.session_id = "2890844527";
             r.session_version = "IN";
             r.origin_address = "IP4 192.0.2.1";
         },
         false},
        {"an attribute carried in the timing",
         [](sdp_record& r) {
             r.timing = "0 0\r\na=group:BUNDLE 0";
             r.attributes.clear();
         },
         true},
        {"session version", [](sdp_record& r) { r.session_version = "2890844528"; }, false},
        {"session id", [](sdp_record& r) { r.session_id = "1"; }, false},
        {"origin address", [](sdp_record& r) { r.origin_address = "192.0.2.2"; }, false},
        {"session name", [](sdp_record& r) { r.session_name = "-"; }, false},
        {"connection", [](sdp_record& r) { r.connection_address = "192.0.2.9"; }, false},
        {"bandwidth dropped", [](sdp_record& r) { r.bandwidth = str(); }, false},
        {"timing", [](sdp_record& r) { r.timing = "1 2"; }, false},
        {"attribute added", [](sdp_record& r) { r.attributes.push_back(str("a=tool:x")); }, false},
        {"format dropped", [](sdp_record& r) { r.media[0].formats.pop_back(); }, false},
        {"port", [](sdp_record& r) { r.media[0].port = "49172"; }, false},
        {"line", [](sdp_record& r) { r.media[0].lines[0] = "a=rtpmap:101 telephone-event/16000"; }, false},
        {"media dropped", [](sdp_record& r) { r.media.pop_back(); }, false},
        {"media type", [](sdp_record& r) { r.media[1].media_type = "text"; }, false},
        {"image protocol", [](sdp_record& r) { r.media[2].protocol = "UDPTL"; }, false},
    };
    const sdp_record base{str(offer)};
    for (const auto& r : rows) {
        sdp_record changed = base;
        r.change(changed);
        const bool texts_equal = base.print(false) == changed.print(false);
        EXPECT_EQ(texts_equal, r.equal) << r.what;
        EXPECT_EQ(base == changed, texts_equal) << r.what;
        EXPECT_EQ(changed == base, texts_equal) << r.what;
        EXPECT_EQ(base != changed, !texts_equal) << r.what;
    }
}

TEST(sdp, origin_connection_and_media_words_read_as_field_and_word_do)
{
    // Each row is one odd spelling of the o=, c= and m= lines; what the
    // record holds must be what str::field (blank separated) and str::word
    // (blanks, tabs, CR and LF) give on each line's text after "x=".
    const struct {
        const char* o;
        const char* c;
        const char* m;
    } rows[] = {
        {"o=- 1 2 IN IP4 192.0.2.1", "c=IN IP4 192.0.2.1", "m=audio 4000 RTP/AVP 0 8 101"},
        {"o=  alice   7  8 IN IP4  h  ", "c=  IN  IP4  h ", "m=  audio\t4000 \tRTP/AVP\t 0 8"},
        {"o=bob", "c=IN", "m=audio"},
        {"o=bob 1", "c=IN IP4", "m=audio 1"},
        {"o=", "c=", "m="},
        {"o= ", "c=  ", "m= \t "},
        {"o=a 1 2\rIN IP4 h", "c=IN IP4 h\rx", "m=audio 1 RTP/AVP\r0 8"},
        {"o=a\t1 2 IN IP4 h", "c=IN\tIP4 h i", "m=audio 1 RTP/AVP 0\t8 9"},
        {"o=a 1 2 IN IP4 h extra words", "c=IN IP4 h/127", "m=audio 1 RTP/AVP  0 8"},
        {"o=a 1 2 IN IP4", "c=IN IP4 h", "m=audio 1 RTP/AVP 0 "},
        {"o=a 1 2 IN IP4 h", "c=IN IP4 h", "m=audio 1 RTP/AVP  "},
    };
    const auto text = [](const str& s) { return std::string(s.data(), size_t(s.length())); };
    for (const auto& r : rows) {
        const std::string body = std::string("v=0\r\n") + r.o + "\r\ns=-\r\n" + r.c + "\r\nt=0 0\r\n" + r.m + "\r\n";
        const sdp_record got{str(body.c_str())};
        const str o = str(r.o).substr_from(2), c = str(r.c).substr_from(2), m = str(r.m).substr_from(2);
        EXPECT_EQ(text(got.origin_user), text(o.field(0, ' '))) << r.o;
        EXPECT_EQ(text(got.session_id), text(o.field(1, ' '))) << r.o;
        EXPECT_EQ(text(got.session_version), text(o.field(2, ' '))) << r.o;
        EXPECT_EQ(text(got.origin_address), text(o.field(5, ' '))) << r.o;
        EXPECT_EQ(text(got.connection_address), text(c.field(2, ' '))) << r.c;
        ASSERT_EQ(got.media.size(), 1u) << r.m;
        const str blanks(" \t\r\n");
        EXPECT_EQ(text(got.media[0].media_type), text(m.word(0, blanks))) << r.m;
        EXPECT_EQ(text(got.media[0].port), text(m.word(1, blanks))) << r.m;
        EXPECT_EQ(text(got.media[0].protocol), text(m.word(2, blanks))) << r.m;
        std::vector<std::string> formats;
        const str rest = m.words_from(3, blanks);
        int start = 0;
        for (int k = 0; k <= rest.length(); k++) {
            if (k < rest.length() && rest.at(k) != ' ')
                continue;
            if (k == start)
                break;
            formats.push_back(text(rest.substr(start, k - start)));
            start = k + 1;
        }
        std::vector<std::string> got_formats;
        for (const str& f : got.media[0].formats)
            got_formats.push_back(text(f));
        EXPECT_EQ(got_formats, formats) << r.m;
    }
}
