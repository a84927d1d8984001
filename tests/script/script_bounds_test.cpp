// The bounds of a script call: the time budget (setting script_timeout)
// ends a script that never does, through every kind of entry point, with
// the log line and the caller's failure; and after a call that ended by a
// bound the heap is collected, and made anew with the start-up scripts
// when what the script kept holds more than half its limit.
#include <gtest/gtest.h>

#include <chrono>
#include <string>

#include "core/json.h"
#include "core/mutex.h"
#include "db/schema.h"
#include "db/schema_columns.h"
#include "db/table.h"
#include "script/script_calls.h"
#include "script/script_engine.h"
#include "script/script_host.h"
#include "script/script_natives.h"
#include "support/log_capture.h"
#include "support/script_probe.h"
#include "system/registry.h"
#include "system/settings_table.h"
#include "system/threads.h"

namespace {

// What a test allows a budget of a fifth of a second to take, on a loaded
// machine under a sanitizer: only a script that was never stopped misses it.
constexpr int64_t stopped_within_ms = 60000;
const char* const renewed_line = "Script engine: ";

class script_bounds : public ::testing::Test {
protected:
    void SetUp() override
    {
        ctrl_run_mutex.lock("script_bounds_test", 1);
        static bool declared = false;
        if (!declared)
            init_tables();
        declared = true;
        tbl_webpages.clear();
        ASSERT_NE(js_heap(), nullptr);
        clear_script_records();
        ctrl_write_registry(setting::script_timeout, str("200"), false);
        start_log_capture();
    }
    void TearDown() override
    {
        stop_log_capture();
        ctrl_write_registry(setting::script_timeout, str(), false);
        tbl_webpages.clear();
        ctrl_run_mutex.unlock("script_bounds_test", 2);
    }
    static int64_t elapsed_ms(std::chrono::steady_clock::time_point since)
    {
        return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - since)
            .count();
    }
    static int64_t counter(const char* name)
    {
        const json_value counters(script_counters_json());
        return json_get_int64(counters, str(name));
    }
    static int lines_with(const std::string& part)
    {
        int count = 0;
        for (const std::string& line : captured_log())
            if (line.find(part) != std::string::npos)
                count++;
        return count;
    }
};

