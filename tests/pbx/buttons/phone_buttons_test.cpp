// Button documents, the two maps, the profile of a phone from its own keys,
// its template and its model's defaults, and the labels of keys.
#include "buttons_fixture.h"

#include "pbx/buttons/key_resolution.h"
#include "pbx/buttons/line_keys.h"
#include "pbx/presence/web_presence.h"
#include "script/button_upgrade.h"
#include "support/former_buttons.h"
#include "support/scratch_folder.h"
#include "support/script_probe.h"

namespace {

std::string numbers_and_types(const button_list& list)
{
    std::string out;
    for (const phone_button& k : list)
        out += (out.empty() ? "" : " ") + std::string(k.number.data(), size_t(k.number.length())) + ":" +
               std::string(k.type.data(), size_t(k.type.length()));
    return out;
}

}  // namespace

TEST(button_documents, read_in_array_order)
{
    const struct {
        const char* name;
        const char* document;
        const char* json;  // button_list_json of what was read
    } cases[] = {
        {"not JSON", "buttons", "[]"},
        {"no buttons array", "{}", "[]"},
        {"buttons not an array", "{\"buttons\":{}}", "[]"},
        {"a number is no string", "{\"buttons\":[{\"number\":\"1\",\"identity\":2,\"type\":\"private\"}]}",
         "[{\"number\":\"1\",\"type\":\"private\",\"parameter\":\"\",\"pickup\":\"\",\"label\":\"\",\"identity\":\"\","
         "\"mode\":\"\"}]"},
        {"duplicates kept in order, other members ignored",
         "{\"buttons\":[{\"number\":\"2\",\"type\":\"speed\",\"x\":\"y\"},{\"number\":\"2\",\"type\":\"dnd\"}]}",
         "[{\"number\":\"2\",\"type\":\"speed\",\"parameter\":\"\",\"pickup\":\"\",\"label\":\"\",\"identity\":\"\","
         "\"mode\":\"\"},{\"number\":\"2\",\"type\":\"dnd\",\"parameter\":\"\",\"pickup\":\"\",\"label\":\"\","
         "\"identity\":\"\",\"mode\":\"\"}]"},
        {"all seven and escaping",
         "{\"buttons\":[{\"number\":\"a\",\"type\":\"b\",\"parameter\":\"c\\\"\",\"pickup\":\"d\",\"label\":\"e\","
         "\"identity\":\"f\",\"mode\":\"g\"}]}",
         "[{\"number\":\"a\",\"type\":\"b\",\"parameter\":\"c\\\"\",\"pickup\":\"d\",\"label\":\"e\",\"identity\":\"f\","
         "\"mode\":\"g\"}]"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(buttons_test::text(button_list_json(parse_button_document(str(c.document)))), c.json) << c.name;
}

TEST_F(buttons_test, an_empty_document_removes_the_entry_and_other_texts_leave_an_empty_one)
{
    set_phone_buttons(7, str("{\"buttons\":[{\"number\":\"1\"}]}"), 0);
    ASSERT_EQ(phone_button_map[7].size(), 1u);
    set_phone_buttons(7, str("{}"), 0);
    ASSERT_EQ(phone_button_map.count(7), 1u);
    EXPECT_TRUE(phone_button_map[7].empty());
    set_phone_buttons(7, str("not json"), 0);
    EXPECT_TRUE(phone_button_map[7].empty());
    set_phone_buttons(7, str(), 0);
    EXPECT_EQ(phone_button_map.count(7), 0u);
    set_template_buttons(3, str("{\"buttons\":[{\"number\":\"1\"}]}"));
    EXPECT_EQ(button_template_map.count(3), 1u);
    set_template_buttons(3, str());
    EXPECT_EQ(button_template_map.count(3), 0u);
}

// The profile of the phone from its own keys, its template and the model
// defaults; "number:type" of each key in order.
TEST_F(buttons_test, profiles_combine_own_keys_template_and_model_defaults)
{
    const str defaults_doc("[{\"vendor\":\"yealink\",\"model\":\"T46S\",\"buttons\":{\"buttons\":[{\"number\":\"2\"},"
                           "{\"number\":\"3\"},{\"number\":\"9\"}]}},{\"vendor\":\"snom\",\"model\":\"D7\"}]");
    const struct {
        const char* name;
        std::vector<std::string> own;       // empty: no own keys
        const char* template_keys;          // "" no template row in memory
        bool defaults;                      // the template defines defaults for the phone's model
        const char* profile;
    } cases[] = {
        {"nothing at all", {}, "", false, ""},
        {"own keys only", {"1|private", "2|speed|100"}, "", false, "1:private 2:speed"},
        {"own default keys from the template",
         {"1|private", "2|default", "4|default"},
         "{\"buttons\":[{\"number\":\"2\",\"type\":\"dnd\"},{\"number\":\"2\",\"type\":\"hold\"}]}",
         false,
         "1:private 2:dnd 4:default"},
        {"own default keys from the model defaults (no template named)",
         {"1|private", "3|default", "5|default"},
         "",
         true,
         "1:private 3:park 5:default"},
        {"template without own keys replaces only listed numbers (model defaults empty)",
         {},
         "{\"buttons\":[{\"number\":\"1\",\"type\":\"private\"}]}",
         false,
         ""},
        {"no own keys: model defaults, then the template replaces equal numbers",
         {},
         "{\"buttons\":[{\"number\":\"3\",\"type\":\"hold\"}]}",
         true,
         "2:speed 3:hold"},
    };
    for (const auto& c : cases) {
        clear_lists();
        int templ = 0;
        const int defining = tbl_btmpl.new_row(false);
        tbl_btmpl.set(defining, col::btmpl::domain, str(domain, 0), save::later);
        set_template_buttons(defining, str("{\"buttons\":[{\"number\":\"2\",\"type\":\"speed\"},"
                                           "{\"number\":\"3\",\"type\":\"park\"}]}"));
        if (c.defaults)
            set_template_defaults(domain, defining, defaults_doc);
        if (*c.template_keys) {
            templ = tbl_btmpl.new_row(false);
            set_template_buttons(templ, str(c.template_keys));
        }
        tbl_macs.set(phone, col::macs::templ, templ ? str(templ, 0) : str(), save::later);
        if (!c.own.empty())
            keys(c.own);
        button_list list;
        load_button_profile(domain, phone_account, str(mac), list);
        EXPECT_EQ(numbers_and_types(list), c.profile) << c.name;
    }
}

TEST_F(buttons_test, the_template_saved_last_wins_a_model_and_deleting_it_removes_the_entry)
{
    const str doc("[{\"vendor\":\"yealink\",\"model\":\"T46S\",\"buttons\":{\"buttons\":[{\"number\":\"1\"}]}}]");
    set_template_buttons(1, str("{\"buttons\":[{\"number\":\"1\",\"type\":\"dnd\"}]}"));
    set_template_buttons(2, str("{\"buttons\":[{\"number\":\"1\",\"type\":\"hold\"}]}"));
    set_template_defaults(domain, 1, doc);
    set_template_defaults(domain, 2, doc);
    button_list list;
    apply_model_defaults(domain, str("yealink"), str("T46S"), list);
    EXPECT_EQ(numbers_and_types(list), "1:hold");
    set_template_buttons(2, str());
    set_template_defaults(domain, 2, str());
    list.clear();
    apply_model_defaults(domain, str("yealink"), str("T46S"), list);
    EXPECT_EQ(numbers_and_types(list), "");
    EXPECT_EQ(model_defaults[domain].count(str("yealink T46S")), 0u);
}

TEST_F(buttons_test, cell_and_account_variables_expand_in_parameters)
{
    const struct {
        const char* parameter;
        bool cell_row;
        const char* expanded;
    } cases[] = {
        {"{cell}", false, ""},
        {"{cell/0}", false, "0"},
        {"{cell}", true, "0301234567"},
        {"*33{account}", false, "*3340"},
        {"{other}", false, "{other}"},
    };
    for (const auto& c : cases) {
        tbl_cells.clear();
        if (c.cell_row) {
            const int row = tbl_cells.new_row(false);
            tbl_cells.set(row, col::cells::user, str(phone_account, 0), save::later);
            tbl_cells.set(row, col::cells::number, str("0301234567"), save::later);
        }
        button_list list(1);
        list[0].parameter = str(c.parameter);
        expand_button_variables(domain, phone_account, list);
        EXPECT_EQ(text(list[0].parameter), c.expanded) << c.parameter;
    }
}

TEST_F(buttons_test, preview_json_and_a_mac_without_a_row)
{
    set_template_buttons(4, str("{\"buttons\":[{\"number\":\"7\",\"type\":\"speed\",\"parameter\":\"{account}\"}]}"));
    EXPECT_EQ(text(get_phone_buttons_json(domain, phone_account, 4, str("ffffffffffff"))), "false");
    EXPECT_EQ(text(get_phone_buttons_json(domain, phone_account, 4, str(mac))),
              "[{\"number\":\"7\",\"type\":\"speed\",\"parameter\":\"40\",\"pickup\":\"\",\"label\":\"\","
              "\"identity\":\"\",\"mode\":\"\"}]");
    EXPECT_EQ(text(get_phone_buttons_json(domain, phone_account, 99, str(mac))), "[]");
    keys({"1|private"});
    button_list list;
    load_button_profile(domain, phone_account, str("ffffffffffff"), list);
    EXPECT_TRUE(list.empty());
    EXPECT_EQ(count_private_keys(phone_account, str("ffffffffffff")), 0);
}

// An "upgrade.js" that records what it is asked: it knows no former model
// name, and converts a key list into the list of its keys' pickup codes.
static void put_upgrade_script()
{
    put_script("upgrade.js",
               "system.oldModelName = function (vendor, model) { recorded.push('old ' + vendor + ' ' + model); return ''; };\n"
               "system.upgradeButtons = function (vendor, model, keys, accounts) {\n"
               "  recorded.push('upgrade ' + vendor + ' ' + model + ' ' + JSON.stringify(keys));\n"
               "  var list = []; for (var n in keys) list.push(keys[n].pickup);\n"
               "  return {keys: list};\n"
               "};\n");
    clear_script_records();
}

TEST_F(buttons_test, a_phone_without_keys_asks_the_scripts_for_its_former_list)
{
    put_upgrade_script();
    button_list list;
    load_button_profile(domain, phone_account, str(mac), list);
    EXPECT_TRUE(list.empty());
    // No former list: the model name is asked, nothing is converted.
    const std::vector<std::string> asked = script_records();
    ASSERT_EQ(asked.size(), 1u);
    EXPECT_EQ(asked[0].rfind("old ", 0), 0u) << asked[0];
    ctrl_write_registry(setting::migrate_buttons, str("false"), false);
    load_button_profile(domain, phone_account, str(mac), list);
    EXPECT_TRUE(script_records().empty());
    tbl_webpages.clear();
}

TEST_F(buttons_test, line_keys_count_private_keys_only)
{
    keys({"1|private", "2|speed|1", "3|private", "4|extension|201", "5|private|x|2"});
    int count = 17;
    count_line_keys(phone_account, str(mac), count);
    EXPECT_EQ(count, 3);
    EXPECT_EQ(count_private_keys(phone_account, str(mac)), 3);
    count = 17;
    count_line_keys(phone_account, str("nope"), count);
    EXPECT_EQ(count, 0);
}

TEST_F(buttons_test, default_labels)
{
    set_translation(str("g"), str("mailbox"), str("en"), str("Mailbox"));
    set_translation(str("g"), str("login"), str("en"), str("Login"));
    set_translation(str("buttons"), str("hold"), str("en"), str("Hold"));
    set_translation(str("g"), str("dnd"), str("de"), str("Ruhe"));
    // 305 is hot-desked on the phone's account 40.
    account(desk, "extensions", "305");
    tbl_extensions.set(desk, col::extensions::first_name, str("Max"), save::later);
    tbl_extensions.set(desk, col::extensions::cfr, str("40"), save::later);
    const struct {
        const char* type;
        const char* parameter;
        const char* label;
        const char* shown;
    } cases[] = {
        {"extension", "201", "", "201 Jane Doe"},
        {"extension", "999", "", "999"},
        {"intercom", "201", "", "> 201 Jane Doe"},
        {"private", "fallback", "", "305 Max (@40)"},
        {"vm", "201", "", "Mailbox 201"},
        {"login", "", "", "Login"},
        {"login", "50", "", "Login 50 "},
        {"hold", "", "", "Hold"},
        {"dnd", "", "", ""},          // only a German text: no fallback
        {"speed", "+1 (212) 555-0100", "", "+12125550100"},
        {"url", "x", "", ""},
        {"none", "x", "", ""},
        {"dnd", "", "Own", "Own"},
    };
    for (const auto& c : cases) {
        phone_button key;
        key.type = str(c.type);
        key.parameter = str(c.parameter);
        key.label = str(c.label);
        EXPECT_EQ(text(resolve_key_label(phone_account, domain, key)), c.shown) << c.type << " " << c.parameter;
    }
    tbl_extensions.set(desk, col::extensions::cfr, str(), save::later);
    phone_button line;
    line.type = str("private");
    EXPECT_EQ(text(resolve_key_label(phone_account, domain, line)), "40 40");
    EXPECT_EQ(text(resolve_key_label(99, domain, line)), "");
}

TEST_F(buttons_test, the_size_report_lists_non_empty_maps_in_order)
{
    EXPECT_EQ(text(presence_map_sizes()), "{}");
    set_template_buttons(1, str("{}"));
    set_template_buttons(2, str("{}"));
    set_template_defaults(domain, 1, str("[]"));
    set_phone_buttons(1, str("{}"), 0);
    EXPECT_EQ(text(presence_map_sizes()), "{\"button_template_map\":2,\"model_defaults\":1}");
}

// Former key files: "profile" 0 is ignored, the list assigned to the
// account wins over its "profile" setting and the model name, and the maps
// join the size report in their order.
TEST_F(buttons_test, former_lists_are_read_once_and_offered_to_the_scripts)
{
    scratch_folder folder;
    folder.enter("former_buttons");
    {
        table former_keys(true), former_lists(true);
        open_former_button_files(former_keys, former_lists);
        former_keys.set(1, str("profile"), str("0"), save::now);
        former_keys.set(2, str("profile"), str("4"), save::later);
        former_keys.set(2, str("number"), str("1"), save::later);
        former_keys.set(2, str("prefix"), str("*8"), save::now);
        former_lists.set(4, str("user"), str(phone_account, 0), save::later);
        former_lists.set(4, str("domain"), str(domain, 0), save::later);
        former_lists.set(4, str("name"), str("old-model"), save::now);
    }
    put_upgrade_script();
    // The list assigned to the account is converted by the script, which
    // gets each former key under its number.
    EXPECT_EQ(text(migrate_old_buttons(domain, phone_account, str("yealink"), str("T46S"))), "{\"keys\":[\"*8\"]}");
    const std::vector<std::string> asked = script_records();
    ASSERT_EQ(asked.size(), 1u);
    EXPECT_EQ(asked[0].rfind("upgrade yealink T46S {\"1\":{", 0), 0u) << asked[0];
    EXPECT_NE(asked[0].find("\"pickup\":\"*8\""), std::string::npos) << asked[0];
    ASSERT_EQ(old_profiles.size(), 1u);
    ASSERT_EQ(old_profiles[4].size(), 1u);
    EXPECT_EQ(text(old_profiles[4][0].pickup), "*8");
    EXPECT_EQ(old_assignments[phone_account], 4);
    EXPECT_EQ(text(presence_map_sizes()), "{\"old_assignments\":1,\"old_defaults\":1,\"old_profiles\":1}");
    // Another account has no assignment and no "profile": the model name.
    EXPECT_EQ(text(migrate_old_buttons(domain, jane, str("yealink"), str("T46S"))), "");
    EXPECT_EQ(script_records(), std::vector<std::string>{"old yealink T46S"});
    tbl_webpages.clear();
    folder.leave();
}

// The start-up load: every phone's own keys (a password that is no text
// replaced), then the keys and defaults of templates of existing domains.
TEST_F(buttons_test, the_start_up_load_fills_the_maps_from_the_tables)
{
    scratch_folder folder;
    folder.enter("button_load");
    tbl_macs.set(phone, col::macs::buttons, str("{\"buttons\":[{\"number\":\"1\",\"type\":\"private\"}]}"),
                 save::later);
    tbl_macs.set(phone, col::macs::pass, str("\xff\xfe"), save::later);
    const int kept = tbl_btmpl.new_row(false);
    tbl_btmpl.set(kept, col::btmpl::domain, str(domain, 0), save::later);
    tbl_btmpl.set(kept, col::btmpl::buttons, str("{\"buttons\":[]}"), save::later);
    tbl_btmpl.set(kept, col::btmpl::defaults, str("[{\"vendor\":\"a\",\"model\":\"b\",\"buttons\":{}}]"), save::later);
    const int orphan = tbl_btmpl.new_row(false);
    tbl_btmpl.set(orphan, col::btmpl::domain, str(domain + 9, 0), save::later);
    tbl_btmpl.set(orphan, col::btmpl::buttons, str("{\"buttons\":[]}"), save::later);
    load_phone_button_lists();
    ASSERT_EQ(phone_button_map.count(phone), 1u);
    EXPECT_EQ(phone_button_map[phone].size(), 1u);
    const str pass = tbl_macs.get(phone, col::macs::pass);
    EXPECT_EQ(pass.length(), 16);
    EXPECT_TRUE(str_is_valid_utf8(pass));
    EXPECT_EQ(button_template_map.count(kept), 1u);
    EXPECT_EQ(button_template_map.count(orphan), 0u);
    EXPECT_EQ(model_defaults[domain].count(str("a b")), 1u);
    folder.leave();
}

// Numbers from key fields and stored cells never wrap into another row.
TEST(button_numbers, decimal_values_are_held_at_the_bound)
{
    const struct {
        const char* text;
        int value;
    } cases[] = {{"", 0},   {" 12", 12},  {"+7x", 7}, {"-3", -3}, {"x1", 0},
                 {"4294967297", 1000000000}, {"-99999999999", -1000000000}};
    for (const auto& c : cases)
        EXPECT_EQ(decimal_value(str(c.text)), c.value) << c.text;
}
