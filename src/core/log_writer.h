#pragma once
// The log writer thread: takes the records that the global log queues
// (log_writer_queue), appends each to the log file and hands it to the
// syslog sender, so that no caller waits for the disk or the network.
//
// The file name comes from the setting log_filename; a "$" in it is replaced
// by the record's local date (year-month-day), so a new file begins every
// day, and at each change of file the file of log_keep days earlier is
// removed. The thread holds log_mutex only to take a record out of the
// queue; the file and the syslog output happen unlocked. The open file and
// its name belong to this thread alone.

// The thread function; wakes at least every 60 s and whenever a record is
// queued. Returns only after stop_logging_loop(), having written what was
// queued.
void run_logging_loop();

// Asks run_logging_loop to return (orderly shutdown and tests).
void stop_logging_loop();

// Whether run_logging_loop has returned after stop_logging_loop (it wrote
// what was queued and closed the file); false while it runs.
bool logging_loop_stopped();

// Writes every queued record now, in the calling thread. Only where no
// writer thread runs (start-up, shutdown, tests).
void drain_log_writer_queue();

// Closes the log file and forgets its name; the next record opens it anew.
// Only where no writer thread runs.
void close_log_writer_file();
