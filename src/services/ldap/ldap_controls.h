#pragma once
// The controls of a directory request (RFC 4511 4.1.11) and the result
// codes the directory answers with.
//
// The one control this server knows is the simple paged results control
// (RFC 2696) of a search. A control it does not know, or one that does not
// belong to the operation, is ignored unless the client marked it
// critical; a critical one means the operation is not performed and is
// answered with unavailableCriticalExtension.
//
// Control half, ctrl_run_mutex held.
#include <cstdint>

#include "core/str.h"

// RFC 4511 appendix A.
enum ldap_result : int {
    ldap_success = 0,
    ldap_operations_error = 1,
    ldap_protocol_error = 2,
    ldap_time_limit_exceeded = 3,
    ldap_size_limit_exceeded = 4,
    ldap_auth_method_not_supported = 7,
    ldap_unavailable_critical_extension = 12,
    ldap_no_such_object = 32,
    ldap_invalid_credentials = 49,
    ldap_insufficient_access_rights = 50,
    ldap_unwilling_to_perform = 53,
};

extern const char* const ldap_paged_results_oid;

// What the client asked of paging: a page size and the cookie of the page
// before (empty for the first page).
struct ldap_paging {
    bool asked = false;
    int64_t page_size = 0;
    str cookie;
};

struct ldap_request_controls {
    ldap_paging paging;
    // A critical control the operation cannot honour: the operation is not
    // performed. The control's type, for the log.
    bool refused = false;
    str refused_type;
    // The controls element could not be read (protocolError).
    bool malformed = false;
};

// Reads the controls that follow the operation in an LDAPMessage: rest is
// what remains of the message after the operation (empty when it has no
// controls). operation is the low five bits of the operation's tag.
ldap_request_controls ldap_read_controls(const str& rest, int operation);

// The controls element ([0]) of a SearchResultDone answering a paged
// search: the estimate of the whole result's size and the cookie of the
// next page (empty after the last page).
str ldap_paging_response_controls(int64_t size, const str& cookie);

// A non-negative INTEGER's content bytes as a number: 0 for an empty,
// negative or longer-than-four-bytes value (which a limit treats as none).
int64_t ldap_integer_value(const str& bytes);
// The content bytes of the INTEGER n (n >= 0), minimal.
str ldap_integer_bytes(int64_t n);
