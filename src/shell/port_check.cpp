#include "shell/port_check.h"

// Filled in with the options sheet's Advanced page; until then every port passes.
int check_webserver_port(Window*, int) { return 1; }
