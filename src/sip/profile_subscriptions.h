#pragma once
// Device profile subscriptions: a phone looking for its provisioning server
// subscribes to "ua-profile" with its MAC in the request-URI; the
// subscription is kept for 30 seconds, answered once the control half has
// chosen the URL, and ended by one NOTIFY that carries it. SIP timer
// thread, srv_run_mutex held.
//
// The NOTIFY goes to the address the SUBSCRIBE came from, or, when the
// control half asks for it (the phone script's "contact"), to the address
// literal and port of the SUBSCRIBE's Contact.
#include <map>

#include "core/timer.h"
#include "sip/message.h"

struct profile_subscription {
    sip_message message;
    sip_uri contact;
    str event;
    timeout expiry;
    bool content_ready = false;
    bool answer_pending = false;
};

extern std::map<str, profile_subscription>& profile_subscriptions;

void store_profile_subscription(const str& mac, const sip_message& subscribe, const str& event);
void send_profile_notify(const str& mac, const str& url, bool use_contact_address);
void expire_profile_subscription(const str& mac);
