// The script heap; see script_engine.h.
//
// Protection: Duktape reports errors by longjmp to the innermost protected
// call. Each entry point below does its work in a function run by
// duk_safe_call, and those functions hold no object with a destructor
// across a Duktape call, so an error (a script's throw, a refused
// allocation) unwinds nothing but plain frames. The program's own objects
// that the work reads or fills live in the frame that made the safe call.
#include "script/script_engine.h"

#include <duktape.h>

// The time budget needs the configuration of cmake/duktape.cmake, not the
// system's (which has no execution time-out check).
#if !defined(DUK_USE_EXEC_TIMEOUT_CHECK) || !defined(DUK_USE_INTERRUPT_COUNTER) || !defined(DUK_USE_NATIVE_STACK_CHECK)
#error "duktape.h is not the one built with the program (cmake/duktape.cmake)"
#endif

#include <atomic>
#include <cstddef>
#include <cstdlib>
#include <map>

#include "core/clock.h"
#include "core/file.h"
#include "core/format.h"
#include "core/log.h"
#include "net/web_files.h"
#include "script/script_host.h"
#include "script/script_natives.h"
#include "system/registry.h"
#include "system/resource_usage.h"
#include "system/settings_table.h"

// Set before the first script text is compiled, never cleared: a heap made
// again later still counts as one that may hold handlers.
std::atomic<bool> script_compiled{false};

