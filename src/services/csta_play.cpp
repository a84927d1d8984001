// Placeholder; see csta_play.h and SEAMS.md.
#include "services/csta_play.h"

int64_t csta_play_stopped_seam = 0;

void report_csta_play_stopped(int)
{
    csta_play_stopped_seam++;
}
