// The caller-ID rule engine: built-in and trunk rule sets, conditions,
// placeholders, ANI lists and endpoint ids, as a table of calls.
#include "pbx/call_test_fixture.h"
#include "pbx/account/account_names.h"
#include "pbx/caller/caller_id_selection.h"
#include "pbx/leg/leg_helpers.h"
#include "support/scratch_folder.h"

namespace {

struct cell_value {
    table* rows;
    int row;  // 0: the test's own trunk (trunk_a)
    const char* column;
    const char* value;
};

class caller_id_selection : public call_test {
protected:
    static constexpr int trunk_a = 3;
    static constexpr int trunk_b = 4;
    static constexpr int queue = 24;  // ACD "60"
    static constexpr int flag = 26;   // service flag "45"

    static void SetUpTestSuite()
    {
        folder.enter("caller_id_selection");
        call_test::SetUpTestSuite();
    }
    static void TearDownTestSuite() { folder.leave(); }
    static inline scratch_folder folder;

    void SetUp() override
    {
        call_test::SetUp();
        tbl_acds.clear();
        account(queue, "acds", "60");
        account(flag, "srvflags", "45");
        tbl_domains.set(domain, col::domains::display, str("Example Corp"), save::later);
        tbl_trunks.set(trunk_a, col::trunks::name, str("TRUNKA"), save::later);
        tbl_trunks.set(trunk_b, col::trunks::name, str("other"), save::later);
        call = new_call("attendant", "\"Al Caller\" <sip:+12125550111@calls.example.com>");
        leg = new_leg(call, true, "1", alice);
    }
    void TearDown() override
    {
        tbl_acds.clear();
        call_test::TearDown();
    }
    void set(const std::vector<cell_value>& cells)
    {
        for (const cell_value& c : cells)
            c.rows->set(c.row, str(c.column), str(c.value), save::later);
    }
    // "<number>|<display>" or "none".
    std::string select(int account_id, int trunk, bool emergency, bool withhold, const char* destination)
    {
        str number, display;
        if (!select_caller_id(domain, account_id, trunk, call, emergency, withhold, str(destination), number,
                              display))
            return "none";
        return text(number) + "|" + text(display);
    }

