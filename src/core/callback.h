#pragma once
// callback_argument: the one form of deferred work. A plain function and the
// arguments to call it with, stored by value, so that the call can happen
// later, on another thread, after the caller is gone. The arguments are only
// texts, one int and a counted transaction handle: a deferred call never
// holds a plain pointer to an object that may have died; the object is named
// by id or name and looked up again when the call runs.
//
// Kinds and the function's parameters:
//   1 ()                      2 (a)            3 (n)
//   4 (a, b)                  5 (a, n)         6 (a, b, c)
//   7 (packet)  the handle holds one reference while stored, and invoke
//               keeps one more for the length of the call.
//
// Only callback_count is shared; it changes atomically. A kind-7
// object is copied and destroyed only by the server half's threads (the
// handle's count is not atomic).
#include <atomic>
#include <cstdint>

#include "core/counted_ptr.h"
#include "core/str.h"

// A SIP transaction record (sip/pending_packet.h), carried by kind 7
// through its counted handle.
struct pending_packet;
using pending_packet_ptr = counted_ptr<pending_packet>;

using callback_fn0 = void (*)();
using callback_fn_s = void (*)(const str&);
using callback_fn_i = void (*)(int);
using callback_fn_ss = void (*)(const str&, const str&);
using callback_fn_si = void (*)(const str&, int);
using callback_fn_sss = void (*)(const str&, const str&, const str&);
using callback_fn_p = void (*)(const pending_packet_ptr&);

class callback_argument {
public:
    // A placeholder of kind 1 without function; invoking it does nothing.
    callback_argument();
    explicit callback_argument(callback_fn0 fn);
    callback_argument(callback_fn_s fn, const str& a);
    callback_argument(callback_fn_i fn, int n);
    callback_argument(callback_fn_ss fn, const str& a, const str& b);
    callback_argument(callback_fn_si fn, const str& a, int n);
    callback_argument(callback_fn_sss fn, const str& a, const str& b, const str& c);
    callback_argument(callback_fn_p fn, const pending_packet_ptr& packet);
    callback_argument(const callback_argument& other);
    callback_argument& operator=(const callback_argument& other);
    // Takes the texts and the transaction reference over; the source keeps
    // its kind, function and n, as after clear_arguments. Arming a timer
    // with work made for it moves it in rather than copying its texts.
    callback_argument(callback_argument&& other) noexcept;
    callback_argument& operator=(callback_argument&& other) noexcept;
    ~callback_argument();

    // Calls the function with the stored arguments; a kind outside 1..7 or a
    // missing function does nothing. Takes no lock: the caller owns the
    // object for the time of the call.
    void invoke();
    // Gives back the texts and the transaction reference early (work
    // cancelled or started); kind, function and n stay.
    void clear_arguments();

    // kind and n side by side: every timer holds one of these, and the
    // pair fills one word.
    int32_t kind = 1;
    int32_t n = 0;
    void (*function)() = nullptr;   // cast back to the kind's type by invoke
    str a;
    str b;
    str c;
    pending_packet_ptr packet;
};

// Live callback_argument objects ("callback_objects" in the status report),
// counted atomically: read with a relaxed load.
extern std::atomic<int32_t> callback_count;
