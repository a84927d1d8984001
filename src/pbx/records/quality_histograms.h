#pragma once
// The call-quality histograms of trunks, extensions, domains and the
// system. Control half, ctrl_run_mutex held.
#include <cstdint>

// Counts a leg's MOS (1..50) over start..end (whole seconds) into the
// trunk's (trunk > 0), the extension's (ext > 0), the system's and the
// domain's histograms. Placeholder until the histograms exist (SEAMS.md):
// keeps the count of calls (quality_histogram_seam); nothing is counted.
void add_leg_mos(int trunk, int ext, int domain, int mos, int64_t start, int64_t end);

struct quality_histogram_record {
    int64_t added = 0;
};
extern quality_histogram_record quality_histogram_seam;
