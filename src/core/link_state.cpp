#include "core/link_state.h"

#include <atomic>

static std::atomic<bool> linked{false};

bool is_linked() { return linked.load(); }
void set_linked(bool value) { linked.store(value); }
