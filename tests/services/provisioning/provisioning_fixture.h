#pragma once
// A domain with extensions, a device row and plug-and-play definitions for
// the provisioning tests, in a scratch working folder.
#include <gtest/gtest.h>

#include <string>

#include "db/schema.h"
#include "db/schema_columns.h"
#include "db/table.h"
#include "pbx/account/account_create.h"
#include "pbx/account/account_settings.h"
#include "pbx/account/accounts.h"
#include "pbx/domain/domains.h"
#include "pbx/provisioning/pnp_definitions.h"
#include "support/scratch_folder.h"
#include "system/registry.h"
#include "system/threads.h"

class provisioning_fixture : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        folder().enter("provisioning");
        init_tables();
        registry_assign_defaults();
    }
    static void TearDownTestSuite() { folder().leave(); }
    static scratch_folder& folder()
    {
        static scratch_folder f;
        return f;
    }

    void SetUp() override
    {
        ctrl_run_mutex.lock("provisioning_fixture", 1);
        for (table* t : {static_cast<table*>(&tbl_domains), static_cast<table*>(&tbl_domain_alias),
                         static_cast<table*>(&tbl_users), static_cast<table*>(&tbl_user_alias),
                         static_cast<table*>(&tbl_extensions), static_cast<table*>(&tbl_macs),
                         static_cast<table*>(&tbl_pnp_parms), static_cast<table*>(&tbl_webpages),
                         static_cast<table*>(&tbl_adrbook), static_cast<table*>(&tbl_images)})
            t->clear();
        clear_pnp_definitions();
        create_domain({str("example.com")});
        create_domain({str("other.com")});
        domain = find_domain_alias(str("example.com"));
        other_domain = find_domain_alias(str("other.com"));
        a41 = extension(domain, "41", "sip-41", "web-41");
        a42 = extension(domain, "42", "sip-42", "web-42");
        b51 = extension(other_domain, "51", "sip-51", "web-51");
    }
    void TearDown() override
    {
        clear_pnp_definitions();
        ctrl_run_mutex.unlock("provisioning_fixture", 2);
    }

    static int extension(int d, const char* name, const char* password, const char* web_pass)
    {
        const int account = create_user(d, 0, {str(name)}, str("extensions"), true, false).to_int();
        if (tbl_users.get(account, col::users::id).is_empty()) {
            const int ext = tbl_extensions.new_row(false);
            tbl_users.set(account, col::users::id, str(ext, 0), save::later);
        }
        set_account_setting(account, str("password"), str(password));
        set_account_setting(account, str("web_pass"), str(web_pass));
        return account;
    }
    static int device(const char* mac, const std::string& users, int d, const char* pass)
    {
        const int row = tbl_macs.new_row(false);
        tbl_macs.set(row, col::macs::adr, str(mac), save::later);
        tbl_macs.set(row, col::macs::user, str(users.c_str()), save::later);
        tbl_macs.set(row, col::macs::domain, str(d, 0), save::later);
        tbl_macs.set(row, col::macs::pass, str(pass), save::now);
        return row;
    }
    // A stored system copy of a web file.
    static void store_file(const char* name, const std::string& content, int d = 0)
    {
        const int row = tbl_webpages.new_row(false);
        tbl_webpages.set(row, col::webpages::name, str(name), save::later);
        tbl_webpages.set(row, col::webpages::domain, d == 0 ? str() : str(d, 0), save::later);
        tbl_webpages.set(row, col::webpages::content, str(content.c_str()), save::now);
    }
    static std::string s(const str& v) { return std::string(v.data(), size_t(v.length())); }

    int domain = 0, other_domain = 0;
    int a41 = 0, a42 = 0, b51 = 0;
};
