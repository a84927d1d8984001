#include "pbx/acd/acd_statistics.h"

str acd_statistics_json(int, const std::set<int>&, const str&, time_ms, time_ms, time_ms)
{
    return str("{\"acds\":{},\"agents\":[],\"current\":[],\"history\":[]}");
}
