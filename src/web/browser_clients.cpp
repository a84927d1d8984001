// Placeholder; see browser_clients.h and SEAMS.md.
#include "web/browser_clients.h"

std::vector<browser_client_frame> browser_clients_seam;

bool websocket_send_to_account(int account, const str& text)
{
    browser_clients_seam.push_back(browser_client_frame{account, text});
    return false;
}
