// The Call-ID map of the call ports: taking a port, finding the port of a
// received message and releasing a port.
#include "media/call_port_map.h"

#include "core/hooks.h"
#include "core/log.h"
#include "core/never_destroyed.h"
#include "core/random.h"
#include "core/tlv_message.h"
#include "media/call_port.h"
#include "media/call_port_alloc.h"
#include "media/port_media.h"
#include "media/rtp_send.h"
#include "system/bridge/srv_catalogue.h"
#include "system/threads.h"

namespace {

never_destroyed<std::multimap<str, int32_t>> call_port_map_storage;

bool listed_anywhere(int32_t n, str& call_id)
{
    for (const auto& [id, index] : call_port_map) {
        if (index == n) {
            call_id = id;
            return true;
        }
    }
    return false;
}

// The two tag-filling rules of a found port: an empty tag of either side
// is taken from the message unless it would repeat the other side's tag.
void fill_tags(call_port& port, const str& local_tag, const str& remote_tag)
{
    if (!local_tag.is_empty() && port.local_party.get_tag().is_empty() &&
        local_tag != port.remote_party.get_tag())
        port.local_party.set_tag(local_tag);
    if (!remote_tag.is_empty() && port.remote_party.get_tag().is_empty() &&
        remote_tag != port.local_party.get_tag())
        port.remote_party.set_tag(remote_tag);
}

}  // namespace

std::multimap<str, int32_t>& call_port_map = call_port_map_storage.value;
int32_t port_cursor = 0;
uint64_t media_sockets_generation = 0;
int32_t changed_media_ports[max_changed_media_ports] = {};
size_t changed_media_port_count = 0;
bool all_media_ports_changed = true;

size_t call_port_map_size()
{
    srv_run_mutex.must_own("call_port_map_size", 0);
    return call_port_map.size();
}

int allocate_call_port(const str& call_id, const str& local_tag)
{
    srv_run_mutex.must_own("allocate_call_port", 0);
    if (call_port_map.size() == size_t(call_port_count))
        return -1;
    for (int tries = 0; tries < call_port_count; tries++) {
        const int32_t n = port_cursor;
        port_cursor = n + 1 > call_port_count - 1 ? 0 : n + 1;
        call_port* port = get_call_port(n);
        if (!port->is_free())
            continue;
        // A stale entry keeps its port out of use until it goes: handing the
        // port out would give one Call-ID's messages to another call.
        str stale;
        if (listed_anywhere(n, stale)) {
            PBX_LOG(fac_media, 0, "Port %d: Slot seems to be empty, but Call-ID %s ist still listed (%d ports active)",
                    format_arg_int(n), format_arg_str(stale), format_arg_size(call_port_map.size()));
            continue;
        }
        call_port_map.emplace(call_id, n);
        media_port_sockets_changed(n);
        port->index = n;
        // Set-up writes it again; kept here too so that a port released
        // before its set-up still finds and removes its own entry.
        port->call_id = call_id;
        hooks::port_dialog_opened(call_id, local_tag);
        PBX_LOG(fac_media, 6, "Port %d: Allocating port for SIP Call-ID %s", format_arg_int(n),
                format_arg_str(call_id));
        return n;
    }
    return -1;
}

int find_port(const str& call_id, const str& local_tag, const str& remote_tag, bool no_fallback)
{
    srv_run_mutex.must_own("find_port", 0);
    int counted = 0;
    int only = -1;
    // The entries of the Call-ID follow its first one: one walk down the
    // tree, and a test for equality (lengths first) at each step, instead
    // of a second walk for the range's end.
    for (auto it = call_port_map.lower_bound(call_id); it != call_port_map.end() && it->first == call_id; ++it) {
        call_port* port = get_call_port(it->second);
        if (!port)
            continue;
        counted++;
        only = it->second;
        if ((!local_tag.is_empty() && local_tag == port->local_party.get_tag()) ||
            (!remote_tag.is_empty() && remote_tag == port->remote_party.get_tag())) {
            fill_tags(*port, local_tag, remote_tag);
            return it->second;
        }
    }
    if (counted == 1 && !no_fallback) {
        fill_tags(*get_call_port(only), local_tag, remote_tag);
        return only;
    }
    return -1;
}

void erase_call_port(int n)
{
    call_port* port = get_call_port(n);
    if (!port)
        return;
    const str call_id = port->call_id;
    const str local_tag = port->local_party.get_tag();

    // Listening in ends with the call listened to. The set is copied: the
    // hang-up may change it.
    const std::set<int32_t> monitoring = port->listeners;
    for (int32_t l : monitoring) {
        call_port* listener = get_call_port(l);
        if (!listener)
            continue;
        PBX_LOG_DOMAIN(fac_media, 5, listener->log_domain, "Port %d: Monitored call ended", format_arg_int(l));
        remove_listener(*port, l);
        hooks::port_send_hangup(l, str("bye"));
    }
    port->listeners.clear();

    for (int32_t d : port->rtp_dest) {
        call_port* dest = get_call_port(d);
        if (!dest)
            continue;
        release_relay_slot(*dest, n, 0);
        dest->rtp_dest.erase(n);
        determine_pt_mode(*dest);
    }
    port->rtp_dest.clear();

    srv_run_mutex.must_own("erase_call_port", 0);
    for (auto it = call_port_map.lower_bound(call_id); it != call_port_map.end() && it->first == call_id; ++it) {
        if (it->second == n) {
            call_port_map.erase(it);
            break;
        }
    }
    port->clear();
    media_port_sockets_changed(n);
    // The port may have been the clock's last: its next tick is not waited
    // for.
    stop_idle_media_clock();
    hooks::port_dialog_closed(call_id, local_tag);
    hooks::port_erased(n);
}
