#pragma once
// The MOS of a leg's voice-quality report (the session-report text that the
// media engine hands over at the hang-up): the listening-conversational MOS
// times ten, 10 to 50, or quality_mos_none when the report yields none.
#include "core/str.h"

constexpr int quality_mos_none = 127;

// Pure. The local and the remote "QualityEst" MOSCQ values are averaged
// (rounded up) when both lie in 10..50, else the one that does is taken.
// The fraction counts its first digit as tenths ("4.05" is 40, "4.15" 41).
int quality_report_mos(const str& report);

// True for a MOS that counts (10..50 after the reading above; the histograms
// take 1..50).
inline bool quality_mos_counts(int mos)
{
    return mos >= 1 && mos <= 50;
}
