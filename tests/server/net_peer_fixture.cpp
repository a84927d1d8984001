// The network tests' real-peer helpers (child processes that name their
// port), compiled into this binary as well.
#include "net/net_peer_fixture.cpp"
