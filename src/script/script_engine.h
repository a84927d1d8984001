#pragma once
// The one script heap (Duktape) of the control half: its counting
// allocator, the loading of script files into it, and the helpers that put
// values on its stack.
//
// Contract
// - The heap is created on first use (js_heap), with the global object
//   "system" (the scripts' functions and event handlers live in it) and the
//   native functions of script/script_natives.h. Every allocation of the
//   heap goes through a counting allocator: script_heap_bytes is what it
//   holds now, and an allocation that would take it past
//   script_heap_limit fails, which the script sees as an error ("alloc
//   failed") that ends the call that made it; the heap stays usable.
// - Script files are found by script_file_text: the web file store first
//   (modified copies, the folders as http_content allows, the built-in
//   files), then the script folder ("--js-dir", default "js/") itself,
//   either without a leading UTF-8 byte order mark. A name that is not a
//   confined relative path is refused.
// - A context is a global environment of the heap: the heap's own (0), and
//   one per trunk for its number and header scripts, so that two trunks'
//   scripts never see each other's functions. Each context remembers the
//   text each file had when it was run, so an unchanged file is not run
//   again. A trunk's context that holds a file the trunk no longer names
//   (its "code" names another script now) is made anew, so that nothing
//   the former script defined answers for the trunk.
// - Every call that runs script code is bounded in time (script_call
//   below): past its budget the script ends as by an error, its caller
//   takes its failure path and the thread serves on. After a call that
//   ended by the budget or the heap limit the heap is collected at once,
//   and made anew when it still holds more than script_heap_renew_bytes.
// - No Duktape call that can throw is made outside a protected call: every
//   entry point here protects its own work.
// One thread at a time: the main thread or the job thread with
// ctrl_run_mutex held (the heap has no lock of its own).
#include <atomic>
#include <cstdint>
#include <vector>

#include "core/str.h"

struct duk_hthread;
typedef struct duk_hthread duk_context;

// The most bytes the heap may hold.
constexpr int64_t script_heap_limit = int64_t{64} << 20;
// What a heap may still hold, once collected after a call that ended by a
// bound, and be kept: half its limit. More than that is held by what a
// script kept reachable (a global, a handler's closure), and the next
// script would meet the limit at once.
constexpr int64_t script_heap_renew_bytes = script_heap_limit / 2;
// The time budget of one script call when the setting script_timeout is
// no positive number of milliseconds; at most a day is taken from it.
constexpr int64_t script_timeout_default_ms = 2000;

// The bounds of one script call. Every entry point that runs script code
// (a file's text, a function, a kept callback, a handler check) holds one
// around its work, from before it loads files until its stack is reset.
// - The outermost one starts the budget (setting script_timeout); one made
//   inside it (a native function running another script: restApi, a file
//   loaded for a call) shares the same budget and never extends it.
// - Past the budget Duktape's executor throws a RangeError at its next
//   interrupt (every 256K instructions or so), and again at every catch or
//   finally a script tries, until the outermost call has ended. A native
//   call in progress (a large restApi answer, a file read) is not cut
//   short inside: the script ends when it returns.
// - When the outermost one ends after the budget ran out or the heap
//   refused an allocation, the heap is collected at once; when it still
//   holds more than script_heap_renew_bytes it is destroyed and made anew,
//   and the start-up scripts are loaded again as js_init does, so that
//   their handlers are in place ("Script engine: %s left %d bytes in the
//   heap after a collection; made a fresh heap and loaded the start-up
//   scripts again", SCRIPT, level 1). Every other file is loaded at its
//   next use; pending timers and HTTP answers of the old heap find nothing
//   to run, and what waited for a completion takes its failure path
//   (on_script_heap_renewed).
// A duk_context* taken from js_heap or js_trunk_context is valid only
// within the outermost script_call that took it.
class script_call {
public:
    explicit script_call(const str& name);
    ~script_call();
    script_call(const script_call&) = delete;
    script_call& operator=(const script_call&) = delete;
    // Whether the budget has run out (during this call or the call it is
    // part of). The first time it answers true for a budget it logs
    // "Script %s timed out after %d ms" (SCRIPT, level 1) with this call's
    // name and counts an error.
    bool timed_out();

private:
    str name;
    bool outermost = false;
};

