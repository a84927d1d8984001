#pragma once
// The LDAP directory server: requests of an LDAP connection.
//
// Placeholder until the directory server exists (SEAMS.md): the input is
// dropped.
class tcp_connection;

void ldap_handle_request(tcp_connection& connection);
