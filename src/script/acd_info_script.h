#pragma once
// The script function system.getAcdInfo of "stats.js": a domain's own
// answers to ACD questions the program does not know. Control half,
// ctrl_run_mutex held.
#include <cstdint>

#include "core/str.h"

// Under the resource-usage scope "Get ACD Info": system.getAcdInfo({id,
// user, domain, data}, reply) with the waiting connection's id, the
// account's and the domain's names and the query; reply(id, text) answers
// that connection with 200 "Ok", "application/json" and the text when it
// still exists (system.reply). True when the function took the request
// (it ran without a throw); false when the script or the function is
// missing or it throws ("JavaScript threw error for get ACD info"): the
// caller answers itself.
bool js_get_acd_info(int64_t connection_id, int account, int domain, const str& query);
