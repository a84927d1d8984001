#pragma once
// The settings of a domain that only the system's administrators change
// (rest/domain/<d>/settings skips them when a domain administrator posts
// them). The pages keep a copy (data/web/js/setting_values.js), which they
// show read-only to a domain administrator; a unit test compares the two.
#include <span>

std::span<const char* const> reserved_domain_settings();
