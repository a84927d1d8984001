#pragma once
// Conference rooms and their schedules.
#include <vector>

#include "core/str.h"
#include "pbx/conference/conference_call.h"
#include "pbx/conference/conference_schedules.h"
