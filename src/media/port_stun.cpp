#include "media/port_stun.h"

void on_stun(call_port&, const str&, const ip_address&, time_ns) {}
