// Placeholder bodies; the call-variables work replaces them.
#include "pbx/call_variables.h"

void send_new_call_action_url(int, int, int, const str&, const str&, bool, int, int) {}
void send_connect_action_url(int, int, int, int) {}
