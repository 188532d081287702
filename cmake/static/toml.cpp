// The compiled part of toml++, for a build that links it statically: Debian ships it only as a
// shared library; its headers hold the implementation for one translation unit to compile.
#define TOML_IMPLEMENTATION
#include <toml++/toml.h>
