// Placeholder; see push_notifications.h and SEAMS.md.
#include "web/rest_users/push_notifications.h"

std::vector<str> push_notification_seam;

void send_push_notification(const str&, const str& text, const str&, const str& number)
{
    push_notification_seam.push_back(text + str(" ") + number);
}
