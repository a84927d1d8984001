#pragma once
// A domain with the phone's own extension (40), a busy-lamp target 201
// (Jane Doe), a hunt group, two paging groups (one multicast), a park
// orbit and the star codes the key writers put in front of targets; one
// phone ("macs" row) of extension 40, and helpers that give the phone or a
// template a key list.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>

#include <unistd.h>

#include "core/format.h"
#include "db/schema.h"
#include "db/schema_columns.h"
#include "db/table.h"
#include "pbx/buttons/button_profiles.h"
#include "pbx/buttons/key_writers.h"
#include "pbx/buttons/phone_buttons.h"
#include "pbx/presence/dialog_states.h"
#include "pbx/presence/pickup_groups.h"
#include "pbx/presence/web_presence.h"
#include "support/log_capture.h"
#include "system/registry.h"
#include "system/settings_table.h"
#include "system/threads.h"
#include "net/dictionary.h"

class buttons_test : public ::testing::Test {
protected:
    static constexpr int phone_account = 20;  // extension "40", the phone's
    static constexpr int jane = 21;           // extension "201", Jane Doe
    static constexpr int sales = 22;          // hunt group "50"
    static constexpr int loud = 23;           // paging group "60", multicast
    static constexpr int hall = 24;           // paging group "61", not multicast
    static constexpr int orbit = 25;          // park orbit "77"
    static constexpr int desk = 26;           // extension "305", hot-desked
    static constexpr const char* mac = "001122334455";
    int domain = 0;
    int phone = 0;  // the "macs" row

