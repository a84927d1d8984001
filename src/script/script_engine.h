#pragma once
// The one script heap (Duktape) of the control half, and the loading of
// web-store scripts into it. The heap is created on first use with an
// empty global object "system" that scripts fill with their functions.
// One thread at a time, under ctrl_run_mutex.
#include "core/str.h"

struct duk_hthread;
typedef struct duk_hthread duk_context;

// The heap (created on first use); nullptr when Duktape cannot make one.
duk_context* js_heap();
// Loads the web file into the heap unless the same text is loaded already;
// a changed text calls system.off first ("Turn off %s" when that fails),
// then compiles and runs the new one ("Compilation for %s failed: %s",
// SCRIPT, level 1). False when the file is missing or did not run.
bool js_load_script(const str& file_name);
// Compiles the text under the file name "script" and runs it once in the
// heap; false when it does not compile or throws (logged "Compilation
// failed: %s", SCRIPT, level 1) or when there is no heap. The heap stays
// usable after a failure and keeps what the text defined.
bool run_script_text(const str& text);
// Logs the error value on top of the stack: "Script error %s (%s:%s)" with
// the name, its fileName and lineNumber, or "Script error %s" when the
// value is no object or carries neither (SCRIPT, level 2).
void js_report_error(const str& name);

// Pushing values and putting them as properties of the object on top of
// the stack.
void js_push_text(duk_context* ctx, const str& text);
void js_put_text(duk_context* ctx, const char* key, const str& text);
void js_put_number(duk_context* ctx, const char* key, double value);
void js_put_int(duk_context* ctx, const char* key, int64_t value);
