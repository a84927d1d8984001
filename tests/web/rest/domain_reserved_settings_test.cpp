// The domain settings that only system administrators change: the pages'
// copy of the list (which the domain settings editor shows read-only to a
// domain administrator) is the server's, and each of them posted to
// rest/domain/<d>/settings is skipped for a domain administrator and taken
// from a system administrator, while another setting is taken from both.
// The pages' list of the settings stored encrypted, which the editor offers
// as fields to type a new value into, is the table's.
#include <algorithm>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "core/json.h"
#include "pbx/account/setting_values.h"
#include "rest_test_stand.h"
#include "web/rest/domain/domain_settings.h"

namespace {

std::string text(const str& value)
{
    return std::string(value.data(), size_t(value.length()));
}

// The names of a list of the pages' copy (setting_values.js), in its order.
std::vector<std::string> pages_copy(const std::string& list_name = "domain_reserved_settings")
{
    std::ifstream file(std::string(PBX_SOURCE_DIR) + "/data/web/js/setting_values.js");
    EXPECT_TRUE(file.good());
    std::stringstream whole;
    whole << file.rdbuf();
    const std::string source = whole.str();
    const std::string opening = "export const " + list_name + " = ";
    const size_t from = source.find(opening);
    EXPECT_NE(from, std::string::npos);
    if (from == std::string::npos)
        return {};
    const size_t to = source.find(";\n", from);
    EXPECT_NE(to, std::string::npos);
    const std::string literal = source.substr(from + opening.size(), to - from - opening.size());
    json_value list;
    EXPECT_EQ(json_parse_whole(str(literal.c_str()), list, json_limits{4, 10000}), nullptr);
    std::vector<std::string> names;
    if (list.kind != json_array)
        return names;
    for (const json_value& name : list.array()) {
        EXPECT_EQ(name.kind, json_string);
        names.push_back(text(name.text));
    }
    return names;
}

TEST(domain_reserved_settings, the_pages_copy_is_the_servers_list)
{
    std::vector<std::string> server;
    for (const char* name : reserved_domain_settings())
        server.push_back(name);
    EXPECT_EQ(pages_copy(), server);
}

class domain_reserved_settings_route : public rest_stand {};

TEST_F(domain_reserved_settings_route, skipped_for_a_domain_administrator_and_taken_from_a_system_administrator)
{
    // A value each setting takes: a switch's "true", else a number.
    std::string body = "{\"display\":\"Front desk\"";
    std::vector<std::pair<std::string, std::string>> posted;
    for (const std::string& name : pages_copy()) {
        const bool is_switch = setting_value_fault(setting_scope::domain, str(name.c_str()), str("true")).is_empty();
        const std::string value = is_switch ? "true" : "7";
        ASSERT_EQ(text(setting_value_fault(setting_scope::domain, str(name.c_str()), str(value.c_str()))), "") << name;
        ASSERT_EQ(text(tbl_domains.get(domain, str(name.c_str()))), "") << name;
        posted.emplace_back(name, value);
        body += ",\"" + name + "\":\"" + value + "\"";
    }
    body += "}";
    ASSERT_EQ(posted.size(), 31u);

    make_session("dom", web_level_domain, domain, 0);
    EXPECT_EQ(status_of(request("POST", "/rest/domain/example.com/settings", body, "Cookie: session=dom\r\n")),
              "HTTP/1.1 200 Ok");
    EXPECT_EQ(text(tbl_domains.get(domain, str("display"))), "Front desk");
    for (const auto& [name, value] : posted)
        EXPECT_EQ(text(tbl_domains.get(domain, str(name.c_str()))), "") << name;

    make_session("adm", web_level_administrator, domain, 0);
    EXPECT_EQ(status_of(request("POST", "/rest/domain/example.com/settings", body, "Cookie: session=adm\r\n")),
              "HTTP/1.1 200 Ok");
    for (const auto& [name, value] : posted)
        EXPECT_EQ(text(tbl_domains.get(domain, str(name.c_str()))), value) << name;
}

// The domain settings editor offers the columns that the table stores
// encrypted (and the settings route leaves out) as fields to type a new
// value into: the pages' list is the table's.
TEST_F(domain_reserved_settings_route, the_pages_list_of_secrets_is_the_tables_encrypted_columns)
{
    std::vector<std::string> encrypted;
    for (const str& column : tbl_domains.column_names())
        if (tbl_domains.is_encrypted(column))
            encrypted.push_back(text(column));
    EXPECT_FALSE(encrypted.empty());
    EXPECT_EQ(pages_copy("domain_secret_settings"), encrypted);
}

// The same for an account's settings: the columns of "users" and
// "extensions" stored encrypted, less the passwords and the PIN (forms of
// their own) and what the system keeps (histories, keys).
TEST_F(domain_reserved_settings_route, the_pages_lists_of_account_secrets_are_the_tables_encrypted_columns)
{
    std::ifstream file(std::string(PBX_SOURCE_DIR) + "/data/web/js/setting_values.js");
    std::stringstream whole;
    whole << file.rdbuf();
    const std::string source = whole.str();
    const std::string opening = "export const account_secret_settings = ";
    const size_t from = source.find(opening);
    ASSERT_NE(from, std::string::npos);
    const size_t to = source.find(";\n", from);
    ASSERT_NE(to, std::string::npos);
    const std::string literal = source.substr(from + opening.size(), to - from - opening.size());
    json_value lists;
    ASSERT_EQ(json_parse_whole(str(literal.c_str()), lists, json_limits{4, 10000}), nullptr);
    const std::vector<std::string> apart = {"password", "web_pass", "mb_pin", "sip_hist", "web_hist", "web_recover", "app_pass"};
    for (const auto& [name, t] : {std::pair<const char*, table*>{"users", &tbl_users}, {"extensions", &tbl_extensions}}) {
        std::vector<std::string> encrypted;
        for (const str& column : t->column_names())
            if (t->is_encrypted(column) && std::find(apart.begin(), apart.end(), text(column)) == apart.end())
                encrypted.push_back(text(column));
        std::vector<std::string> copy;
        for (const json_value& column : json_get_array(lists, str(name)).array())
            copy.push_back(text(column.text));
        EXPECT_FALSE(copy.empty()) << name;
        EXPECT_EQ(copy, encrypted) << name;
    }
}

}  // namespace
