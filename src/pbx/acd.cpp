#include "pbx/acd.h"

void acd_keep_alive()
{
}

int64_t acd_agent_logins_seam = 0;
int64_t acd_agent_logouts_seam = 0;

void acd_agent_login_all(int domain, int account)
{
    (void)domain;
    (void)account;
    acd_agent_logins_seam++;
}

void acd_agent_logout_all(int domain, int account)
{
    (void)domain;
    (void)account;
    acd_agent_logouts_seam++;
}

int64_t acd_user_changes_seam = 0;

void acd_send_user_change(int)
{
    acd_user_changes_seam++;
}

bool acd_is_agent(int, int)
{
    return false;
}

acd_queue_record acd_queue_seam;

void acd_serve_queue(int call, int leg)
{
    acd_queue_seam.served.push_back(str(call, 0) + str(" ") + str(leg, 0));
}

void acd_leave_queue(int call, int leg)
{
    acd_queue_seam.left.push_back(str(call, 0) + str(" ") + str(leg, 0));
}

acd_call::acd_call(int call_row, int leg_row) : call(call_row), leg(leg_row) {}

void acd_call::acd_enqueue_call(int acd)
{
    acd_queue_seam.enqueued.push_back(str(call, 0) + str(" ") + str(acd, 0));
}

void acd_call::input(const str& letter)
{
    acd_queue_seam.inputs.push_back(str(call, 0) + str(" ") + letter);
}

void acd_call::hangup(int hung_up_leg, int primary_leg)
{
    acd_queue_seam.hangups.push_back(str(call, 0) + str(" ") + str(hung_up_leg, 0) + str(" ") + str(primary_leg, 0));
}
