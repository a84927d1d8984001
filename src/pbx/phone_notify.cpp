#include "pbx/phone_notify.h"

std::vector<phone_notify_sent> phone_notify_seam;

str js_check_sync(const str&, bool) { return str(); }

void send_subscription_notify(int registration, const str& event, const str&, const str&)
{
    phone_notify_seam.push_back(phone_notify_sent{registration, event});
}

std::vector<event_notify_sent> event_notify_seam;

void notify_event_subscribers(int account, int registration, const str& event, const str& content_type,
                              const str& body)
{
    event_notify_seam.push_back(event_notify_sent{account, registration, event, content_type, body});
}
