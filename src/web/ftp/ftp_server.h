#pragma once
// The FTP server of phone provisioning: commands of a control connection.
//
// Placeholder until the FTP server exists (SEAMS.md): the input is dropped.
class tcp_connection;

void ftp_on_input(tcp_connection& connection);
