// Placeholder; see camp_on.h and SEAMS.md.
#include "pbx/attendant/camp_on.h"

camp_on_seam_record camp_on_seam;

bool is_camp_on_allowed(int call, int leg, int domain, int account)
{
    (void)call, (void)leg, (void)domain, (void)account;
    camp_on_seam.asked++;
    return camp_on_seam.allowed;
}
