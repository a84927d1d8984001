#pragma once
// CSTA over TCP: framed CSTA requests of a connection.
//
// Placeholder until CSTA over TCP exists (SEAMS.md): the input is dropped.
class tcp_connection;

void csta_tcp_input(tcp_connection& connection);
