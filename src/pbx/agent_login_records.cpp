#include "pbx/agent_login_records.h"

agent_login_record agent_login_seam;

void write_agent_login_records(int account, const str& reason, bool active)
{
    agent_login_seam.entries.push_back({account, reason, active});
}
