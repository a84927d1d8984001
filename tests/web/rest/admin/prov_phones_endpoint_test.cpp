// rest/system/prov_phones through the HTTP request handler: the listed
// devices, assigning a MAC address to extensions, the refusal across
// domains, and the phone's password kept out of the log.
#include "admin_stand.h"
#include "script/rps_script.h"
#include "support/script_probe.h"
#include "system/discovered_phones.h"

namespace {

class prov_phones_endpoint_test : public admin_stand {
protected:
    void SetUp() override
    {
        // Rows of earlier tests would shift the ids the stand makes.
        init_tables();
        ctrl_run_mutex.lock("prov_phones_endpoint_test", 1);
        clear_all_tables();
        ctrl_run_mutex.unlock("prov_phones_endpoint_test", 2);
        admin_stand::SetUp();
        create_domain({str("other.test")});
        mac_leases.clear();
        record_rps_calls();
    }
    void TearDown() override
    {
        mac_leases.clear();
        ctrl_write_registry(setting::provuser, str(), false);
        admin_stand::TearDown();
    }
    std::string assign(const std::string& mac, const std::string& domain_name, const std::string& extension_name,
                       const std::string& method = "POST")
    {
        return body_of(ask(method, "/rest/system/prov_phones",
                           "{\"mac\":\"" + mac + "\",\"domain\":\"" + domain_name + "\",\"extension\":\"" +
                               extension_name + "\",\"pin\":\"1234\",\"vendor\":\"Acme\",\"model\":\"P1\"}",
                           system_admin));
    }
};

TEST_F(prov_phones_endpoint_test, devices_are_listed_with_or_without_vendor)
{
    EXPECT_EQ(body_of(ask("GET", "/rest/system/prov_phones", "", system_admin)), "[]");
    const unsigned char a[] = {0x00, 0x04, 0xf2, 0x00, 0x00, 0x01}, b[] = {0x00, 0x04, 0xf2, 0x00, 0x00, 0x02};
    mac_lease seen;
    seen.ip = str("\x7f\x00\x00\x05", 4);
    seen.hostname = str("desk");
    seen.vci = str("acme-vci");
    mac_leases[str(b, 6)] = seen;  // no vendor yet: listed all the same
    seen.vendor = str("Acme \"Pro\"");
    seen.model = str("P1");
    mac_leases[str(a, 6)] = seen;
    EXPECT_EQ(assign("0004F2000001", "example.com", "41"), "true");
    EXPECT_EQ(body_of(ask("GET", "/rest/system/prov_phones", "", system_admin)),
              "[{\"vendor\":\"Acme \\\"Pro\\\"\",\"model\":\"P1\",\"version\":\"\",\"mac\":\"0004F2000001\","
              "\"ip\":\"127.0.0.5\",\"hostname\":\"desk\",\"vci\":\"acme-vci\",\"assigned\":[\"41@example.com\"],"
              "\"provisional\":false},"
              "{\"vendor\":\"\",\"model\":\"\",\"version\":\"\",\"mac\":\"0004F2000002\",\"ip\":\"127.0.0.5\","
              "\"hostname\":\"desk\",\"vci\":\"acme-vci\",\"assigned\":[],\"provisional\":false}]");
    EXPECT_EQ(status_of(ask("GET", "/rest/system/prov_phones", "", domain_admin)), "HTTP/1.1 403 Permission Denied");
}

TEST_F(prov_phones_endpoint_test, a_phone_is_assigned_within_one_domain)
{
    EXPECT_EQ(assign("0004F2ABCDEF", "example.com", "41"), "true");
    const int row = tbl_macs.find_first(col::macs::adr, str("0004F2ABCDEF"));
    ASSERT_GT(row, 0);
    const std::string pass = text(tbl_macs.get(row, col::macs::pass));
    EXPECT_EQ(pass.size(), 16u);
    EXPECT_EQ(pass.find_first_not_of("0123456789abcdefghijklmnopqrstuvwxyz"), std::string::npos);
    EXPECT_EQ(text(tbl_macs.get(row, col::macs::macpin)), "1234");
    EXPECT_FALSE(tbl_extensions.get(tbl_users.get(other_extension, col::users::id).to_int(), str("pnp_open"))
                     .is_empty());
    const std::vector<recorded_rps_call> calls = rps_records();
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_EQ(calls[0].mac, "0004F2ABCDEF");
    EXPECT_EQ(calls[0].domain_name, "example.com");

    // A second extension joins the same row; the same one again changes
    // nothing but the window. PUT is POST.
    EXPECT_EQ(assign("0004F2ABCDEF", "example.com", "40", "PUT"), "true");
    EXPECT_EQ(assign("0004F2ABCDEF", "example.com", "40"), "true");
    EXPECT_EQ(tbl_macs.find_all(col::macs::adr, str("0004F2ABCDEF")).size(), 1);
    const std::string both = std::to_string(extension) + " " + std::to_string(other_extension);
    EXPECT_EQ(text(tbl_macs.get(row, col::macs::user)), both);
    EXPECT_EQ(text(tbl_macs.get(row, col::macs::pass)), pass);

    // An extension the named domain does not have: ignored, no refusal.
    EXPECT_EQ(assign("0004F2ABCDEF", "other.test", "40"), "true");
    EXPECT_TRUE(logged("MAC ").empty());

    // Nothing logged carries the phone's password.
    for (const auto& [line, extra] : logged(""))
        EXPECT_EQ((line + extra).find(pass), std::string::npos) << line;
    EXPECT_EQ(status_of(ask("DELETE", "/rest/system/prov_phones", "", system_admin)), "HTTP/1.1 404 Not Found");
}

TEST_F(prov_phones_endpoint_test, a_mac_of_another_domain_is_refused)
{
    const int other = find_domain_alias(str("other.test"));
    const int account = create_user(other, 0, {str("77")}, str("extensions"), true, false).to_int();
    tbl_users.set(account, col::users::id, str(tbl_extensions.new_row(false), 0), save::later);
    EXPECT_EQ(assign("0004F2ABCDEF", "other.test", "77"), "true");
    EXPECT_EQ(assign("0004F2ABCDEF", "example.com", "40"), "false");
    EXPECT_FALSE(logged("MAC 0004F2ABCDEF is already used in domain other.test").empty());
    EXPECT_EQ(tbl_macs.find_all(col::macs::adr, str("0004F2ABCDEF")).size(), 1);
}

} // namespace
