#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "media/codec_table.h"
#include "server/settings.h"

namespace {

struct codec_table_fixture : ::testing::Test {
    void SetUp() override { init_codec_table(); }
};

}  // namespace

TEST_F(codec_table_fixture, built_in_ids_names_and_payload_types)
{
    struct {
        const char* name;
        int id;
        int pt;
    } builtin[] = {
        {"telephone-event/8000", 1, 101}, {"PCMU/8000", 2, 0}, {"PCMA/8000", 3, 8},    {"GSM/8000", 4, 3},
        {"G726-32/8000", 5, 96},          {"G722/8000", 6, 9}, {"G729/8000", 7, 18},   {"opus/48000", 8, 97},
        {"CN/8000", 9, 13},               {"L16/8000", 10, -1}, {"L16L/8000", 11, -1}, {"L16B/8000", 12, -1},
        {"AAL2-G726-32/8000", 13, -1},
    };
    for (const auto& b : builtin) {
        EXPECT_EQ(get_codec_id(str(b.name)), b.id) << b.name;
        EXPECT_EQ(get_codec_name(b.id), str(b.name));
        EXPECT_EQ(default_pt_of_codec(b.id), b.pt) << b.name;
        if (b.pt >= 0) {
            EXPECT_EQ(default_codec_of_pt(b.pt), b.id);
        }
    }
    EXPECT_EQ(get_codec_name(0), str());
    EXPECT_EQ(get_codec_name(100000), str());
    EXPECT_EQ(default_codec_of_pt(101), 1);
    EXPECT_EQ(default_codec_of_pt(100), -1);
}

TEST_F(codec_table_fixture, name_keys)
{
    EXPECT_EQ(get_codec_id(str("OPUS/48000/2")), 8);
    EXPECT_EQ(get_codec_id(str("opus/48000")), 8);
    EXPECT_EQ(get_codec_id(str("Opus/48000/1")), 8);
    EXPECT_EQ(get_codec_id(str("G729a/8000")), 7);
    int g722_16 = get_codec_id(str("G722/16000"));
    EXPECT_GT(g722_16, 13);
    int te48 = get_codec_id(str("telephone-event/48000"));
    EXPECT_NE(te48, 1);
    EXPECT_EQ(get_codec_name(te48), str("telephone-event/48000"));
    // A later registration of another case keeps the first spelling.
    int vp8 = get_codec_id(str("VP8/90000"));
    EXPECT_EQ(get_codec_id(str("vp8/90000")), vp8);
    EXPECT_EQ(get_codec_name(vp8), str("VP8/90000"));
}

TEST_F(codec_table_fixture, spellings_of_one_key_find_one_id)
{
    // Each row: a first spelling registers (or finds) the key, the others
    // must give the same id; short ASCII names are looked up in place, the
    // rest (non-ASCII, a NUL, 64 bytes and more) through the key as a value.
    const std::string long_name = std::string(70, 'x') + "/8000";
    const std::string long_upper = std::string(70, 'X') + "/8000";
    const std::string with_nul("nul\0codec/8000", 15);
    const std::string with_nul_upper("NUL\0CODEC/8000", 15);
    const struct {
        std::string first;
        std::vector<std::string> same;
    } rows[] = {
        {"PCMU/8000", {"pcmu/8000", "PcMu/8000", "PCMU/8000/1"}},
        {"opus/48000", {"OPUS/48000/2", "opus/48000//"}},
        {"G729/8000", {"g729a/8000", "G729A/8000/1"}},
        {"Spellcheck/16000", {"spellcheck/16000", "SPELLCHECK/16000/2"}},
        {"\xC3\x84" "codec/8000", {"\xC3\xA4" "codec/8000", "\xC3\xA4" "CODEC/8000/1"}},
        {long_name, {long_upper, long_upper + "/2"}},
        {with_nul, {with_nul_upper}},
        {"noslash", {"NOSLASH"}},
        {"a/b/c/d", {"A/B"}},
    };
    for (const auto& r : rows) {
        const int id = get_codec_id(str(r.first.data(), int(r.first.size())));
        EXPECT_GE(id, 1) << r.first;
        for (const std::string& s : r.same)
            EXPECT_EQ(get_codec_id(str(s.data(), int(s.size()))), id) << r.first << " / " << s;
    }
    // An empty third field is no channel count: the key keeps it.
    EXPECT_NE(get_codec_id(str("opus/48000/")), 8);
    EXPECT_NE(get_codec_id(str("PCMU/8000/")), 2);
    EXPECT_NE(get_codec_id(str("g729a/8000/")), 7);
}

TEST_F(codec_table_fixture, a_name_read_in_a_line_gives_the_id_of_the_name_also_when_met_again)
{
    // The rtpmap reading looks a name up where it lies in the line; the
    // spellings met last are remembered, so each is read three times, among
    // more spellings than are kept, and must give the whole name's id each
    // time (a name registered on its first reading included).
    const std::vector<std::string> names = {
        "PCMU/8000", "pcmu/8000", "PCMA/8000", "pcma/8000/1", "telephone-event/8000", "TELEPHONE-EVENT/8000",
        "G729/8000", "g729a/8000", "opus/48000/2", "OPUS/48000", "G722/8000", "GSM/8000", "CN/8000",
        "L16/8000", "G726-32/8000", "AAL2-G726-32/8000", "readlater/8000", "READLATER/8000/1", "x/1", "X/1",
        "a-rather-long-codec-name-beyond-the-kept-bytes/8000", "noslash",
    };
    for (int round = 0; round < 3; round++) {
        for (const std::string& name : names) {
            const std::string line = "a=rtpmap:97 " + name + " ";
            const int id = get_codec_id(str(line.data(), int(line.size())), 12, int(name.size()));
            EXPECT_GE(id, 1) << name;
            EXPECT_EQ(id, get_codec_id(str(name.data(), int(name.size())))) << name << " round " << round;
        }
    }
}

