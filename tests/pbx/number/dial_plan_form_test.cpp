// Dial plans from the web form: the name test, adding a plan, the usable
// trunks of a domain and the text export of a plan's entries.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/json.h"
#include "db/schema.h"
#include "db/schema_columns.h"
#include "db/table.h"
#include "pbx/number/dial_plan_form.h"
#include "pbx/trunk/domain_trunks.h"
#include "support/scratch_folder.h"
#include "support/log_records.h"
#include "system/threads.h"
#include "core/csv_text.h"
#include "net/connection/web_sessions.h"

namespace {

class dial_plan_form : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        folder.enter("dial_plan_form");
        init_tables();
    }
    static void TearDownTestSuite() { folder.leave(); }
    static inline scratch_folder folder;
    void SetUp() override
    {
        ctrl_run_mutex.lock("dial_plan_form_test", 1);
        clear();
    }
    void TearDown() override
    {
        clear();
        ctrl_run_mutex.unlock("dial_plan_form_test", 2);
    }
    static void clear()
    {
        tbl_dial_plan.clear();
        tbl_dial_plan_entry.clear();
        tbl_trunks.clear();
    }
    static std::vector<std::string> plans()
    {
        std::vector<std::string> out;
        for (int row : tbl_dial_plan.all_rows())
            out.push_back(to_std(tbl_dial_plan.get(row, col::dial_plan::domain)) + " " +
                          to_std(tbl_dial_plan.get(row, col::dial_plan::name)));
        return out;
    }
    struct entry {
        const char* plan;
        const char* preference;
        const char* trunk;
        const char* pattern;
        const char* replacement;
        const char* cmc;
        const char* sf;
        const char* dis;
    };
    static void add_entries(const std::vector<entry>& entries)
    {
        namespace c = col::dial_plan_entry;
        for (const entry& e : entries) {
            const int row = tbl_dial_plan_entry.new_row(false);
            tbl_dial_plan_entry.set(row, c::id, str(e.plan), save::later);
            tbl_dial_plan_entry.set(row, c::preference, str(e.preference), save::later);
            tbl_dial_plan_entry.set(row, c::trunk, str(e.trunk), save::later);
            tbl_dial_plan_entry.set(row, c::pattern, str(e.pattern), save::later);
            tbl_dial_plan_entry.set(row, c::replacement, str(e.replacement), save::later);
            tbl_dial_plan_entry.set(row, c::cmc, str(e.cmc), save::later);
            tbl_dial_plan_entry.set(row, c::sf, str(e.sf), save::later);
            tbl_dial_plan_entry.set(row, c::dis, str(e.dis), save::now);
        }
    }
    static void add_trunk(int row, const char* domain, const char* global, const char* dis, const char* name)
    {
        namespace c = col::trunks;
        tbl_trunks.set(row, c::domain, str(domain), save::later);
        tbl_trunks.set(row, c::global, str(global), save::later);
        tbl_trunks.set(row, c::dis, str(dis), save::later);
        tbl_trunks.set(row, c::name, str(name), save::now);
    }
};

}  // namespace

TEST_F(dial_plan_form, name_bytes)
{
    const std::string allowed =
        "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789 &+-./_";
    for (int b = 0; b < 256; b++)
        EXPECT_EQ(is_dial_plan_name_char(static_cast<unsigned char>(b)),
                  allowed.find(static_cast<char>(b)) != std::string::npos)
            << "byte " << b;
}

TEST_F(dial_plan_form, adding_a_plan_from_the_form)
{
    const struct {
        const char* domain;
        const char* name;
        const char* flag;        // "" when the plan is created
        const char* left_name;   // the session's "name" afterwards; nullptr: removed
    } cases[] = {
        {"3", "  Local calls \t\r\n", "", nullptr},
        {"3", "A&B/C+D-E.F_G", "", nullptr},
        {"3", "Local calls", "dom_exists", "Local calls"},
        {"4", "Local calls", "", nullptr},
        {"3", "one,two", "dom_name", "one,two"},
        {"3", " caf\xc3\xa9 ", "dom_name", "caf\xc3\xa9"},
        {"3", "   ", "dom_name", ""},
        {"3", "", "dom_name", ""},
    };
    for (const auto& c : cases) {
        web_session session;
        session.value(str("domain")) = str(c.domain);
        session.value(str("name")) = str("typed");
        // Flags of an earlier attempt never survive the next one.
        session.value(str("dom_exists")) = str("true");
        session.value(str("dom_name")) = str("true");
        add_dial_plan(session, str(c.name));
        SCOPED_TRACE(c.name);
        for (const char* flag : {"dom_name", "dom_exists"}) {
            const bool set = std::string(c.flag) == flag;
            EXPECT_EQ(session.values.count(str(flag)) == 1, set) << flag;
            if (set) {
                EXPECT_EQ(to_std(session.values[str(flag)]), "true");
            }
        }
        if (c.left_name == nullptr)
            EXPECT_EQ(session.values.count(str("name")), 0u);
        else
            EXPECT_EQ(to_std(session.values[str("name")]), c.left_name);
    }
    EXPECT_EQ(plans(), (std::vector<std::string>{"3 Local calls", "3 A&B/C+D-E.F_G", "4 Local calls"}));
    // The name reaches the row file (the last write saves).
    EXPECT_FALSE(tbl_dial_plan.is_dirty(1));
}

