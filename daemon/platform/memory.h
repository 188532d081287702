// Giving freed memory back to the system.
#pragma once

namespace murvel::platform {

// Returns the allocator's free pages to the system, so that memory a large output or an ended
// session held does not stay with the process.
void releaseFreeMemory();

}  // namespace murvel::platform
