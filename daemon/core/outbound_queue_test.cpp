#include "core/outbound_queue.h"

#include <gtest/gtest.h>

namespace murvel {
namespace {

// Merging joins the texts, as an update of the same stream would.
OutgoingPtr joinBoth(const Outgoing& earlier, const Outgoing& later) {
  auto parts = earlier.parts;
  parts.insert(parts.end(), later.parts.begin(), later.parts.end());
  return Outgoing::fromParts(std::move(parts), later.coalescing);
}

OutgoingPtr update(std::string stream, std::string text) {
  auto coalescing = std::make_shared<Coalescing>();
  coalescing->stream = std::move(stream);
  coalescing->merge = joinBoth;
  return Outgoing::fromParts({makePart(std::move(text))}, std::move(coalescing));
}

std::vector<std::string> drain(OutboundQueue& queue) {
  std::vector<std::string> texts;
  while (!queue.empty()) texts.push_back(queue.take()->joined());
  return texts;
}

TEST(OutboundQueue, MergesOnlyAnUpdateOfTheSameStreamAtTheTail) {
  OutboundQueue queue(1 << 20);
  EXPECT_TRUE(queue.push(update("e1", "a")));
  EXPECT_TRUE(queue.push(update("e1", "b")));        // merges into "ab"
  EXPECT_TRUE(queue.push(update("e2", "c")));        // another stream
  EXPECT_TRUE(queue.push(Outgoing::text("finish")));  // never merged
  EXPECT_TRUE(queue.push(update("e2", "d")));        // the tail is not an update of e2
  EXPECT_TRUE(queue.push(update("e2", "e")));
  EXPECT_EQ(queue.size(), 4u);
  EXPECT_EQ(queue.bytes(), 2u + 1 + 6 + 2);
  EXPECT_EQ(drain(queue), (std::vector<std::string>{"ab", "c", "finish", "de"}));
  EXPECT_EQ(queue.bytes(), 0u);
}

TEST(OutboundQueue, TellsWhenTheWaitingBytesPassTheBound) {
  OutboundQueue queue(10);
  EXPECT_TRUE(queue.push(Outgoing::text("12345")));
  EXPECT_TRUE(queue.push(update("e", "12345")));  // exactly at the bound
  EXPECT_FALSE(queue.push(update("e", "x")));     // merged, but now past it
  EXPECT_EQ(queue.bytes(), 11u);
  queue.take();
  EXPECT_EQ(queue.bytes(), 6u);
  EXPECT_TRUE(queue.push(Outgoing::text("1234")));
}

}  // namespace
}  // namespace murvel
