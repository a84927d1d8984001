// Placeholder; see call_port_alloc.h and SEAMS.md.
#include "media/call_port_alloc.h"

#include "media/call_port.h"

int allocate_call_port(const str& call_id, const str&)
{
    for (int i = 0; i < 1024; i++) {
        call_port* port = get_call_port(i);
        if (port && port->is_free()) {
            port->index = i;
            call_id_map[call_id] = i;
            return i;
        }
    }
    return -1;
}

namespace {

void fill_tags(call_port& port, const str& local_tag, const str& remote_tag)
{
    if (!local_tag.is_empty() && port.local_party.get_tag().is_empty() && local_tag != port.remote_party.get_tag())
        port.local_party.set_tag(local_tag);
    if (!remote_tag.is_empty() && port.remote_party.get_tag().is_empty() &&
        remote_tag != port.local_party.get_tag())
        port.remote_party.set_tag(remote_tag);
}

}  // namespace

// The placeholder map lists one port per Call-ID.
int find_port(const str& call_id, const str& local_tag, const str& remote_tag, bool strict)
{
    auto it = call_id_map.find(call_id);
    if (it == call_id_map.end())
        return -1;
    call_port* port = get_call_port(it->second);
    if (!port)
        return -1;
    const bool matches = (!local_tag.is_empty() && local_tag == port->local_party.get_tag()) ||
                         (!remote_tag.is_empty() && remote_tag == port->remote_party.get_tag());
    if (!matches && strict)
        return -1;
    fill_tags(*port, local_tag, remote_tag);
    return it->second;
}
