// The short-text search: for every anchor of the needle it gives the first
// place memmem gives, on texts where the anchor byte stands often, where a
// part of the needle stands before the whole, at either end and nowhere.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "sip/short_search.h"

namespace {

struct search_case {
    const char* text;
    const char* needle;
};

const search_case cases[] = {
    {"v=0\r\nm=audio 4000 RTP/AVP 0\r\nm=video 4002 RTP/AVP 96\r\n", "m=video"},
    {"m=vide m=videm=video", "m=video"},
    {"m=video", "m=video"},
    {"m=vide", "m=video"},
    {"", "m=video"},
    {"a=group:BUNDLE 0 1", "a=group:BUNDLE "},
    {"a=group:BUNDL a=group:BUNDLE", "a=group:BUNDLE "},
    {"BBBBBBBBBBBBBBBBBBBBBBB", "a=group:BUNDLE "},
    {"SIP/2.0/UDP 10.0.0.1;rport=5;branch=z9hG4bK-1;received=x", ";branch="},
    {"SIP/2.0/UDP h;branch", ";branch="},
    {"SIP/2.0/UDP h=;=;branch==", ";branch="},
    {"aaaa", "aa"},
    {"xyz", "z"},
};

TEST(short_search_test, gives_the_first_place_memmem_gives_for_every_anchor)
{
    for (const search_case& c : cases) {
        const std::string text(c.text);
        const size_t length = strlen(c.needle);
        const auto* bytes = reinterpret_cast<const unsigned char*>(text.data());
        const void* expected = memmem(text.data(), text.size(), c.needle, length);
        for (size_t anchor = 0; anchor < length; anchor++) {
            const unsigned char* found = find_short(bytes, text.size(), c.needle, length, anchor);
            EXPECT_EQ(static_cast<const void*>(found), expected) << c.text << " / " << c.needle << " anchor " << anchor;
        }
    }
}

TEST(short_search_test, looks_only_within_the_given_length)
{
    // The needle stands whole only past the end given.
    const char text[] = "m=vid|eo m=video";
    const auto* bytes = reinterpret_cast<const unsigned char*>(text);
    EXPECT_EQ(find_short(bytes, 15, "m=video", 7, 2), nullptr);
    EXPECT_EQ(find_short(bytes, 16, "m=video", 7, 2), bytes + 9);
}

}  // namespace
