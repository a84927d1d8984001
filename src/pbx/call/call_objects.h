#pragma once
// The call-object classes: a call row's "type" names the application that
// serves the call, and that application reacts to the events of the call.
//
// The classes keep no state between events: for one event a class is built
// over the call row (loading its cells), exactly one method runs, and the
// object is destroyed, writing back the cells it changed. The registry
// (call_objects.cpp) maps each type to the functions that do this for each
// event. Tests put stand-ins into a type's row (set_call_class): the
// dispatch below never changes.
//
// Control half, ctrl_run_mutex held.
#include <map>
#include <set>

#include "core/str.h"

struct eof_event;
struct dtmf_event;
struct leg_response;
struct call_start;

// One row of the registry. A null method means the class has none for that
// event, and the event's default applies: a hang-up ends the whole call
// with 486 "Busy Here", a hold request is not passed on, anything else is
// ignored.
struct call_class {
    const char* type;
    void (*leg_hangup)(int call, int leg, int primary_leg);
    void (*playback_ended)(int call);
    void (*leg_playback_ended)(int call, int leg, const eof_event& event);
    void (*dtmf_received)(int call, int leg, const str& key);
    void (*leg_dtmf_received)(int call, const dtmf_event& event, const str& key);
    void (*timeout_expired)(int call, int leg, const str& name, const str& argument);
    // Whether the hold reaches the other party (the standard treatment).
    bool (*leg_hold)(int call, bool primary_leg, bool hold);
    // Answers on the call's outgoing legs; a null method leaves the answer
    // to the standard treatment of leg responses.
    void (*leg_ringing)(int call, const leg_response& response);
    bool (*leg_answered)(int call, const leg_response& response, bool internal);  // true: accepted
    void (*leg_failed)(int call, const leg_response& response);
    // Starts the application on the call when a number is dialled to it.
    void (*start)(int call, const call_start& how);
    // The call ends, however it was ended (a leg that hung up, or the
    // program, a page or a command hanging it up): its row still holds it.
    void (*ended)(int call) = nullptr;
};

// The registry row of a type; null for a type no class serves.
const call_class* find_call_class(const str& type);
// Puts a class in the row of its type (a new row for a new type) and gives
// back what stood there before (all null for a new type); the application
// that serves the type calls this at start, tests to stand in for one.
call_class set_call_class(const call_class& entry);

// The dispatch of one event to the class the call row names, with the
// default of the event when the class has no method for it.
void call_object_hangup(int call, int leg);
// The call is finished: its last leg is gone and its row is about to go.
void call_object_ended(int call);
// primary: the event came on the call's primary leg.
void call_object_playback_ended(int call, int leg, const eof_event& event);
void call_object_dtmf(int call, int leg, const dtmf_event& event, const str& key);
void call_object_timeout(int call, int leg, const str& name, const str& argument);
bool call_object_hold(int call, int leg, bool hold);

// A call row as a class sees it: cells are read once, changed in memory and
// written back (each changed cell once) when the object goes.
class call_object_row {
public:
    explicit call_object_row(int call);
    ~call_object_row();
    call_object_row(const call_object_row&) = delete;
    call_object_row& operator=(const call_object_row&) = delete;

    int call() const { return number; }
    const str& get(const str& column) const;
    void set(const str& column, const str& value);

private:
    int number;
    std::map<str, str> cells;
    std::set<str> changed;
};

