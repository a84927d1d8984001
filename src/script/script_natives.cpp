// The scripts' native functions; see script_natives.h.
//
// A native function runs inside the script's call, where any Duktape call
// may throw by longjmp. Each one therefore works in three steps: it reads
// its arguments inside a protected call into the program's own values, does
// the program's work with no Duktape call that could throw, and pushes its
// result inside another protected call; objects with destructors live only
// in a helper whose frame has ended before the native returns or rethrows.
//
// Pending functions (HTTP answers, timers, completions) are kept in the
// heap stash under "callbacks", by id, so that the collector keeps them
// until they run; the timers themselves live in script_timers by the same
// id. All of it runs under ctrl_run_mutex (the HTTP client calls back in
// the main thread, the timers fire in the job thread).
#include "script/script_natives.h"

#include <duktape.h>

#include <map>

#include "core/format.h"
#include "core/log.h"
#include "core/text_util.h"
#include "core/timer.h"
#include "net/http_client.h"
#include "net/http_headers.h"
#include "pbx/account/accounts.h"
#include "pbx/mailbox/sms_intake.h"
#include "pbx/records/raster_canvas.h"
#include "script/script_engine.h"
#include "net/connection/tcp_connection.h"
#include "net/connection/web_sessions.h"
#include "web/connection/session_start.h"
#include "web/http/http_response.h"
#include "web/rest/rest_router.h"

