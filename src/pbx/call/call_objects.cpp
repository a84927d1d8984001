// The registry of call-object classes and the dispatch of call events.
//
// A call whose type has no class, or whose class has no hang-up method,
// ends whole on a hang-up, so no call is left with a party nobody serves;
// its other events are ignored.
#include "pbx/call/call_objects.h"

#include <vector>

#include "db/schema.h"
#include "db/schema_columns.h"
#include "db/table.h"
#include "pbx/acd/acd_call.h"
#include "pbx/attendant/alert_call.h"
#include "pbx/attendant/call_handler.h"
#include "pbx/call/call_events.h"
#include "pbx/call/call_rows.h"
#include "pbx/conference/conference_call.h"
#include "pbx/park/orbit_call.h"
#include "pbx/caller/caller_call.h"
#include "pbx/extcall/extcall_call.h"
#include "pbx/hunt/hunt_call.h"
#include "pbx/ivrnode/ivrnode_call.h"
#include "pbx/paging/hoot_call.h"
#include "pbx/mailbox/mailbox_class.h"
#include "pbx/srvflag/srvflag_class.h"
#include "pbx/starcode/starcode_class.h"

call_object_row::call_object_row(int call) : number(call)
{
    tbl_cobjs.get_row_map(call, cells);
}

call_object_row::~call_object_row()
{
    if (!tbl_cobjs.row_exists(number))
        return;
    for (const str& column : changed)
        tbl_cobjs.set(number, column, cells[column], save::later);
}

const str& call_object_row::get(const str& column) const
{
    static const str empty;
    auto found = cells.find(column);
    return found == cells.end() ? empty : found->second;
}

void call_object_row::set(const str& column, const str& value)
{
    str& cell = cells[column];
    if (cell == value)
        return;
    cell = value;
    changed.insert(column);
}

namespace {

// Which events each class answers follows the method table of the call
// applications; the order is that of the time-out dispatch.
std::vector<call_class> registry = {
    attendant_call_class(),
    hunt_call_class(),
    hoot_call_class(),
    extcall_call_class(),
    conference_call_class(),
    acd_call_class(),
    mailbox_call_class(),
    caller_call_class(),
    ivrnode_call_class(),
    alert_call_class(),
    orbit_call_class(),
    srvflag_call_class(),
    starcode_call_class(),
};

const call_class* class_of_call(int call)
{
    return find_call_class(tbl_cobjs.get(call, col::cobjs::type));
}

}  // namespace

const call_class* find_call_class(const str& type)
{
    for (const call_class& entry : registry)
        if (type == entry.type)
            return &entry;
    return nullptr;
}

call_class set_call_class(const call_class& entry)
{
    for (call_class& row : registry)
        if (str(entry.type) == row.type) {
            const call_class before = row;
            row = entry;
            return before;
        }
    registry.push_back(entry);
    call_class none{};
    none.type = entry.type;
    return none;
}

void call_object_hangup(int call, int leg)
{
    const call_class* c = class_of_call(call);
    if (c && c->leg_hangup)
        c->leg_hangup(call, leg, get_primary_leg(call));
    else
        hangup_call(call, 486, str("Busy Here"), false);
}

void call_object_ended(int call)
{
    const call_class* c = class_of_call(call);
    if (c && c->ended)
        c->ended(call);
}

void call_object_playback_ended(int call, int leg, const eof_event& event)
{
    const call_class* c = class_of_call(call);
    if (!c)
        return;
    if (leg == get_primary_leg(call)) {
        if (c->playback_ended)
            c->playback_ended(call);
    } else if (c->leg_playback_ended) {
        c->leg_playback_ended(call, leg, event);
    }
}

void call_object_dtmf(int call, int leg, const dtmf_event& event, const str& key)
{
    const call_class* c = class_of_call(call);
    if (!c)
        return;
    if (leg == get_primary_leg(call)) {
        if (c->dtmf_received)
            c->dtmf_received(call, leg, key);
    } else if (c->leg_dtmf_received) {
        c->leg_dtmf_received(call, event, key);
    }
}

void call_object_timeout(int call, int leg, const str& name, const str& argument)
{
    const call_class* c = class_of_call(call);
    if (c && c->timeout_expired)
        c->timeout_expired(call, leg, name, argument);
}

bool call_object_hold(int call, int leg, bool hold)
{
    const call_class* c = class_of_call(call);
    return c && c->leg_hold && c->leg_hold(call, leg == get_primary_leg(call), hold);
}
