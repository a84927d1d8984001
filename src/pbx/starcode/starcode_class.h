#pragma once
// The "starcode" row of the call-object registry (call_objects.h).
#include "pbx/call/call_objects.h"

call_class starcode_call_class();