namespace {

// The handlers of system.on and system.emit, run once when the heap is
// made. Kept in script text: they call script functions in a loop that a
// script may change (system.events is the scripts' own object).
const char event_prelude[] =
    "(function (system) {\n"
    "  system.events = {};\n"
    "  system.on = function (name, handler) {\n"
    "    var list = system.events[name];\n"
    "    if (typeof list === 'function') list = [list];\n"
    "    else if (!Array.isArray(list)) list = [];\n"
    "    list.push(handler);\n"
    "    system.events[name] = list;\n"
    "  };\n"
    "  system.emit = function (name, data) {\n"
    "    var handlers = system.events[name];\n"
    "    if (typeof handlers === 'function') handlers = [handlers];\n"
    "    if (!Array.isArray(handlers)) return undefined;\n"
    "    var result, failure = null, failed = false;\n"
    "    for (var i = 0; i < handlers.length; i++) {\n"
    "      if (typeof handlers[i] !== 'function') continue;\n"
    "      try { result = handlers[i].call(system, data); }\n"
    "      catch (e) { if (!failed) { failure = e; failed = true; } }\n"
    "    }\n"
    "    if (failed) throw failure;\n"
    "    return result;\n"
    "  };\n"
    "})";

int64_t next_kept_id = 0;
int http_pending = 0;
std::map<int64_t, timeout>& script_timers()
{
    static std::map<int64_t, timeout> timers;
    return timers;
}

int pending_count()
{
    return http_pending + int(script_timers().size());
}

void member_text(duk_context* ctx, int object, const char* name, str& out)
{
    duk_get_prop_string(ctx, object, name);
    if (!duk_is_null_or_undefined(ctx, -1)) {
        duk_size_t length = 0;
        const char* text = duk_to_lstring(ctx, -1, &length);
        out = script_heap_text(text, length);
    }
    duk_pop(ctx);
}

duk_ret_t push_text(duk_context* ctx, void* data)
{
    const str* text = static_cast<const str*>(data);
    duk_push_lstring(ctx, text->data(), duk_size_t(text->length()));
    return 1;
}

duk_ret_t push_bytes(duk_context* ctx, void* data)
{
    const str* bytes = static_cast<const str*>(data);
    void* room = duk_push_fixed_buffer(ctx, duk_size_t(bytes->length()));
    if (bytes->length() > 0)
        __builtin_memcpy(room, bytes->data(), size_t(bytes->length()));
    duk_push_buffer_object(ctx, -1, 0, duk_size_t(bytes->length()), DUK_BUFOBJ_UINT8ARRAY);
    duk_remove(ctx, -2);
    return 1;
}

// Pushes the text as the native's result; false with the error on top when
// the heap refused it.
bool push_result_text(duk_context* ctx, const str& text)
{
    return duk_safe_call(ctx, push_text, const_cast<str*>(&text), 0, 1) == DUK_EXEC_SUCCESS;
}

// ---- restApi ----

struct rest_api_request {
    str domain{"localhost"};
    str method{"GET"};
    str path;
    str body;
    str content_type;
    str hostname;
    str args;
};

duk_ret_t read_rest_request(duk_context* ctx, void* data)
{
    auto* r = static_cast<rest_api_request*>(data);
    if (!duk_is_object(ctx, 0))
        return 0;
    member_text(ctx, 0, "domain", r->domain);
    member_text(ctx, 0, "method", r->method);
    member_text(ctx, 0, "path", r->path);
    member_text(ctx, 0, "body", r->body);
    member_text(ctx, 0, "content-type", r->content_type);
    member_text(ctx, 0, "hostname", r->hostname);
    member_text(ctx, 0, "args", r->args);
    return 0;
}

// The REST request on a connection of its own; leaves the answer (or the
// error of pushing it) on top. False: the error is on top.
bool rest_api_call(duk_context* ctx)
{
    rest_api_request r;
    duk_dup(ctx, 0);
    const bool read = duk_safe_call(ctx, read_rest_request, &r, 1, 1) == DUK_EXEC_SUCCESS;
    duk_pop(ctx);
    const int log_domain = find_domain(r.domain);
    if (!read) {
        PBX_LOG_DOMAIN(fac_script, 1, log_domain, "REST API threw exception");
        return push_result_text(ctx, str());
    }
    if (is_log_enabled(fac_script, 8) || (log_domain > 0 && is_domain_log_enabled(fac_script, 8, log_domain))) {
        const str text = format("REST API: %s %s", format_arg_str(r.method), format_arg_str(r.path));
        const str extra = loggable_rest_body(split_rest_path(r.path), r.body);
        if (is_log_enabled(fac_script, 8))
            log_add_message_global(fac_script, 8, 0, text, extra);
        if (log_domain > 0 && is_domain_log_enabled(fac_script, 8, log_domain))
            log_add_message_domain(fac_script, 8, log_domain, text, extra);
    }
    str answer;
    {
        // Level 0 is the main administrator's: the scripts are the
        // administrator's own. The connection carries no account and no
        // domain, and is in no map: nothing can reach it afterwards.
        tcp_connection connection;
        connection.kind = connection_http;
        web_session session;
        session.level = web_level_administrator;
        const str id = random_id(20);
        add_web_session(connection, session, id);
        connection.account_id = 0;
        connection.domain_id = 0;
        handle_rest_request(connection, r.method, r.path, r.body, r.content_type, r.hostname.to_lower().trim(str(" ")),
                            r.args);
        remove_web_session(id);
        connection.session_id.clear();
        answer = connection.last_response_body;
    }
    return push_result_text(ctx, answer);
}

duk_ret_t native_rest_api(duk_context* ctx)
{
    if (!rest_api_call(ctx))
        return duk_throw(ctx);
    return 1;
}

// ---- Kept functions ----

struct keep_job {
    int index;
    int64_t id;
};

struct run_job {
    int64_t id;
    const std::vector<script_value>* args;
    bool found = false;
    bool started = false;
};

duk_ret_t run_kept(duk_context* ctx, void* data)
{
    auto* job = static_cast<run_job*>(data);
    duk_push_heap_stash(ctx);
    duk_get_prop_string(ctx, -1, "callbacks");
    if (!duk_is_object(ctx, -1))
        return 0;
    duk_push_number(ctx, double(job->id));
    duk_get_prop(ctx, -2);
    if (!duk_is_function(ctx, -1))
        return 0;
    job->found = true;
    duk_push_number(ctx, double(job->id));
    duk_del_prop(ctx, -3);
    for (const script_value& arg : *job->args)
        push_script_value(ctx, arg);
    job->started = true;
    duk_call(ctx, duk_idx_t(job->args->size()));
    return 0;
}

duk_ret_t forget_kept(duk_context* ctx, void* data)
{
    const int64_t id = *static_cast<int64_t*>(data);
    duk_push_heap_stash(ctx);
    duk_get_prop_string(ctx, -1, "callbacks");
    if (!duk_is_object(ctx, -1))
        return 0;
    duk_push_number(ctx, double(id));
    duk_del_prop(ctx, -2);
    return 0;
}

// ---- system.setTimeout / system.clearTimeout ----

void timer_fired(int id)
{
    script_timers().erase(id);
    run_kept_function(id, {}, str("system.setTimeout"));
}

duk_ret_t native_set_timeout(duk_context* ctx)
{
    if (!duk_is_function(ctx, 0) || pending_count() >= script_max_pending) {
        duk_push_int(ctx, 0);
        return 1;
    }
    const double ms = duk_is_number(ctx, 1) ? duk_get_number(ctx, 1) : 0;
    const int64_t id = keep_script_function(ctx, 0);
    // Ids of timers are ints (the timer's callback takes one); the id
    // sequence wraps long before a script could notice.
    int64_t delay_ns = ms > 0 ? int64_t(ms < 86400000.0 * 30 ? ms : 86400000.0 * 30) * 1000000 : 0;
    script_timers()[id].callback(job_queue, delay_ns, callback_argument(timer_fired, int(id)));
    duk_push_number(ctx, double(id));
    return 1;
}

duk_ret_t native_clear_timeout(duk_context* ctx)
{
    if (!duk_is_number(ctx, 0))
        return 0;
    const int64_t id = int64_t(duk_get_number(ctx, 0));
    auto found = script_timers().find(id);
    if (found == script_timers().end())
        return 0;
    script_timers().erase(found);
    forget_kept_function(id);
    return 0;
}

// ---- system.http ----

struct http_request_fields {
    str url;
    str method;
    str body;
    http_headers headers;
    bool has_callback = false;
    int64_t callback = 0;
};

duk_ret_t read_http_request(duk_context* ctx, void* data)
{
    auto* r = static_cast<http_request_fields*>(data);
    if (!duk_is_object(ctx, 0))
        return 0;
    member_text(ctx, 0, "url", r->url);
    member_text(ctx, 0, "method", r->method);
    member_text(ctx, 0, "body", r->body);
    duk_get_prop_string(ctx, 0, "headers");
    if (duk_is_object(ctx, -1)) {
        duk_enum(ctx, -1, DUK_ENUM_OWN_PROPERTIES_ONLY);
        while (duk_next(ctx, -1, 1)) {
            duk_size_t name_length = 0, value_length = 0;
            const char* name = duk_to_lstring(ctx, -2, &name_length);
            const char* value = duk_to_lstring(ctx, -1, &value_length);
            r->headers.add(script_heap_text(name, name_length), script_heap_text(value, value_length));
            duk_pop_2(ctx);
        }
        duk_pop(ctx);
    }
    duk_pop(ctx);
    if (duk_is_function(ctx, 1)) {
        r->callback = keep_script_function(ctx, 1);
        r->has_callback = true;
    }
    return 0;
}

void http_done(const str& context, const str&, const str&, int status, const str& body, const http_headers& headers)
{
    script_value names = script_value::object();
    for (const http_header& h : headers.entries)
        names.set(h.name.to_lower(), h.value);
    if (http_pending > 0)
        http_pending--;
    run_kept_function(context.to_int64(),
                      {script_value::number(status), script_value::text(body), names}, str("system.http"));
}

bool http_call(duk_context* ctx, bool& queued)
{
    queued = false;
    http_request_fields r;
    if (pending_count() >= script_max_pending)
        return true;
    const bool read = duk_safe_call(ctx, read_http_request, &r, 2, 1) == DUK_EXEC_SUCCESS;
    duk_pop(ctx);
    if (!read) {
        if (r.has_callback)
            forget_kept_function(r.callback);
        return true;
    }
    str scheme, host, path;
    split_url(r.url, scheme, host, path);
    if (r.method.is_empty())
        r.method = r.body.is_empty() ? str("GET") : str("POST");
    const str context = r.has_callback ? str(r.callback, 0) : str("0");
    queued = !host.is_empty() &&
             http_client_request_full(0, context, scheme, host, path, r.method.to_upper(), r.body, r.headers, http_done,
                                      15000, 15000, 1, true, true, path);
    if (!queued && r.has_callback)
        forget_kept_function(r.callback);
    if (queued)
        http_pending++;
    return true;
}

duk_ret_t native_http(duk_context* ctx)
{
    bool queued = false;
    http_call(ctx, queued);
    duk_push_boolean(ctx, queued);
    return 1;
}

duk_ret_t event_wanted(duk_context* ctx, void* data)
{
    const str* name = static_cast<const str*>(data);
    duk_push_global_object(ctx);
    duk_get_prop_string(ctx, -1, "system");
    if (!duk_is_object(ctx, -1)) {
        duk_push_false(ctx);
        return 1;
    }
    duk_get_prop_string(ctx, -1, "emit");
    duk_push_heap_stash(ctx);
    duk_get_prop_string(ctx, -1, "emit");
    if (!duk_strict_equals(ctx, -1, -3)) {
        duk_push_boolean(ctx, duk_is_function(ctx, -3));
        return 1;
    }
    duk_pop_3(ctx);
    duk_get_prop_string(ctx, -1, "events");
    if (!duk_is_object(ctx, -1)) {
        duk_push_false(ctx);
        return 1;
    }
    duk_get_prop_lstring(ctx, -1, name->data(), duk_size_t(name->length()));
    duk_push_boolean(ctx, duk_is_function(ctx, -1) || duk_is_array(ctx, -1));
    return 1;
}

duk_ret_t native_reply(duk_context* ctx)
{
    std::vector<script_value> args;
    if (read_native_arguments(ctx, args) && args.size() >= 2)
        reply_waiting_connection(int64_t(args[0].as_number()), args[1].text_or_json());
    return 0;
}

// ---- system.receiveSms / system.receiveMms ----
// What a provider delivered (the script's system.sms.recv has read it from
// the provider's request) goes to the chat of the account that owns the
// receiving number: receiveSms(from, to, text), receiveMms(from, to, text,
// content type, content as a string or a Uint8Array).

duk_ret_t native_receive_sms(duk_context* ctx)
{
    std::vector<script_value> args;
    if (read_native_arguments(ctx, args) && args.size() >= 3)
        receive_sms(args[0].as_text(), args[1].as_text(), args[2].as_text());
    return 0;
}

duk_ret_t native_receive_mms(duk_context* ctx)
{
    std::vector<script_value> args;
    if (read_native_arguments(ctx, args) && args.size() >= 5)
        receive_mms(args[0].as_text(), args[1].as_text(), args[2].as_text(), args[3].as_text(), args[4].as_text());
    return 0;
}

// ---- system.canvas ----
// The canvas object keeps its size and its pixels (grey and alpha
// interleaved, rows top to bottom, as raster_canvas keeps them) in hidden
// properties; toPng copies them into a raster_canvas for its PNG output.

duk_ret_t native_canvas(duk_context* ctx)
{
    const double width = duk_is_number(ctx, 0) ? duk_get_number(ctx, 0) : 0;
    const double height = duk_is_number(ctx, 1) ? duk_get_number(ctx, 1) : 0;
    if (!(width >= 0 && width <= raster_canvas::max_side && height >= 0 && height <= raster_canvas::max_side))
        return duk_range_error(ctx, "canvas size outside 0..%d", raster_canvas::max_side);
    duk_push_current_function(ctx);
    duk_push_object(ctx);
    duk_push_int(ctx, int(width));
    duk_put_prop_string(ctx, -2, DUK_HIDDEN_SYMBOL("width"));
    duk_push_int(ctx, int(height));
    duk_put_prop_string(ctx, -2, DUK_HIDDEN_SYMBOL("height"));
    duk_push_fixed_buffer(ctx, duk_size_t(width) * duk_size_t(height) * 2);
    duk_put_prop_string(ctx, -2, DUK_HIDDEN_SYMBOL("pixels"));
    duk_get_prop_string(ctx, -2, DUK_HIDDEN_SYMBOL("setPixel"));
    duk_put_prop_string(ctx, -2, "setPixel");
    duk_get_prop_string(ctx, -2, DUK_HIDDEN_SYMBOL("toPng"));
    duk_put_prop_string(ctx, -2, "toPng");
    return 1;
}

// The canvas of this: its size and its pixel bytes (nullptr when this is
// no canvas).
uint8_t* canvas_of_this(duk_context* ctx, int& width, int& height)
{
    duk_push_this(ctx);
    duk_get_prop_string(ctx, -1, DUK_HIDDEN_SYMBOL("width"));
    width = duk_get_int(ctx, -1);
    duk_get_prop_string(ctx, -2, DUK_HIDDEN_SYMBOL("height"));
    height = duk_get_int(ctx, -1);
    duk_get_prop_string(ctx, -3, DUK_HIDDEN_SYMBOL("pixels"));
    duk_size_t size = 0;
    auto* pixels = static_cast<uint8_t*>(duk_get_buffer_data(ctx, -1, &size));
    duk_pop_n(ctx, 4);
    if (pixels == nullptr || size != duk_size_t(width) * duk_size_t(height) * 2)
        return nullptr;
    return pixels;
}

duk_ret_t native_set_pixel(duk_context* ctx)
{
    int width = 0, height = 0;
    uint8_t* pixels = canvas_of_this(ctx, width, height);
    if (pixels == nullptr || !duk_is_number(ctx, 0) || !duk_is_number(ctx, 1))
        return 0;
    const double x = duk_get_number(ctx, 0), y = duk_get_number(ctx, 1);
    if (!(x >= 0 && x < width && y >= 0 && y < height))
        return 0;
    const size_t at = (size_t(y) * size_t(width) + size_t(x)) * 2;
    pixels[at] = uint8_t(duk_to_uint32(ctx, 2));
    pixels[at + 1] = uint8_t(duk_to_uint32(ctx, 3));
    return 0;
}

// The PNG bytes of this canvas; false when the heap refused them (the
// error is then on top).
bool canvas_png(duk_context* ctx)
{
    int width = 0, height = 0;
    const uint8_t* pixels = canvas_of_this(ctx, width, height);
    str png;
    {
        raster_canvas canvas;
        canvas.set_size(pixels != nullptr ? width : 0, pixels != nullptr ? height : 0);
        for (int y = 0; y < canvas.height(); y++)
            for (int x = 0; x < canvas.width(); x++) {
                const size_t at = (size_t(y) * size_t(width) + size_t(x)) * 2;
                canvas.set_pixel(x, y, pixels[at], pixels[at + 1]);
            }
        png = canvas.to_png();
    }
    return duk_safe_call(ctx, push_bytes, &png, 0, 1) == DUK_EXEC_SUCCESS;
}

duk_ret_t native_to_png(duk_context* ctx)
{
    if (!canvas_png(ctx))
        return duk_throw(ctx);
    return 1;
}

struct native_entry {
    const char* name;
    duk_c_function fn;
    int argument_count;
};

const native_entry system_natives[] = {
    {"http", native_http, 2},
    {"setTimeout", native_set_timeout, 2},
    {"clearTimeout", native_clear_timeout, 1},
    {"reply", native_reply, 2},
    {"canvas", native_canvas, 2},
    {"receiveSms", native_receive_sms, 3},
    {"receiveMms", native_receive_mms, 5},
};

duk_ret_t read_arguments(duk_context* ctx, void* data)
{
    auto* out = static_cast<std::vector<script_value>*>(data);
    const int count = duk_get_top(ctx);
    for (int i = 0; i < count; i++) {
        out->emplace_back();
        read_script_value(ctx, i, out->back());
    }
    return 0;
}

} // namespace

