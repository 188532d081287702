/*
 * Queues one recipient's messages oldest first and keeps a running byte total; `push` either
 * merges a same-stream update into the tail or appends it, and `take` removes the front.
 */
#include "core/outbound_queue.h"

namespace murvel {

bool OutboundQueue::push(OutgoingPtr message) {
  if (!waiting_.empty() && message->coalescing) {
    OutgoingPtr& last = waiting_.back();
    const auto& earlier = last->coalescing;
    if (earlier && earlier->stream == message->coalescing->stream && message->coalescing->merge) {
      bytes_ -= last->size;
      last = message->coalescing->merge(*last, *message);
      bytes_ += last->size;
      // Past the bound the merged message is still kept; the false result only signals it.
      return bytes_ <= maxBytes_;
    }
  }
  bytes_ += message->size;
  waiting_.push_back(std::move(message));
  return bytes_ <= maxBytes_;
}

OutgoingPtr OutboundQueue::take() {
  OutgoingPtr message = std::move(waiting_.front());
  waiting_.pop_front();
  bytes_ -= message->size;
  return message;
}

}  // namespace murvel