namespace {

// ---- The counting allocator ----

// Every block carries its size in front, so that free and realloc know
// what they give back. The header keeps the block aligned for any type.
struct alignas(std::max_align_t) block_header {
    size_t size;
};

std::atomic<int64_t> heap_bytes{0};
std::atomic<int64_t> heap_peak{0};
std::atomic<int64_t> heap_allocations{0};
std::atomic<int64_t> heap_refused{0};
std::atomic<int64_t> script_calls{0};
std::atomic<int64_t> script_errors{0};

bool within_limit(int64_t growth)
{
    if (growth <= 0 || heap_bytes.load(std::memory_order_relaxed) + growth <= script_heap_limit)
        return true;
    heap_refused.fetch_add(1, std::memory_order_relaxed);
    return false;
}

void note_growth(int64_t growth)
{
    const int64_t now = heap_bytes.fetch_add(growth, std::memory_order_relaxed) + growth;
    if (now > heap_peak.load(std::memory_order_relaxed))
        heap_peak.store(now, std::memory_order_relaxed);
}

void* counted_alloc(void*, duk_size_t size)
{
    if (size > size_t(script_heap_limit) || !within_limit(int64_t(size)))
        return nullptr;
    auto* block = static_cast<block_header*>(std::malloc(sizeof(block_header) + size));
    if (block == nullptr)
        return nullptr;
    block->size = size;
    heap_allocations.fetch_add(1, std::memory_order_relaxed);
    note_growth(int64_t(size));
    return block + 1;
}

void counted_free(void*, void* pointer)
{
    if (pointer == nullptr)
        return;
    block_header* block = static_cast<block_header*>(pointer) - 1;
    heap_bytes.fetch_sub(int64_t(block->size), std::memory_order_relaxed);
    std::free(block);
}

void* counted_realloc(void* data, void* pointer, duk_size_t size)
{
    if (pointer == nullptr)
        return counted_alloc(data, size);
    if (size == 0) {
        counted_free(data, pointer);
        return nullptr;
    }
    block_header* block = static_cast<block_header*>(pointer) - 1;
    const int64_t growth = int64_t(size) - int64_t(block->size);
    if (size > size_t(script_heap_limit) || !within_limit(growth))
        return nullptr;
    auto* moved = static_cast<block_header*>(std::realloc(block, sizeof(block_header) + size));
    if (moved == nullptr)
        return nullptr;
    moved->size = size;
    note_growth(growth);
    return moved + 1;
}

// Only reached by an error outside every protected call, which the entry
// points never leave room for: the heap cannot be trusted after it.
void fatal_error(void*, const char* message)
{
    PBX_LOG(fac_script, 1, "Script engine failure: %s", format_arg_cstr(message ? message : ""));
    std::abort();
}

// ---- The bounds of a call ----

// The heap's user data: Duktape hands it to script_budget_expired at each
// executor interrupt. Guarded like the heap (one thread at a time).
struct call_bounds {
    int depth = 0;            // script_calls in progress, nested
    time_ns deadline;         // of the outermost one
    int64_t budget_ms = 0;
    bool expired = false;     // stays set until the outermost one ends
    bool reported = false;    // the time-out was logged
    int64_t refused_before = 0;
    bool settling = false;    // collecting or renewing the heap
};

call_bounds bounds;

int64_t budget_ms()
{
    constexpr int64_t day_ms = 86400000;
    const int64_t ms = ctrl_read_registry(setting::script_timeout).to_int64();
    if (ms <= 0)
        return script_timeout_default_ms;
    return ms < day_ms ? ms : day_ms;
}

void start_budget()
{
    bounds.budget_ms = budget_ms();
    bounds.deadline = monotonic_now();
    bounds.deadline += bounds.budget_ms * 1000000;
    bounds.expired = false;
    bounds.reported = false;
}

// ---- Contexts and loaded files ----

struct loaded_script {
    str text;
    bool ran = false;
    // The text never got to run: the call's budget was used up before it
    // (by the former text's system.off, or by a file loaded before it in
    // the same call). It runs at the next use, without another off.
    bool waiting = false;
};

struct script_context {
    duk_context* ctx = nullptr;
    std::map<str, loaded_script> files;
};

duk_context* heap = nullptr;
bool heap_failed = false;

std::map<int, script_context>& contexts()
{
    static std::map<int, script_context> all;
    return all;
}

// The value's text; the value itself stays as it is (an error keeps its
// fileName and lineNumber for the report).
str stack_text(duk_context* ctx, int index)
{
    duk_dup(ctx, index);
    duk_size_t length = 0;
    const char* text = duk_safe_to_lstring(ctx, -1, &length);
    str out = script_heap_text(text, length);
    duk_pop(ctx);
    return out;
}

duk_ret_t set_up_heap(duk_context* ctx, void*)
{
    duk_push_global_object(ctx);
    duk_push_object(ctx);
    duk_put_prop_string(ctx, -2, "system");
    duk_pop(ctx);
    register_script_natives(ctx);
    return 0;
}

struct compile_job {
    const str* name;
    const str* text;
    bool compiled = false;
};

duk_ret_t compile_and_run(duk_context* ctx, void* data)
{
    auto* job = static_cast<compile_job*>(data);
    script_compiled.store(true, std::memory_order_relaxed);
    duk_push_lstring(ctx, job->name->data(), duk_size_t(job->name->length()));
    duk_compile_lstring_filename(ctx, 0, job->text->data(), duk_size_t(job->text->length()));
    job->compiled = true;
    duk_call(ctx, 0);
    return 1;
}

// Calls system.off of the context, when it has one, before a file's new
// text replaces what the old one set up.
duk_ret_t call_system_off(duk_context* ctx, void*)
{
    duk_push_global_object(ctx);
    duk_get_prop_string(ctx, -1, "system");
    if (!duk_is_object(ctx, -1))
        return 0;
    duk_get_prop_string(ctx, -1, "off");
    if (!duk_is_function(ctx, -1))
        return 0;
    duk_dup(ctx, -2);
    duk_call_method(ctx, 0);
    return 0;
}

void turn_off(duk_context* ctx, const str& file_name)
{
    const int top = duk_get_top(ctx);
    if (duk_safe_call(ctx, call_system_off, nullptr, 0, 1) != DUK_EXEC_SUCCESS)
        js_report_error_in(ctx, format("Turn off %s", format_arg_str(file_name)));
    duk_set_top(ctx, top);
}

// Runs the file's text in the context unless that text ran there already.
// with_off: the heap's own context tells system.off of a change.
script_load load_into(script_context& context, const str& file_name, bool with_off)
{
    script_call call(file_name);
    duk_context* ctx = context.ctx;
    const str text = script_file_text(file_name);
    auto known = context.files.find(file_name);
    if (text.is_empty()) {
        if (known != context.files.end()) {
            if (with_off)
                turn_off(ctx, file_name);
            context.files.erase(known);
        }
        return script_missing;
    }
    if (known != context.files.end()) {
        if (known->second.text == text && !known->second.waiting)
            return known->second.ran ? script_ran : script_failed;
        if (with_off && known->second.text != text)
            turn_off(ctx, file_name);
    }
    if (call.timed_out()) {
        // Not a failure of this text: it is tried again at the next use.
        loaded_script& entry = context.files[file_name];
        entry.text = text;
        entry.ran = false;
        entry.waiting = true;
        return script_failed;
    }
    const int top = duk_get_top(ctx);
    compile_job job{&file_name, &text};
    const bool ran = duk_safe_call(ctx, compile_and_run, &job, 0, 1) == DUK_EXEC_SUCCESS;
    if (!ran && !call.timed_out()) {
        PBX_LOG(fac_script, 1, "Compilation for %s failed: %s", format_arg_str(file_name),
                format_arg_str(stack_text(ctx, -1)));
        if (job.compiled)
            js_report_error_in(ctx, file_name);
    }
    duk_set_top(ctx, top);
    // A failed text is remembered too: it is not run again until it changes.
    loaded_script& entry = context.files[file_name];
    entry.text = text;
    entry.ran = ran;
    entry.waiting = false;
    return ran ? script_ran : script_failed;
}

// ---- Error reports ----

} // namespace