void register_script_natives(duk_context* ctx)
{
    duk_push_global_object(ctx);
    duk_push_c_function(ctx, native_rest_api, 1);
    duk_put_prop_string(ctx, -2, "restApi");
    duk_get_prop_string(ctx, -1, "system");
    for (const native_entry& n : system_natives) {
        duk_push_c_function(ctx, n.fn, n.argument_count);
        duk_put_prop_string(ctx, -2, n.name);
    }
    // The canvas methods, shared by every canvas.
    duk_get_prop_string(ctx, -1, "canvas");
    duk_push_c_function(ctx, native_set_pixel, 4);
    duk_put_prop_string(ctx, -2, DUK_HIDDEN_SYMBOL("setPixel"));
    duk_push_c_function(ctx, native_to_png, 0);
    duk_put_prop_string(ctx, -2, DUK_HIDDEN_SYMBOL("toPng"));
    duk_pop(ctx);
    duk_push_string(ctx, "system");
    duk_compile_lstring_filename(ctx, DUK_COMPILE_EVAL, event_prelude, sizeof event_prelude - 1);
    duk_call(ctx, 0);
    duk_dup(ctx, -2);
    duk_call(ctx, 1);
    duk_pop(ctx);
    // What the trunk contexts share, the built-in emit (to tell a script's
    // own) and the pending functions.
    duk_push_heap_stash(ctx);
    duk_dup(ctx, -2);
    duk_put_prop_string(ctx, -2, "system");
    duk_get_prop_string(ctx, -3, "restApi");
    duk_put_prop_string(ctx, -2, "restApi");
    duk_get_prop_string(ctx, -2, "emit");
    duk_put_prop_string(ctx, -2, "emit");
    duk_push_object(ctx);
    duk_put_prop_string(ctx, -2, "callbacks");
    duk_pop_3(ctx);
}