TEST_F(codec_table_fixture, parse_codec_name_tokens)
{
    struct {
        const char* token;
        int id;
    } cases[] = {{"ULAW", 2}, {"96", 5},   {"100", -1}, {"foo", 0},      {"", 0},    {"pcmu", 2},
                 {"g726-32", 5}, {"l16", 10}, {"g729a", 7}, {"alaw", 3}, {"0", 2},   {"  8 ", 3}, {"aal2-g726-32", 13}};
    for (const auto& c : cases)
        EXPECT_EQ(parse_codec_name(str(c.token)), c.id) << c.token;
    // Of two rates of one encoding the lower key in byte order wins:
    // "telephone-event/48000" sorts before "telephone-event/8000".
    int te48 = get_codec_id(str("telephone-event/48000"));
    EXPECT_EQ(parse_codec_name(str("telephone-event")), te48);
}

TEST_F(codec_table_fixture, preference_list_from_the_setting)
{
    struct {
        const char* setting;
        std::vector<int> list;
    } cases[] = {
        {"", {2, 3, 6, 7, 1}},  // the built-in default "0 8 9 18"
        {"0 8 9 18", {2, 3, 6, 7, 1}},
        {"opus g729a 101", {8, 7, 1, 1}},
        {"  0  8 ", {2, 3, 1}},
        {"foo 100 pcma", {3, 1}},
    };
    for (const auto& c : cases) {
        srv_store_setting(178, str(c.setting));
        init_codec_preference();
        EXPECT_EQ(codec_preference_list, c.list) << c.setting;
    }
    srv_store_setting(178, str());
}

// Asked for again with nothing changed the list stands; a codec name met
// since (an encoding first named by a peer's rtpmap) gives a word of the
// setting its id, and a list changed in between is built again.
TEST_F(codec_table_fixture, preference_list_follows_new_codec_names)
{
    srv_store_setting(178, str("0 zcodec 8"));
    init_codec_preference();
    EXPECT_EQ(codec_preference_list, (std::vector<int>{2, 3, 1}));
    init_codec_preference();
    EXPECT_EQ(codec_preference_list, (std::vector<int>{2, 3, 1}));
    const int z = get_codec_id(str("zcodec/8000"));
    init_codec_preference();
    EXPECT_EQ(codec_preference_list, (std::vector<int>{2, z, 3, 1}));
    codec_preference_list.clear();
    init_codec_preference();
    EXPECT_EQ(codec_preference_list, (std::vector<int>{2, z, 3, 1}));
    srv_store_setting(178, str());
}

TEST(payload_map, set_lookup_and_clear)
{
    payload_map m;
    m.set(96, 8);
    m.set(111, 8);
    EXPECT_EQ(m.codec_of(96), 8);
    EXPECT_EQ(m.codec_of(111), 8);
    EXPECT_EQ(m.pt_of(8), 111);
    EXPECT_EQ(m.codec_of(5), -1);
    EXPECT_EQ(m.pt_of(3), -1);
    m.clear();
    EXPECT_EQ(m.codec_of(96), -1);
    EXPECT_EQ(m.pt_of(8), -1);
}

// Look-ups answer the same inside and outside the range of the fast
// tables, after overwrites, copies and a clear.
TEST(payload_map, lookups_agree_with_the_maps_in_and_out_of_the_tables)
{
    struct entry {
        int payload_type;
        int codec;
    };
    const entry entries[] = {{0, 1}, {127, 63}, {128, 64}, {-1, 5}, {300, 2}, {9, 200}, {0, 7}, {101, 0}};
    // The model: a map each way, every set written into both.
    std::map<int, int> forward, reverse;
    payload_map m;
    for (const entry& e : entries) {
        m.set(e.payload_type, e.codec);
        forward[e.payload_type] = e.codec;
        reverse[e.codec] = e.payload_type;
    }
    payload_map copy = m;
    for (const payload_map* p : {&m, &copy}) {
        for (int pt = -2; pt < 400; pt++) {
            auto it = forward.find(pt);
            EXPECT_EQ(p->codec_of(pt), it == forward.end() ? -1 : it->second) << pt;
        }
        for (int codec = -2; codec < 300; codec++) {
            auto it = reverse.find(codec);
            EXPECT_EQ(p->pt_of(codec), it == reverse.end() ? -1 : it->second) << codec;
        }
        EXPECT_EQ(p->size(), forward.size());
    }
    EXPECT_EQ(m.codec_of(0), 7);
    EXPECT_EQ(m.pt_of(1), 0);  // the reverse entry of the overwritten type stays, as in the map
    m.clear();
    for (const entry& e : entries) {
        EXPECT_EQ(m.codec_of(e.payload_type), -1);
        EXPECT_EQ(m.pt_of(e.codec), -1);
    }
    EXPECT_TRUE(m.empty());
    EXPECT_FALSE(copy.empty());
}
