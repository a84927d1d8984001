// Creating, changing, deleting and showing trunks from the web form and
// the SOAP API, and who may do it.
#include <regex>

#include "pbx/trunk/trunk_admin.h"
#include "support/log_capture.h"
#include "pbx/trunk_fixture.h"

namespace {

namespace c = col::trunks;
using form_map = std::map<str, str>;

class trunk_admin : public trunk_tables {
protected:
    web_session tenant = session(web_level_domain, domain_a);
    web_session other_tenant = session(web_level_domain, domain_b);
    web_session admin = session(web_level_administrator, domain_b);

    // A new trunk of the tenant's domain from the web form; its id.
    int web_trunk(const char* name, form_map extra = {})
    {
        form_map form = std::move(extra);
        form[str("name")] = str(name);
        add_trunk(tenant, form);
        return form[str("trunk")].to_int();
    }

    std::vector<int> setup_commands_for(int trunk)
    {
        std::vector<int> out;
        for (const recorded_message& m : commands())
            if (m.tag == 61 && tlv_element(m.value, 85) == str(trunk, 0))
                out.push_back(m.tag);
        return out;
    }

    std::vector<std::string> plans(int domain)
    {
        std::vector<std::string> out;
        namespace e = col::dial_plan_entry;
        for (int plan : tbl_dial_plan.find_all(col::dial_plan::domain, str(domain, 0)))
            for (int entry : tbl_dial_plan_entry.find_all(e::id, str(plan, 0)))
                out.push_back(to_std(tbl_dial_plan.get(plan, col::dial_plan::name)) + ": " +
                              to_std(tbl_dial_plan_entry.get(entry, e::pattern)) + "@" +
                              to_std(tbl_dial_plan_entry.get(entry, e::preference)) + "->" +
                              to_std(tbl_dial_plan_entry.get(entry, e::trunk)));
        return out;
    }
};

TEST_F(trunk_admin, name_table)
{
    struct {
        const char* given;
        const char* stored;  // nullptr: rejected
    } cases[] = {
        {"  Carrier 1\t\r\n", "Carrier 1"},
        {"Az09 &+-./_", "Az09 &+-./_"},
        {"sip:carrier", nullptr},
        {"carrier@example", nullptr},
        {"Tr\xc3\xbcnk", nullptr},
        {"tab\tinside", nullptr},
        {"semi;colon", nullptr},
        {"", nullptr},
        {" \t ", nullptr},
    };
    for (const auto& t : cases) {
        SCOPED_TRACE(t.given);
        // The web form keeps a rejected name under "tname", the SOAP API
        // under "name".
        form_map form{{str("name"), str(t.given)}};
        add_trunk(tenant, form);
        form_map args{{str("name"), str(t.given)}};
        const int soap = update_trunk_from_args(tenant, args);
        if (t.stored) {
            const int web = form[str("trunk")].to_int();
            ASSERT_GT(web, 0);
            EXPECT_EQ(cell(web, c::name), t.stored);
            EXPECT_EQ(soap, 0);  // the same name again: taken
            EXPECT_EQ(to_std(tenant.value(str("dom_exists"))), "true");
            EXPECT_EQ(to_std(tenant.value(str("dom_name"))), "");
            tbl_trunks.delete_row(web);
        } else {
            EXPECT_EQ(form[str("trunk")], str());
            EXPECT_EQ(soap, 0);
            EXPECT_EQ(to_std(tenant.value(str("dom_name"))), "true");
            const std::string trimmed = to_std(str(t.given).trim(whitespace_str));
            EXPECT_EQ(to_std(tenant.value(str("tname"))), trimmed);
            EXPECT_EQ(to_std(tenant.value(str("name"))), trimmed);
            EXPECT_EQ(tbl_trunks.row_count(), 0);
        }
        tenant.values.erase(str("tname"));
        tenant.values.erase(str("name"));
    }
}

TEST_F(trunk_admin, name_conflicts_compare_bytes_within_the_domain)
{
    log_capture_scope capture;
    const int one = web_trunk("one");
    const int two = web_trunk("two");
    ASSERT_GT(one, 0);
    ASSERT_GT(two, one);

    // Saving under its own name is no conflict.
    form_map same{{str("name"), str("one")}, {str("trunk"), str(one, 0)}, {str("codecs"), str("0 8")}};
    add_trunk(tenant, same);
    EXPECT_EQ(to_std(tenant.value(str("dom_exists"))), "");
    EXPECT_EQ(cell(one, c::codecs), "0 8");

    // Renaming to the other trunk's name is.
    form_map rename{{str("name"), str("two")}, {str("trunk"), str(one, 0)}, {str("codecs"), str("9")}};
    add_trunk(tenant, rename);
    EXPECT_EQ(to_std(tenant.value(str("dom_exists"))), "true");
    EXPECT_EQ(to_std(tenant.value(str("name"))), "two");
    EXPECT_EQ(cell(one, c::name), "one");
    EXPECT_EQ(cell(one, c::codecs), "0 8");
    EXPECT_TRUE(log_has("Trunk two in domain a.example already exists"));

    // Another letter case is another name; another domain another space.
    EXPECT_GT(web_trunk("ONE"), 0);
    form_map elsewhere{{str("name"), str("one")}};
    add_trunk(other_tenant, elsewhere);
    EXPECT_GT(elsewhere[str("trunk")].to_int(), 0);
    EXPECT_EQ(to_std(other_tenant.value(str("dom_exists"))), "");

    // A "trunk" that is no number writes nothing and reports nothing.
    form_map junk{{str("name"), str("fresh")}, {str("trunk"), str("abc")}};
    const int before = tbl_trunks.row_count();
    add_trunk(tenant, junk);
    EXPECT_EQ(tbl_trunks.row_count(), before);
    form_map junk_args{{str("name"), str("fresh")}, {str("trunk"), str("abc")}};
    EXPECT_EQ(update_trunk_from_args(tenant, junk_args), 0);
    EXPECT_EQ(tbl_trunks.row_count(), before);
}

TEST_F(trunk_admin, creation_gives_uuid_plan_log_and_one_setup)
{
    log_capture_scope capture;
    form_map form{{str("name"), str("carrier")}, {str("type"), str("register")},
                  {str("reg_account"), str("4930")}, {str("reg_global"), str("true")},
                  {str("regular_ani_rules"), str("r1")}, {str("emergency_ani_rules"), str("e1")}};
    add_trunk(tenant, form);
    const int trunk = form[str("trunk")].to_int();
    ASSERT_GT(trunk, 0);
    EXPECT_EQ(cell(trunk, c::domain), "2");
    EXPECT_EQ(cell(trunk, c::type), "register");
    // Offered to every domain, a trunk carries other tenants' calls: the
    // domain's administrator does not make it so, the system's does.
    EXPECT_NE(cell(trunk, c::global), "true");
    EXPECT_TRUE(log_has("Trunk carrier: only a system administrator makes a trunk global"));
    EXPECT_EQ(cell(trunk, c::ani_regular), "r1");
    EXPECT_EQ(cell(trunk, c::ani_emergency), "e1");
    EXPECT_EQ(cell(trunk, c::hru), "{request-uri}");
    EXPECT_EQ(cell(trunk, c::hf), "{trunk}");
    EXPECT_EQ(cell(trunk, c::ht), "{request-uri}");
    const std::regex version4("urn:uuid:[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}");
    EXPECT_TRUE(std::regex_match(cell(trunk, c::uuid), version4)) << cell(trunk, c::uuid);
    EXPECT_TRUE(log_has("Adding new trunk carrier (id=" + std::to_string(trunk) +
                        ", type=register) in domain a.example"));
    EXPECT_FALSE(tbl_trunks.is_dirty(trunk));
    EXPECT_NE(row_file(trunk).find("<name>carrier</name>"), std::string::npos);
    EXPECT_EQ(setup_commands_for(trunk).size(), 1u);
    EXPECT_EQ(tenant.values.count(str("name")), 0u);

    // The first trunk made the domain's dial plan; the second adds nothing.
    EXPECT_EQ(plans(domain_a), std::vector<std::string>{"Default: *@100->" + std::to_string(trunk)});
    const int second = web_trunk("backup");
    ASSERT_GT(second, 0);
    EXPECT_EQ(plans(domain_a), std::vector<std::string>{"Default: *@100->" + std::to_string(trunk)});
    EXPECT_NE(cell(second, c::uuid), cell(trunk, c::uuid));

    // Unknown type names are stored as given.
    const int odd = web_trunk("odd", {{str("type"), str("carrier-pigeon")}});
    EXPECT_EQ(cell(odd, c::type), "carrier-pigeon");
}

TEST_F(trunk_admin, web_form_keeps_missing_keys_but_resets_templates)
{
    const int trunk = web_trunk("t", {{str("reg_pass"), str("s3cret")}, {str("codecs"), str("0")},
                                      {str("hru"), str("sip:{request-uri}")}, {str("hf"), str("x")},
                                      {str("ht"), str("y")}});
    EXPECT_EQ(cell(trunk, c::hru), "sip:{request-uri}");
    EXPECT_EQ(cell(trunk, c::hf), "x");
    // The password is written encrypted.
    EXPECT_EQ(row_file(trunk).find("s3cret"), std::string::npos);

    form_map update{{str("name"), str("t")}, {str("trunk"), str(trunk, 0)}, {str("dir"), str("")}};
    tbl_trunks.set(trunk, c::dir, str("in"), save::now);
    add_trunk(tenant, update);
    EXPECT_EQ(cell(trunk, c::reg_pass), "s3cret");  // missing: kept
    EXPECT_EQ(cell(trunk, c::codecs), "0");
    EXPECT_EQ(cell(trunk, c::dir), "");             // present and empty: emptied
    EXPECT_EQ(cell(trunk, c::hru), "{request-uri}");
    EXPECT_EQ(cell(trunk, c::hf), "{trunk}");
    EXPECT_EQ(cell(trunk, c::ht), "{request-uri}");
    EXPECT_EQ(cell(trunk, c::domain), "2");
}

TEST_F(trunk_admin, soap_arguments)
{
    form_map args{{str("name"), str(" soap ")},
                  {str("type"), str("gateway")},
                  {str("outbound_proxy"), str("  proxy.example other.example")},
                  {str("reg_user"), str("alice\r\nbob")},
                  {str("other_headers"), str("X-A: 1 2")},
                  {str("use_epid"), str("true")},
                  {str("reg_pass"), str("pw")},
                  {str("global"), str("true")}};
    const int trunk = update_trunk_from_args(tenant, args);
    ASSERT_GT(trunk, 0);
    EXPECT_EQ(args[str("trunk")], str(trunk, 0));
    EXPECT_EQ(cell(trunk, c::name), "soap");
    EXPECT_EQ(cell(trunk, c::outbound_proxy), "proxy.example");
    EXPECT_EQ(cell(trunk, c::reg_user), "alice");
    EXPECT_EQ(cell(trunk, c::other_headers), "X-A: 1 2");
    EXPECT_EQ(cell(trunk, c::use_epid), "");  // not a SOAP argument
    EXPECT_EQ(cell(trunk, c::global), "true");
    EXPECT_EQ(cell(trunk, c::hru), "");       // no template defaults here
    EXPECT_EQ(cell(trunk, c::domain), "2");
    EXPECT_TRUE(std::regex_match(cell(trunk, c::uuid), std::regex("urn:uuid:.{36}")));
    EXPECT_EQ(setup_commands_for(trunk).size(), 1u);

    // An update without the password clears it; uuid stays.
    const std::string uuid = cell(trunk, c::uuid);
    form_map again{{str("name"), str("soap")}, {str("trunk"), str(trunk, 0)}, {str("type"), str("proxy")}};
    EXPECT_EQ(update_trunk_from_args(tenant, again), trunk);
    EXPECT_EQ(cell(trunk, c::reg_pass), "");
    EXPECT_EQ(cell(trunk, c::type), "proxy");
    EXPECT_EQ(cell(trunk, c::outbound_proxy), "");
    EXPECT_EQ(cell(trunk, c::uuid), uuid);
}

TEST_F(trunk_admin, a_tenant_touches_only_its_own_trunks)
{
    const int theirs = web_trunk("theirs", {{str("codecs"), str("0")}});
    ASSERT_GT(theirs, 0);
    commands();

    form_map web{{str("name"), str("taken over")}, {str("trunk"), str(theirs, 0)}, {str("codecs"), str("9")}};
    add_trunk(other_tenant, web);
    EXPECT_EQ(to_std(other_tenant.value(str("no_permission"))), "true");
    form_map soap{{str("name"), str("taken over")}, {str("trunk"), str(theirs, 0)}};
    EXPECT_EQ(update_trunk_from_args(other_tenant, soap), 0);
    EXPECT_FALSE(delete_trunk(other_tenant, theirs));
    load_trunk_form_values(other_tenant, str(theirs, 0));
    EXPECT_EQ(to_std(other_tenant.value(str("tname"))), "");
    EXPECT_EQ(to_std(other_tenant.value(str("codecs"))), "");
    EXPECT_FALSE(may_access_trunk(other_tenant, theirs));

    EXPECT_TRUE(tbl_trunks.row_exists(theirs));
    EXPECT_EQ(cell(theirs, c::name), "theirs");
    EXPECT_EQ(cell(theirs, c::codecs), "0");
    EXPECT_EQ(cell(theirs, c::domain), "2");
    EXPECT_TRUE(commands().empty());

    // A number that names no trunk is not written to, by anyone.
    form_map ghost{{str("name"), str("ghost")}, {str("trunk"), str("4711")}};
    add_trunk(admin, ghost);
    form_map ghost_args{{str("name"), str("ghost")}, {str("trunk"), str("4711")}};
    EXPECT_EQ(update_trunk_from_args(admin, ghost_args), 0);
    EXPECT_FALSE(tbl_trunks.row_exists(4711));
}

TEST_F(trunk_admin, an_administrator_changes_but_never_moves_a_trunk)
{
    const int trunk = web_trunk("carrier");
    // The administrator's session belongs to domain b.
    form_map soap{{str("name"), str("renamed")}, {str("trunk"), str(trunk, 0)}, {str("codecs"), str("18")}};
    EXPECT_EQ(update_trunk_from_args(admin, soap), trunk);
    EXPECT_EQ(cell(trunk, c::domain), "2");
    EXPECT_EQ(cell(trunk, c::name), "renamed");
    EXPECT_EQ(cell(trunk, c::codecs), "18");

    form_map web{{str("name"), str("again")}, {str("trunk"), str(trunk, 0)}};
    add_trunk(admin, web);
    EXPECT_EQ(cell(trunk, c::domain), "2");
    EXPECT_EQ(cell(trunk, c::name), "again");

    // The name must be unique in the trunk's own domain, not the session's.
    web_trunk("second");
    form_map clash{{str("name"), str("second")}, {str("trunk"), str(trunk, 0)}};
    EXPECT_EQ(update_trunk_from_args(admin, clash), 0);
    EXPECT_EQ(to_std(admin.value(str("dom_exists"))), "true");
    EXPECT_EQ(cell(trunk, c::name), "again");

    load_trunk_form_values(admin, str(trunk, 0));
    EXPECT_EQ(to_std(admin.value(str("tname"))), "again");
}

TEST_F(trunk_admin, only_an_administrator_makes_a_trunk_global)
{
    const int trunk = web_trunk("carrier", {{str("reg_global"), str("true")}});
    ASSERT_GT(trunk, 0);
    EXPECT_NE(cell(trunk, c::global), "true");
    form_map again{{str("name"), str("carrier")}, {str("trunk"), str(trunk, 0)}, {str("reg_global"), str("true")}};
    add_trunk(tenant, again);
    EXPECT_NE(cell(trunk, c::global), "true");
    form_map global{{str("name"), str("carrier")}, {str("trunk"), str(trunk, 0)}, {str("reg_global"), str("true")}};
    add_trunk(admin, global);
    EXPECT_EQ(cell(trunk, c::global), "true");
}

TEST_F(trunk_admin, form_values_copy_the_shown_columns)
{
    const int trunk = web_trunk("carrier", {{str("reg_pass"), str("pw")},
                                            {str("regular_ani_rules"), str("rules")}, {str("pcap"), str("true")}});
    tbl_trunks.set(trunk, c::global, str("true"), save::later);
    tbl_trunks.set(trunk, c::status, str("200"), save::later);
    tbl_trunks.set(trunk, c::contact_hdr, str("<sip:x>"), save::later);
    tbl_trunks.set(trunk, c::teams, str("true"), save::later);
    web_session s = session(web_level_domain, domain_a);
    load_trunk_form_values(s, str(trunk, 0));
    EXPECT_EQ(to_std(s.value(str("trunk"))), std::to_string(trunk));
    EXPECT_EQ(to_std(s.value(str("tname"))), "carrier");
    EXPECT_EQ(to_std(s.value(str("reg_global"))), "true");
    EXPECT_EQ(to_std(s.value(str("ani_regular"))), "rules");
    EXPECT_EQ(to_std(s.value(str("pcap"))), "true");
    EXPECT_EQ(to_std(s.value(str("hf"))), "{trunk}");
    // "domain" is the session's own value, not the trunk's.
    EXPECT_EQ(to_std(s.value(str("domain"))), "2");
    for (const char* hidden : {"uuid", "reg_pass", "status", "minor", "staadr", "info_agent",
                               "contact_hdr", "teams", "name", "global"})
        EXPECT_EQ(s.values.count(str(hidden)), 0u) << hidden;

    web_session empty = session(web_level_domain, domain_a);
    load_trunk_form_values(empty, str("999"));
    EXPECT_EQ(to_std(empty.value(str("trunk"))), "999");
    EXPECT_EQ(to_std(empty.value(str("tname"))), "");
    EXPECT_EQ(empty.values.count(str("codecs")), 1u);
    EXPECT_EQ(to_std(empty.value(str("codecs"))), "");
}

TEST_F(trunk_admin, delete_takes_lines_plan_entries_and_bound_aliases)
{
    const int trunk = web_trunk("carrier");
    const int kept = web_trunk("kept");
    namespace e = col::dial_plan_entry;
    // Plan entries to the trunk in two plans, and one to the other trunk.
    for (auto [row, target] : {std::pair{20, trunk}, std::pair{21, trunk}, std::pair{22, kept}}) {
        tbl_dial_plan_entry.set(row, e::id, str("50"), save::later);
        tbl_dial_plan_entry.set(row, e::trunk, str(target, 0), save::later);
    }
    // Account 30 has only bound numbers: it goes. Account 31 keeps its
    // extension name when its bound primary goes. Account 32 is bound to
    // the other trunk. Bound numbers of another domain go too.
    account(30, domain_a, "extensions", 5, {{40, "+4930100"}, {41, "+4930101"}});
    account(31, domain_a, "extensions", 6, {{42, "+4930200"}, {43, "200"}});
    account(32, domain_a, "extensions", 7, {{44, "+4930300"}});
    account(33, domain_b, "extensions", 8, {{45, "+4930400"}, {46, "400"}});
    tbl_extensions.set(5, col::extensions::first_name, str("x"), save::later);
    tbl_extensions.set(6, col::extensions::first_name, str("y"), save::later);
    for (int alias : {40, 41, 42, 45})
        bind(alias, trunk);
    bind(44, kept);
    // A CO line of the trunk with its "colines" account.
    tbl_colines.set(3, col::colines::trunk, str(trunk, 0), save::later);
    account(34, domain_a, "colines", 3, {{47, "line1"}});
    commands();

    EXPECT_TRUE(delete_trunk(tenant, trunk));

    EXPECT_FALSE(tbl_colines.row_exists(3));
    EXPECT_FALSE(tbl_users.row_exists(34));
    EXPECT_EQ(trunk_colines_seen.count, 1);
    EXPECT_EQ(trunk_colines_seen.trunk, trunk);
    EXPECT_EQ(trunk_colines_seen.list, str());
    EXPECT_FALSE(tbl_trunks.row_exists(trunk));
    EXPECT_TRUE(row_file(trunk).empty());
    EXPECT_FALSE(tbl_dial_plan_entry.row_exists(20));
    EXPECT_FALSE(tbl_dial_plan_entry.row_exists(21));
    EXPECT_TRUE(tbl_dial_plan_entry.row_exists(22));
    // The default plan's entry routed to the deleted trunk.
    EXPECT_EQ(tbl_dial_plan_entry.count(e::trunk, str(trunk, 0)), 0);

    EXPECT_FALSE(tbl_users.row_exists(30));
    EXPECT_FALSE(tbl_extensions.row_exists(5));
    EXPECT_TRUE(tbl_users.row_exists(31));
    EXPECT_EQ(to_std(tbl_users.get(31, col::users::alias)), "43");
    EXPECT_TRUE(tbl_extensions.row_exists(6));
    EXPECT_TRUE(tbl_user_alias.row_exists(44));
    EXPECT_TRUE(tbl_user_alias.row_exists(46));
    for (int alias : {40, 41, 42, 45})
        EXPECT_FALSE(tbl_user_alias.row_exists(alias)) << alias;
    EXPECT_EQ(to_std(tbl_users.get(33, col::users::alias)), "46");

    // The server half was told to drop the trunk.
    bool removed = false;
    for (const recorded_message& m : commands())
        removed |= m.tag == 13 && tlv_element(m.value, 85) == str(trunk, 0);
    EXPECT_TRUE(removed);
    EXPECT_TRUE(tbl_trunks.row_exists(kept));

    // An administrator may clean up after a trunk that is already gone.
    tbl_dial_plan_entry.set(23, e::trunk, str("4711"), save::later);
    EXPECT_FALSE(delete_trunk(tenant, 4711));
    EXPECT_TRUE(tbl_dial_plan_entry.row_exists(23));
    EXPECT_TRUE(delete_trunk(admin, 4711));
    EXPECT_FALSE(tbl_dial_plan_entry.row_exists(23));
}

}  // namespace