bool script_event_wanted(const str& name)
{
    // Only a script's own text can add a handler or replace system.emit.
    if (!js_any_script_compiled())
        return false;
    // A script's getter may run here.
    script_call call(name);
    duk_context* ctx = js_heap();
    if (ctx == nullptr)
        return false;
    const int top = duk_get_top(ctx);
    bool wanted = false;
    wanted = duk_safe_call(ctx, event_wanted, const_cast<str*>(&name), 0, 1) == DUK_EXEC_SUCCESS &&
             duk_get_boolean(ctx, -1) != 0;
    call.timed_out();
    duk_set_top(ctx, top);
    return wanted;
}

void share_script_globals(duk_context* ctx)
{
    duk_push_global_object(ctx);
    duk_push_heap_stash(ctx);
    duk_get_prop_string(ctx, -1, "system");
    duk_put_prop_string(ctx, -3, "system");
    duk_get_prop_string(ctx, -1, "restApi");
    duk_put_prop_string(ctx, -3, "restApi");
    duk_pop_2(ctx);
}

bool read_native_arguments(duk_context* ctx, std::vector<script_value>& out)
{
    const int count = duk_get_top(ctx);
    for (int i = 0; i < count; i++)
        duk_dup(ctx, i);
    const bool read = duk_safe_call(ctx, read_arguments, &out, count, 1) == DUK_EXEC_SUCCESS;
    duk_pop(ctx);
    return read;
}

