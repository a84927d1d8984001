#pragma once
// The REST stand with administrators: Basic credentials of the main
// administrator ("admin" while "pw_pass" is empty, from this machine), of
// a system administrator row and of domain administrator rows.
#include <string>

#include "core/codec.h"
#include "../rest_test_stand.h"

class admin_stand : public rest_stand {
protected:
    void SetUp() override
    {
        rest_stand::SetUp();
        add_admin("sysadm", "", "Sys-pw-1234");
        add_admin("alice", std::to_string(domain), "Alice-pw-1234");
    }
    int add_admin(const char* name, const std::string& admin_domain, const char* password)
    {
        const int row = tbl_admins.new_row(false);
        tbl_admins.set(row, col::admins::name, str(name), save::later);
        tbl_admins.set(row, col::admins::domain, str(admin_domain.c_str()), save::later);
        tbl_admins.set(row, col::admins::password, str(password), save::later);
        return row;
    }
    static std::string basic(const std::string& credentials)
    {
        const str encoded = base64_encode(str(credentials.c_str()), 100);
        return "Authorization: Basic " + std::string(encoded.data(), size_t(encoded.length())) + "\r\n";
    }
    // The main administrator, a system administrator row, the domain's
    // administrator.
    const std::string main_admin = basic("admin:");
    const std::string system_admin = basic("sysadm:Sys-pw-1234");
    const std::string domain_admin = basic("alice:Alice-pw-1234");

    std::string ask(const std::string& method, const std::string& target, const std::string& body,
                    const std::string& who)
    {
        return request(method, target, body, who);
    }
    static std::string text(const str& s) { return std::string(s.data(), size_t(s.length())); }
};
