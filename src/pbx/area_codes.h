#pragma once
// The area codes read from the area-code file at start: code name to
// description, in name order.
//
// Placeholder until the dial-plan subsystem reads that file (SEAMS.md): the
// list is empty.
#include <map>

#include "core/str.h"

const std::map<str, str>& area_code_list();
