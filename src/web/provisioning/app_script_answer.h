#pragma once
// What the device application script answers to a request a device sends
// under "app/": the status (500 until the script gives one), its
// explanation, the content type and the body.
#include "core/str.h"

struct app_script_answer {
    int code = 500;
    str explanation;
    str content_type;
    str body;
};
