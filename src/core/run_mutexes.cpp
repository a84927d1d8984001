#include "core/run_mutexes.h"

namespace {
union lasting_mutex {
    debug_mutex value;
    constexpr lasting_mutex() : value() {}
    ~lasting_mutex() {}
};
constinit lasting_mutex ctrl_run_mutex_storage;
constinit lasting_mutex srv_run_mutex_storage;
}  // namespace

debug_mutex& ctrl_run_mutex = ctrl_run_mutex_storage.value;
debug_mutex& srv_run_mutex = srv_run_mutex_storage.value;
