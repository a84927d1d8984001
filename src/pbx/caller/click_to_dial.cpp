// Placeholder; see click_to_dial.h and SEAMS.md.
#include "pbx/caller/click_to_dial.h"

click_to_dial_record click_to_dial_seam;

bool start_c2d2_call(const str& reference, int account, const str& from, const str& to, const str& caller_id)
{
    click_to_dial_seam.c2d2.push_back(click_to_dial_request{reference, account, from, to, caller_id});
    return false;
}
