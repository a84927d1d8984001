// The helpers of trunk creation: instance UUIDs, request arguments into
// trunk cells, and the default dial plan of a domain's first trunk.
#include <gtest/gtest.h>

#include <cstring>
#include <map>
#include <regex>
#include <set>
#include <string>

#include "core/random.h"
#include "db/schema.h"
#include "db/schema_columns.h"
#include "db/table.h"
#include "pbx/trunk/trunk_create.h"
#include "support/log_records.h"
#include "system/threads.h"

namespace {

// Fills every byte with the same value, so the digits show what the masks
// let through.
uint8_t fill_byte = 0;
void fixed_source(void* out, size_t len) { std::memset(out, fill_byte, len); }

struct fixed_random {
    explicit fixed_random(uint8_t byte)
    {
        fill_byte = byte;
        set_random_source(fixed_source);
    }
    ~fixed_random() { set_random_source(nullptr); }
};

TEST(trunk_uuid, hex_groups_combine_mask_and_bits)
{
    struct {
        uint8_t byte;
        uint16_t mask, bits;
        const char* expected;
    } cases[] = {
        {0x00, 0xffff, 0x0000, "0000"}, {0xff, 0xffff, 0x0000, "ffff"}, {0xab, 0xffff, 0x0000, "abab"},
        {0xff, 0x0fff, 0x4000, "4fff"}, {0x00, 0x0fff, 0x4000, "4000"}, {0xff, 0x3fff, 0x8000, "bfff"},
        {0x00, 0x3fff, 0x8000, "8000"}, {0x5a, 0x0000, 0x1234, "1234"},
    };
    for (const auto& c : cases) {
        fixed_random source(c.byte);
        EXPECT_EQ(to_std(random_hex_group(c.mask, c.bits)), c.expected)
            << std::hex << int(c.byte) << " " << c.mask << " " << c.bits;
    }
}

TEST(trunk_uuid, urn_has_version_4_and_the_rfc_variant)
{
    {
        fixed_random source(0xff);
        EXPECT_EQ(to_std(make_uuid_urn()), "urn:uuid:ffffffff-ffff-4fff-bfff-ffffffffffff");
    }
    {
        fixed_random source(0x00);
        EXPECT_EQ(to_std(make_uuid_urn()), "urn:uuid:00000000-0000-4000-8000-000000000000");
    }
    const std::regex form("urn:uuid:[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}");
    std::set<std::string> seen;
    for (int i = 0; i < 64; i++) {
        const std::string urn = to_std(make_uuid_urn());
        EXPECT_EQ(urn.size(), 45u);
        EXPECT_EQ(urn[23], '4');
        EXPECT_TRUE(std::regex_match(urn, form)) << urn;
        seen.insert(urn);
    }
    EXPECT_EQ(seen.size(), 64u);  // 122 random bits: a repeat means a broken source
}

class trunk_create : public ::testing::Test {
protected:
    static void SetUpTestSuite() { init_tables(); }
    void SetUp() override
    {
        ctrl_run_mutex.lock("trunk_create_test", 1);
        clear();
    }
    void TearDown() override
    {
        clear();
        ctrl_run_mutex.unlock("trunk_create_test", 2);
    }
    static void clear()
    {
        tbl_trunks.clear();
        tbl_domains.clear();
        tbl_dial_plan.clear();
        tbl_dial_plan_entry.clear();
    }
    // "name: pattern@preference->trunk" for every plan of the domain.
    static std::vector<std::string> plans(int domain)
    {
        std::vector<std::string> out;
        for (int plan : tbl_dial_plan.find_all(col::dial_plan::domain, str(domain, 0)))
            for (int entry : tbl_dial_plan_entry.find_all(col::dial_plan_entry::id, str(plan, 0))) {
                namespace e = col::dial_plan_entry;
                out.push_back(to_std(tbl_dial_plan.get(plan, col::dial_plan::name)) + ": " +
                              to_std(tbl_dial_plan_entry.get(entry, e::pattern)) + "@" +
                              to_std(tbl_dial_plan_entry.get(entry, e::preference)) + "->" +
                              to_std(tbl_dial_plan_entry.get(entry, e::trunk)));
            }
        return out;
    }
};

TEST_F(trunk_create, argument_default_or_unchanged)
{
    namespace c = col::trunks;
    const std::map<str, str> args = {{str("reg_user"), str("alice")}, {str("expires"), str("")}};
    tbl_trunks.set(4, c::reg_user, str("old"), save::later);
    tbl_trunks.set(4, c::expires, str("3600"), save::later);
    tbl_trunks.set(4, c::sip_port, str("5070"), save::later);
    tbl_trunks.set(4, c::rtp_begin, str("30000"), save::later);
    struct {
        const str& column;
        const char* key;
        const char* fallback;
        const char* expected;
    } cases[] = {
        {c::reg_user, "reg_user", "bob", "alice"},  // present: the argument wins over the default
        {c::expires, "expires", "600", ""},          // present but empty: still the argument
        {c::sip_port, "sip_port", "5060", "5060"},   // absent: the default
        {c::rtp_begin, "rtp_begin", "", "30000"},    // absent, no default: unchanged
    };
    for (const auto& t : cases) {
        set_trunk_column_from_args(4, t.column, args, str(t.key), str(t.fallback));
        EXPECT_EQ(to_std(tbl_trunks.get(4, t.column)), t.expected) << t.key;
    }
    // Nothing is saved: the caller writes the row once.
    EXPECT_TRUE(tbl_trunks.is_dirty(4));
}

TEST_F(trunk_create, first_trunk_gets_the_default_plan)
{
    tbl_domains.set(2, col::domains::name, str("a.example"), save::now);
    create_default_dial_plan(2, 9);
    EXPECT_EQ(plans(2), std::vector<std::string>{"Default: *@100->9"});
    const int plan = tbl_dial_plan.find_first(col::dial_plan::domain, str("2"));
    EXPECT_EQ(tbl_domains.get(2, col::domains::default_dialplan), str(plan, 0));
    // Every row is saved (the dirty flag, not the row files: other test
    // processes share the table folders).
    const int entry = tbl_dial_plan_entry.find_first(col::dial_plan_entry::id, str(plan, 0));
    EXPECT_FALSE(tbl_domains.is_dirty(2));
    EXPECT_FALSE(tbl_dial_plan.is_dirty(plan));
    EXPECT_FALSE(tbl_dial_plan_entry.is_dirty(entry));

    // The second trunk changes nothing.
    create_default_dial_plan(2, 10);
    EXPECT_EQ(plans(2), std::vector<std::string>{"Default: *@100->9"});
    EXPECT_EQ(tbl_dial_plan.row_count(), 1);
    EXPECT_EQ(tbl_dial_plan_entry.row_count(), 1);
}

TEST_F(trunk_create, a_domain_with_a_plan_or_a_default_gets_nothing)
{
    // A plan of its own, not the default.
    tbl_dial_plan.set(1, col::dial_plan::domain, str("3"), save::later);
    tbl_dial_plan.set(1, col::dial_plan::name, str("Mine"), save::later);
    // A default that names another domain's existing plan.
    tbl_dial_plan.set(2, col::dial_plan::domain, str("99"), save::later);
    tbl_domains.set(4, col::domains::default_dialplan, str("2"), save::later);
    create_default_dial_plan(3, 1);
    create_default_dial_plan(4, 1);
    EXPECT_EQ(tbl_dial_plan.row_count(), 2);
    EXPECT_EQ(tbl_dial_plan_entry.row_count(), 0);

    // A default that names a plan that is gone does not count.
    tbl_domains.set(5, col::domains::default_dialplan, str("77"), save::later);
    create_default_dial_plan(5, 6);
    EXPECT_EQ(plans(5), std::vector<std::string>{"Default: *@100->6"});
    EXPECT_NE(tbl_domains.get(5, col::domains::default_dialplan), str("77"));
}

}  // namespace
