#include "platform/memory.h"

#include <malloc.h>

namespace murvel::platform {

void releaseFreeMemory() { malloc_trim(0); }

}  // namespace murvel::platform
