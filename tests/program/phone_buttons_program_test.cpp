// The phones' key lists and the button templates come back from the stored
// tables when the program starts: a phone's "default" key takes its
// template's key, a template of a domain that no longer exists is left out,
// and the memory report's "blf" member counts the loaded maps.
#include <string>

#include "core/mutex.h"
#include "db/schema.h"
#include "db/schema_columns.h"
#include "db/table.h"
#include "served_pbx.h"
#include "sipp_road_fixture.h"
#include "system/threads.h"

namespace {

class phone_buttons_program : public sipp_road_test {};

// The "blf" object of a memory report, empty when it has none.
std::string blf_member(const std::string& report)
{
    const size_t at = report.find("\"blf\":{");
    if (at == std::string::npos)
        return std::string();
    const size_t end = report.find('}', at);
    return report.substr(at + 6, end - at - 5);
}

}  // namespace

TEST_F(phone_buttons_program, stored_key_lists_and_templates_load_at_start)
{
    const int domain = prepare_call_tables("example.com", {{"40", "secret-40", ""}}, {}, {});
    ASSERT_GT(domain, 0);
    ctrl_run_mutex.lock("phone_buttons_program", 1);
    const int account = tbl_user_alias.get(tbl_user_alias.find_first(col::user_alias::name, str("40")),
                                           col::user_alias::user)
                            .to_int();
    const int kept = tbl_btmpl.new_row(true);
    tbl_btmpl.set(kept, col::btmpl::name, str("desk"), save::now);
    tbl_btmpl.set(kept, col::btmpl::domain, str(domain, 0), save::now);
    tbl_btmpl.set(kept, col::btmpl::buttons,
                  str("{\"buttons\":[{\"number\":\"2\",\"type\":\"dnd\",\"label\":\"Quiet\"}]}"), save::now);
    tbl_btmpl.set(kept, col::btmpl::defaults,
                  str("[{\"vendor\":\"yealink\",\"model\":\"T46S\",\"buttons\":{\"buttons\":[{\"number\":\"2\"}]}}]"),
                  save::now);
    // A template whose domain is gone.
    const int orphan = tbl_btmpl.new_row(true);
    tbl_btmpl.set(orphan, col::btmpl::domain, str(domain + 50, 0), save::now);
    tbl_btmpl.set(orphan, col::btmpl::buttons, str("{\"buttons\":[{\"number\":\"2\",\"type\":\"hold\"}]}"), save::now);
    const int phone = tbl_macs.new_row(true);
    tbl_macs.set(phone, col::macs::adr, str("001122334455"), save::now);
    tbl_macs.set(phone, col::macs::domain, str(domain, 0), save::now);
    tbl_macs.set(phone, col::macs::user, str(account, 0), save::now);
    tbl_macs.set(phone, col::macs::pass, str("pass-1"), save::now);
    tbl_macs.set(phone, col::macs::templ, str(kept, 0), save::now);
    tbl_macs.set(phone, col::macs::buttons,
                 str("{\"buttons\":[{\"number\":\"1\",\"type\":\"private\",\"identity\":\"1\"},"
                     "{\"number\":\"2\",\"type\":\"default\"}]}"), save::now);
    // A phone of the orphaned template: its "default" key stays as it is.
    const int other = tbl_macs.new_row(true);
    tbl_macs.set(other, col::macs::adr, str("0011223344aa"), save::now);
    tbl_macs.set(other, col::macs::domain, str(domain, 0), save::now);
    tbl_macs.set(other, col::macs::templ, str(orphan, 0), save::now);
    tbl_macs.set(other, col::macs::buttons, str("{\"buttons\":[{\"number\":\"2\",\"type\":\"default\"}]}"), save::now);
    ctrl_run_mutex.unlock("phone_buttons_program", 2);

    served_pbx server([] {});
    ASSERT_NO_FATAL_FAILURE(start(server));
    EXPECT_EQ(server.phone_keys(account, "001122334455"),
              "[{\"number\":\"1\",\"type\":\"private\",\"parameter\":\"\",\"pickup\":\"\",\"label\":\"\","
              "\"identity\":\"1\",\"mode\":\"\"},{\"number\":\"2\",\"type\":\"dnd\",\"parameter\":\"\",\"pickup\":\"\","
              "\"label\":\"Quiet\",\"identity\":\"\",\"mode\":\"\"}]")
        << output();
    EXPECT_EQ(server.phone_keys(account, "0011223344aa"),
              "[{\"number\":\"2\",\"type\":\"default\",\"parameter\":\"\",\"pickup\":\"\",\"label\":\"\","
              "\"identity\":\"\",\"mode\":\"\"}]");
    EXPECT_EQ(server.phone_keys(account, "ffffffffffff"), "[]");
    // Only the template of the existing domain, and that domain's defaults.
    EXPECT_EQ(blf_member(server.memory_report()), "{\"button_template_map\":1,\"model_defaults\":1}")
        << server.memory_report();
}

// The writers of the started program render the loaded keys.
TEST_F(phone_buttons_program, the_started_program_writes_the_loaded_keys)
{
    const int domain = prepare_call_tables("example.com", {{"40", "secret-40", ""}}, {}, {{"code_pickup", "*87"}});
    ASSERT_GT(domain, 0);
    ctrl_run_mutex.lock("phone_buttons_program", 3);
    const int account = tbl_user_alias.get(tbl_user_alias.find_first(col::user_alias::name, str("40")),
                                           col::user_alias::user)
                            .to_int();
    const int phone = tbl_macs.new_row(true);
    tbl_macs.set(phone, col::macs::adr, str("001122334455"), save::now);
    tbl_macs.set(phone, col::macs::user, str(account, 0), save::now);
    tbl_macs.set(phone, col::macs::buttons,
                 str("{\"buttons\":[{\"number\":\"1\",\"type\":\"private\",\"label\":\"Me\"},"
                     "{\"number\":\"2\",\"type\":\"group\",\"label\":\"All & more\"},"
                     "{\"number\":\"3\",\"type\":\"local\"}]}"), save::now);
    ctrl_run_mutex.unlock("phone_buttons_program", 4);

    served_pbx server([] {});
    ASSERT_NO_FATAL_FAILURE(start(server));
    EXPECT_EQ(server.key_text("fenk", account, "001122334455"),
              "<fkey idx=\\\"1\\\" context=\\\"active\\\" label=\\\"Me\\\" perm=\\\"RW\\\">line</fkey>\\n"
              "<fkey idx=\\\"2\\\" context=\\\"active\\\" label=\\\"All &amp; more\\\" perm=\\\"RW\\\">"
              "blf &lt;sip:%2a87@example.com;user=phone&gt;</fkey>")
        << output();
    EXPECT_EQ(server.key_text("yealink", account, "001122334455"),
              "1.line = 1\\n1.value = %NULL%\\n1.pickup_value = %NULL%\\n1.type = 15\\n1.xml_phonebook = %NULL%\\n"
              "1.label = Me\\n\\n"
              "2.line = 1\\n2.value = *87\\n2.pickup_value = %NULL%\\n2.type = 16\\n2.xml_phonebook = %NULL%\\n"
              "2.label = All & more\\n");
    EXPECT_EQ(server.key_text("lines", account, "001122334455"), "1");
    EXPECT_EQ(server.key_text("spa", account, "ffffffffffff"), "");
}
