// The JSON body of a call record and its DTMF lists.
#include "../call_test_fixture.h"
#include "core/json.h"
#include "pbx/records/call_record_json.h"

namespace {

class call_record_json : public call_test {
protected:
    void TearDown() override
    {
        tbl_recs.clear();
        call_test::TearDown();
    }
    // Offsets of the keys in the text, which must rise.
    static void expect_in_order(const std::string& body, const std::vector<std::string>& keys)
    {
        size_t at = 0;
        for (const std::string& key : keys) {
            const size_t found = body.find("\"" + key + "\":", at);
            ASSERT_NE(found, std::string::npos) << key << " in " << body;
            at = found + 1;
        }
    }
};

TEST(cdr_dtmf_json, histories_give_one_object_per_entry)
{
    struct row {
        const char* history;
        const char* json;
    };
    const row rows[] = {
        {"", ""},
        {"1:1700000000.100 #:1700000001.200", "{\"date\":\"1700000000.100\",\"dtmf\":\"1\"},"
                                              "{\"date\":\"1700000001.200\",\"dtmf\":\"#\"}"},
        {"1:5  2:6", "{\"date\":\"5\",\"dtmf\":\"1\"},{\"date\":\"\",\"dtmf\":\"\"},{\"date\":\"6\",\"dtmf\":\"2\"}"},
        {"\":\\\"", "{\"date\":\"\\\\\\\"\",\"dtmf\":\"\\\"\"}"},
    };
    for (const row& r : rows)
        EXPECT_EQ(cdr_dtmf_json(str(r.history)), r.json) << r.history;
}

TEST_F(call_record_json, a_record_lists_its_legs_in_its_own_domain_only)
{
    const int trunk = tbl_trunks.new_row(false);
    tbl_trunks.set(trunk, col::trunks::name, str("carrier"), save::later);
    const int call = new_call("extcall", "\"Bob \\\"B\\\"\" <sip:41@calls.example.com>");
    tbl_cobjs.set(call, col::cobjs::t0, str("1700000000.000"), save::later);
    const int ext = new_leg(call, true, "1", bob);
    tbl_legs.set(ext, col::legs::dtmfhist, str("1:1700000001.000 2:1700000002.000"), save::later);
    const int out = new_leg(call, false, "2");
    tbl_legs.set(out, col::legs::trunk, str(trunk, 0), save::later);
    tbl_legs.set(out, col::legs::code, str("200"), save::later);
    // Another domain's call that chose the same Call-ID.
    const int other = tbl_cdre.new_row(false);
    tbl_cdre.set(other, col::cdre::cid, tbl_cobjs.get(call, col::cobjs::id), false);
    tbl_cdre.set(other, col::cdre::d, str("999"), true);
    remove_leg(call, out, str("bye"), str());
    remove_leg(call, ext, str("bye"), str());
    ASSERT_EQ(tbl_cdr.size(), 1);
    const std::string body = text(cdr_json(domain, tbl_cdr.first()));
    const json_value parsed{str(body.c_str())};
    ASSERT_EQ(parsed.kind, json_object) << body;
    EXPECT_EQ(json_get_string(parsed, str("domain")), "calls.example.com");
    EXPECT_EQ(json_get_string(parsed, str("from")), "\"Bob \\\"B\\\"\" <sip:41@calls.example.com>");
    EXPECT_EQ(json_get_string(parsed, str("system")).length(), 32);
    EXPECT_EQ(json_get_array(parsed, str("recordings")).items.size(), 0u);
    EXPECT_EQ(json_get_array(parsed, str("states")).items.size(), 0u);
    const json_value& trunks = json_get_array(parsed, str("trunklegs"));
    ASSERT_EQ(trunks.items.size(), 1u);
    EXPECT_EQ(json_get_int(trunks.items[0], str("code")), 200);
    EXPECT_EQ(json_get_string(trunks.items[0], str("trunk-name")), "carrier");
    const json_value& extensions = json_get_array(parsed, str("extensionlegs"));
    ASSERT_EQ(extensions.items.size(), 1u);
    EXPECT_EQ(json_get_string(extensions.items[0], str("extension")), "41");
    EXPECT_EQ(json_get_array(extensions.items[0], str("dtmf")).items.size(), 2u);
    expect_in_order(body, {"version", "system", "domain", "callid", "from", "to", "wuc", "rating", "start", "connect",
                           "end", "recordings", "trunklegs", "direction", "from", "to", "remoteparty", "localparty",
                           "trunk", "trunk-name", "cost", "start", "connect", "end", "code", "ipadr", "quality",
                           "cmc", "dtmf", "extension", "extension-name", "codec", "mos", "extensionlegs", "callid",
                           "from", "to", "direction", "extension", "extension-name", "redirect", "idle", "start",
                           "connect", "end", "ipadr", "quality", "type", "read", "deleted", "ua", "cmc", "dtmf",
                           "codec", "states"});
    // A missing record: empty values and lists.
    const json_value missing{cdr_json(domain, 99999)};
    EXPECT_EQ(json_get_string(missing, str("callid")), "");
    EXPECT_EQ(json_get_array(missing, str("extensionlegs")).items.size(), 0u);
}

}  // namespace
