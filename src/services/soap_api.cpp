// Placeholder; see soap_api.h and SEAMS.md.
#include "services/soap_api.h"

int soap_requests_seam = 0;

void soap_receive_request(web_session&, const str&, int& status, str& reason, str& answer)
{
    soap_requests_seam++;
    status = 501;
    reason = str("Not Implemented");
    answer.clear();
}
