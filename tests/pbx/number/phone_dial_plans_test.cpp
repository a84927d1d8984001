// Dial plans for phones: reading the description file, picking a plan's
// text for a vendor with the domain's prefix, and the plan list.
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <string>
#include <vector>

#include "core/file.h"
#include "db/schema.h"
#include "db/schema_columns.h"
#include "db/table.h"
#include "pbx/number/phone_dial_plans.h"
#include "support/log_capture.h"
#include "system/threads.h"
#include "core/braced_variables.h"

namespace {

std::string s(const str& v)
{
    return std::string(v.data(), size_t(v.length()));
}

const char* const sample = R"(<?xml version="1.0"?>
<dialplans default="basic">
  <plan name="Basic" style="ROW">
    <vendor pattern="vendorx">{prefix}xx|0T</vendor>
    <vendor pattern="VendorY">[1-9]xxx &amp; more</vendor>
    <other pattern="vendorz">ignored</other>
  </plan>
  <plan name="Office">
    <vendor pattern="vendory">{prefix/9}xxx</vendor>
  </plan>
  <plan style="nanpa"><vendor pattern="vendorx">nameless</vendor></plan>
  <something name="x"/>
</dialplans>)";

class phone_dial_plans : public ::testing::Test {
protected:
    static void SetUpTestSuite() { init_tables(); }
    void SetUp() override
    {
        ctrl_run_mutex.lock("phone_dial_plans_test", 1);
        tbl_domains.clear();
        clear_dialplans();
        tbl_domains.set(1, col::domains::name, str("a.example"), save::later);
        tbl_domains.set(1, col::domains::mb_prefix, str("8"), save::later);
        tbl_domains.set(2, col::domains::name, str("b.example"), save::later);
    }
    void TearDown() override
    {
        clear_dialplans();
        tbl_domains.clear();
        ctrl_run_mutex.unlock("phone_dial_plans_test", 2);
    }
    static std::string json(const char* language = "en")
    {
        std::vector<str> out;
        write_phone_dial_plans_json(out, str(language));
        std::string joined = "[";
        for (size_t i = 0; i < out.size(); i++)
            joined += (i ? "," : "") + s(out[i]);
        return joined + "]";
    }
};

}  // namespace

TEST_F(phone_dial_plans, reads_plans_lower_cased_with_vendors_in_file_order)
{
    load_dialplans(str(sample));
    EXPECT_EQ(s(dialplan_default_name), "basic");
    ASSERT_EQ(dialplan_definitions.size(), 2u);
    const dialplan_definition& basic = dialplan_definitions.at(str("basic"));
    EXPECT_EQ(basic.style, 2);
    ASSERT_EQ(basic.vendors.size(), 2u);
    EXPECT_EQ(s(basic.vendors[0].vendor), "vendorx");
    EXPECT_EQ(s(basic.vendors[1].vendor), "VendorY");
    EXPECT_EQ(s(basic.vendors[1].text), "[1-9]xxx & more");
    EXPECT_EQ(dialplan_definitions.at(str("office")).style, 0);
    EXPECT_LT(basic.sequence, dialplan_definitions.at(str("office")).sequence);
}