double native_bound_value(duk_context* ctx)
{
    duk_push_current_function(ctx);
    const double value = duk_get_prop_string(ctx, -1, DUK_HIDDEN_SYMBOL("bound")) ? duk_get_number(ctx, -1) : 0;
    duk_pop_2(ctx);
    return value;
}

int64_t keep_script_function(duk_context* ctx, int index)
{
    const int target = duk_normalize_index(ctx, index);
    const int64_t id = ++next_kept_id;
    duk_push_heap_stash(ctx);
    duk_get_prop_string(ctx, -1, "callbacks");
    duk_push_number(ctx, double(id));
    duk_dup(ctx, target);
    duk_put_prop(ctx, -3);
    duk_pop_2(ctx);
    return id;
}

bool run_kept_function(int64_t id, const std::vector<script_value>& args, const str& name)
{
    script_call call(name);
    duk_context* ctx = js_heap();
    if (ctx == nullptr)
        return false;
    const int top = duk_get_top(ctx);
    run_job job{id, &args};
    const bool ok = duk_safe_call(ctx, run_kept, &job, 0, 1) == DUK_EXEC_SUCCESS;
    if (!ok && !call.timed_out())
        js_report_error(name);
    duk_set_top(ctx, top);
    count_script_call();
    return job.found;
}

void forget_kept_function(int64_t id)
{
    duk_context* ctx = js_heap();
    if (ctx == nullptr)
        return;
    const int top = duk_get_top(ctx);
    duk_safe_call(ctx, forget_kept, &id, 0, 1);
    duk_set_top(ctx, top);
}

void reply_waiting_connection(int64_t connection_id, const str& text)
{
    const auto found = connection_map.find(connection_id);
    if (found == connection_map.end())
        return;
    http_send_response_nocache(found->second, 200, str("Ok"), str("application/json"), text);
}

script_value reply_function()
{
    return script_value::native(native_reply, 2, 0);
}
