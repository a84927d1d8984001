// Placeholder body; the ringing work replaces it.
#include "pbx/answered_leg.h"

void connect_answered_leg(int, int, const str&, int, const str&) {}
