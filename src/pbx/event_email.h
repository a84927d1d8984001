#pragma once
// System event notifications to administrators by e-mail or text message.
#include "core/str.h"

// Sends the notification of event number event (the index of its system
// setting) to the administrators: the system's, the domain's when domain is
// above 0, every administrator when domain is negative.
void send_event_email(int domain, int event, const str& subject, const str& body, const str& extra);
// Sends the user the extension's status report (registrations and, with
// settings, its settings) by e-mail.
void send_extension_status(int account, bool registrations, bool settings);
