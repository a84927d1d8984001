// The script heap: its counting allocator and its limit, the loading of
// script files (confined names, unchanged texts not run again, system.off
// before a changed one), the error reports, the push and put helpers, and
// the trunks' own contexts.
#include <gtest/gtest.h>

#include <duktape.h>

#include <filesystem>
#include <string>

#include "core/file.h"
#include "core/json.h"
#include "core/mutex.h"
#include "db/schema.h"
#include "db/schema_columns.h"
#include "db/table.h"
#include "net/web_files.h"
#include "script/script_engine.h"
#include "support/log_capture.h"
#include "support/script_probe.h"
#include "system/registry.h"
#include "system/settings_table.h"
#include "system/threads.h"

namespace {

class script_engine : public ::testing::Test {
protected:
    void SetUp() override
    {
        ctrl_run_mutex.lock("script_engine_test", 1);
        declare_tables();
        tbl_webpages.clear();
        ASSERT_NE(js_heap(), nullptr);
        clear_script_records();
        start_log_capture();
    }
    void TearDown() override
    {
        stop_log_capture();
        tbl_webpages.clear();
        std::filesystem::remove_all("js");
        ctrl_run_mutex.unlock("script_engine_test", 2);
    }
    static void declare_tables()
    {
        static bool declared = false;
        if (!declared)
            init_tables();
        declared = true;
    }
    static int64_t counter(const char* name)
    {
        const json_value counters(script_counters_json());
        return json_get_int64(counters, str(name));
    }
};

TEST_F(script_engine, the_allocator_counts_what_the_heap_holds)
{
    const int64_t before = script_heap_bytes();
    EXPECT_GT(before, 0);  // the heap's own objects
    ASSERT_TRUE(script_run("var big = []; for (var i = 0; i < 20000; i++) big.push('item ' + i);"));
    const int64_t grown = script_heap_bytes();
    EXPECT_GT(grown, before + 200000);
    ASSERT_TRUE(script_run("big = null; Duktape.gc();"));
    EXPECT_LT(script_heap_bytes(), grown - 200000);
    // The memory report's member carries the same count and the limit.
    EXPECT_EQ(counter("heap"), script_heap_bytes());
    EXPECT_GE(counter("peak"), grown);
    EXPECT_EQ(counter("limit"), script_heap_limit);
    EXPECT_GT(counter("allocations"), 0);
}

// A script that allocates without end meets the heap limit: the
// allocation fails inside the script, which sees an error and stops; the
// failure is logged and the heap goes on serving the next script.
TEST_F(script_engine, a_runaway_script_is_stopped_at_the_heap_limit)
{
    const int64_t refused = counter("refused");
    // A budget long enough for a slow (sanitizer) build to fill the heap
    // before the time runs out.
    ctrl_write_registry(setting::script_timeout, str("600000"), false);
    EXPECT_FALSE(script_run("var hoard = []; while (true) hoard.push('x'.repeat(100000) + hoard.length);"));
    ctrl_write_registry(setting::script_timeout, str(), false);
    EXPECT_GT(counter("refused"), refused);
    EXPECT_TRUE(log_has("Script error script", true)) << captured_log().size();
    // What the script kept was given back with the heap it filled
    // (script_bounds_test has the details).
    EXPECT_EQ(script_eval("typeof hoard"), "undefined");
    EXPECT_LT(script_heap_bytes(), script_heap_limit / 4);
    EXPECT_TRUE(script_run("var after = 1 + 1;"));
    EXPECT_EQ(script_eval("after"), "2");
}

TEST_F(script_engine, a_text_runs_once_and_its_errors_are_told_apart)
{
    EXPECT_TRUE(script_run("var kept = 40 + 2;"));
    EXPECT_EQ(script_eval("kept"), "42");
    EXPECT_FALSE(script_run("var = ;"));
    EXPECT_TRUE(log_has("Compilation failed: SyntaxError", true));
    EXPECT_FALSE(script_run("\n\nthrow new Error('on purpose');"));
    EXPECT_TRUE(log_has("Script error script (script:3)"));
    // A value that is no error object has no place to report.
    EXPECT_FALSE(script_run("throw 7;"));
    EXPECT_TRUE(log_has("Script error script"));
    EXPECT_EQ(script_eval("kept"), "42");
}

TEST_F(script_engine, a_file_is_run_again_only_when_its_text_changed_and_off_comes_first)
{
    put_script("counter.js", "var runs = (typeof runs === 'undefined' ? 0 : runs) + 1;\n"
                             "system.off = function () { recorded.push('off after ' + runs); };\n");
    EXPECT_TRUE(js_load_script(str("counter.js")));
    EXPECT_TRUE(js_load_script(str("counter.js")));
    EXPECT_EQ(script_eval("runs"), "1");
    EXPECT_TRUE(script_records().empty());
    put_script("counter.js", "var runs = runs + 10;\n");
    EXPECT_TRUE(js_load_script(str("counter.js")));
    EXPECT_EQ(script_eval("runs"), "11");
    EXPECT_EQ(script_records(), std::vector<std::string>{"off after 1"});

    // A failing off is logged and the new text runs all the same.
    ASSERT_TRUE(script_run("system.off = function () { throw new Error('cannot'); };"));
    put_script("counter.js", "var runs = runs + 100;\n");
    EXPECT_TRUE(js_load_script(str("counter.js")));
    EXPECT_EQ(script_eval("runs"), "111");
    EXPECT_TRUE(log_has("Script error Turn off counter.js (script:1)"));

    // A text that does not compile or throws is not run again until it
    // changes; the one before it stays in force.
    ASSERT_TRUE(script_run("delete system.off;"));
    put_script("counter.js", "var runs = ;\n");
    EXPECT_FALSE(js_load_script(str("counter.js")));
    EXPECT_TRUE(log_has("Compilation for counter.js failed: SyntaxError", true));
    EXPECT_FALSE(js_load_script(str("counter.js")));
    EXPECT_EQ(script_eval("runs"), "111");
    EXPECT_EQ(js_load_script_file(str("counter.js")), script_failed);

    // A file that is gone is forgotten (its off runs): a missing script.
    ASSERT_TRUE(script_run("system.off = function () { recorded.push('gone'); };"));
    tbl_webpages.clear();
    EXPECT_EQ(js_load_script_file(str("counter.js")), script_missing);
    EXPECT_FALSE(js_script_loaded(str("counter.js")));
    EXPECT_EQ(script_records(), std::vector<std::string>{"gone"});
    ASSERT_TRUE(script_run("delete system.off;"));
}

TEST_F(script_engine, scripts_come_from_the_web_files_then_the_script_folder_by_confined_names_only)
{
    std::filesystem::create_directories("js/sub");
    write_file(str("var from_folder = 'folder';\n"), str("js/folder.js"));
    write_file(str("var from_sub = 'sub';\n"), str("js/sub/inner.js"));
    write_file(str("var secret = 'outside';\n"), str("outside.js"));
    EXPECT_TRUE(js_load_script(str("folder.js")));
    EXPECT_EQ(script_eval("from_folder"), "folder");
    EXPECT_TRUE(js_load_script(str("sub/inner.js")));
    // A modified copy comes before the folder's file.
    put_script("folder.js", "var from_folder = 'copy';\n");
    EXPECT_TRUE(js_load_script(str("folder.js")));
    EXPECT_EQ(script_eval("from_folder"), "copy");
    for (const char* name : {"../outside.js", "/etc/passwd", "sub/../../outside.js", ".hidden.js", "a\\b.js",
                             "c:outside.js"}) {
        EXPECT_EQ(js_load_script_file(str(name)), script_missing) << name;
        EXPECT_TRUE(log_has(std::string("Script: Refused file name ") + name)) << name;
    }
    EXPECT_EQ(script_eval("typeof secret"), "undefined");
    std::filesystem::remove("outside.js");
}

// The error report names the error's file and line; a value without them
// gets the short form. The error's own text is the line's extra.
TEST_F(script_engine, the_error_report_names_file_and_line)
{
    duk_context* ctx = js_heap();
    const struct {
        const char* code;
        const char* logged;
    } cases[] = {
        {"new Error('boom')", "Script error test (script:1)"},
        {"'just text'", "Script error test"},
        {"({fileName: 'made.js', lineNumber: 9})", "Script error test (made.js:9)"},
        {"({fileName: 'made.js'})", "Script error test"},
    };
    for (const auto& c : cases) {
        clear_log();
        const int top = duk_get_top(ctx);
        const std::string code = c.code;
        duk_push_string(ctx, "script");
        ASSERT_EQ(duk_pcompile_lstring_filename(ctx, DUK_COMPILE_EVAL, code.data(), code.size()), 0);
        ASSERT_EQ(duk_pcall(ctx, 0), 0);
        js_report_error(str("test"));
        duk_set_top(ctx, top);
        EXPECT_TRUE(log_has(c.logged)) << c.code;
    }
    bool extra = false;
    log_mutex.lock("script_engine_test", 3);
    for (const log_entry& e : global_log.records)
        extra = extra || std::string(e.extra.data(), size_t(e.extra.length())) == "[object Object]";
    log_mutex.unlock("script_engine_test", 3);
    EXPECT_TRUE(extra);
}

// The helpers put values on the heap's stack and into the object at an
// index, counting the index before or after the value they push.
TEST_F(script_engine, push_and_put_helpers_set_the_object_at_the_index)
{
    duk_context* ctx = js_heap();
    const int top = duk_get_top(ctx);
    duk_push_global_object(ctx);
    duk_push_object(ctx);
    js_put_int(-1, "count", int64_t(1) << 40);
    js_put_number(-1, "ratio", 0.5);
    js_put_string(-1, "name", str("t\xc3\xa9st"));
    js_push_str(str("pushed"));
    js_put_string(-2, "after", str("yes"));
    duk_put_prop_string(ctx, -2, "pushed_value");
    duk_put_prop_string(ctx, -2, "helper_test");
    duk_set_top(ctx, top);
    EXPECT_EQ(script_eval("helper_test.count"), "1099511627776");
    EXPECT_EQ(script_eval("helper_test.ratio"), "0.5");
    EXPECT_EQ(script_eval("helper_test.name.length"), "4");
    EXPECT_EQ(script_eval("helper_test.pushed_value"), "pushed");
    EXPECT_EQ(script_eval("helper_test.after"), "yes");
}

// Two trunks' scripts define the same functions, each in its own context;
// the heap's own context sees neither.
TEST_F(script_engine, each_trunk_has_its_own_context)
{
    put_script("trunks.js", "function common() { return 'common'; }\n");
    put_script("trunk-a.js", "function number(o) { return 'a ' + common(); }\n");
    put_script("trunk-b.js", "function number(o) { return 'b'; }\n");
    int loaded = 0;
    duk_context* a = js_trunk_context(101, {str("trunks.js"), str("trunk-a.js")}, loaded);
    EXPECT_EQ(loaded, 2);
    duk_context* b = js_trunk_context(102, {str("trunks.js"), str("trunk-b.js")}, loaded);
    ASSERT_NE(a, nullptr);
    ASSERT_NE(b, nullptr);
    EXPECT_NE(a, b);
    for (auto [ctx, expected] : {std::pair{a, "a common"}, std::pair{b, "b"}}) {
        const int top = duk_get_top(ctx);
        ASSERT_EQ(duk_peval_string(ctx, "number({}) + (typeof system === 'object' ? '' : ' no system')"), 0);
        EXPECT_EQ(std::string(duk_get_string(ctx, -1)), expected);
        duk_set_top(ctx, top);
    }
    EXPECT_EQ(script_eval("typeof number"), "undefined");
    // Trunk 101 moves to a script without a number function: a's is gone.
    put_script("trunk-c.js", "function header(o) { return {}; }\n");
    duk_context* moved = js_trunk_context(101, {str("trunks.js"), str("trunk-c.js")}, loaded);
    ASSERT_NE(moved, nullptr);
    EXPECT_EQ(loaded, 2);
    const int top = duk_get_top(moved);
    ASSERT_EQ(duk_peval_string(moved, "typeof number + ' ' + typeof header + ' ' + common()"), 0);
    EXPECT_EQ(std::string(duk_get_string(moved, -1)), "undefined function common");
    duk_set_top(moved, top);
    EXPECT_EQ(js_trunk_context(103, {str("trunk-none.js")}, loaded), js_trunk_context(103, {}, loaded));
    js_trunk_context(103, {str("trunk-none.js")}, loaded);
    EXPECT_EQ(loaded, 0);
}

}  // namespace
