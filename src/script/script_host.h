#pragma once
// The script engine's life at start-up: the heap with its native
// functions, the start-up scripts that "manifest.json" of the script folder
// names, and the start-up hook "pbxinit.js".
//
// "manifest.json" is a JSON object whose member "scripts" lists the file
// names of the start-up scripts, run in that order; they register the
// event handlers (system.on, system.events) and keep what they need. A
// missing manifest runs none. Start-up thread, before any other thread;
// again, with ctrl_run_mutex held, when the script engine makes its heap
// anew (script_engine.h, script_call).

// Creates the script heap, registers the native functions and loads the
// start-up scripts that "manifest.json" names.
void js_init();
// Runs the start-up hook "pbxinit.js" (nothing when it is missing).
void run_pbxinit_script();