    static void SetUpTestSuite()
    {
        if (tbl_legs.column_index(str("cid")) < 0)
            init_tables();
    }
    void SetUp() override
    {
        start_log_capture();
        ctrl_run_mutex.lock("buttons_test", 1);
        clear();
        for (int s : saved_settings)
            saved[s] = ctrl_read_registry(s);
        ctrl_write_registry(setting::blf_private_format, str("{user} {name}"), false);
        ctrl_write_registry(setting::line_private_format, str("{user} {name}"), false);
        ctrl_write_registry(setting::migrate_buttons, str("true"), false);
        domain = tbl_domains.new_row(false);
        const std::pair<const str*, const char*> codes[] = {
            {&col::domains::name, "pbx.example.com"}, {&col::domains::code_pickup, "*87"},
            {&col::domains::code_intercom, "*90"},    {&col::domains::code_govm, "*97"},
            {&col::domains::code_agent_toggle, "*64"}, {&col::domains::code_cfat, "*72"},
            {&col::domains::code_dndt, "*78"},        {&col::domains::code_c3, "*33"},
        };
        for (const auto& [column, value] : codes)
            tbl_domains.set(domain, *column, str(value), save::later);
        account(phone_account, "extensions", "40");
        tbl_extensions.set(phone_account, col::extensions::lang_web, str("en"), save::later);
        account(jane, "extensions", "201");
        tbl_extensions.set(jane, col::extensions::first_name, str("Jane"), save::later);
        tbl_extensions.set(jane, col::extensions::display_name, str("Doe"), save::later);
        account(sales, "hunts", "50");
        account(loud, "hoots", "60");
        tbl_hoots.set(loud, col::hoots::p2p, str("true"), save::later);
        tbl_hoots.set(loud, col::hoots::ip, str("239.1.2.3:5000"), save::later);
        tbl_hoots.set(loud, col::hoots::mode, str("multicast"), save::later);
        account(hall, "hoots", "61");
        tbl_hoots.set(hall, col::hoots::p2p, str("false"), save::later);
        account(orbit, "orbits", "77");
        phone = tbl_macs.new_row(false);
        tbl_macs.set(phone, col::macs::adr, str(mac), save::later);
        tbl_macs.set(phone, col::macs::user, str(phone_account, 0), save::later);
        tbl_macs.set(phone, col::macs::pass, str("s3cret"), save::later);
        tbl_macs.set(phone, col::macs::vendor, str("yealink"), save::later);
        tbl_macs.set(phone, col::macs::model, str("T46S"), save::later);
    }
    void TearDown() override
    {
        clear();
        for (const auto& [s, value] : saved)
            ctrl_write_registry(s, value, false);
        ctrl_run_mutex.unlock("buttons_test", 2);
        stop_log_capture();
    }
    void clear()
    {
        for (table* t : {&tbl_users, &tbl_user_alias, &tbl_extensions, &tbl_domains, &tbl_hoots, &tbl_orbits,
                         &tbl_hunts, &tbl_macs, &tbl_btmpl, &tbl_cells})
            t->clear();
        phone_button_map.clear();
        button_template_map.clear();
        model_defaults.clear();
        forget_old_button_files();
        translation_dictionary().clear();
        // What other suites of the process left in presence's maps would
        // show in the size report.
        forget_dialog_states();
        clear_pickup_groups();
        clear_web_presence();
    }
    // The key lists, templates and model defaults (not the accounts).
    void clear_lists()
    {
        tbl_btmpl.clear();
        phone_button_map.clear();
        button_template_map.clear();
        model_defaults.clear();
    }
    void account(int row, const char* type, const char* name)
    {
        tbl_users.set(row, col::users::type, str(type), save::later);
        tbl_users.set(row, col::users::id, str(row, 0), save::later);
        tbl_users.set(row, col::users::domain, str(domain, 0), save::later);
        const int alias = tbl_user_alias.new_row(false);
        tbl_user_alias.set(alias, col::user_alias::user, str(row, 0), save::later);
        tbl_user_alias.set(alias, col::user_alias::name, str(name), save::later);
        tbl_user_alias.set(alias, col::user_alias::domain, str(domain, 0), save::later);
        tbl_users.set(row, col::users::alias, str(alias, 0), save::later);
    }
    // The phone's own keys, as a document made of "number|type|parameter|
    // identity|label|mode|pickup" lines (missing fields empty).
    static str document(const std::vector<std::string>& keys)
    {
        std::string out = "{\"buttons\":[";
        for (size_t i = 0; i < keys.size(); i++) {
            static const char* const names[] = {"number", "type", "parameter", "identity", "label", "mode", "pickup"};
            std::vector<std::string> fields;
            std::string rest = keys[i];
            for (size_t at; (at = rest.find('|')) != std::string::npos; rest = rest.substr(at + 1))
                fields.push_back(rest.substr(0, at));
            fields.push_back(rest);
            out += i ? ",{" : "{";
            for (size_t f = 0; f < fields.size() && f < 7; f++)
                out += std::string(f ? "," : "") + "\"" + names[f] + "\":" +
                       text(json_string_of(str(fields[f].c_str())));
            out += "}";
        }
        return str((out + "]}").c_str());
    }
    static str json_string_of(const str& s) { return format("%j", format_arg_str(s)); }
    void keys(const std::vector<std::string>& list)
    {
        const str doc = document(list);
        tbl_macs.set(phone, col::macs::buttons, doc, save::later);
        set_phone_buttons(phone, doc, 0);
    }
public:
    static std::string text(const str& s) { return std::string(s.data(), size_t(s.length())); }

protected:

    // xmllint's verdict on a text.
    static bool well_formed(const std::string& xml, std::string& complaint)
    {
        char file[] = "/tmp/pbx_keys_XXXXXX";
        const int fd = mkstemp(file);
        if (fd < 0)
            return false;
        close(fd);
        std::ofstream(file, std::ios::binary) << xml;
        const std::string command = std::string("xmllint --noout ") + file + " 2>&1";
        FILE* pipe = popen(command.c_str(), "r");
        complaint.clear();
        char buffer[512];
        while (pipe && std::fgets(buffer, sizeof buffer, pipe))
            complaint += buffer;
        const bool ok = pipe && pclose(pipe) == 0;
        unlink(file);
        return ok;
    }

private:
    static constexpr int saved_settings[] = {setting::blf_private_format, setting::line_private_format,
                                             setting::migrate_buttons};
    std::map<int, str> saved;
};
