#pragma once
// Which trunk an incoming request comes from (find_trunk, sip/user_agent.h)
// and whether it comes from a trunk's own addresses. SIP timer thread,
// srv_run_mutex held.
//
// A request may name a trunk by the "line" URI parameter of its Contact or
// by the trunk's domain alone; both are claims any sender can make. Such a
// request passes without authentication only when it also comes from the
// trunk's own address (comes_from_trunk); elsewhere it must answer the
// trunk's credentials (sip/digest_auth.cpp).
#include "core/str.h"

struct srv_trunk;
class sip_message;

// "name (id)" when the trunk exists, else the id alone.
str trunk_log_name(const str& id);
// Whether the request's source is an address of the trunk: the flow its
// registration learnt (transport, address and port), an entry of
// trusted_addresses with the request's transport and source address (any
// port), or an entry of inbound_addresses naming the source address, alone
// or with the source port.
bool comes_from_trunk(const srv_trunk& trunk, const sip_message& request);
// The same by trunk id; false for an id without record.
bool comes_from_trunk(const str& id, const sip_message& request);
