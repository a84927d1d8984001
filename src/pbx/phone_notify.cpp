#include "pbx/phone_notify.h"

str js_check_sync(const str&, bool) { return str(); }
