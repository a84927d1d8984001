#pragma once
// Forwarding, do-not-disturb and agent-state changes that a phone asks for
// from its own keys, in the body of its feature-event subscription.
#include "core/str.h"

// Carries out the request for the subscribing account; the phone gets the
// resulting state through the subscription, not through an answer here.
void handle_feature_event_request(int account, int registration, const str& body);