// Each way into the heap, with a script that never ends: the call comes
// back after its budget with the caller's failure, one line names the
// script, and the next script runs.
TEST_F(script_bounds, every_entry_point_ends_a_script_that_never_does)
{
    struct entry_case {
        const char* what;
        const char* logged;  // "Script <this> timed out after 200 ms"
        std::function<bool()> fails;
    };
    const entry_case cases[] = {
        {"a text", "script", [] { return !script_run("while (true) {}"); }},
        // Every catch and finally throws again until the call has ended.
        {"a text that catches", "script",
         [] {
             return !script_run("for (;;) { try { for (;;) {} } catch (e) { recorded.push('caught'); } "
                                "finally { for (;;) {} } }");
         }},
        // A regular expression's backtracking runs no bytecode: up to 10^9
        // steps of the matcher between two executor interrupts.
        {"a backtracking regular expression", "script",
         [] { return !script_run("/(a+)+b/.test('aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa');"); }},
        {"a backtracking regular expression caught again and again", "script",
         [] {
             return !script_run("var re = /(a+)+b/; for (;;) { try { "
                                "re.test('aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa'); } catch (e) {} }");
         }},
        {"a file's text", "loop.js",
         [] {
             put_script("loop.js", "var n = 0; while (true) n++;\n");
             return js_load_script_file(str("loop.js")) == script_failed;
         }},
        {"a function of a file", "getVendorModelTftp",
         [] {
             put_script("model.js", "function getVendorModelTftp(file) { while (true) {} }\n");
             const script_result r = run_script_entry(entry_vendor_model_tftp, {script_value::text(str("a.cfg"))},
                                                      {str("a.cfg"), str()});
             return r.called && r.threw && !r.ok();
         }},
        // The file's own text used the budget up: the function is not
        // called, and the line names the file.
        {"a file loaded for a call", "model.js",
         [] {
             put_script("model.js", "while (true) {}\nfunction getVendorModelTftp(file) { return {}; }\n");
             const script_result r = run_script_entry(entry_vendor_model_tftp, {script_value::text(str("a.cfg"))},
                                                      {str("a.cfg"), str()});
             return r.called && r.threw;
         }},
        {"a trunk's function", "number",
         [] {
             put_script("trunks.js", "function number(o) { for (;;) {} }\n");
             const script_result r =
                 run_script_entry(entry_trunk_number, {script_value::object()}, {}, str(), 9001);
             return r.called && r.threw;
         }},
        {"a kept callback", "system.setTimeout",
         [] {
             if (!script_run("var kept_id = system.setTimeout(function () { for (;;) {} }, 86400000);"))
                 return false;
             const int64_t id = std::stoll(script_eval("String(kept_id)"));
             const bool found = run_kept_function(id, {}, str("system.setTimeout"));
             script_run("system.clearTimeout(kept_id);");
             return found;
         }},
        // A handler check reads the scripts' own objects: a getter there
        // runs as script.
        {"a handler check", "slow-event",
         [] {
             if (!script_run("system.events = {}; Object.defineProperty(system.events, 'slow-event', "
                             "{get: function () { for (;;) {} }, configurable: true});"))
                 return false;
             const bool wanted = script_event_wanted(str("slow-event"));
             script_run("system.events = {};");
             return !wanted;
         }},
    };
    for (const entry_case& c : cases) {
        SCOPED_TRACE(c.what);
        start_log_capture();  // also ends the folding of a repeated line
        const int64_t errors = counter("errors");
        const auto started = std::chrono::steady_clock::now();
        EXPECT_TRUE(c.fails());
        const int64_t took = elapsed_ms(started);
        EXPECT_GE(took, 200);
        EXPECT_LT(took, stopped_within_ms);
        const std::string line = std::string("Script ") + c.logged + " timed out after 200 ms";
        EXPECT_TRUE(log_has(line)) << line;
        EXPECT_EQ(lines_with("timed out"), 1);
        // The time-out is the report: no "Script error" or compile line.
        EXPECT_EQ(lines_with("Script error"), 0);
        EXPECT_EQ(lines_with("Compilation"), 0);
        EXPECT_EQ(counter("errors"), errors + 1);
        EXPECT_TRUE(script_run("var after = 40 + 2;"));
        EXPECT_EQ(script_eval("after"), "42");
    }
    EXPECT_EQ(script_records(), std::vector<std::string>{});
}

// The setting in milliseconds; anything that is no positive number gives
// the default of two seconds.
TEST_F(script_bounds, the_budget_is_the_setting_or_its_default)
{
    const struct {
        const char* setting;
        int64_t ms;
    } cases[] = {{"150", 150}, {"", script_timeout_default_ms}, {"soon", script_timeout_default_ms},
                 {"-5", script_timeout_default_ms}, {"0", script_timeout_default_ms}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.setting);
        ctrl_write_registry(setting::script_timeout, str(c.setting), false);
        start_log_capture();  // also ends the folding of a repeated line
        const auto started = std::chrono::steady_clock::now();
        EXPECT_FALSE(script_run("while (true) {}"));
        EXPECT_GE(elapsed_ms(started), c.ms);
        EXPECT_TRUE(log_has("Script script timed out after " + std::to_string(c.ms) + " ms"));
    }
    EXPECT_STREQ(setting_slot(setting::script_timeout).default_value, "2000");
    // A script within its budget is not touched.
    ctrl_write_registry(setting::script_timeout, str("60000"), false);
    start_log_capture();
    EXPECT_TRUE(script_run("var sum = 0; for (var i = 0; i < 1000000; i++) sum += i;"));
    EXPECT_EQ(script_eval("String(sum)"), "499999500000");
    EXPECT_EQ(lines_with("timed out"), 0);
}

