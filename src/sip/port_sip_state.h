#pragma once
// What the SIP layer keeps of a call port's leg: the last requests sent and
// received, kept until their final answer, the requests that wait for a
// check of the peer or for the dialog state, and the transport of the last
// request handled. The port holds it (call_port::sip_state) without knowing
// its type: sip_state() makes it when the leg first needs it, and
// call_port::clear lets it go, so a port's next leg starts without one and a
// port whose leg never needed it costs nothing to clear.
//
// Server half, under srv_run_mutex, like the port itself.
#include <cstddef>
#include <memory>
#include <optional>
#include <vector>

#include "media/call_port.h"
#include "sip/message.h"
#include "sip/port_event_fields.h"
#include "sip/sip_transport.h"

// One of the requests a port keeps until its final answer, as the core of
// its message (sip_message_core): what its responses are made from and
// matched by. A leg uses one or two of the four kinds, so a kind that is
// never kept costs nothing: no record is built or destroyed for it. Reading
// one that is not kept gives an empty record; made() builds it (empty) for
// writing.
class kept_message {
 public:
    const sip_message_core& operator*() const { return message_ ? *message_ : none(); }
    const sip_message_core* operator->() const { return &**this; }
    operator const sip_message_core&() const { return **this; }
    // The core of the message is kept; the rest of it is not copied.
    kept_message& operator=(const sip_message& message);
    kept_message& operator=(sip_message&& message);
    // The record to write, made empty when none is kept.
    sip_message_core& made()
    {
        if (!message_)
            message_.emplace();
        return *message_;
    }
    // Whether a request is kept (made() gives it without building one).
    bool is_kept() const { return message_.has_value(); }
    // Back to none kept: the record is let go of where it is.
    void reset() { message_.reset(); }

 private:
    static const sip_message_core& none();
    std::optional<sip_message_core> message_;
};

// Requests a port holds until it may run them, oldest first. Each is held
// on the heap, so that a request passed from one queue to the next (a
// caller check, then the dialog state) moves its holder, not the message.
// Read and walked as the messages themselves.
class request_queue {
public:
    using holder = std::unique_ptr<sip_message>;

    template <typename At, typename Message>
    class walker {
    public:
        explicit walker(At at) : at(at) {}
        Message& operator*() const { return **at; }
        Message* operator->() const { return at->get(); }
        walker& operator++()
        {
            ++at;
            return *this;
        }
        bool operator==(const walker& other) const { return at == other.at; }

    private:
        At at;
    };
    using iterator = walker<std::vector<holder>::iterator, sip_message>;
    using const_iterator = walker<std::vector<holder>::const_iterator, const sip_message>;

    request_queue() = default;
    request_queue(const request_queue& other) { *this = other; }
    request_queue& operator=(const request_queue& other)
    {
        if (this != &other)
            assign(other);
        return *this;
    }
    request_queue(request_queue&&) noexcept = default;
    request_queue& operator=(request_queue&&) noexcept = default;

    bool empty() const { return items.empty(); }
    size_t size() const { return items.size(); }
    void clear() { items.clear(); }
    void swap(request_queue& other) noexcept { items.swap(other.items); }
    sip_message& front() { return *items.front(); }
    const sip_message& front() const { return *items.front(); }
    sip_message& back() { return *items.back(); }
    const sip_message& back() const { return *items.back(); }
    iterator begin() { return iterator(items.begin()); }
    iterator end() { return iterator(items.end()); }
    const_iterator begin() const { return const_iterator(items.begin()); }
    const_iterator end() const { return const_iterator(items.end()); }

    // The request taken in: moved into a holder of its own.
    void push_back(sip_message&& request) { items.push_back(std::make_unique<sip_message>(std::move(request))); }
    // A request already held: its holder is taken over.
    void push_back(holder request) { items.push_back(std::move(request)); }
    void emplace_back() { items.push_back(std::make_unique<sip_message>()); }
    void assign(size_t n, const sip_message& request)
    {
        items.clear();
        for (size_t i = 0; i < n; i++)
            items.push_back(std::make_unique<sip_message>(request));
    }

    // The holders, for a walk that may hand each on (handle_held_request):
    // a holder handed on is left empty.
    std::vector<holder>& holders() { return items; }

private:
    void assign(const request_queue& other)
    {
        items.clear();
        for (const holder& request : other.items)
            items.push_back(std::make_unique<sip_message>(*request));
    }
    std::vector<holder> items;
};

struct port_sip_state {
    kept_message last_invite_sent;
    kept_message last_request_sent;
    kept_message last_invite_received;
    kept_message last_request_received;
    request_queue check_queue;
    request_queue state_queue;
    // What the caller check told of the request that opened the call, kept
    // for the report of that call once the caller is let in.
    std::unique_ptr<incoming_call_fields> checked_call;
    sip_transport remote_transport;
};

// handle_port_request (sip/user_agent.h) re-running a request a queue held
// (rerun): when the request has to wait again, its holder is taken over,
// and left empty.
void handle_held_request(int port, request_queue::holder& request);

// The port's state, made (empty) when it has none.
port_sip_state& sip_state(call_port& port);
// The port's state to read; an empty one when it has none.
const port_sip_state& sip_state(const call_port& port);

// What a port keeps of a request it sent or received until the request's
// final answer (last_invite_sent and its kin): the request's core
// (sip_message_core), written over the one kept before, if any. The
// packet's text, its other headers, credentials and bodies, its
// Request-URI, Route and Contact lists, its addresses and sending presets
// are not kept: no reader of a kept request looks at them, and they would
// otherwise be copied for every request and stay in memory for the whole
// transaction.
void keep_request(kept_message& kept, const sip_message& request);
// A kept request let go of where it is: none is kept until the next, and
// reading it gives an empty record.
void reset_message(kept_message& message);
