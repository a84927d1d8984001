// Placeholder (SEAMS.md): the notification is only logged.
#include "pbx/event_email.h"

#include "core/log.h"

void send_event_email(int domain, int event, const str& subject, const str& body, const str& extra)
{
    (void)domain;
    (void)extra;
    PBX_LOG(fac_email, 8, "Event %d \"%s\": %s", format_arg_int(event), format_arg_str(subject), format_arg_str(body));
}

void send_extension_status(int account, bool registrations, bool settings)
{
    PBX_LOG(fac_email, 8, "Extension status %d (registrations %j, settings %j)", format_arg_int(account),
            format_arg_bool(registrations), format_arg_bool(settings));
}
