#include "core/callback.h"

#include <utility>

#include "core/log.h"

std::atomic<int32_t> callback_count{0};

// Every deferred call made and given back passes here (each timer armed,
// each transaction's retransmission): one atomic step rather than a lock.
static void count_one(int delta)
{
    callback_count.fetch_add(delta, std::memory_order_relaxed);
}

// Every function pointer type converts to another and back unchanged, so the
// seven forms share one stored pointer and invoke casts it back by kind.
template <typename fn_type>
static void (*erase_type(fn_type fn))()
{
    return reinterpret_cast<void (*)()>(fn);
}

callback_argument::callback_argument()
{
    count_one(1);
}

callback_argument::callback_argument(callback_fn0 fn) : kind(1), function(fn)
{
    count_one(1);
}

callback_argument::callback_argument(callback_fn_s fn, const str& a_) : kind(2), function(erase_type(fn)), a(a_)
{
    count_one(1);
}

callback_argument::callback_argument(callback_fn_i fn, int n_) : kind(3), n(n_), function(erase_type(fn))
{
    count_one(1);
}

callback_argument::callback_argument(callback_fn_ss fn, const str& a_, const str& b_)
    : kind(4), function(erase_type(fn)), a(a_), b(b_)
{
    count_one(1);
}

callback_argument::callback_argument(callback_fn_si fn, const str& a_, int n_)
    : kind(5), n(n_), function(erase_type(fn)), a(a_)
{
    count_one(1);
}

callback_argument::callback_argument(callback_fn_sss fn, const str& a_, const str& b_, const str& c_)
    : kind(6), function(erase_type(fn)), a(a_), b(b_), c(c_)
{
    count_one(1);
}

callback_argument::callback_argument(callback_fn_p fn, const pending_packet_ptr& p)
    : kind(7), function(erase_type(fn)), packet(p)
{
    count_one(1);
}

callback_argument::callback_argument(const callback_argument& other)
    : kind(other.kind), n(other.n), function(other.function), a(other.a), b(other.b), c(other.c),
      packet(other.packet)
{
    count_one(1);
}

callback_argument& callback_argument::operator=(const callback_argument& other)
{
    if (this == &other)
        return *this;
    kind = other.kind;
    function = other.function;
    a = other.a;
    b = other.b;
    c = other.c;
    n = other.n;
    packet = other.packet;
    return *this;
}

callback_argument::callback_argument(callback_argument&& other) noexcept
    : kind(other.kind), n(other.n), function(other.function), a(std::move(other.a)), b(std::move(other.b)),
      c(std::move(other.c)), packet(other.packet)
{
    // The handle has no move of its own: one more count here, one less
    // there.
    other.packet.release();
    count_one(1);
}

callback_argument& callback_argument::operator=(callback_argument&& other) noexcept
{
    if (this == &other)
        return *this;
    kind = other.kind;
    function = other.function;
    a = std::move(other.a);
    b = std::move(other.b);
    c = std::move(other.c);
    n = other.n;
    packet = other.packet;
    other.packet.release();
    return *this;
}

callback_argument::~callback_argument()
{
    count_one(-1);
}

void callback_argument::invoke()
{
    if (!function)
        return;
    switch (kind) {
    case 1:
        function();
        break;
    case 2:
        reinterpret_cast<callback_fn_s>(function)(a);
        break;
    case 3:
        reinterpret_cast<callback_fn_i>(function)(n);
        break;
    case 4:
        reinterpret_cast<callback_fn_ss>(function)(a, b);
        break;
    case 5:
        reinterpret_cast<callback_fn_si>(function)(a, n);
        break;
    case 6:
        reinterpret_cast<callback_fn_sss>(function)(a, b, c);
        break;
    case 7: {
        // The transaction stays alive for the whole call, even when the call
        // clears or destroys whatever held this object.
        pending_packet_ptr held = packet;
        reinterpret_cast<callback_fn_p>(function)(held);
        break;
    }
    default:
        // Kinds outside 1..7 carry no call form: nothing runs.
        PBX_LOG(fac_general, 1, "Callback: kind %d has no call form", format_arg_int(kind));
        break;
    }
}

void callback_argument::clear_arguments()
{
    a.clear();
    b.clear();
    c.clear();
    packet.release();
}
