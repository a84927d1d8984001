#include "pbx/registration_seams.h"

void report_registration_change(int, const str&) {}
void update_last_call_time(int) {}
void add_registration_history(int, time_ms, bool, const str&, const str&, const str&, int) {}
void count_registration_removal(int, int) {}