TEST_F(phone_dial_plans, a_plan_read_again_replaces_its_vendors_and_keeps_the_others)
{
    load_dialplans(str(sample));
    load_dialplans(str(R"(<dialplans default="Office"><plan name="BASIC"><vendor pattern="v">new</vendor></plan>
                          <plan name="basic"><vendor pattern="w">newer</vendor></plan></dialplans>)"));
    ASSERT_EQ(dialplan_definitions.size(), 2u);
    const dialplan_definition& basic = dialplan_definitions.at(str("basic"));
    ASSERT_EQ(basic.vendors.size(), 1u);
    EXPECT_EQ(s(basic.vendors[0].text), "newer");
    EXPECT_EQ(basic.style, 2);  // no style given: the earlier one stays
    EXPECT_GT(basic.sequence, dialplan_definitions.at(str("office")).sequence);
    EXPECT_EQ(s(dialplan_default_name), "Office");  // as written

    // Another root changes nothing, nor does an empty or broken text.
    for (const char* text : {"<ringtones default=\"x\"/>", "", "<dialplans", "garbage",
                             "<dialplans default=\"\"><plan name=\"basic\"><vendor pattern=\"v\">cut"}) {
        load_dialplans(str(text));
        EXPECT_EQ(dialplan_definitions.size(), 2u) << text;
        EXPECT_EQ(s(dialplan_default_name), "Office") << text;
    }
}

TEST_F(phone_dial_plans, picks_the_text_for_the_vendor_with_the_prefix)
{
    load_dialplans(str(sample));
    log_capture_scope capture;
    struct dial_plan_case {
        int domain;
        const char* plan;
        const char* vendor;
        const char* expected;
    } const cases[] = {
        {1, "basic", "VendorX", "8xx|0T"},    // vendor case ignored
        {2, "basic", "vendorx", "xx|0T"},     // empty prefix: nothing in its place
        {1, "basic", "vendory", "[1-9]xxx & more"},
        {1, "office", "vendory", "8xxx"},
        {2, "office", "vendory", "9xxx"},     // the default after '/'
        {1, "unknown", "vendorx", "8xx|0T"},  // no such plan: the default plan
        {1, "office", "vendorx", ""},         // the plan lacks the vendor, the default plan's entry is not used
        {1, "basic", "vendorz", ""},          // only "vendor" children count
    };
    for (const dial_plan_case& c : cases)
        EXPECT_EQ(s(get_dialplan(c.domain, str(c.plan), str(c.vendor))), c.expected) << c.plan << " " << c.vendor;
    EXPECT_TRUE(log_has("get_dialplan: Vendor vendorx, plan name unknown, string {prefix}xx|0T"));
    EXPECT_TRUE(log_has("Could not find a dial plan for vendor vendorx"));
    EXPECT_TRUE(log_has("Could not find a dial plan for vendor vendorz"));
}

TEST_F(phone_dial_plans, a_capitalised_plan_name_falls_back_to_the_default_plan)
{
    load_dialplans(str(sample));
    // "Office" is held as "office": the default plan "basic" answers.
    EXPECT_EQ(s(get_dialplan(1, str("Office"), str("vendory"))), "[1-9]xxx & more");
}

TEST_F(phone_dial_plans, without_plan_or_default_there_is_no_text_and_no_log_line)
{
    load_dialplans(str(R"(<dialplans default="missing"><plan name="one"><vendor pattern="v">1</vendor></plan></dialplans>)"));
    log_capture_scope capture;
    EXPECT_EQ(s(get_dialplan(1, str("two"), str("v"))), "");
    EXPECT_TRUE(captured_log().empty());
}

TEST_F(phone_dial_plans, lists_the_plans_in_name_order)
{
    EXPECT_EQ(json(), "[]");
    load_dialplans(str(R"(<dialplans><plan name="zeta"/><plan name="Alpha"/><plan name="mid&quot;q"/></dialplans>)"));
    EXPECT_EQ(json("de"), R"([{"id":"alpha","name":"alpha"},{"id":"mid\"q","name":"mid\"q"},{"id":"zeta","name":"zeta"}])");
}

TEST_F(phone_dial_plans, the_shipped_file_has_a_plan_per_style_for_each_vendor)
{
    load_dialplans(read_file(str(PBX_SOURCE_DIR "/data/dialplans.xml"), false));
    ASSERT_FALSE(dialplan_definitions.empty());
    EXPECT_EQ(dialplan_definitions.count(dialplan_default_name), 1u);
    std::vector<int> styles;
    for (const auto& [name, plan] : dialplan_definitions) {
        styles.push_back(plan.style);
        for (const char* vendor : {"polycom", "yealink", "grandstream", "snom"})
            EXPECT_NE(s(get_dialplan(1, name, str(vendor))), "") << s(name) << " " << vendor;
    }
    for (int style : {1, 2, 3})
        EXPECT_NE(std::find(styles.begin(), styles.end(), style), styles.end()) << style;
}

TEST(braced_variables, a_default_follows_a_slash)
{
    std::map<str, str> variables;
    variables[str("prefix")] = str();
    variables[str("ip")] = str("10.0.0.1");
    struct expand_case {
        const char* text;
        const char* expected;
    } const cases[] = {
        {"{prefix/9}1", "91"},     {"{ip/none}", "10.0.0.1"}, {"{prefix/}x", "x"},
        {"{other/7}", "{other/7}"}, {"{prefix}", ""},          {"[0-9]{3}", "[0-9]{3}"},
    };
    for (const expand_case& c : cases)
        EXPECT_EQ(s(expand_braced_variables(str(c.text), variables)), c.expected) << c.text;
}