TEST_F(dial_plan_form, usable_trunks_of_a_domain)
{
    add_trunk(1, "3", "false", "false", "own");
    add_trunk(2, "3", "false", "true", "own, switched off");
    add_trunk(3, "4", "false", "false", "other domain");
    add_trunk(4, "4", "true", "false", "global");
    add_trunk(5, "5", "true", "true", "global, switched off");
    add_trunk(6, "3", "true", "false", "own and global");
    resultset rows;
    list_domain_trunks(3, rows);
    EXPECT_EQ(to_std(rows.to_text()), "[1,4,6]");
    EXPECT_EQ(list_domain_trunks(7), (std::vector<int>{4, 6}));
    EXPECT_EQ(list_domain_trunks(4), (std::vector<int>{3, 4, 6}));
    // Rows already in the set stay.
    resultset more(2);
    list_domain_trunks(5, more);
    EXPECT_EQ(to_std(more.to_text()), "[2,4,6]");
}

TEST_F(dial_plan_form, quoting_a_field)
{
    const struct {
        const char* field;
        char separator;
        const char* written;
    } cases[] = {
        {"abc", ';', "abc"},
        {"", ';', ""},
        {"a,b", ';', "a,b"},
        {"a,b", ',', "\"a,b\""},
        {"a;b", ';', "\"a;b\""},
        {"say \"hi\"", ';', "\"say \"\"hi\"\"\""},
        {"two\nlines", ';', "\"two\nlines\""},
        {"cr\r", '\t', "\"cr\r\""},
        {"tab\there", '\t', "\"tab\there\""},
    };
    for (const auto& c : cases)
        EXPECT_EQ(to_std(csv_quote_field(str(c.field), c.separator)), c.written) << c.field;
}

TEST_F(dial_plan_form, script_string_escapes)
{
    const struct {
        const char* text;
        const char* escaped;
    } cases[] = {
        {"plain 123", "plain 123"},
        {"a\nb", "a\\nb"},
        {"a\r\nb", "a\\nb"},
        {"it's", "it\\'s"},
        {"back\\slash", "back\\\\slash"},
        {"</script><b>&amp;", "\\x3c/script\\x3e\\x3cb\\x3e\\x26amp;"},
        {"line\xe2\x80\xa8sep\xe2\x80\xa9para", "line\\u2028sep\\u2029para"},
        // Other three-byte characters, and a cut sequence at the end, pass.
        {"\xe2\x82\xac", "\xe2\x82\xac"},
        {"x\xe2\x80", "x\xe2\x80"},
        {"\"double\"", "\"double\""},
    };
    for (const auto& c : cases)
        EXPECT_EQ(to_std(escape_js_text(str(c.text))), c.escaped) << c.text;
}

TEST_F(dial_plan_form, export_orders_numerically_and_quotes_fields)
{
    add_trunk(1, "3", "false", "false", "Carrier A");
    add_trunk(2, "3", "false", "false", "semi;colon");
    add_entries({
        {"7", "10", "1", "[0-9]*", "\\1", "", "", "false"},
        {"7", "2", "text trunk", "a;b", "say \"x\"", "55", "true", ""},
        {"8", "1", "1", "other plan", "", "", "", ""},
        {"7", "1", "99", "^(911)", "+1\\1", "", "", ""},
        {"7", "2", "2", "second 2", "it's", "", "", ""},
        {"7", "1", "4294967297", "wrapped row", "", "", "", ""},
    });
    const std::string expected =
        "1;;;^(911);+1\\\\1;;\\n"
        "1;;;wrapped row;;;\\n"
        "2;text trunk;55;\"a;b\";\"say \"\"x\"\"\";true;\\n"
        "2;\"semi;colon\";;second 2;it\\'s;;\\n"
        "10;Carrier A;;[0-9]*;\\\\1;;false\\n";
    EXPECT_EQ(to_std(export_dial_plan_csv(str("7"))), expected);
    EXPECT_EQ(to_std(export_dial_plan_csv(str("8"))), "1;Carrier A;;other plan;;;\\n");
    EXPECT_EQ(to_std(export_dial_plan_csv(str("9"))), "");
    add_entries({{"", "1", "", "orphan", "", "", "", ""}});
    EXPECT_EQ(to_std(export_dial_plan_csv(str(""))), "");
}
