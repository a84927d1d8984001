#pragma once
// A stand-in for the control half, so that the server half can be driven
// (by sipp, by hand-made commands) before the call processing core exists.
//
// It runs the two threads the halves meet in: a job thread that holds
// ctrl_run_mutex, flushes the command queue at the top of every pass and
// runs the job queue (where the events arrive), and a SIP timer thread that
// runs the real passes of the server half. Every event is recorded instead
// of being handled; the two questions the server half asks are answered as
// the policy says: the caller check (event 31) with command 64 and the
// registration policy (event 33) with command 76. On request the SIP the
// server half sends (event 58) also goes out, as the control half sends it.
//
// One stand-in at a time: the event tables are process-wide. It installs
// its recorders when made and puts the previous handlers back when gone.
#include <array>
#include <atomic>
#include <condition_variable>
#include <deque>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "core/clock.h"
#include "core/mutex.h"
#include "core/str.h"
#include "core/timer.h"
#include "core/tlv_message.h"
#include "server/message_commands.h"
#include "server/sip_packet_events.h"
#include "server/srv_bridge.h"
#include "system/bridge/srv_catalogue.h"
#include "server/srv_dispatch.h"
#include "server/srv_threads.h"
#include "net/sip/name_addr.h"
#include "system/threads.h"

struct recorded_message {
    int tag = 0;
    str value;
};

// The inner elements of a message value, in order.
inline std::vector<recorded_message> tlv_elements(const str& value)
{
    std::vector<recorded_message> out;
    str rest = value;
    int tag = 0;
    str element;
    while (tlv_decode_next(rest, tag, element))
        out.push_back(recorded_message{tag, element});
    return out;
}

// The last element of a tag in a message value; empty when absent.
inline str tlv_element(const str& value, int wanted)
{
    str found;
    for (const recorded_message& e : tlv_elements(value))
        if (e.tag == wanted)
            found = e.value;
    return found;
}

namespace standin_detail {

// One function per tag, so that a plain handler knows its tag.
template <class Sink, int tag>
void record(const str& value)
{
    Sink::receive(tag, value);
}

template <class Sink, size_t... tags>
constexpr std::array<srv_handler, 256> make_recorders(std::index_sequence<tags...>)
{
    return {record<Sink, int(tags)>...};
}

struct command_sink {
    static inline std::vector<recorded_message>* out = nullptr;
    static void receive(int tag, const str& value) { out->push_back(recorded_message{tag, value}); }
};

}  // namespace standin_detail

// Takes every queued command off the command queue without running its
// handler, oldest first. The calling thread stands in for the SIP timer
// thread; no SIP timer thread may run meanwhile.
inline std::vector<recorded_message> take_posted_commands()
{
    using namespace standin_detail;
    static const std::array<srv_handler, 256> recorders =
        make_recorders<command_sink>(std::make_index_sequence<256>());
    std::vector<recorded_message> taken;
    srv_handler saved[256];
    for (int tag = 0; tag < 256; tag++)
        saved[tag] = set_command_handler(tag, recorders[size_t(tag)]);
    command_sink::out = &taken;
    srv_run_mutex.lock("take_posted_commands", 1);
    nastel_soap();
    srv_run_mutex.unlock("take_posted_commands", 2);
    command_sink::out = nullptr;
    for (int tag = 0; tag < 256; tag++)
        set_command_handler(tag, saved[tag]);
    return taken;
}

// The values of the queued commands of one tag, oldest first; the others
// are taken off the queue too, unhandled.
inline std::vector<str> take_posted_values(int wanted)
{
    std::vector<str> out;
    for (const recorded_message& m : take_posted_commands())
        if (m.tag == wanted)
            out.push_back(m.value);
    return out;
}

// Runs every queued command through its real handler, as the SIP timer
// thread would. No SIP timer thread may run meanwhile.
inline void run_posted_commands()
{
    srv_run_mutex.lock("run_posted_commands", 1);
    nastel_soap();
    srv_run_mutex.unlock("run_posted_commands", 2);
}

// What the stand-in answers to the server half's questions.
struct standin_policy {
    // Caller check (command 64). Without an answer the port keeps queueing
    // the call's requests; a test answers with post() when it wants.
    bool answer_caller_check = true;
    bool accept_calls = true;
    str trusted_networks;                       // 148
    str realm = str("localhost");               // 106
    std::vector<std::pair<str, str>> credentials;  // 153, 95 pairs
    bool caller_is_trunk = false;               // 146
    int domain = 1;                             // 43
    int max_call_duration = 0;                  // 48, seconds
    // Send events (58) are carried out as the control half does (over the
    // SIP listeners the test opened) instead of only being recorded, so a
    // real peer gets its answers.
    bool send_sip = false;
    // Registration policy (command 76).
    bool accept_registrations = true;
    bool no_further_authentication = true;      // 13
    bool answer_registration_policy = true;     // false: event 33 stays unanswered
    // Registration decisions (command 45 for every event 43): the code, and
    // the expiry asked for, capped.
    bool answer_registration_requests = true;
    int registration_code = 200;
    str registration_reason = str("Ok");
    int max_registration_expires = 3600;
    // Events that, once recorded, also run the handler that was in place
    // before the stand-in (the send event 58, for a test with a real peer).
    std::vector<int> real_events;
    // Instant messages: the registration Call-IDs of each receiver (the URI
    // of the To of event 34, as text). A message to a listed receiver goes
    // out by command 52 while fewer than messages_in_flight wait for their
    // answer, else it is queued until an event 35 releases one. Empty: the
    // events are only recorded.
    std::map<std::string, std::set<str>> message_registrations;
    int messages_in_flight = 1;
};

