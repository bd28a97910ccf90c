// Placeholder until directory listings land.
#include "server/directory_listing.h"

uint64_t write_directory_listing(const ServerConfig&, Socket, char*, const char*, const char*, char*) { return 0; }
