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