class control_standin {
public:
    using policy = standin_policy;

    explicit control_standin(policy answers = policy()) : answers(answers)
    {
        using namespace standin_detail;
        static const std::array<srv_handler, 256> recorders =
            make_recorders<event_sink>(std::make_index_sequence<256>());
        active = this;
        for (int tag = 0; tag < 256; tag++)
            saved[tag] = set_event_handler(tag, recorders[size_t(tag)]);
        job = std::thread([this] { job_loop(); });
        sip_timer = std::thread([this] { sip_timer_loop(); });
    }

    ~control_standin()
    {
        stopping = true;
        timeout wake_job, wake_sip;
        wake_job.callback(job_queue, 0, callback_argument(nothing));
        wake_sip.callback(sip_timer_queue, 0, callback_argument(nothing));
        job.join();
        sip_timer.join();
        for (int tag = 0; tag < 256; tag++)
            set_event_handler(tag, saved[tag]);
        active = nullptr;
    }

    control_standin(const control_standin&) = delete;
    control_standin& operator=(const control_standin&) = delete;

    // Posts a command as control-half code does (ctrl_run_mutex held); the
    // job thread's next pass flushes it.
    void post(const str& command)
    {
        ctrl_run_mutex.lock("control_standin::post", 1);
        nastel_post(command);
        ctrl_run_mutex.unlock("control_standin::post", 2);
        // Ends the job thread's wait, so the flush comes at once.
        poke.callback(job_queue, 0, callback_argument(nothing));
    }

    // Ends the job thread's wait, so that commands the test posted itself
    // under ctrl_run_mutex are flushed at once.
    void wake() { poke.callback(job_queue, 0, callback_argument(nothing)); }

    std::vector<recorded_message> events()
    {
        std::lock_guard<std::mutex> lock(guard);
        return received;
    }

    // Waits until an event of the tag arrived (the count-th of them, from
    // 1), for at most limit_ms; the event's value in *out.
    bool wait_for_event(int tag, int limit_ms, str* out = nullptr, int count = 1)
    {
        std::unique_lock<std::mutex> lock(guard);
        return arrived.wait_for(lock, std::chrono::milliseconds(limit_ms), [&] {
            int seen = 0;
            for (const recorded_message& m : received)
                if (m.tag == tag && ++seen == count) {
                    if (out)
                        *out = m.value;
                    return true;
                }
            return false;
        });
    }

    // The commands the stand-in answered with, in order.
    std::vector<str> answers_posted()
    {
        std::lock_guard<std::mutex> lock(guard);
        return answered;
    }

    // The Call-IDs of the messages sent by command 52, in order.
    std::vector<str> messages_posted()
    {
        std::lock_guard<std::mutex> lock(guard);
        return messages_sent;
    }

    // Where the recorders of the events deliver.
    struct event_sink {
        static void receive(int tag, const str& value) { active->on_event(tag, value); }
    };

private:
    static void nothing() {}

    void on_event(int tag, const str& value)
    {
        str answer;
        if (tag == evt_authenticate_call && answers.answer_caller_check)
            answer = caller_check_answer(value);
        else if (tag == evt_register_unauthenticated && answers.answer_registration_policy)
            answer = registration_policy_answer(value);
        else if (tag == evt_register_request && answers.answer_registration_requests)
            answer = registration_request_answer(value);
        else if (tag == evt_instant_message)
            queue_message(value);
        else if (tag == evt_message_response)
            release_message(value);
        else if (tag == evt_send_sip_packet && answers.send_sip)
            handle_send_sip_packet(value);
        if (!answer.is_empty())
            nastel_post(answer);   // the job thread holds ctrl_run_mutex here
        for (int real : answers.real_events)
            if (real == tag && saved[tag])
                saved[tag](value);
        std::lock_guard<std::mutex> lock(guard);
        received.push_back(recorded_message{tag, value});
        if (!answer.is_empty())
            answered.push_back(answer);
        arrived.notify_all();
    }