str script_stack_text(duk_context* ctx, int index)
{
    return stack_text(ctx, index);
}

namespace {

struct error_location {
    str message;
    str file;
    str line;
    bool is_object = false;
    bool has_line = false;
};

duk_ret_t read_error_location(duk_context* ctx, void* data)
{
    auto* where = static_cast<error_location*>(data);
    where->message = stack_text(ctx, 0);
    if (!duk_is_object(ctx, 0))
        return 0;
    where->is_object = true;
    duk_get_prop_string(ctx, 0, "fileName");
    where->file = stack_text(ctx, -1);
    duk_get_prop_string(ctx, 0, "lineNumber");
    where->has_line = !duk_is_undefined(ctx, -1);
    where->line = stack_text(ctx, -1);
    return 0;
}

// The trunk contexts' threads live in the heap stash so that the
// collector keeps them.
struct trunk_context_job {
    int trunk;
    duk_context* made = nullptr;
};

duk_ret_t make_trunk_context(duk_context* ctx, void* data)
{
    auto* job = static_cast<trunk_context_job*>(data);
    duk_push_heap_stash(ctx);
    duk_push_thread_new_globalenv(ctx);
    job->made = duk_get_context(ctx, -1);
    duk_put_prop_index(ctx, -2, duk_uarridx_t(job->trunk));
    return 0;
}

duk_ret_t set_up_trunk_context(duk_context* ctx, void*)
{
    share_script_globals(ctx);
    return 0;
}

// Whether the context holds a file that the trunk no longer names (its
// "code" now names another script): what that file defined would still
// answer for the trunk.
bool holds_other_files(const script_context& context, const std::vector<str>& files)
{
    for (const auto& [name, loaded] : context.files) {
        bool named = false;
        for (const str& file : files)
            named = named || file == name;
        if (!named)
            return true;
    }
    return false;
}

std::vector<heap_renewal_listener>& renewal_listeners()
{
    static std::vector<heap_renewal_listener> listeners;
    return listeners;
}

// After a call that ended by a bound: what the script dropped is given
// back at once; a heap still over the share is made anew. Finalizers run
// here (script code): they get a budget of their own.
void settle_heap(const str& name)
{
    if (heap == nullptr || bounds.settling)
        return;
    bounds.settling = true;
    bounds.depth = 1;
    start_budget();
    // Twice: objects that a finalizer's first pass revived are freed by
    // the second.
    duk_gc(heap, 0);
    duk_gc(heap, 0);
    const int64_t held = heap_bytes.load(std::memory_order_relaxed);
    const bool renew = held > script_heap_renew_bytes;
    if (renew) {
        PBX_LOG(fac_script, 1,
                "Script engine: %s left %d bytes in the heap after a collection; made a fresh heap and loaded the "
                "start-up scripts again",
                format_arg_str(name), format_arg_int64(held));
        duk_destroy_heap(heap);
        heap = nullptr;
        // The trunks' contexts were threads of the old heap.
        contexts().clear();
        bounds.depth = 0;
        bounds.expired = false;
        // A start-up script that fills the heap again leaves it so: no
        // renewal while the start-up scripts load (settling stays set).
        js_init();
    }
    bounds.depth = 0;
    bounds.expired = false;
    bounds.settling = false;
    if (renew)
        for (const heap_renewal_listener listener : renewal_listeners())
            listener();
}

} // namespace

