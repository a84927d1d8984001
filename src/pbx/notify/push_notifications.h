#pragma once
// Chat notifications to the mobile apps of an account that are not
// connected. The system does not talk to a push service: each notification
// is posted to the push relay (setting push_url, else the built-in relay's
// "/fcm"), which forwards it to the device of the token. The request body
// holds the token, so neither the body nor the token reaches a log.
// Control half, ctrl_run_mutex held; the request runs on the main loop.
#include "core/str.h"
#include "net/http_headers.h"

// Starts one POST to the relay for the token; nothing for an empty token.
// title is the sender's display name, chat_destination the account name
// the app opens the conversation with.
void send_push_notification(const str& token, const str& body, const str& chat_destination, const str& title);

// The relay's answer, whatever it is, changes nothing.
void push_request_done(const str& context, const str& host, const str& resource, int status, const str& body,
                       const http_headers& headers);

// The request body: {"code":...,"message":"<notification document>"}.
str push_notification_request_body(const str& token, const str& body, const str& chat_destination,
                                   const str& title);

// The relay's URL: push_url, else the built-in relay host with path "/fcm".
str push_notification_url();
