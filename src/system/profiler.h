#pragma once
// A sampling profiler for the media work of the server half.
//
// Code marks named stretches, the probes, with a profiler_scope on a probe
// id kept in a function-local static:
//
//     static int probe = register_probe_id("pcap_add_rtp");
//     profiler_scope scope(&probe);
//
// While profiling is on, the process's CPU-time interval timer raises
// SIGPROF every 10 ms and the handler gives one sample to every probe open
// at that moment (the stack is shared by the server threads, which enter
// and leave probes only under srv_run_mutex, so it stays in nesting order).
// profiling_stats logs the ten probes with the most samples.
//
// Signal safety: the handler reads only atomics, and the counts sit in an
// array of fixed size, so registering a probe while profiling never moves
// what the handler reads; probes beyond the array get the id -1 and are not
// sampled. The handler is installed with SA_RESTART, so a blocking call
// that the signal interrupts is restarted; the control half's threads keep
// SIGPROF blocked (profiling_signal_blocked), so their waits never see it.
#include <cstdint>

#include "core/str.h"

constexpr int max_probes = 1024;
constexpr int probe_stack_size = 256;

// Stores the new probe's id (or -1 when all max_probes are taken) in *id.
void register_probe(int* id, const char* name);
// The same with the name "%s %s" from name and detail.
void register_probe_detail(int* id, const char* name, const char* detail);
// The id register_probe would store, for a static initialiser.
int register_probe_id(const char* name);

class profiler_scope {
public:
    explicit profiler_scope(const int* probe);
    ~profiler_scope();
    profiler_scope(const profiler_scope&) = delete;
    profiler_scope& operator=(const profiler_scope&) = delete;

private:
    const int* probe;
};

// Turns profiling on: "Start profiling" (GENERAL, level 1), counts to 0,
// the handler installed, the 10 ms timer armed. Nothing when already on.
void start_profiling();
// Turns profiling off and logs "Profiling stats" (GENERAL, level 1) with
// up to ten lines "%5d: %s", most samples first, equal counts lowest id
// first. Nothing when off.
void profiling_stats();
bool is_profiling();
void profiling_signal_handler(int signal);

// Blocks (true) or unblocks SIGPROF in the calling thread; threads inherit
// the mask of the thread that creates them.
void profiling_signal_blocked(bool blocked);

// For reports and tests: the samples of a probe, the open depth, the
// number of probes and a probe's name.
uint32_t probe_samples(int id);
int probe_depth();
int probe_count();
str probe_name(int id);
