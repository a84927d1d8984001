#pragma once
// A WebSocket channel opened with an administrator's web session lasts no
// longer than the administrator: once "admins" no longer holds the login
// (removed from the system's or a domain's list since the session began),
// the channel is closed (1008, policy violation) and the session ended, as
// the next HTTP request of that session would end it. Main thread,
// ctrl_run_mutex held.
class tcp_connection;

// Closes every such channel; called after a change of the administrator
// lists.
void close_channels_of_removed_admins();
// The same for one channel, before it carries a command; true when it was
// closed.
bool close_channel_of_removed_admin(tcp_connection& connection);
