// Placeholder until the originated calls are built: rows are not created
// and nothing is dialled.
#include "pbx/caller/caller_call.h"

caller_call::caller_call(int call_row, int leg_row) : call(call_row), leg(leg_row) {}
caller_call::~caller_call() {}
caller_call* caller_call::create(int, const str&, const str&, const str&) { return new caller_call(0, 0); }
void caller_call::start_camp(const str&, int, int) {}
void caller_call::start_mwi(const str&, int) {}
bool caller_call::start_c2d(const str&, const str&, const str&, int) { return false; }
bool caller_call::start_c2d2(const str&, const str&, const str&, int) { return false; }
void caller_call::start_jc(const str&, const str&, int, int) {}
void caller_call::start_wakeup(const str&, const str&, int) {}
void caller_call::start_fax(const str&, const std::vector<str>&, int) {}
void caller_call::start_acd(const str&, const str&, int, int, bool) {}
void caller_call::start_cb(const str&, const str&, int, int) {}
void caller_call::start_ccb(const str&, const str&, int, int) {}
bool caller_call::dial(bool) { return false; }
bool start_c2d_call(const str&, int, const str&, const str&, const str&) { return false; }
