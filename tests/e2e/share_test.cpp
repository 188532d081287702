// Sharing a terminal by local link: the link, stopping, and the refusals of both routes.
#include <gtest/gtest.h>

#include "e2e/daemon.h"
#include "e2e/terminal.h"

namespace murvel::e2e {
namespace {

// Second loopback address, passed as the last argument of request so view calls come from an
// address other than 127.0.0.1.
const std::string kOtherMachine = "127.0.0.2";

// Asks to view the terminal from kOtherMachine; the test below expects 200 while it is shared and
// 400 once sharing has stopped.
HttpResult viewFromOtherMachine(const std::string& termID) {
  return request("POST", "/1/view", nlohmann::json({{"termID", termID}}).dump(), {}, "127.0.0.1", kOtherMachine);
}

TEST(Share, LocalLinkOpensTheTerminalUntilSharingStops) {
  Daemon daemon;
  Terminal term;
  Watcher watcher(term.termID);
  ASSERT_TRUE(watcher.connected());

  auto hostport = post("/1/shareableHostport");
  ASSERT_EQ(hostport.status, 200);
  EXPECT_EQ(hostport.json(), nlohmann::json({{"hostport", ""}}));  // only loopback in this namespace

  auto shared = postJSON("/1/shareLocal", {{"termID", term.termID}});
  ASSERT_EQ(shared.status, 200) << shared.body;
  EXPECT_EQ(shared.json(), nlohmann::json({{"success", true},
                                           {"shareURL", "http://127.0.0.1:6624/view/" + term.termID}}));
  // A viewer on the other address can open the terminal as soon as the local share succeeds.
  EXPECT_EQ(viewFromOtherMachine(term.termID).status, 200);

  auto stopped = postJSON("/1/stopSharing", {{"termID", term.termID}});
  ASSERT_EQ(stopped.status, 200);
  EXPECT_EQ(stopped.body, R"({"sharing":false})");
  // The watcher must see a stopSharing message before the view is tried again, so the refusal is
  // not checked too early.
  EXPECT_TRUE(watcher.waitForType("stopSharing").is_object());
  EXPECT_EQ(viewFromOtherMachine(term.termID).status, 400);
}

TEST(Share, RefusalsNameWhatIsWrong) {
  Daemon daemon;
  Terminal term;
  // Each body is paired with the exact error text: a non-string termID fails parsing just like
  // malformed JSON, while a missing termID and an unknown one each get their own message.
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"not json", "couldn't parse request body"},
      {R"({"termID":5})", "couldn't parse request body"},
      {"{}", "bad request: no termID"},
      {R"({"termID":"nope"})", "invalid termID"},
  };
  // Both routes apply the same checks, so every case runs against each of them.
  for (const char* route : {"/1/shareLocal", "/1/stopSharing"}) {
    for (const auto& [body, error] : cases) {
      auto res = post(route, body);
      EXPECT_EQ(res.status, 400) << route << " " << body;
      EXPECT_EQ(res.json(), nlohmann::json({{"error", error}})) << route << " " << body;
    }
  }
}

}  // namespace
}  // namespace murvel::e2e
