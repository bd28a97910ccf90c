// Value types of the settings store, numbered as the registry numbers them.
#pragma once

#include <cstdint>

constexpr uint32_t registry_type_string = 1;
constexpr uint32_t registry_type_binary = 3;
constexpr uint32_t registry_type_dword = 4;
