#include <gtest/gtest.h>

#include <string>

#include "services/outside/wbxml.h"

namespace {

str bytes(std::initializer_list<int> values)
{
    str s;
    for (int v : values)
        s.append_char(char(v));
    return s;
}

std::string text(const str& s) { return std::string(s.data(), size_t(s.length())); }

}  // namespace

TEST(wbxml, the_code_pages_hold_their_names)
{
    load_wbxml_code_pages();
    load_wbxml_code_pages();  // a second load gives the same table
    const size_t sizes[][2] = {{0, 32}, {1, 54}, {4, 44}, {7, 15}, {12, 10}, {17, 7}};
    EXPECT_EQ(wbxml_code_pages.size(), 6u);
    for (const auto& s : sizes)
        EXPECT_EQ(wbxml_code_pages[int32_t(s[0])].size(), s[1]) << s[0];
    EXPECT_EQ(text(wbxml_tag_name(0, 0x05)), "Sync");
    EXPECT_EQ(text(wbxml_tag_name(1, 0x3E)), "WeightedRank");
    EXPECT_EQ(text(wbxml_tag_name(17, 0x1B)), "Status");
    EXPECT_TRUE(wbxml_tag_name(0, 0x0C).is_empty());
    EXPECT_TRUE(wbxml_tag_name(2, 0x05).is_empty());
}

TEST(wbxml, bodies_decode_to_xml_or_to_nothing)
{
    struct {
        const char* what;
        str body;
        const char* xml;
    } cases[] = {
        {"sync key", bytes({0x03, 0x01, 0x6A, 0x00, 0x45, 0x5C, 0x4F, 0x4B, 0x03, 0x31, 0x32, 0x33, 0x00, 0x01, 0x01, 0x01}),
         "<Sync><Collections><Collection><SyncKey>123</SyncKey></Collection></Collections>"},
        {"page switch", bytes({0x03, 0x01, 0x6A, 0x00, 0x00, 0x07, 0x56, 0x01}), "<FolderSync></FolderSync>"},
        {"unnamed token after output", bytes({0x03, 0x01, 0x6A, 0x00, 0x45, 0x0C}), ""},
        {"escaped inline text", bytes({0x03, 0x01, 0x6A, 0x00, 0x4B, 0x03, '&', '<', 'a', '>', '"', 0x00, 0x01}),
         "<SyncKey>&amp;&lt;a&gt;&quot;</SyncKey>"},
        {"content-less MoreAvailable", bytes({0x03, 0x01, 0x6A, 0x00, 0x45, 0x14, 0x56, 0x47, 0x01, 0x01, 0x01}),
         "<Sync><MoreAvailable><Commands><Add></Add></Commands></MoreAvailable>"},
        {"end with nothing open", bytes({0x03, 0x01, 0x6A, 0x00, 0x01, 0x45, 0x01}), "<Sync></Sync>"},
        {"switch at the end", bytes({0x03, 0x01, 0x6A, 0x00, 0x45, 0x00}), ""},
        {"unterminated string", bytes({0x03, 0x01, 0x6A, 0x00, 0x4B, 0x03, 'a', 'b'}), ""},
        {"opaque data", bytes({0x03, 0x01, 0x6A, 0x00, 0xC3, 0x01, 0x41}), ""},
        {"literal tag", bytes({0x03, 0x01, 0x6A, 0x00, 0x04, 0x00}), ""},
        {"header only", bytes({0x03, 0x01, 0x6A, 0x00}), ""},
        {"short", bytes({0x03, 0x01}), ""},
    };
    for (const auto& c : cases)
        EXPECT_EQ(text(wbxml_to_xml(c.body)), c.xml) << c.what;
}

// The request writer: page switches only where the page changes, content
// tags with their ends, inline strings cut at a zero byte, tags without
// content, and a name its page lacks left out with its end; what it writes
// decodes back.
TEST(wbxml, requests_are_written_token_by_token)
{
    wbxml_writer w;
    w.open(7, "FolderSync");
    w.text(7, "SyncKey", bytes({'1', 0, '2'}));
    w.open(7, "NoSuchTag");
    w.empty(0, "GetChanges");
    w.end();
    w.end();
    EXPECT_EQ(text(w.body), text(bytes({0x03, 0x01, 0x6A, 0x00, 0x00, 0x07, 0x56, 0x52, 0x03, '1', 0x00, 0x01,
                                        0x00, 0x00, 0x13, 0x01})));
    EXPECT_EQ(wbxml_tag_token(1, "MobilePhoneNumber"), 0x2B);
    EXPECT_EQ(wbxml_tag_token(1, "Sync"), 0);
    EXPECT_EQ(wbxml_tag_token(3, "Sync"), 0);

    wbxml_writer sync;
    sync.open(0, "Sync");
    sync.open(0, "Collections");
    sync.text(0, "SyncKey", str("7"));
    sync.end();
    sync.end();
    EXPECT_EQ(text(wbxml_to_xml(sync.body)), "<Sync><Collections><SyncKey>7</SyncKey></Collections></Sync>");
}
