// Placeholder until do-not-call marks are built.
#include "pbx/extcall/dnc_marks.h"

bool adrbook_find_dnc(int, int, const str&, const str&) { return false; }
bool is_personal_dnc(int, int, const str&) { return false; }
bool is_domain_dnc(int, const str&) { return false; }
bool adrbook_clear_dnc(int, int, const str&, const str&) { return false; }
void clear_personal_dnc(int, int, const str&) {}
