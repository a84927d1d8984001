#pragma once
// The "mailbox" row of the call-object registry (call_objects.h).
#include "pbx/call/call_objects.h"

call_class mailbox_call_class();
