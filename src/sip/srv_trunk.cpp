#include "sip/srv_trunk.h"

#include "core/never_destroyed.h"
#include "sip/trunk_registration.h"
#include "system/threads.h"

namespace {

// Never destroyed: a server thread may still read it while the process
// exits.
never_destroyed<std::map<str, srv_trunk>> trunks_storage;

}  // namespace

std::map<str, srv_trunk>& srvtrunks = trunks_storage.value;

void clear_srvtrunks()
{
    srvtrunks.clear();
    trunk_line_index.clear();
    trunk_callid_index.clear();
}

size_t srvtrunks_size()
{
    srv_run_mutex.lock("srvtrunks_size", 1);
    const size_t n = srvtrunks.size();
    srv_run_mutex.unlock("srvtrunks_size", 2);
    return n;
}
