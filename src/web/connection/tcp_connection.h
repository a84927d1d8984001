#pragma once
// The web layer's precompiled header names this path (cmake/layers.cmake);
// the connections themselves live below the call logic.
#include "net/connection/tcp_connection.h"
