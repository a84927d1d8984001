#pragma once
// Scripts in tests: script files put in place as system-wide modified
// copies (web_file_rows.h), texts run in the program's one heap, and what
// the test scripts record read back.
//
// The test scripts record into the global array "recorded", one text per
// call or event; script_records hands over what they recorded since the
// last look and empties it. Event handlers installed by listen_to_events
// replace every handler registered before, so one test's handlers never
// run in the next. Control half, ctrl_run_mutex held.
#include <duktape.h>

#include <map>
#include <string>
#include <utility>
#include <vector>

#include "core/json.h"
#include "script/script_engine.h"
#include "system/registry.h"
#include "system/settings_table.h"
#include "support/web_file_rows.h"

// Runs the text in the heap; false when it did not compile or threw.
inline bool script_run(const std::string& text)
{
    return run_script_text(str(text.data(), int(text.size())));
}

// The value of the expression: a string as it is, anything else as its
// JSON text; "error: ..." when it throws.
inline std::string script_eval(const std::string& expression)
{
    duk_context* ctx = js_heap();
    if (ctx == nullptr)
        return "error: no heap";
    const std::string code = "(function () { var v = (" + expression +
                             "); return typeof v === 'string' ? v : JSON.stringify(v); })()";
    const int top = duk_get_top(ctx);
    std::string out;
    if (duk_peval_lstring(ctx, code.data(), code.size()) != 0)
        out = std::string("error: ") + duk_safe_to_string(ctx, -1);
    else if (duk_is_string(ctx, -1))
        out = duk_get_string(ctx, -1);
    duk_set_top(ctx, top);
    return out;
}

// Empties "recorded" (making it when missing).
inline void clear_script_records()
{
    script_run("var recorded = [];");
}

// What the scripts recorded since the last look, oldest first.
inline std::vector<std::string> script_records()
{
    const std::string all = script_eval("typeof recorded === 'undefined' ? [] : recorded");
    clear_script_records();
    std::vector<std::string> out;
    const json_value list{str(all.data(), int(all.size()))};
    for (const json_value& item : list.array())
        out.emplace_back(item.text.data(), size_t(item.text.length()));
    return out;
}

// Puts a script file in place (the web file store finds it first).
inline void put_script(const std::string& name, const std::string& text)
{
    put_web_file(str(name.data(), int(name.size())), str(text.data(), int(text.size())));
}

// Replaces every event handler with recorders of the events: each event
// records its name and then the values of the data members named (blank
// separated), joined by blanks: {"call-answered", "call leg account"}
// records "call-answered 3 7 12".
inline void listen_to_events(const std::vector<std::pair<std::string, std::string>>& events)
{
    std::string code = "var recorded = []; system.events = {};\n";
    for (const auto& [name, members] : events) {
        std::string fields;
        for (size_t start = 0; start < members.size();) {
            size_t end = members.find(' ', start);
            if (end == std::string::npos)
                end = members.size();
            if (end > start)
                fields += " + ' ' + e['" + members.substr(start, end - start) + "']";
            start = end + 1;
        }
        code += "system.on('" + name + "', function (e) { recorded.push('" + name + "'" + fields + "); });\n";
    }
    script_run(code);
}

// The call events of the call processing core and the call records, as
// the core's tests read them: "<event> <call> <leg> <account>" and
// "cdr <row>".
inline void listen_to_call_events()
{
    std::vector<std::pair<std::string, std::string>> events;
    for (const char* name : {"call-received", "call-missed", "call-answered", "call-dialed-ringing",
                             "call-dialed-missed", "call-dialed-answered", "call-error-rejected", "call-dialed",
                             "call-hungup", "call-error-notavailable"})
        events.emplace_back(name, "call leg account");
    events.emplace_back("cdr", "row");
    listen_to_events(events);
}

// The records of one kind (their texts begin with the prefix), taken out
// of what the scripts recorded; the others are dropped.
inline std::vector<std::string> script_records_of(const std::string& prefix)
{
    std::vector<std::string> out;
    for (const std::string& r : script_records())
        if (r.compare(0, prefix.size(), prefix) == 0)
            out.push_back(r);
    return out;
}

