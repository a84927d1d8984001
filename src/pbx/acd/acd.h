#pragma once
// The agent queues live in pbx/acd/; this header stays for the callers
// that include it by its older name.
#include "pbx/acd/acd_call.h"
