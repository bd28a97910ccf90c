// How many descriptors the process may hold open at once.
#pragma once

// The current (soft) limit on open descriptors; 1024 when it cannot be read.
long open_descriptor_limit();
