// The messages waiting for one recipient. A recipient that is behind gets one merged message
// instead of many (an update of the same stream merges into the waiting one at the tail), and
// one that falls behind by too much is given up (`push` tells); the writer bounds the time.
#pragma once

#include <deque>

#include "core/outgoing.h"

namespace murvel {

class OutboundQueue {
 public:
  explicit OutboundQueue(size_t maxBytes) : maxBytes_(maxBytes) {}

  // False when the waiting bytes now exceed the bound: the recipient should be closed.
  bool push(OutgoingPtr message);
  bool empty() const { return waiting_.empty(); }
  // Removes and returns the oldest message.
  OutgoingPtr take();
  size_t bytes() const { return bytes_; }
  size_t size() const { return waiting_.size(); }

 private:
  std::deque<OutgoingPtr> waiting_;
  size_t bytes_ = 0;
  size_t maxBytes_;
};

}  // namespace murvel
