// The script heap; see script_engine.h.
#include "script/script_engine.h"

#include <duktape.h>

#include <cstdlib>
#include <map>

#include "core/format.h"
#include "core/log.h"
#include "net/web_files.h"

namespace {

duk_context* heap = nullptr;
bool heap_failed = false;

// The text each loaded file had, so that an unchanged file is not run again.
std::map<str, str>& loaded_texts()
{
    static std::map<str, str> texts;
    return texts;
}

void fatal_error(void*, const char* message)
{
    PBX_LOG(fac_script, 1, "Script engine failure: %s", format_arg_cstr(message ? message : ""));
    std::abort();
}

}  // namespace

duk_context* js_heap()
{
    if (heap != nullptr || heap_failed)
        return heap;
    heap = duk_create_heap(nullptr, nullptr, nullptr, nullptr, fatal_error);
    if (heap == nullptr) {
        heap_failed = true;
        PBX_LOG(fac_script, 1, "Script engine: no heap");
        return nullptr;
    }
    duk_push_global_object(heap);
    duk_push_object(heap);
    duk_put_prop_string(heap, -2, "system");
    duk_pop(heap);
    return heap;
}

void js_push_text(duk_context* ctx, const str& text)
{
    duk_push_lstring(ctx, reinterpret_cast<const char*>(text.bytes()), duk_size_t(text.length()));
}

void js_put_text(duk_context* ctx, const char* key, const str& text)
{
    js_push_text(ctx, text);
    duk_put_prop_string(ctx, -2, key);
}

void js_put_number(duk_context* ctx, const char* key, double value)
{
    duk_push_number(ctx, value);
    duk_put_prop_string(ctx, -2, key);
}

void js_put_int(duk_context* ctx, const char* key, int64_t value)
{
    duk_push_number(ctx, double(value));
    duk_put_prop_string(ctx, -2, key);
}

void js_report_error(const str& name)
{
    duk_context* ctx = js_heap();
    if (ctx == nullptr)
        return;
    if (duk_is_object(ctx, -1)) {
        duk_get_prop_string(ctx, -1, "fileName");
        const str file(duk_safe_to_string(ctx, -1));
        duk_pop(ctx);
        duk_get_prop_string(ctx, -1, "lineNumber");
        const bool has_line = !duk_is_undefined(ctx, -1);
        const str line(duk_safe_to_string(ctx, -1));
        duk_pop(ctx);
        if (has_line) {
            PBX_LOG(fac_script, 2, "Script error %s (%s:%s)", format_arg_str(name), format_arg_str(file),
                    format_arg_str(line));
            return;
        }
    }
    PBX_LOG(fac_script, 2, "Script error %s", format_arg_str(name));
}

bool run_script_text(const str& text)
{
    duk_context* ctx = js_heap();
    if (ctx == nullptr)
        return false;
    const int top = duk_get_top(ctx);
    duk_push_string(ctx, "script");
    bool ok = duk_pcompile_lstring_filename(ctx, 0, reinterpret_cast<const char*>(text.bytes()),
                                            duk_size_t(text.length())) == 0;
    if (ok)
        ok = duk_pcall(ctx, 0) == DUK_EXEC_SUCCESS;
    if (!ok)
        PBX_LOG(fac_script, 1, "Compilation failed: %s", format_arg_cstr(duk_safe_to_string(ctx, -1)));
    duk_set_top(ctx, top);
    return ok;
}

bool js_load_script(const str& file_name)
{
    duk_context* ctx = js_heap();
    if (ctx == nullptr)
        return false;
    const str text = get_file(file_name);
    if (text.is_empty())
        return false;
    auto known = loaded_texts().find(file_name);
    if (known != loaded_texts().end()) {
        if (known->second == text)
            return true;
        // The old version may hold timers or handlers: it is told first.
        duk_push_global_object(ctx);
        duk_get_prop_string(ctx, -1, "system");
        if (duk_is_object(ctx, -1)) {
            duk_get_prop_string(ctx, -1, "off");
            if (duk_is_function(ctx, -1)) {
                duk_pop(ctx);
                duk_push_string(ctx, "off");
                if (duk_pcall_prop(ctx, -2, 0) != DUK_EXEC_SUCCESS)
                    js_report_error(format("Turn off %s", format_arg_str(file_name)));
            }
            duk_pop(ctx);
        }
        duk_pop_2(ctx);
    }
    const int top = duk_get_top(ctx);
    js_push_text(ctx, file_name);
    bool ok = duk_pcompile_lstring_filename(ctx, 0, reinterpret_cast<const char*>(text.bytes()),
                                            duk_size_t(text.length())) == 0;
    if (ok)
        ok = duk_pcall(ctx, 0) == DUK_EXEC_SUCCESS;
    if (!ok)
        PBX_LOG(fac_script, 1, "Compilation for %s failed: %s", format_arg_str(file_name),
                format_arg_cstr(duk_safe_to_string(ctx, -1)));
    duk_set_top(ctx, top);
    // A failed text is remembered too: it is not retried until it changes.
    loaded_texts()[file_name] = text;
    return ok;
}
