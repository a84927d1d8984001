#pragma once
// The "srvflag" row of the call-object registry (call_objects.h).
#include "pbx/call/call_objects.h"

call_class srvflag_call_class();
