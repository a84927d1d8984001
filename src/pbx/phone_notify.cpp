#include "pbx/phone_notify.h"

std::vector<phone_notify_sent> phone_notify_seam;

str js_check_sync(const str&, bool) { return str(); }

void send_subscription_notify(int registration, const str& event, const str&, const str&)
{
    phone_notify_seam.push_back(phone_notify_sent{registration, event});
}
