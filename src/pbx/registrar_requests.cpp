// Placeholder; see registrar_requests.h and SEAMS.md.
#include "pbx/registrar_requests.h"

#include "pbx/account_phones.h"

registrar_requests_seam_record registrar_requests_seam;

void register_without_auth(const register_check_record& check)
{
    registrar_requests_seam.policy_questions++;
    registrar_requests_seam.last_check = check;
}

void registration_request(const register_request_record& request)
{
    registrar_requests_seam.requests++;
    registrar_requests_seam.last_request = request;
}

void registration_request_update(const str& call_id, uint32_t cseq, const str& expires, const str&)
{
    registrar_requests_seam.updates++;
    registrar_requests_seam.last_update_call_id = call_id;
    registrar_requests_seam.last_update_cseq = cseq;
    registrar_requests_seam.last_update_expires = expires;
}

void delete_registration_by_callid(const str& call_id)
{
    if (!call_id.is_empty())
        delete_registrations_where(str("callid"), call_id);
}
