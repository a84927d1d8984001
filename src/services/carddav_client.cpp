// Placeholders; see carddav_client.h and SEAMS.md.
#include "services/carddav_client.h"

std::map<int, carddav_account> carddav_accounts;
carddav_seam_state carddav_seam;

carddav_account::carddav_account() : principal_url("https://www.googleapis.com/carddav/v1/principals") {}

void carddav_authorize(carddav_account&, int, int, const str&)
{
    carddav_seam.authorizations++;
}

void carddav_sync_changes(carddav_account&)
{
    carddav_seam.syncs++;
}
