#pragma once
// Texts with variables in braces, such as provisioning URL templates
// ("http://{ip}/cfg/{mac}").
#include <map>

#include "core/str.h"

// Each "{name}" whose name is a variable becomes its value, and
// "{name/default}" its value or, when that is empty, the default; other
// braces stay as they are.
str expand_braced_variables(const str& text, const std::map<str, str>& variables);