extern "C" duk_bool_t script_budget_expired(void* udata)
{
    auto* b = static_cast<call_bounds*>(udata);
    if (b == nullptr || b->depth == 0)
        return 0;
    if (!b->expired && monotonic_now() >= b->deadline)
        b->expired = true;
    return b->expired ? 1 : 0;
}

// Asked far more often than the executor's check (every native call and
// every step of a regular expression's recursion), so the clock is read
// only every 64th time; once expired it answers true until the call has
// unwound, as the executor's check does.
extern "C" duk_bool_t script_native_budget_expired(void)
{
    static unsigned asked = 0;
    if (bounds.depth == 0)
        return 0;
    if (!bounds.expired && (++asked & 63) == 0 && monotonic_now() >= bounds.deadline)
        bounds.expired = true;
    return bounds.expired ? 1 : 0;
}

script_call::script_call(const str& call_name) : name(call_name)
{
    outermost = bounds.depth == 0;
    bounds.depth++;
    if (!outermost)
        return;
    start_budget();
    bounds.refused_before = heap_refused.load(std::memory_order_relaxed);
}

script_call::~script_call()
{
    bounds.depth--;
    if (!outermost)
        return;
    const bool bound_met = bounds.expired || heap_refused.load(std::memory_order_relaxed) > bounds.refused_before;
    bounds.expired = false;
    if (bound_met)
        settle_heap(name);
}

bool script_call::timed_out()
{
    if (!bounds.expired)
        return false;
    // The innermost call asks first: the line names the script that ran.
    if (!bounds.reported) {
        bounds.reported = true;
        script_errors.fetch_add(1, std::memory_order_relaxed);
        PBX_LOG(fac_script, 1, "Script %s timed out after %d ms", format_arg_str(name),
                format_arg_int64(bounds.budget_ms));
    }
    return true;
}

void on_script_heap_renewed(heap_renewal_listener listener)
{
    renewal_listeners().push_back(listener);
}

duk_context* js_heap()
{
    if (heap != nullptr || heap_failed)
        return heap;
    heap = duk_create_heap(counted_alloc, counted_realloc, counted_free, &bounds, fatal_error);
    if (heap == nullptr) {
        heap_failed = true;
        PBX_LOG(fac_script, 1, "Script engine: no heap");
        return nullptr;
    }
    if (duk_safe_call(heap, set_up_heap, nullptr, 0, 1) != DUK_EXEC_SUCCESS) {
        PBX_LOG(fac_script, 1, "Script engine: no heap: %s", format_arg_str(stack_text(heap, -1)));
        duk_destroy_heap(heap);
        heap = nullptr;
        heap_failed = true;
        return nullptr;
    }
    duk_set_top(heap, 0);
    contexts()[0].ctx = heap;
    return heap;
}

duk_context* js_trunk_context(int trunk, const std::vector<str>& files, int& loaded)
{
    loaded = 0;
    duk_context* main = js_heap();
    if (main == nullptr || trunk <= 0)
        return nullptr;
    script_context& context = contexts()[trunk];
    if (context.ctx != nullptr && holds_other_files(context, files)) {
        PBX_LOG(fac_script, 5, "Script engine: trunk %d names other script files; its context is made anew",
                format_arg_int(trunk));
        // The new thread takes the old one's place in the stash, which lets
        // the collector have the old one.
        context = script_context{};
    }
    if (context.ctx == nullptr) {
        const int top = duk_get_top(main);
        trunk_context_job job{trunk};
        const bool made = duk_safe_call(main, make_trunk_context, &job, 0, 1) == DUK_EXEC_SUCCESS &&
                          job.made != nullptr;
        duk_set_top(main, top);
        if (!made) {
            contexts().erase(trunk);
            PBX_LOG(fac_script, 1, "Script engine: no context for trunk %d", format_arg_int(trunk));
            return nullptr;
        }
        context.ctx = job.made;
        if (duk_safe_call(context.ctx, set_up_trunk_context, nullptr, 0, 1) != DUK_EXEC_SUCCESS)
            js_report_error_in(context.ctx, format("trunk %d", format_arg_int(trunk)));
        duk_set_top(context.ctx, 0);
    }
    for (const str& file : files)
        if (load_into(context, file, false) != script_missing)
            loaded++;
    return context.ctx;
}

script_load js_load_script_file(const str& file_name)
{
    if (js_heap() == nullptr)
        return script_missing;
    return load_into(contexts()[0], file_name, true);
}

