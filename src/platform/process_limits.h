// What the process sets up for itself before it serves: signals that must not end a server, and the
// descriptor limit.
#pragma once

// Ignores SIGPIPE (a client that leaves in the middle of a body) and SIGXFSZ (a log or settings
// file at the file-size limit): the write fails instead, and the run's counters are not lost.
// Raises the soft descriptor limit to the hard one. Child processes get the default dispositions
// back when they are started. Call it once, before any other thread exists.
void prepare_process_limits();
