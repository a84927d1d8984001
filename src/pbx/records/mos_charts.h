#pragma once
// The call-quality charts of the last 24 hours: PNG images of 240 by 41
// pixels, one pixel column per 6-minute interval, for the whole system, a
// domain, an account or a trunk.
//
// Placeholder until the call records keep quality samples (SEAMS.md): the
// chart is drawn without samples (a white image of that size).
#include "core/str.h"

str mos_chart_png(bool grid);
str domain_mos_chart_png(int domain);
str account_mos_chart_png(int account);
str trunk_mos_chart_png(int trunk);
