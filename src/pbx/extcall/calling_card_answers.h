#pragma once
// The answers of the calling-card web service to an external call:
// "CallingCardLogin" (does the card exist, what credit, which PIN) and
// "CallingCardCredit" (how long the call may last, to which destination).
//
// A card's PIN from the answer is a secret: it is held in memory for the
// call only, never written into the call row or a log, and checked through
// the PIN entry of external calls (attempt counting, constant-time
// comparison). Control half, ctrl_run_mutex held.
#include "core/str.h"

class http_headers;

// The card PIN due in the call ("" when none).
str calling_card_pin(int call);
void set_calling_card_pin(int call, const str& pin);
void clear_calling_card_pin(int call);
// The marker in the call row ("i2") while a card PIN is due.
extern const char* const calling_card_pin_marker;

// The completion of the calling-card SOAP request; context: the call row.
// A 2xx answer with "CallingCardLogin" or "CallingCardCredit" in the SOAP
// body is handed to the call's external-call object; anything else is
// dropped with a log line.
void handle_calling_card_response(const str& context, const str& host, const str& resource, int status,
                                  const str& body, const http_headers& headers);