// The calls of system.rps that record_rps_calls records.
struct recorded_rps_call {
    std::string action, mac, domain_name;
    int http_port = 0, https_port = 0;
};

// Puts an "rps.js" in place that records each system.rps call, and names a
// redirection account (`provuser`), without which no call reaches it.
inline void record_rps_calls()
{
    ctrl_write_registry(setting::provuser, str("rps-test"), false);
    put_script("rps.js", "system.rps = function (action, mac, domain, http, https) {\n"
                         "  recorded.push('rps ' + JSON.stringify([action, mac, domain, http, https]));\n"
                         "};\n");
    clear_script_records();
}

// The system.rps calls since the last look, oldest first.
inline std::vector<recorded_rps_call> rps_records()
{
    std::vector<recorded_rps_call> out;
    for (const std::string& r : script_records_of("rps ")) {
        const json_value call{str(r.data() + 4, int(r.size() - 4))};
        const auto& items = call.array();
        if (items.size() != 5)
            continue;
        auto text_of = [](const json_value& v) { return std::string(v.text.data(), size_t(v.text.length())); };
        out.push_back({text_of(items[0]), text_of(items[1]), text_of(items[2]), int(items[3].number),
                       int(items[4].number)});
    }
    return out;
}

// Puts an "eani.js" in place that records each system.eani call as
// "eani [domain, user, caller ID, flag]" and each system.location call as
// "location {...}" (JSON).
inline void record_eani_calls()
{
    put_script("eani.js", "system.eani = function (domain, user, callerid, flag) {\n"
                          "  recorded.push('eani ' + JSON.stringify([domain, user, callerid, flag]));\n"
                          "};\n"
                          "system.location = function (o) { recorded.push('location ' + JSON.stringify(o)); };\n");
    clear_script_records();
}

// Puts an "acme.js" in place that records each system.acme call as
// "acme <operation> <name>" and answers a challenge with "answer-" and the
// target.
inline void record_acme_calls()
{
    put_script("acme.js", "system.acme = function (operation, name) {\n"
                          "  recorded.push('acme ' + operation + ' ' + name);\n"
                          "  if (operation === 'challenge') return 'answer-' + name;\n"
                          "};\n");
    clear_script_records();
}

// Puts an "sms.js" in place that records each message system.sms.send gets
// as "sms {...}" and each system.sms.recv call as "recv [...]" (JSON).
inline void record_sms_calls()
{
    put_script("sms.js", "system.sms = {\n"
                         "  send: function (m) { recorded.push('sms ' + JSON.stringify(m)); },\n"
                         "  recv: function (method, path, domain, body) {\n"
                         "    recorded.push('recv ' + JSON.stringify([method, path, domain, body]));\n"
                         "  }\n"
                         "};\n");
    clear_script_records();
}

// The messages system.sms.send got since the last look: each member's
// text by name (a member it did not get is absent).
inline std::vector<std::map<std::string, std::string>> sms_records()
{
    std::vector<std::map<std::string, std::string>> out;
    for (const std::string& r : script_records_of("sms ")) {
        const json_value m{str(r.data() + 4, int(r.size() - 4))};
        std::map<std::string, std::string> members;
        for (const auto& [name, value] : m.object())
            members[std::string(name.data(), size_t(name.length()))] =
                std::string(value.text.data(), size_t(value.text.length()));
        out.push_back(members);
    }
    return out;
}

// Puts an "emails.js" in place that records system.emails.performance()
// as "performance" and system.emails.acdstat(...) as "acdstat" and its
// arguments joined by blanks.
inline void record_email_scripts()
{
    put_script("emails.js", "system.emails = {\n"
                            "  performance: function () { recorded.push('performance'); },\n"
                            "  acdstat: function (domain, account, addresses, days, period) {\n"
                            "    recorded.push('acdstat ' + [domain, account, addresses, days, period].join(' '));\n"
                            "  }\n"
                            "};\n");
    clear_script_records();
}
