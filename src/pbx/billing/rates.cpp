// Placeholder until rates are built.
#include "pbx/billing/rates.h"

void load_all_rates() {}
void load_rates(int, const str&) {}
void remove_rates(int) {}
bool find_rate(int, bool, const str&, amount&, int&, amount&, str&) { return false; }
