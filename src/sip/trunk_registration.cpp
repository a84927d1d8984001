#include "sip/trunk_registration.h"

#include "core/format.h"
#include "core/log.h"
#include "core/never_destroyed.h"
#include "core/text_util.h"
#include "crypto/hash.h"
#include "server/srv_trunks.h"
#include "sip/trunk_line.h"

namespace {

never_destroyed<std::map<str, str>> lines_storage;
never_destroyed<std::map<str, str>> registration_ids_storage;

}  // namespace

std::map<str, str>& trunk_lines = lines_storage.value;
std::map<str, str>& trunk_registration_ids = registration_ids_storage.value;
int64_t trunk_registrations_sent = 0;
int64_t trunk_refreshes = 0;

void srv_trunk::set_line(const str& text)
{
    line = text;
    trunk_lines[text] = key;
}

void prepare_trunk_registration(srv_trunk& trunk)
{
    if (!trunk.reg_call_id.is_empty())
        return;
    trunk.reg_call_id = random_id(8) + "@pbx";
    trunk.reg_from_tag = random_id(10);
    trunk.set_line(trunk_line_key(trunk.key));
    trunk_registration_ids[trunk.reg_call_id] = trunk.key;
}

void start_trunk_registration(srv_trunk& trunk)
{
    if (trunk.disabled) {
        PBX_LOG_DOMAIN(fac_trunk, 5, trunk.domain_id, "Trunk %s is disabled. Not sending registration",
                       format_arg_str(trunk.name));
        return;
    }
    prepare_trunk_registration(trunk);
    send_trunk_discover(trunk);
}

void send_trunk_registration(srv_trunk&)
{
    trunk_registrations_sent++;
}

void refresh_trunk_registration()
{
    trunk_refreshes++;
}

int64_t service_access_failures = 0;

void increase_service_access_fail_count(const str&)
{
    service_access_failures++;
}

int get_service_access_fail_count(const str&)
{
    return 0;
}

void reset_service_access_fail_count(const str&)
{
}
