// Where the build put the programs under test. The build writes them into a file of their own,
// so a checkout at another path recompiles that one file and takes the rest from the compiler
// cache.
#pragma once

namespace murvel::e2e {

extern const char* const kMurveldPath;
extern const char* const kRelayPath;

}  // namespace murvel::e2e