// After a call that ended by a bound, what the script dropped is given
// back at once, and what it kept stays while it holds less than half the
// limit.
TEST_F(script_bounds, the_heap_is_collected_after_a_bound_and_kept_below_the_share)
{
    ASSERT_TRUE(script_run("var survivor = 'still here';"));
    // Garbage to the limit, held only by a local.
    EXPECT_FALSE(script_run("(function () { var hoard = []; "
                            "while (true) hoard.push('x'.repeat(100000) + hoard.length); })();"));
    EXPECT_LT(script_heap_bytes(), script_heap_renew_bytes / 4);
    // Held by a global, 8 MB, then the budget.
    EXPECT_FALSE(script_run("var kept = []; for (var i = 0; i < 8; i++) kept.push(new Uint8Array(1 << 20)); "
                            "while (true) {}"));
    EXPECT_TRUE(log_has("Script script timed out after 200 ms"));
    EXPECT_GT(script_heap_bytes(), int64_t{8} << 20);
    EXPECT_EQ(lines_with(renewed_line), 0);
    EXPECT_EQ(script_eval("survivor + ' ' + kept.length"), "still here 8");
    ASSERT_TRUE(script_run("kept = null;"));
}

// A script that keeps what it fills (a global), by the limit or by the
// budget, leaves a heap that the next script could not use: it is made
// anew, the start-up scripts run again and their handlers are in place,
// the other files load at their next use, and a 1 MB script runs.
TEST_F(script_bounds, a_heap_left_full_is_made_anew_with_the_startup_scripts)
{
    put_script("manifest.json", "{\"scripts\": [\"startup.js\"]}");
    put_script("startup.js", "var startup_runs = (typeof startup_runs === 'number' ? startup_runs : 0) + 1;\n"
                             "system.on('bounds-probe', function (e) { return 'handled ' + e; });\n");
    put_script("later.js", "var later_value = 'later';\n");
    js_init();
    ASSERT_TRUE(js_load_script(str("later.js")));
    ASSERT_EQ(script_eval("startup_runs"), "1");
    // The heap limit alone stops the first case: its budget is long enough
    // for a slow (sanitizer) build to fill the heap first.
    const struct {
        const char* what;
        const char* budget;
        const char* hog;
    } cases[] = {
        {"by the limit", "600000", "var hog = []; while (true) hog.push('x'.repeat(100000) + hog.length);"},
        {"by the budget", "200", "var hog = []; for (var i = 0; i < 40; i++) hog.push(new Uint8Array(1 << 20)); "
                                 "while (true) {}"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        start_log_capture();  // also ends the folding of a repeated line
        ctrl_write_registry(setting::script_timeout, str(c.budget), false);
        EXPECT_FALSE(script_run(c.hog));
        ctrl_write_registry(setting::script_timeout, str("200"), false);
        EXPECT_EQ(lines_with(renewed_line), 1) << ::testing::PrintToString(captured_log());
        EXPECT_TRUE(log_has("Script engine: script left ", true));
        EXPECT_LT(script_heap_bytes(), script_heap_renew_bytes / 4);
        EXPECT_EQ(script_eval("typeof hog"), "undefined");
        // The start-up script ran once in the new heap; its handler answers.
        EXPECT_EQ(script_eval("startup_runs"), "1");
        EXPECT_TRUE(script_event_wanted(str("bounds-probe")));
        EXPECT_EQ(script_eval("system.emit('bounds-probe', 7)"), "handled 7");
        // Any other file loads again at its next use.
        EXPECT_FALSE(js_script_loaded(str("later.js")));
        EXPECT_TRUE(js_load_script(str("later.js")));
        EXPECT_EQ(script_eval("later_value"), "later");
        // The trunks' contexts are made anew too.
        put_script("trunks.js", "function number(o) { return 'n' + o.n; }\n");
        script_value arg = script_value::object();
        arg.set("n", script_value::number(5));
        const script_result r = run_script_entry(entry_trunk_number, {arg}, {}, str(), 9002);
        EXPECT_TRUE(r.ok());
        EXPECT_EQ(r.value.as_text(), "n5");
        EXPECT_TRUE(script_run("var big = 'y'.repeat(1 << 20); big = null;"));
    }
    EXPECT_TRUE(script_run("system.events = {};"));
}

}  // namespace