bool js_script_loaded(const str& file_name)
{
    const auto found = contexts().find(0);
    return found != contexts().end() && found->second.files.count(file_name) != 0;
}

bool js_load_script(const str& file_name)
{
    return js_load_script_file(file_name) == script_ran;
}

bool run_script_text(const str& text)
{
    const str name("script");
    script_call call(name);
    duk_context* ctx = js_heap();
    if (ctx == nullptr)
        return false;
    const int top = duk_get_top(ctx);
    compile_job job{&name, &text};
    const bool ran = duk_safe_call(ctx, compile_and_run, &job, 0, 1) == DUK_EXEC_SUCCESS;
    if (!ran && !call.timed_out()) {
        if (!job.compiled)
            PBX_LOG(fac_script, 1, "Compilation failed: %s", format_arg_str(stack_text(ctx, -1)));
        else
            js_report_error(name);
    }
    duk_set_top(ctx, top);
    return ran;
}

void js_report_error_in(duk_context* ctx, const str& name)
{
    script_errors.fetch_add(1, std::memory_order_relaxed);
    if (ctx == nullptr || duk_get_top(ctx) == 0)
        return;
    const bool wanted = is_log_enabled(fac_script, 2);
    if (!wanted)
        return;
    error_location where;
    const int top = duk_get_top(ctx);
    duk_dup_top(ctx);
    const bool read = duk_safe_call(ctx, read_error_location, &where, 1, 1) == DUK_EXEC_SUCCESS;
    duk_set_top(ctx, top);
    if (read && where.is_object && where.has_line)
        log_add_message_global(fac_script, 2, 0,
                               format("Script error %s (%s:%s)", format_arg_str(name), format_arg_str(where.file),
                                      format_arg_str(where.line)),
                               where.message);
    else
        log_add_message_global(fac_script, 2, 0, format("Script error %s", format_arg_str(name)), where.message);
}

void js_report_error(const str& name)
{
    js_report_error_in(heap, name);
}

str script_file_text(const str& name)
{
    if (!is_safe_path(name) || name.contains_char('\\')) {
        PBX_LOG(fac_script, 2, "Script: Refused file name %s", format_arg_str(name));
        return str();
    }
    const str text = get_file(name);
    if (!text.is_empty())
        return text;
    // Without a leading byte order mark, as the web file store gives its
    // files: an editor that writes one must not make "manifest.json" no
    // JSON object.
    return without_bom(read_file(get_js_dir() + name.trim(str(" \t\r\n")), true));
}

void js_push_str(const str& text)
{
    duk_push_lstring(heap, text.data(), duk_size_t(text.length()));
}

void js_put_int(int index, const char* name, int64_t value)
{
    const int target = duk_normalize_index(heap, index);
    duk_push_number(heap, double(value));
    duk_put_prop_string(heap, target, name);
}

void js_put_number(int index, const char* name, double value)
{
    const int target = duk_normalize_index(heap, index);
    duk_push_number(heap, value);
    duk_put_prop_string(heap, target, name);
}

void js_put_string(int index, const char* name, const str& text)
{
    const int target = duk_normalize_index(heap, index);
    js_push_str(text);
    duk_put_prop_string(heap, target, name);
}

int64_t script_heap_bytes()
{
    return heap_bytes.load(std::memory_order_relaxed);
}

void count_script_call()
{
    script_calls.fetch_add(1, std::memory_order_relaxed);
}

str script_counters_json()
{
    size_t files = 0;
    for (const auto& [key, context] : contexts())
        files += context.files.size();
    const char* location = usage_last_location ? usage_last_location : "";
    return format("{\"heap\":%d,\"peak\":%d,\"limit\":%d,\"allocations\":%d,\"refused\":%d,\"scripts\":%d,"
                  "\"calls\":%d,\"errors\":%d,\"location\":%j}",
                  format_arg_int64(heap_bytes.load(std::memory_order_relaxed)),
                  format_arg_int64(heap_peak.load(std::memory_order_relaxed)), format_arg_int64(script_heap_limit),
                  format_arg_int64(heap_allocations.load(std::memory_order_relaxed)),
                  format_arg_int64(heap_refused.load(std::memory_order_relaxed)), format_arg_size(files),
                  format_arg_int64(script_calls.load(std::memory_order_relaxed)),
                  format_arg_int64(script_errors.load(std::memory_order_relaxed)), format_arg_str(str(location)));
}
