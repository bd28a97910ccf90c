// The quick test whether another program already answers on a port of this computer, used by the
// install wizard's port page and the options sheet's Advanced page before a new port is taken.
#pragma once

struct Window;

// Shows the progress window "Checking webserver port..." over owner, connects to 127.0.0.1 on the
// port and waits up to 2.0005 s. When something accepts, asks whether the user wants to go back and
// change the port. When the port lies below the first one this user may bind, says so in a question
// of the same kind. Returns 1 to go on (also when no socket can be made, the port is free, or the user
// answers No), 0 when the user wants to go back and change the port. UI thread only.
int check_webserver_port(Window* owner, int port);

// The first of those questions alone: for a port below first_allowed (0: every port may be used),
// asks whether to go back. 1 to go on, 0 to go back.
int check_port_rights(Window* owner, int port, int first_allowed);

// How check_webserver_port looks at the port: probe_local_port (platform/port_probe.h), unless a
// probe of the same form was put in its place (null puts probe_local_port back). Tests give theirs
// a port they hold, so that whatever else listens on the machine does not change what they see.
using LocalPortProbe = int (*)(int port, long timeout_us);
void set_local_port_probe(LocalPortProbe probe);
