#include "pbx/records/quality_histograms.h"

quality_histogram_record quality_histogram_seam;

void add_leg_mos(int, int, int, int, int64_t, int64_t)
{
    quality_histogram_seam.added++;
}
