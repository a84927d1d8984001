#pragma once
// Texts with variables in braces, such as provisioning URL templates
// ("http://{ip}/cfg/{mac}").
#include <map>

#include "core/str.h"

// Each "{name}" whose name is a variable becomes its value, and
// "{name/default}" its value or, when that is empty, the default (up to a
// second "/"); blanks, tabs and line ends inside the braces are trimmed.
// A name that is no variable keeps its braces as written; a "{" before
// another "{" or without a "}" after it is copied as it stands. Mail
// templates fill their translated texts this way too.
str expand_braced_variables(const str& text, const std::map<str, str>& variables);
