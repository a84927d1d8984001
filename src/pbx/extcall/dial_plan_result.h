#pragma once
#include "core/str.h"

// The outcome of dial-plan evaluation, of the credit check and of placing a
// call: code 0 routed or a leg was started, 1 no destination, 2 no rate,
// 3 no credit, 4 not reachable now, 5 an extension (evaluation) or handed
// to ordinary dialling (placing), 6 forbidden, 7 and 8 on the user's or the
// domain's do-not-call list. text: the forbidding entry's replacement
// (code 6). cmc: the "cmc" of the entry that matched ("c" asks for a
// client-matter code, "p" for the caller's PIN).
struct dial_plan_result {
    int code = 0;
    str text;
    str cmc;
};
