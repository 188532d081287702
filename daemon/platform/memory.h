// Giving freed memory back to the system.
#pragma once

namespace murvel::platform {

// Large blocks (output buffers, messages) come straight from the system and go back to it when
// freed, instead of staying with the allocator; call once at start.
void returnLargeBlocksToSystem();

// Returns the allocator's free pages to the system, so that memory a large output or an ended
// session held does not stay with the process.
void releaseFreeMemory();

}  // namespace murvel::platform