    str caller_check_answer(const str& value) const
    {
        str elements = tlv_encode(tlv_port_number, tlv_element(value, tlv_port_number));
        if (!answers.accept_calls) {
            elements.append(tlv_encode_flag(55, false));
            return tlv_encode(cmd_pass_requests, elements);
        }
        elements.append(tlv_encode_flag(55, true));
        if (!answers.trusted_networks.is_empty())
            elements.append(tlv_encode(148, answers.trusted_networks));
        elements.append(tlv_encode(106, answers.realm));
        for (const auto& [user, password] : answers.credentials) {
            elements.append(tlv_encode(tlv_user, user));
            elements.append(tlv_encode(tlv_password, password));
        }
        elements.append(tlv_encode_flag(146, answers.caller_is_trunk));
        elements.append(tlv_encode_int(tlv_domain, answers.domain));
        elements.append(tlv_encode_int(48, answers.max_call_duration));
        return tlv_encode(cmd_pass_requests, elements);
    }

    str registration_policy_answer(const str& value) const
    {
        str elements = tlv_encode(tlv_port_number, tlv_element(value, tlv_port_number));
        if (!answers.accept_registrations) {
            elements.append(tlv_encode_flag(55, false));
            return tlv_encode(cmd_register_policy_set, elements);
        }
        elements.append(tlv_encode_flag(55, true));
        if (!answers.trusted_networks.is_empty())
            elements.append(tlv_encode(148, answers.trusted_networks));
        elements.append(tlv_encode(106, answers.realm));
        for (const auto& [user, password] : answers.credentials) {
            elements.append(tlv_encode(tlv_user, user));
            elements.append(tlv_encode(tlv_password, password));
        }
        elements.append(tlv_encode_int(tlv_domain, answers.domain));
        if (answers.no_further_authentication)
            elements.append(tlv_encode_flag(13, true));
        return tlv_encode(cmd_register_policy_set, elements);
    }

    str registration_request_answer(const str& value) const
    {
        int expires = tlv_element(value, 50).to_int();
        if (expires > answers.max_registration_expires)
            expires = answers.max_registration_expires;
        str elements = tlv_encode(tlv_port_number, tlv_element(value, tlv_port_number));
        elements.append(tlv_encode(36, tlv_element(value, 36)));
        elements.append(tlv_encode_int(26, answers.registration_code));
        elements.append(tlv_encode(51, answers.registration_reason));
        elements.append(tlv_encode_int(50, expires < 0 ? 0 : expires));
        return tlv_encode(cmd_register_response, elements);
    }

    // The message of event 34 waits for its turn (a receiver the policy
    // does not list gets nothing).
    void queue_message(const str& value)
    {
        auto receiver = answers.message_registrations.find(
            to_std_text(name_addr_uri_text(tlv_element(value, 144))));
        if (receiver == answers.message_registrations.end())
            return;
        queued_message m;
        m.registrations = receiver->second;
        m.call_id = str("im-") + str(int64_t(++messages_made), 0) + "@standin";
        m.from = tlv_element(value, 57);
        m.to = tlv_element(value, 144);
        m.content_type = tlv_element(value, 149);
        m.body = tlv_element(value, 15);
        m.subject = tlv_element(value, 140);
        waiting_messages.push_back(m);
        next_message();
    }

    void release_message(const str& value)
    {
        if (in_flight.erase(tlv_element(value, tlv_port_number)) > 0)
            next_message();
    }

    // Posts command 52 for the oldest waiting message when one more may be
    // in flight, through the control half's own builder.
    void next_message()
    {
        if (waiting_messages.empty() || int(in_flight.size()) >= answers.messages_in_flight)
            return;
        const queued_message m = waiting_messages.front();
        waiting_messages.pop_front();
        in_flight.insert(m.call_id);
        std::map<str, str> headers;
        if (!m.subject.is_empty())
            headers[str("Subject")] = m.subject;
        send_message_request(m.registrations, str("MESSAGE"), m.from, m.to, m.call_id, m.content_type, m.body,
                             headers);
        std::lock_guard<std::mutex> lock(guard);
        messages_sent.push_back(m.call_id);
    }

    static str name_addr_uri_text(const str& text) { return name_addr(text).get_uri().to_text(); }
    static std::string to_std_text(const str& s) { return std::string(s.data(), size_t(s.length())); }

    void job_loop()
    {
        condition wakeup;
        ctrl_run_mutex.lock("standin_job", 1);
        while (!stopping) {
            nastel_flush();
            job_queue.run_due(wakeup, &ctrl_run_mutex, "standin_job");
        }
        ctrl_run_mutex.unlock("standin_job", 4);
    }

    void sip_timer_loop()
    {
        condition wakeup;
        srv_run_mutex.lock("run_nastel_sip_timer", 1);
        while (!stopping)
            sip_timer_pass(wakeup);
        srv_run_mutex.unlock("run_nastel_sip_timer", 4);
    }

    static inline control_standin* active = nullptr;

    policy answers;
    srv_handler saved[256] = {};
    std::atomic<bool> stopping{false};
    std::mutex guard;
    std::condition_variable arrived;
    std::vector<recorded_message> received;
    std::vector<str> answered;
    struct queued_message {
        std::set<str> registrations;
        str call_id, from, to, content_type, body, subject;
    };
    std::deque<queued_message> waiting_messages;
    std::vector<str> messages_sent;
    std::set<str> in_flight;
    int messages_made = 0;
    timeout poke;
    std::thread job;
    std::thread sip_timer;
};
