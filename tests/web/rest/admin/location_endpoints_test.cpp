// Locations of a domain, its default and each extension's own, through the
// HTTP request handler; a domain never reaches another domain's locations.
#include <algorithm>

#include "admin_stand.h"
#include "script/emergency_locations.h"
#include "support/script_probe.h"
#include "system/registry.h"
#include "system/settings_table.h"

namespace {

class location_endpoints_test : public admin_stand {
protected:
    void SetUp() override
    {
        admin_stand::SetUp();
        tbl_locations.clear();  // an earlier test's locations would join the lists
        create_domain({str("other.test")});
        other = find_domain_alias(str("other.test"));
        add_admin("olga", std::to_string(other), "Olga-pw-1234");
        olga = basic("olga:Olga-pw-1234");
        record_eani_calls();
    }
    void TearDown() override
    {
        tbl_webpages.clear();
        ctrl_write_setting(setting::location_provider, str());
        admin_stand::TearDown();
    }
    // The operation of the last system.location call, "" for none.
    static std::string last_location_operation()
    {
        std::string last;
        for (const std::string& r : script_records_of("location ")) {
            const json_value call{str(r.data() + 9, int(r.size() - 9))};
            last = std::string(json_get_string(call, str("operation")).data(),
                               size_t(json_get_string(call, str("operation")).length()));
        }
        return last;
    }
    int last_location() { return tbl_locations.last(); }
    // Every entry of a list answer carries its location's change time as a
    // JSON number, the value of the row's "timestamp" column.
    static void expect_timestamps(const std::string& answer, const str& id_member)
    {
        json_value list;
        ASSERT_EQ(json_parse_whole(str(answer.data(), int(answer.size())), list, json_request_limits), nullptr)
            << answer;
        ASSERT_EQ(list.kind, json_array) << answer;
        ASSERT_FALSE(list.array().empty()) << answer;
        for (const json_value& entry : list.array()) {
            const auto stamp = entry.object().find(str("timestamp"));
            ASSERT_NE(stamp, entry.object().end()) << answer;
            EXPECT_EQ(stamp->second.kind, json_number) << answer;
            const int location = json_get_string(entry, id_member).to_int();
            const int64_t stored = location > 0 ? tbl_locations.get(location, col::locations::timestamp).to_int64() : 0;
            EXPECT_EQ(int64_t(stamp->second.number), stored) << answer;
        }
    }
    int other = 0;
    std::string olga;
};

TEST_F(location_endpoints_test, locations_are_made_changed_and_deleted_within_their_domain)
{
    EXPECT_EQ(body_of(ask("POST", "/rest/domain/example.com/locations", "{}", domain_admin)), "true");
    const int empty = last_location();
    EXPECT_TRUE(tbl_locations.get(empty, col::locations::domain).equals(str(domain, 0)));
    EXPECT_FALSE(tbl_locations.get(empty, col::locations::timestamp).is_empty());
    EXPECT_EQ(last_location_operation(), "add");
    EXPECT_EQ(body_of(ask("POST", "/rest/domain/example.com/locations",
                          "{\"name\":\"Lobby\",\"city\":\"Berlin\",\"active\":\"true\"}", domain_admin)),
              "true");
    const int lobby = last_location();
    EXPECT_TRUE(tbl_domains.get(domain, col::domains::default_location).equals(str(lobby, 0)));
    EXPECT_EQ(body_of(ask("POST", "/rest/domain/other.test/locations", "{\"name\":\"Theirs\"}", olga)), "true");
    const int theirs = last_location();

    const std::string list = body_of(ask("GET", "/rest/domain/example.com/locations", "", domain_admin));
    EXPECT_NE(list.find("{\"id\":\"" + std::to_string(empty) + "\",\"name\":\"\""), std::string::npos) << list;
    EXPECT_NE(list.find("\"active\":false"), std::string::npos) << list;
    EXPECT_NE(list.find("\"city\":\"Berlin\""), std::string::npos) << list;
    EXPECT_NE(list.find("\"active\":true}"), std::string::npos) << list;
    EXPECT_EQ(list.find("Theirs"), std::string::npos) << list;
    expect_timestamps(list, str("id"));

    // Ids of another domain, unknown ids and bodies that are no object.
    const std::string foreign = std::to_string(theirs);
    struct row {
        const char* method;
        std::string target;
        std::string body;
    } refused[] = {
        {"POST", "/rest/domain/example.com/locations?id=" + foreign, "{\"name\":\"Mine\"}"},
        {"DELETE", "/rest/domain/example.com/locations?id=" + foreign, ""},
        {"DELETE", "/rest/domain/example.com/locations?id=999", ""},
        {"POST", "/rest/domain/example.com/locations", "[1]"},
        {"PUT", "/rest/domain/example.com/locations", "{}"},
        {"POST", "/rest/domain/example.com/location", "{\"user\":\"40\",\"loc\":\"" + foreign + "\"}"},
        {"POST", "/rest/domain/example.com/location", "{\"user\":\"nobody\",\"loc\":\"\"}"},
    };
    for (const row& r : refused)
        EXPECT_EQ(status_of(ask(r.method, r.target, r.body, domain_admin)), "HTTP/1.1 404 Not Found")
            << r.method << " " << r.target << " " << r.body;
    EXPECT_TRUE(tbl_locations.get(theirs, col::locations::name).equals("Theirs"));
    EXPECT_TRUE(tbl_users.get(extension, col::users::location).is_empty());
    EXPECT_EQ(status_of(ask("GET", "/rest/domain/other.test/locations", "", domain_admin)),
              "HTTP/1.1 403 Permission Denied");

    EXPECT_EQ(body_of(ask("DELETE", "/rest/domain/example.com/locations?id=" + std::to_string(empty), "",
                          domain_admin)),
              "true");
    EXPECT_FALSE(tbl_locations.row_exists(empty));
}

TEST_F(location_endpoints_test, extensions_show_their_own_location_or_the_default)
{
    ask("POST", "/rest/domain/example.com/locations", "{\"name\":\"Desk\",\"street\":\"Main 1\"}", domain_admin);
    const int desk = last_location();
    const std::string none = body_of(ask("GET", "/rest/domain/example.com/location", "", domain_admin));
    EXPECT_NE(none.find("{\"user\":\"40\",\"options\":[{\"id\":\"" + std::to_string(desk) +
                        "\",\"name\":\"Desk\"}],\"locid\":\"0\",\"locname\":\"\""),
              std::string::npos)
        << none;

    for (const char* user : {"40", "41"})
        EXPECT_EQ(body_of(ask("POST", "/rest/domain/example.com/location",
                              std::string("{\"user\":\"") + user + "\",\"loc\":\"" + std::to_string(desk) + "\"}",
                              domain_admin)),
                  "{}");
    EXPECT_EQ(last_location_operation(), "assign");
    const std::string list = body_of(ask("GET", "/rest/domain/example.com/locations", "", domain_admin));
    EXPECT_NE(list.find("\"user\":\"\""), std::string::npos) << "two extensions share it: " << list;
    const std::string shown = body_of(ask("GET", "/rest/domain/example.com/location", "", domain_admin));
    EXPECT_NE(shown.find("\"locid\":\"" + std::to_string(desk) + "\",\"locname\":\"Desk\""), std::string::npos)
        << shown;
    EXPECT_NE(shown.find("\"street\":\"Main 1\""), std::string::npos);
    expect_timestamps(shown, str("locid"));
    expect_timestamps(list, str("id"));

    // A stored id of another domain shows nothing of that location.
    ask("POST", "/rest/domain/other.test/locations", "{\"name\":\"Theirs\"}", olga);
    tbl_users.set(extension, col::users::location, str(last_location(), 0), save::later);
    EXPECT_EQ(body_of(ask("GET", "/rest/domain/example.com/location", "", domain_admin)).find("Theirs"),
              std::string::npos);
    // "0" gives the extension back to the default.
    EXPECT_EQ(body_of(ask("PUT", "/rest/domain/example.com/location", "{\"user\":\"40\",\"loc\":\"0\"}",
                          domain_admin)),
              "{}");
    EXPECT_TRUE(tbl_users.get(extension, col::users::location).equals("0"));
}

TEST_F(location_endpoints_test, the_system_sync_needs_its_parameter)
{
    EXPECT_EQ(status_of(ask("GET", "/rest/system/location", "", main_admin)), "HTTP/1.1 404 Not Found");
    EXPECT_EQ(logged("REST: Unsupported call for system admins").size(), 1u);
    // Without a location provider nothing is passed on.
    EXPECT_EQ(body_of(ask("GET", "/rest/system/location?sync=1", "", main_admin)), "true");
    EXPECT_TRUE(script_records_of("eani ").empty());
    // With one, every domain's identity goes to the script.
    ctrl_write_setting(setting::location_provider, str("provider.example"));
    tbl_domains.set(other, col::domains::e911_ani, str("+15550911"), save::later);
    EXPECT_EQ(body_of(ask("GET", "/rest/system/location?sync=1", "", main_admin)), "true");
    const std::vector<std::string> passed = script_records_of("eani ");
    EXPECT_NE(std::find(passed.begin(), passed.end(), "eani [\"other.test\",\"\",\"+15550911\",1]"), passed.end())
        << passed.size();
    EXPECT_EQ(status_of(ask("GET", "/rest/system/location?sync=1", "", domain_admin)),
              "HTTP/1.1 403 Permission Denied");
}

} // namespace