// The heap (created on first use); nullptr when Duktape cannot make one.
duk_context* js_heap();
// Whoever waits for a function of the heap to call back (a completion
// handed to a script, a ticket the script is to answer) registers here
// once: when the heap is made anew that function is gone with the old
// heap, and each listener then gives its waiting work its failure path
// (after the start-up scripts have loaded again, outside every script
// call, so a listener may run scripts).
using heap_renewal_listener = void (*)();
void on_script_heap_renewed(heap_renewal_listener listener);
// Whether any script text was ever compiled into the heap (any context). A
// heap that never ran one holds only the built-in event functions, with no
// handler: the event checks answer without looking at it.
extern std::atomic<bool> script_compiled;
inline bool js_any_script_compiled()
{
    return script_compiled.load(std::memory_order_relaxed);
}
// The trunk's own context (made on first use, kept while the process
// runs), with the files loaded into it in order; unchanged files are not
// run again. loaded: how many of the files exist. nullptr without a heap.
duk_context* js_trunk_context(int trunk, const std::vector<str>& files, int& loaded);

// Loads the script file into the heap unless the same text is loaded
// already; a changed text calls system.off first ("Turn off %s" when that
// fails), then compiles and runs the new one ("Compilation for %s failed:
// %s", SCRIPT, level 1). A file that went missing also calls system.off
// and is forgotten. A text that the call's budget left no time to run
// (system.off used it up) runs at the next load, without another off.
// True when the file exists and its text ran without an error (now or when
// it was loaded before).
bool js_load_script(const str& file_name);
// The same, telling a missing file from one that failed.
enum script_load : int { script_missing = 0, script_failed = 1, script_ran = 2 };
script_load js_load_script_file(const str& file_name);
// Whether the file was loaded into the heap (and not forgotten since).
bool js_script_loaded(const str& file_name);
// Compiles the text under the file name "script" and runs it once in the
// heap; false when it does not compile ("Compilation failed: %s", SCRIPT,
// level 1) or throws (the script error log) or when there is no heap. The
// heap stays usable after a failure and keeps what the text defined.
bool run_script_text(const str& text);
// Logs the error value on top of the heap's stack: "Script error %s
// (%s:%s)" with the name, its fileName and lineNumber, or "Script error %s"
// when the value is no object or carries no line (SCRIPT, level 2); the
// error's own text is the log line's extra text.
void js_report_error(const str& name);
// The same for the error on top of another context's stack.
void js_report_error_in(duk_context* ctx, const str& name);

// The text of the value at the stack index (its toString), the value left
// as it is; never throws.
str script_stack_text(duk_context* ctx, int index);

// The text of a script file (see the contract); "" when it is missing or
// its name is refused ("Script: Refused file name %s", SCRIPT, level 2).
str script_file_text(const str& name);

// Pushing values onto the heap's stack and setting properties of the
// object at a stack index. They may throw a script error: use them inside
// a protected call.
void js_push_str(const str& text);
void js_put_int(int index, const char* name, int64_t value);
void js_put_number(int index, const char* name, double value);
void js_put_string(int index, const char* name, const str& text);

// The bytes the script engine's allocator holds now.
int64_t script_heap_bytes();
// {"heap":bytes,"peak":bytes,"limit":bytes,"allocations":n,"refused":n,
//  "scripts":files loaded,"calls":n,"errors":n,"location":"..."}: the
// counters of the memory report; "location" is the resource-usage scope
// entered last.
str script_counters_json();
// Counted by the callers of script functions (errors are counted by the
// reports).
void count_script_call();
