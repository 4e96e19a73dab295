// Entry points that callers may bind by their plain (undecorated) name as well
// as by their C++ name.
#pragma once

// Begins the definition of the C++ function `name` (declared in a public
// header) so that one body serves both symbols: the body is a C-linkage function
// of that name, kept in its own namespace so it does not clash with the C++
// declaration, and the C++ function is an alias of it. Follow it with the body:
//   BRIVO_ALSO_PLAIN_NAME(int, velora_init, ()) { ... }
#define BRIVO_ALSO_PLAIN_NAME(ret, name, params)                      \
  namespace plain_name {                                              \
  extern "C" __attribute__((visibility("default"))) ret name params; \
  }                                                                   \
  ret name params __attribute__((alias(#name)));                      \
  ret plain_name::name params
