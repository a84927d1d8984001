// The one caller of script functions and the native functions the scripts
// get: values both ways, the table of entries, missing scripts and
// functions, throws and their log texts, the resource-usage scope, the
// event handlers, restApi, the timers and the canvas.
#include <gtest/gtest.h>

#include <chrono>
#include <set>
#include <string>
#include <thread>

#include "core/mutex.h"
#include "core/timer.h"
#include "db/schema.h"
#include "db/schema_columns.h"
#include "db/table.h"
#include "net/web_files.h"
#include "script/script_calls.h"
#include "script/script_engine.h"
#include "script/script_natives.h"
#include "support/log_capture.h"
#include "support/script_probe.h"
#include "system/registry.h"
#include "system/resource_usage.h"
#include "system/settings_table.h"
#include "system/threads.h"
#include "net/connection/web_sessions.h"

namespace {

class script_calls : public ::testing::Test {
protected:
    void SetUp() override
    {
        ctrl_run_mutex.lock("script_calls_test", 1);
        static bool declared = false;
        if (!declared)
            init_tables();
        declared = true;
        tbl_webpages.clear();
        clear_script_records();
        script_run("system.events = {};");
        start_log_capture();
    }
    void TearDown() override
    {
        stop_log_capture();
        tbl_webpages.clear();
        ctrl_run_mutex.unlock("script_calls_test", 2);
    }
    static std::string text(const str& s) { return std::string(s.data(), size_t(s.length())); }
    // Runs the job queue's due work until done holds (at most 60 s).
    static bool run_jobs_until(const std::function<bool()>& done)
    {
        const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        while (!done() && std::chrono::steady_clock::now() < until) {
            time_ns now;
            int32_t id = 0;
            ctrl_run_mutex.unlock("script_calls_test", 3);
            const bool due = job_queue.delay(now, id) == 0;
            ctrl_run_mutex.lock("script_calls_test", 4);
            if (due)
                job_queue.next();
            else
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        return done();
    }
};

// Every entry is where its id says, names a function and only confined
// files, and says in its name or texts what it is.
TEST_F(script_calls, the_table_holds_every_entry_once_in_its_place)
{
    for (int i = 0; i < script_entry_count; i++) {
        const script_entry& e = script_entries[i];
        EXPECT_EQ(int(e.id), i) << e.name;
        ASSERT_NE(e.function, nullptr);
        EXPECT_FALSE(std::string(e.function).empty()) << e.name;
        EXPECT_FALSE(std::string(e.name).empty());
        for (const char* file : e.files)
            if (file != nullptr) {
                EXPECT_TRUE(is_safe_path(str(file))) << file;
                EXPECT_EQ(std::string(file).substr(std::string(file).size() - 3), ".js") << file;
            }
    }
}

// Arguments of every kind reach the script as they were given, and what
// it returns comes back in its own order; a cyclic result is cut at the
// depth bound, not followed.
TEST_F(script_calls, values_pass_both_ways)
{
    put_script("qrcode.js",
               "system.qrcode = function (a, n) {\n"
               "  recorded.push(JSON.stringify(a) + ' ' + n + ' ' + (a.bytes instanceof Uint8Array) + ' ' +\n"
               "                a.bytes.length + ' ' + a.bytes[1] + ' ' + a.text.length + ' ' + a.text.charCodeAt(1));\n"
               "  var cyclic = {z: 1, a: [true, null, 2.5, 'x']}; cyclic.self = cyclic;\n"
               "  return cyclic;\n"
               "};\n");
    script_value arg = script_value::object();
    script_value list = script_value::array();
    list.push(script_value::number(1)).push(script_value::boolean(false)).push(script_value::null_value());
    arg.set("text", str("a\0b", 3))
        .set("utf8", str("\xc3\xa9"))
        .set("list", list)
        .set("bytes", script_value::bytes(str("\x01\xff\x00", 3)))
        .set("big", script_value::number(1e15));
    const script_result r = run_script_entry(entry_qr_code, {arg, script_value::number(128)});
    ASSERT_TRUE(r.ok());
    EXPECT_EQ(script_records(),
              std::vector<std::string>{"{\"text\":\"a\\u0000b\",\"utf8\":\"\xc3\xa9\",\"list\":[1,false,null],"
                                       "\"bytes\":{\"0\":1,\"1\":255,\"2\":0},\"big\":1000000000000000} 128 true 3 "
                                       "255 3 0"});
    ASSERT_TRUE(r.value.is_object());
    ASSERT_GE(r.value.members.size(), 3u);
    EXPECT_EQ(text(r.value.members[0].first), "z");
    EXPECT_EQ(text(r.value.members[1].first), "a");
    EXPECT_EQ(text(script_value_json(r.value.member("a"))), "[true,null,2.5,\"x\"]");
    // The cycle ends at the depth bound.
    const script_value* v = &r.value;
    int depth = 0;
    while (v->has("self")) {
        v = &v->member("self");
        depth++;
    }
    EXPECT_EQ(depth, script_value_max_depth);
}

// A script's text comes back as UTF-8 however the script made a character
// beyond U+FFFF, and a number as the script would print it; bytes that are
// no UTF-8 text come back as they went in.
TEST_F(script_calls, texts_and_numbers_come_back_as_the_script_writes_them)
{
    put_script("qrcode.js", "system.qrcode = function (expression, given) { return eval(expression); };\n");
    struct case_row {
        const char* expression;
        std::string text;  // as_text of the result
    };
    const case_row cases[] = {
        {"'smile \xf0\x9f\x98\x80'", "smile \xf0\x9f\x98\x80"},   // a literal in the script's UTF-8 text
        {"'smile \\ud83d\\ude00'", "smile \xf0\x9f\x98\x80"},     // an escape
        {"JSON.parse('\"\\\\ud83c\\\\udf89 caf\\\\u00e9\"')", "\xf0\x9f\x8e\x89 caf\xc3\xa9"},
        {"String.fromCharCode(0xd83d, 0xde00, 0x41)", "\xf0\x9f\x98\x80" "A"},
        {"'half ' + String.fromCharCode(0xd83d) + '!'", "half \xef\xbf\xbd!"},
        {"String.fromCharCode(0xde00, 0xd83d)", "\xef\xbf\xbd\xef\xbf\xbd"},
        {"'\\u20ac \\uffff'", "\xe2\x82\xac \xef\xbf\xbf"},
        {"given", std::string("\xed\xa0\xbd\xff\x00", 5)},       // bytes given as text stay bytes
        {"given + '\\ud83d\\ude00'", std::string("\xed\xa0\xbd\xff\x00", 5) + "\xed\xa0\xbd\xed\xb8\x80"},
        {"0.1", "0.1"},
        {"1 / 3", "0.3333333333333333"},
        {"0.1 + 0.2", "0.30000000000000004"},
        {"-123.456", "-123.456"},
        {"1e21", "1e+21"},
        {"Math.pow(2, 60)", "1152921504606847000"},
        {"0.000001", "0.000001"},
        {"2.5e-7", "2.5e-7"},
        {"-1.5e300", "-1.5e+300"},
        {"42", "42"},
        {"-0", "0"},
    };
    for (const case_row& c : cases) {
        SCOPED_TRACE(c.expression);
        const script_result r = run_script_entry(
            entry_qr_code, {script_value::text(str(c.expression)), script_value::text(str("\xed\xa0\xbd\xff\x00", 5))});
        ASSERT_TRUE(r.ok());
        EXPECT_EQ(text(r.value.as_text()), c.text);
    }
    // Inside an object: names and members, and the JSON text of it.
    const script_result r = run_script_entry(
        entry_qr_code, {script_value::text(str("({'\\ud83d\\ude00': 'caf\\u00e9 \\ud83d\\ude00', price: 0.1})"))});
    ASSERT_TRUE(r.ok());
    EXPECT_EQ(text(script_value_json(r.value)), "{\"\xf0\x9f\x98\x80\":\"caf\xc3\xa9 \xf0\x9f\x98\x80\",\"price\":0.1}");
}

// No file: nothing is called. A file without the function: not called
// either. A throw: the entry's text (filled), then the report with file
// and line; the result says so and nothing else reaches the caller.
TEST_F(script_calls, missing_scripts_and_throws_take_the_callers_failure_path)
{
    EXPECT_FALSE(run_script_entry(entry_check_sync, {script_value::text(str("Phone/1"))}, {str("Phone/1")}).called);
    put_script("checksync.js", "var nothing_here = 1;\n");
    EXPECT_FALSE(run_script_entry(entry_check_sync, {script_value::text(str("Phone/1"))}, {str("Phone/1")}).called);
    put_script("checksync.js", "system.checksync = function (agent, reboot) {\n"
                               "  if (agent === 'bad') throw new Error('no event for ' + agent);\n"
                               "  return reboot ? 'reboot' : 'check-sync';\n"
                               "};\n");
    const script_result good =
        run_script_entry(entry_check_sync, {script_value::text(str("Phone/1")), script_value::boolean(true)});
    EXPECT_TRUE(good.ok());
    EXPECT_EQ(text(good.value.as_text()), "reboot");
    const script_result bad = run_script_entry(entry_check_sync, {script_value::text(str("bad"))}, {str("bad")});
    EXPECT_TRUE(bad.called);
    EXPECT_TRUE(bad.threw);
    EXPECT_TRUE(log_has("JavaScript threw error for check-sync bad"));
    EXPECT_TRUE(log_has("Script error system.checksync (checksync.js:2)"));
    // The heap goes on.
    EXPECT_TRUE(run_script_entry(entry_check_sync, {script_value::text(str("x"))}).ok());
}

// The scopes the entries run in; a formatted one takes the caller's text.
TEST_F(script_calls, entries_run_inside_their_resource_usage_scope)
{
    put_script("stats.js", "system.getAcdInfo = function (o, reply) { seen_location = 'ran'; };\n");
    run_script_entry(entry_acd_info, {script_value::object()});
    EXPECT_STREQ(usage_last_location, "Get ACD Info");
    ctrl_write_registry(setting::provuser, str("account"), false);
    put_script("rps.js", "system.rps = function () {};\n");
    run_script_entry(entry_rps, {}, {str("reset"), str("mac"), str("d")});
    EXPECT_STREQ(usage_last_location, "RPS reset");
    ctrl_write_registry(setting::provuser, str(), false);
    const json_value counters(script_counters_json());
    EXPECT_EQ(text(json_get_string(counters, str("location"))), "RPS reset");
}

// Handlers registered with system.on, or set in system.events, all run;
// one that throws does not keep the others from running, and its error
// is reported without reaching the caller.
TEST_F(script_calls, every_handler_of_an_event_runs_and_a_throw_stays_inside)
{
    ASSERT_TRUE(script_run("system.on('call-hungup', function (e) { recorded.push('first ' + e.n); });\n"
                           "system.on('call-hungup', function (e) { throw new Error('second fails'); });\n"
                           "system.on('call-hungup', function (e) { recorded.push('third ' + e.n); });\n"
                           "system.events.dialog = function (e) { recorded.push('dialog ' + e.n); };\n"));
    script_value data = script_value::object();
    data.set("n", script_value::number(7));
    const script_result r = run_script_entry(entry_call_event, {script_value::text(str("call-hungup")), data});
    EXPECT_TRUE(r.threw);
    EXPECT_EQ(script_records(), (std::vector<std::string>{"first 7", "third 7"}));
    EXPECT_TRUE(log_has("Script error system.emit (script:2)"));
    EXPECT_TRUE(script_event_wanted(str("dialog")));
    EXPECT_TRUE(script_event_wanted(str("call-hungup")));
    EXPECT_FALSE(script_event_wanted(str("cdr")));
    run_script_entry(entry_dialog_state, {script_value::text(str("dialog")), data});
    EXPECT_EQ(script_records(), std::vector<std::string>{"dialog 7"});
    // A script's own emit takes every event.
    ASSERT_TRUE(script_run("var builtin_emit = system.emit; system.emit = function (n) { recorded.push('own ' + n); };"));
    EXPECT_TRUE(script_event_wanted(str("cdr")));
    ASSERT_TRUE(script_run("system.emit = builtin_emit;"));
    EXPECT_FALSE(script_event_wanted(str("cdr")));
}

// restApi runs one request through the router as the main administrator
// on a connection of its own and gives the body of the answer; the
// session it used is gone afterwards, and a secret of the body never
// reaches the log.
TEST_F(script_calls, rest_api_runs_a_request_through_the_router)
{
    tbl_domains.clear();
    const int sessions = web_session_count();
    EXPECT_EQ(script_eval("restApi({method: 'POST', path: 'rest/system/domains', body: '[\\\"made.example\\\"]'})"),
              "\"ok\"");
    EXPECT_EQ(web_session_count(), sessions);
    const std::string list = script_eval("restApi({path: '/rest/system/domains'})");
    EXPECT_NE(list.find("made.example"), std::string::npos) << list;
    EXPECT_TRUE(log_has("REST API: GET /rest/system/domains"));
    // An answer that is no 2xx gives the empty text.
    EXPECT_EQ(script_eval("restApi({path: 'rest/no/such/thing'})"), "");
    // The body's secrets are logged as fingerprints.
    script_eval("restApi({method: 'POST', path: 'rest/system/session', body: '{\"password\":\"Very-Secret-1\"}'})");
    bool leaked = false;
    log_mutex.lock("script_calls_test", 5);
    for (const log_entry& e : global_log.records)
        leaked = leaked || text(e.text + e.extra).find("Very-Secret-1") != std::string::npos;
    log_mutex.unlock("script_calls_test", 5);
    EXPECT_FALSE(leaked);
    EXPECT_EQ(web_session_count(), sessions);
    // A request object whose member cannot be read: logged, empty answer.
    EXPECT_EQ(script_eval("restApi({get path() { throw new Error('no'); }})"), "");
    EXPECT_TRUE(log_has("REST API threw exception"));
    tbl_domains.clear();
}

TEST_F(script_calls, timers_run_once_on_the_job_queue_and_can_be_cleared)
{
    ASSERT_TRUE(script_run("var fired = [];\n"
                           "system.setTimeout(function () { fired.push('later'); }, 20);\n"
                           "var gone = system.setTimeout(function () { fired.push('cleared'); }, 10);\n"
                           "system.setTimeout(function () { fired.push('now'); }, 0);\n"
                           "system.clearTimeout(gone);\n"
                           "system.setTimeout(function () { throw new Error('in a timer'); }, 0);\n"));
    EXPECT_TRUE(run_jobs_until([] { return script_eval("fired.join(' ')") == "now later"; }))
        << script_eval("fired.join(' ')");
    EXPECT_TRUE(log_has("Script error system.setTimeout (script:6)"));
    EXPECT_EQ(script_eval("system.setTimeout('not a function', 1)"), "0");
}

TEST_F(script_calls, the_canvas_draws_and_gives_its_png)
{
    EXPECT_EQ(script_eval("(function () { var c = system.canvas(3, 2); c.setPixel(1, 1, 200, 255);\n"
                          "  c.setPixel(9, 9, 1, 1); var p = c.toPng();\n"
                          "  return [p instanceof Uint8Array, p[0], p[1], p[2], p[3], p.length > 40].join(' '); })()"),
              "true 137 80 78 71 true");
    EXPECT_EQ(script_eval("system.canvas(5000, 1)").rfind("error: RangeError", 0), 0u);
}

}  // namespace
