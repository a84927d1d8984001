#pragma once
// The native functions and host objects that every script sees:
//
//   restApi({method, path, body, "content-type", hostname, args, domain})
//       runs one REST request through the program's own router as the main
//       administrator and returns the body of its last 2xx answer ("" for
//       none). The request runs on a connection made for it alone (no
//       socket, domain 0, account 0) with a session of level 0 that is
//       removed afterwards.
//   system.http({url, method, headers, body}, callback)
//       an outgoing HTTP or HTTPS request through the program's HTTP client;
//       true when it was queued. callback(status, body, headers) runs once
//       when it ends (the client's own statuses: 404 no address, 408 time
//       out, 500 connection failed, 503 certificate refused).
//   system.setTimeout(function, ms) / system.clearTimeout(id)
//       a one-shot timer on the job queue; setTimeout gives its id (0 when
//       too many are pending).
//   system.reply(id, text)
//       answers the waiting connection of that id (a guest login, an ACD
//       question) with 200 "Ok", "application/json" and the text; nothing
//       when the connection is gone.
//   system.canvas(width, height)
//       a grey and alpha image (each side 0..4096) with setPixel(x, y,
//       grey, alpha) and toPng(), which gives its PNG file as a buffer
//       (pbx/records/raster_canvas.h).
//   system.on(name, handler) / system.emit(name, data)
//       the event handlers: system.events[name] is a function or a list of
//       them; emit runs each (a throw does not stop the others; the first
//       error is thrown afterwards) and gives the last result.
//
// Nothing a peer sends is run as script: answers reach the scripts as
// strings only. One thread at a time, ctrl_run_mutex held.
#include <cstdint>
#include <vector>

#include "core/str.h"
#include "script/script_engine.h"
#include "script/script_value.h"

// At heap creation, inside a protected call: puts the functions above into
// the global object of the heap and keeps them for share_script_globals.
void register_script_natives(duk_context* ctx);
// A trunk context's global object gets the same "system" and "restApi".
void share_script_globals(duk_context* ctx);

// Whether an emit of the event would reach a handler: system.events[name]
// is a function or a list, or a script replaced system.emit with its own.
// Lets the hot paths (dialog states) skip building the event's data.
bool script_event_wanted(const str& name);
// The same for a name given as a literal: no text is made while no script
// ever ran, which answers no at once.
inline bool script_event_wanted(const char* name)
{
    return js_any_script_compiled() && script_event_wanted(str(name));
}

// Inside a native function: its arguments, read into out (bounded); false
// when reading failed (the heap refused an allocation).
bool read_native_arguments(duk_context* ctx, std::vector<script_value>& out);
// Inside a native function made from a script_value native: its bound
// number.
double native_bound_value(duk_context* ctx);

// Pending script functions kept for a later call (HTTP answers, timers,
// completions): keep_script_function stores the function at the index of
// ctx's stack (inside a protected call) and gives its id; run_kept_function
// calls it once on the heap with the arguments and forgets it. A throw is
// reported under the name. False when no function of that id is kept.
int64_t keep_script_function(duk_context* ctx, int index);
bool run_kept_function(int64_t id, const std::vector<script_value>& args, const str& name);
void forget_kept_function(int64_t id);

// The answer of system.reply.
void reply_waiting_connection(int64_t connection_id, const str& text);
// system.reply as a native function value, for arguments.
script_value reply_function();

// How many timers and HTTP requests of the scripts are pending at most.
constexpr int script_max_pending = 10000;