    int call = 0;
    int leg = 0;
};

TEST_F(caller_id_selection, the_rule_table)
{
    const std::string alice_name = text(format_display_name(alice));
    const std::string queue_name = text(format_display_name(queue));
    const struct {
        const char* what;
        std::vector<cell_value> cells;
        int account;
        int trunk;
        bool emergency;
        bool withhold;
        const char* destination;
        std::string expected;
    } cases[] = {
        {"worked example: the first item of the domain's list wins",
         {{&tbl_domains, 1, "ani", "+4930123456 +1:+12125550100"}}, alice, trunk_a, false, false, "+12125550199",
         "+4930123456|Example Corp"},
        {"a prefix item first matches its destinations",
         {{&tbl_domains, 1, "ani", "+1:+12125550100 +4930123456"}}, alice, trunk_a, false, false, "+12125550199",
         "+12125550100|Example Corp"},
        {"and not the others", {{&tbl_domains, 1, "ani", "+1:+12125550100 +4930123456"}}, alice, trunk_a, false,
         false, "+4940111", "+4930123456|Example Corp"},
        {"without a trunk there is no from rule", {}, alice, 0, false, false, "", "none"},
        {"through a trunk without rules the caller's from is last", {}, alice, trunk_a, false, false, "",
         "+12125550111|Al Caller"},
        {"a trunk's own rules replace the built-in ones",
         {{&tbl_trunks, trunk_a, "ani_regular", "ext-ani"}, {&tbl_domains, 1, "ani", "+4930123456"}}, alice, trunk_a,
         false, false, "", "none"},
        {"the account's own number comes before the domain's",
         {{&tbl_users, alice, "ani", "+4930111"}, {&tbl_domains, 1, "ani", "+4930123456"}}, alice, 0, false, false,
         "", "+4930111|" + alice_name},
        {"!fax uses the account's number on an ordinary call",
         {{&tbl_trunks, trunk_a, "ani_regular", "!fax:ext-ani"}, {&tbl_users, alice, "ani", "+4930111"}}, alice,
         trunk_a, false, false, "", "+4930111|" + alice_name},
        {"and nothing on a fax call",
         {{&tbl_trunks, trunk_a, "ani_regular", "!fax:ext-ani"}, {&tbl_users, alice, "ani", "+4930111"},
          {&tbl_cobjs, 1, "flag", "fax"}},
         alice, trunk_a, false, false, "", "none"},
        {"a fax call takes the fax number and the fax name",
         {{&tbl_users, alice, "fani", "+4930112"}, {&tbl_extensions, alice, "faxname", "Fax Desk"},
          {&tbl_cobjs, 1, "flag", "fax"}},
         alice, trunk_a, false, false, "", "+4930112|Fax Desk"},
        {"or the domain's fax number with its display",
         {{&tbl_domains, 1, "fani", "+4930113"}, {&tbl_cobjs, 1, "flag", "fax"}}, alice, trunk_a, false, false, "",
         "+4930113|Example Corp"},
        {"with the domain's fax name when it has one",
         {{&tbl_domains, 1, "fani", "+4930113"}, {&tbl_domains, 1, "faxname", "Corp Fax"},
          {&tbl_cobjs, 1, "flag", "fax"}},
         alice, trunk_a, false, false, "", "+4930113|Corp Fax"},
        {"length= reads the rule value", {{&tbl_trunks, trunk_a, "ani_regular", "var=from:length=12:from"}}, alice,
         trunk_a, false, false, "", "+12125550111|Al Caller"},
        {"length= fails on other lengths", {{&tbl_trunks, trunk_a, "ani_regular", "var=from:length=11:from"}}, alice,
         trunk_a, false, false, "", "none"},
        {"comparisons are text comparisons",
         {{&tbl_trunks, trunk_a, "ani_regular", "var=from:ge=+1:lt=+2:from"}}, alice, trunk_a, false, false, "",
         "+12125550111|Al Caller"},
        {"a value below the bound fails", {{&tbl_trunks, trunk_a, "ani_regular", "var=from:ge=+49:lt=+5:from"}},
         alice, trunk_a, false, false, "", "none"},
        {"condition keywords and their texts are lower-cased",
         {{&tbl_trunks, trunk_a, "ani_regular", "VAR=EXT-ALIAS:EQ=40:+4930000"}}, alice, trunk_a, false, false, "",
         "+4930000|"},
        {"a placeholder is case-sensitive: 'From' is a literal",
         {{&tbl_trunks, trunk_a, "ani_regular", "From"}}, alice, trunk_a, false, false, "", "From|"},
        {"a literal that is no number stays as written", {{&tbl_trunks, trunk_a, "ani_regular", "anonymous"}}, alice,
         trunk_a, false, false, "", "anonymous|"},
        {"a literal number is normalised", {{&tbl_trunks, trunk_a, "ani_regular", "+1-212-555.0100"}}, alice,
         trunk_a, false, false, "", "+12125550100|"},
        {"two blanks make an empty rule that yields nothing",
         {{&tbl_trunks, trunk_a, "ani_regular", "ext-ani  dom-ani"}, {&tbl_domains, 1, "ani", "+4930123456"}}, alice,
         trunk_a, false, false, "", "+4930123456|Example Corp"},
        {"ext-alias ends the search even without an alias", {{&tbl_trunks, trunk_a, "ani_regular", "ext-alias from"}},
         0, trunk_a, false, false, "", "|"},
        {"ext-alias gives the account's name", {{&tbl_trunks, trunk_a, "ani_regular", "ext-alias"}}, alice, trunk_a,
         false, false, "", "40|" + alice_name},
        {"a dial pattern holds for the account's name", {{&tbl_trunks, trunk_a, "ani_regular", "4*:+4930000"}}, alice,
         trunk_a, false, false, "", "+4930000|"},
        {"and fails for another", {{&tbl_trunks, trunk_a, "ani_regular", "5*:+4930000"}}, alice, trunk_a, false,
         false, "", "none"},
        {"a negated pattern the reverse", {{&tbl_trunks, trunk_a, "ani_regular", "!5*:+4930000"}}, alice, trunk_a,
         false, false, "", "+4930000|"},
        {"a service flag matches only while it is on", {{&tbl_trunks, trunk_a, "ani_regular", "4*:+4930000"}}, flag,
         trunk_a, false, false, "", "none"},
        {"a trunk item of an ANI list by trunk name in any case",
         {{&tbl_users, alice, "ani", "trunkA:+4989111 +4930222"}}, alice, trunk_a, false, false, "",
         "+4989111|" + alice_name},
        {"other trunks take the plain item", {{&tbl_users, alice, "ani", "trunkA:+4989111 +4930222"}}, alice, trunk_b,
         false, false, "", "+4930222|" + alice_name},
        {"and so do calls without a trunk", {{&tbl_users, alice, "ani", "trunkA:+4989111 +4930222"}}, alice, 0, false,
         false, "", "+4930222|" + alice_name},
        {"a prefix item never matches an empty destination", {{&tbl_users, alice, "ani", "+49:+4930222"}}, alice, 0,
         false, false, "", "none"},
        {"items of three fields are skipped", {{&tbl_users, alice, "ani", "a:b:+4930333 +4930444"}}, alice, 0, false,
         false, "", "+4930444|" + alice_name},
        {"clip holds when the caller withholds",
         {{&tbl_trunks, trunk_a, "ani_regular", "clip:anonymous +4930000"}}, alice, trunk_a, false, true, "",
         "anonymous|"},
        {"and not otherwise", {{&tbl_trunks, trunk_a, "ani_regular", "clip:anonymous +4930000"}}, alice, trunk_a,
         false, false, "", "+4930000|"},
        {"from-ext holds for a leg of an extension",
         {{&tbl_trunks, trunk_a, "ani_regular", "from-trunk:+4930001 from-ext:+4930002"}}, alice, trunk_a, false,
         false, "", "+4930002|"},
        {"from-trunk for a leg from a trunk",
         {{&tbl_trunks, trunk_a, "ani_regular", "from-cell:+4930003 from-trunk:+4930001"}, {&tbl_legs, 1, "ext", ""},
          {&tbl_legs, 1, "trunk", "4"}},
         alice, trunk_a, false, false, "", "+4930001|"},
        {"from-cell for a cell phone's leg (trunk and extension)",
         {{&tbl_trunks, trunk_a, "ani_regular", "from-teams:+4930004 from-cell:+4930003"},
          {&tbl_legs, 1, "trunk", "4"}},
         alice, trunk_a, false, false, "", "+4930003|"},
        {"from-teams when that trunk is a Teams trunk",
         {{&tbl_trunks, trunk_a, "ani_regular", "from-teams:+4930004"}, {&tbl_legs, 1, "trunk", "4"},
          {&tbl_trunks, trunk_b, "teams", "true"}},
         alice, trunk_a, false, false, "", "+4930004|"},
        {"disa, hunt and acd read the call",
         {{&tbl_trunks, trunk_a, "ani_regular", "disa:+4930005 hunt:+4930006 acd:+4930007"},
          {&tbl_cobjs, 1, "type", "acd"}},
         alice, trunk_a, false, false, "", "+4930007|"},
        {"acd-ani for an agent that dials with the queue's plan",
         {{&tbl_extensions, alice, "use_acd_dp", "true"}, {&tbl_users, alice, "acdani", "24"},
          {&tbl_users, queue, "ani", "+4930600"}, {&tbl_users, alice, "ani", "+4930111"}},
         alice, 0, false, false, "", "+4930600|" + queue_name},
        {"acdani that names another tenant's queue is passed over",
         {{&tbl_extensions, alice, "use_acd_dp", "true"}, {&tbl_users, alice, "acdani", "24"},
          {&tbl_users, queue, "ani", "+4930600"}, {&tbl_users, queue, "domain", "99"},
          {&tbl_users, alice, "ani", "+4930111"}},
         alice, 0, false, false, "", "+4930111|" + alice_name},
        {"acdani that names no queue is passed over",
         {{&tbl_extensions, alice, "use_acd_dp", "true"}, {&tbl_users, alice, "acdani", "21"},
          {&tbl_users, bob, "ani", "+4930600"}, {&tbl_users, alice, "ani", "+4930111"}},
         alice, 0, false, false, "", "+4930111|" + alice_name},
        {"trunk-prefix puts the trunk's prefix before the account's name",
         {{&tbl_trunks, trunk_a, "prefix", "+49301234"}}, alice, trunk_a, false, false, "",
         "+4930123440|" + alice_name},
        {"trunk-ani is the trunk's remote party with its display",
         {{&tbl_trunks, trunk_a, "remote_party", "+4930999"}, {&tbl_trunks, trunk_a, "reg_display", "Main"}}, alice,
         trunk_a, false, false, "", "+4930999|Main"},
        {"ext-number needs an alias that begins with +", {{&tbl_trunks, trunk_a, "ani_regular", "ext-number"}},
         alice, trunk_a, false, false, "", "none"},
        {"ext-number is the account's first such alias",
         {{&tbl_trunks, trunk_a, "ani_regular", "ext-number"}, {&tbl_user_alias, 90, "user", "20"},
          {&tbl_user_alias, 90, "name", "+4930555"}, {&tbl_user_alias, 91, "user", "20"},
          {&tbl_user_alias, 91, "name", "+4930556"}},
         alice, trunk_a, false, false, "", "+4930555|" + alice_name},
        {"orig-ani reads the extension of the call's leg",
         {{&tbl_trunks, trunk_a, "ani_regular", "orig-ani"}, {&tbl_users, alice, "ani", "+4930111"}}, bob, trunk_a,
         false, false, "", "+4930111|" + alice_name},
        {"orig-from reads the call's original from",
         {{&tbl_trunks, trunk_a, "ani_regular", "orig-from"}, {&tbl_cobjs, 1, "ofrom", "\"O\" <tel:+4930777>"}}, alice,
         trunk_a, false, false, "", "+4930777|O"},
        {"an emergency call takes the emergency numbers",
         {{&tbl_extensions, alice, "eani", "+4930911"}, {&tbl_domains, 1, "e911_ani", "+4930912"}}, alice, trunk_a,
         true, false, "", "+4930911|" + alice_name},
        {"then the domain's", {{&tbl_domains, 1, "e911_ani", "+4930912"}}, alice, trunk_a, true, false, "",
         "+4930912|Example Corp"},
        {"and falls back to the ordinary rules", {{&tbl_domains, 1, "ani", "+4930123456"}}, alice, trunk_a, true,
         false, "", "+4930123456|Example Corp"},
        {"a trunk's emergency rules replace the built-in ones",
         {{&tbl_trunks, trunk_a, "ani_emergency", "dom-ani"}, {&tbl_domains, 1, "ani", "+4930123456"},
          {&tbl_domains, 1, "e911_ani", "+4930912"}},
         alice, trunk_a, true, false, "", "+4930123456|Example Corp"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // Every case starts from the same rows; cell rows 1 of "cobjs" and
        // "legs" stand for the test's call and its leg.
        std::vector<cell_value> cells;
        for (cell_value v : c.cells) {
            if (v.rows == &tbl_cobjs)
                v.row = call;
            if (v.rows == &tbl_legs)
                v.row = leg;
            if (v.rows == &tbl_domains)
                v.row = domain;
            cells.push_back(v);
        }
        std::vector<str> before;
        for (const cell_value& v : cells)
            before.push_back(v.rows->get(v.row, str(v.column)));
        set(cells);
        EXPECT_EQ(select(c.account, c.trunk, c.emergency, c.withhold, c.destination), c.expected);
        for (size_t i = cells.size(); i-- > 0;)
            cells[i].rows->set(cells[i].row, str(cells[i].column), before[i], save::later);
    }
}

TEST_F(caller_id_selection, the_lines_it_logs_and_the_emergency_fallback)
{
    tbl_domains.set(domain, col::domains::ani, str("+4930123456"), save::later);
    start_log_capture();
    EXPECT_EQ(select(alice, trunk_a, true, false, ""), "+4930123456|Example Corp");
    const std::vector<std::string> expected = {
        "Using rule set \"ext-eani dom-eani ext-epid\" for user 40",
        "Processing rule ext-eani",
        "Placeholder ext-eani for user 40 is ",
        "Processing rule dom-eani",
        "Placeholder dom-eani is ",
        "Processing rule ext-epid",
        "No ANI found for emergency call, trying regular ANI",
        "Using rule set \"fax:ext-fani fax:dom-fani acd-ani ext-ani trunk-prefix dom-ani trunk-ani from\" for user 40",
        "Processing rule fax:ext-fani",
        "Processing rule fax:dom-fani",
        "Processing rule acd-ani",
        "Processing rule ext-ani",
        "Placeholder ext-ani for user 40 is ",
        "Processing rule trunk-prefix",
        "Processing rule dom-ani",
        "Placeholder dom-ani is +4930123456",
        "Using +4930123456 Example Corp",
    };
    EXPECT_EQ(captured_log(), expected);

    // A condition that holds is logged; a failing one ends the rule before
    // the next is read; an unknown variable is named with the rule set.
    start_log_capture();
    tbl_trunks.set(trunk_a, col::trunks::ani_regular, str("from-ext:fax:from-trunk:+1 var=nope:eq=:+4930000"),
                   save::later);
    EXPECT_EQ(select(alice, trunk_a, false, false, ""), "+4930000|");
    const std::vector<std::string> conditions = {
        "Using rule set \"from-ext:fax:from-trunk:+1 var=nope:eq=:+4930000\" for user 40",
        "Processing rule from-ext:fax:from-trunk:+1",
        "Match condition from-ext",
        "Processing rule var=nope:eq=:+4930000",
        "Unknown variable nope in from-ext:fax:from-trunk:+1 var=nope:eq=:+4930000",
        "Placeholder +4930000 is +4930000",
        "Using +4930000 ",
    };
    EXPECT_EQ(captured_log(), conditions);
}

TEST_F(caller_id_selection, an_endpoint_id_is_made_once_and_kept)
{
    tbl_trunks.set(trunk_a, col::trunks::use_epid, str("true"), save::later);
    tbl_users.set(bob, col::users::epid, str("0123456789"), save::later);
    start_log_capture();
    const std::string first = select(alice, trunk_a, true, false, "");
    const str epid = tbl_users.get(alice, col::users::epid);
    EXPECT_EQ(epid.length(), 10);
    EXPECT_TRUE(epid.is_digits());
    EXPECT_NE(text(epid), "0123456789");
    EXPECT_EQ(first, text(normalize_dialed_number(domain, epid)) + "|" + text(format_display_name(alice)));
    EXPECT_EQ(log_count("Generated EPID " + text(epid) + " for user 40"), 1);
    EXPECT_EQ(select(alice, trunk_a, true, false, ""), first);
    EXPECT_EQ(log_count("Generated EPID " + text(epid) + " for user 40"), 1);
    EXPECT_EQ(tbl_users.get(alice, col::users::epid), epid);

    // Without "use_epid" the emergency rules find nothing and the ordinary
    // ones decide.
    tbl_trunks.set(trunk_a, col::trunks::use_epid, str(), save::later);
    EXPECT_EQ(select(alice, trunk_a, true, false, ""), "+12125550111|Al Caller");
}

TEST_F(caller_id_selection, ani_lists_by_item)
{
    const struct {
        const char* list;
        int trunk;
        const char* destination;
        const char* expected;
    } cases[] = {
        {"", trunk_a, "", ""},
        {"  +4930111", 0, "", "+4930111"},
        {"+4930-111 +4930222", 0, "", "+4930111"},
        {"+49:+4930222", 0, "", ""},
        {"+49:+4930222 +4930333", 0, "+4940111", "+4930222"},
        {"+44:+4930222 +4930333", 0, "+4940111", "+4930333"},
        {"other:+4930222", trunk_b, "", "+4930222"},
        {"OTHER:+4930222", trunk_a, "", ""},
        {"x:y:+4930222", trunk_a, "", ""},
        {"trunka:", trunk_a, "", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.list);
        EXPECT_EQ(text(choose_ani_from_list(domain, c.trunk, str(c.list), str(c.destination))), c.expected);
    }
}

}  // namespace
