// The account rules against a real SQLite file, with Argon2id at its lowest cost.
#include "accounts.h"

#include <gtest/gtest.h>

#include "unit/temp_dir.h"

namespace murvel::relay {
namespace {

using nlohmann::json;
using namespace std::chrono_literals;

// The fixture gives each test a fresh SQLite file in a temporary directory and an Accounts whose
// clock returns the member `now`. Tests move time by adding to `now`, with no real waiting.
class AccountsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // initSecrets has to succeed before anything hashes a password or draws a token, and ASSERT
    // ends the test at the first failed step.
    ASSERT_TRUE(initSecrets());
    auto opened = openSqliteStore(dir.path() + "/relay.db");
    ASSERT_TRUE(opened.ok()) << opened.error().text();
    store = std::move(*opened);
    // LockoutRule{3, 60s, 30s, 4} means three failures within 60 seconds lock an identifier for 30
    // seconds, and at most four identifiers are tracked. These small numbers let the lock-out
    // tests reach every limit in a few calls, and PasswordCost::minimal keeps each Argon2id hash
    // quick.
    accounts = std::make_unique<Accounts>(*store, PasswordCost::minimal(), LockoutRule{3, 60s, 30s, 4},
                                          [this] { return now; });
  }

  json body(const ApiReply& reply) { return json::parse(reply.body); }
  ApiReply signup(const std::string& name, const std::string& email, const std::string& password = "correct horse") {
    // The helpers send the field names the endpoints read: "username", "email" and "passwd" for
    // sign-up, and "identifier" and "passwd" for log-in. The default password has 13 characters,
    // above the minimum of 8.
    return accounts->signup(json{{"username", name}, {"email", email}, {"passwd", password}}.dump());
  }
  ApiReply login(const std::string& identifier, const std::string& password) {
    return accounts->login(json{{"identifier", identifier}, {"passwd", password}}.dump());
  }

  testing::TempDir dir;
  std::unique_ptr<Store> store;
  std::unique_ptr<Accounts> accounts;
  // The clock starts one hour after the steady clock's epoch, and tests advance it by adding
  // durations such as 31s.
  std::chrono::steady_clock::time_point now{std::chrono::hours(1)};
};

TEST_F(AccountsTest, SignupAnswersTokenAndUserAndKeepsOnlyDigestsAndHashes) {
  ApiReply reply = signup("ann", "Ann@Example.test");
  ASSERT_EQ(reply.status, 200) << reply.body;
  json answer = body(reply);
  EXPECT_EQ(answer["success"], true);
  EXPECT_EQ(answer["user"]["username"], "ann");
  EXPECT_EQ(answer["user"]["email"], "ann@example.test");
  const std::string token = answer["token"];
  // 64 hex digits at 4 bits each make the 256 random bits of a token.
  EXPECT_EQ(token.size(), 64u);  // 256 bits in hex

  // The raw bytes of the database file are searched directly. The plain token and the plain
  // password must appear nowhere in them, while an Argon2id hash string must.
  const std::string file = testing::readFile(dir.path() + "/relay.db");
  EXPECT_EQ(file.find(token), std::string::npos) << "the token itself is stored";
  EXPECT_EQ(file.find("correct horse"), std::string::npos) << "the password itself is stored";
  EXPECT_NE(file.find("$argon2id$"), std::string::npos);

  // authenticate receives the plain token, so finding the user shows that the token's digest
  // matches the stored one.
  auto user = accounts->authenticate(token);
  ASSERT_TRUE(user.ok() && user->has_value());
  EXPECT_EQ((*user)->username, "ann");
}

// ann is registered first so that the name and e-mail cases have an account to collide with.
TEST_F(AccountsTest, SignupRefusals) {
  ASSERT_EQ(signup("ann", "ann@example.test").status, 200);
  struct Case {
    const char* name;
    std::string body;
    int status;
    std::string_view error;
  };
  // The expected results are as follows. Uniqueness of name and e-mail ignores case (409). The
  // password minimum counts characters, not bytes: seven "é" are 14 UTF-8 bytes and are still
  // refused. A missing password gets the short-password text. A githubID never passed to
  // verifiedGithubUser gets 403.
  const Case cases[] = {
      {"name taken, other case", json{{"username", "ANN"}, {"email", "b@x.test"}, {"passwd", "12345678"}}.dump(), 409, refusals::kUsernameTaken},
      {"e-mail taken, other case", json{{"username", "bob"}, {"email", "ANN@example.test"}, {"passwd", "12345678"}}.dump(), 409, refusals::kEmailTaken},
      {"password of 7", json{{"username", "bob"}, {"email", "b@x.test"}, {"passwd", "1234567"}}.dump(), 400, refusals::kShortPassword},
      {"7 letters, 14 bytes", json{{"username", "bob"}, {"email", "b@x.test"}, {"passwd", "ééééééé"}}.dump(), 400, refusals::kShortPassword},
      {"no password", json{{"username", "bob"}, {"email", "b@x.test"}}.dump(), 400, refusals::kShortPassword},
      {"bad name", json{{"username", "a b"}, {"email", "b@x.test"}, {"passwd", "12345678"}}.dump(), 400, "a user name has 1 to 39 letters, digits, '.', '_' or '-'"},
      {"bad e-mail", json{{"username", "bob"}, {"email", "bob"}, {"passwd", "12345678"}}.dump(), 400, "that is not an e-mail address"},
      {"number for a name", R"({"username":5,"email":"b@x.test","passwd":"12345678"})", 400, "\"username\" must be a text"},
      {"not JSON", "{\"username\":", 400, "the request body is not a JSON object"},
      {"a list", "[]", 400, "the request body is not a JSON object"},
      {"unverified GitHub id", json{{"username", "bob"}, {"email", "b@x.test"}, {"passwd", "12345678"}, {"githubID", "99"}}.dump(), 403, refusals::kGithubUnverified},
  };
  for (const auto& c : cases) {
    ApiReply reply = accounts->signup(c.body);
    EXPECT_EQ(reply.status, c.status) << c.name;
    EXPECT_EQ(body(reply)["success"], false) << c.name;
    EXPECT_EQ(body(reply)["error"], c.error) << c.name;
  }
  // Every refused case uses the name "bob", so no account of that name may exist afterwards.
  EXPECT_FALSE(store->userByIdentifier("bob")->has_value()) << "a refused sign-up left an account";
}

// Log-in accepts the user name or the e-mail in any case. A wrong password, an unknown name and an
// empty identifier all get the same 401 text, so the answer does not reveal which accounts exist.
// A non-text identifier is a separate input error.
TEST_F(AccountsTest, LoginByNameOrEmailWithOneTextForEveryFailure) {
  ASSERT_EQ(signup("ann", "ann@example.test").status, 200);
  EXPECT_EQ(login("ann", "correct horse").status, 200);
  EXPECT_EQ(login("Ann@EXAMPLE.test", "correct horse").status, 200);
  for (auto [identifier, password] : {std::pair{"ann", "wrong horse"}, {"nobody", "correct horse"}, {"", ""}}) {
    ApiReply reply = login(identifier, password);
    EXPECT_EQ(reply.status, 401) << identifier;
    EXPECT_EQ(body(reply)["error"], refusals::kBadLogin) << identifier;
  }
  EXPECT_EQ(body(accounts->login(R"({"identifier":["ann"],"passwd":"x"})"))["error"], "\"identifier\" must be a text");
}

// Three wrong passwords reach the rule's limit of 3, and the fourth attempt is refused with 429
// even with the right password. bob shows that the lock covers only ann. 31 seconds is just past
// the 30-second lock-out.
TEST_F(AccountsTest, FailedLoginsLockOneIdentifierForAShortTime) {
  ASSERT_EQ(signup("ann", "ann@example.test").status, 200);
  ASSERT_EQ(signup("bob", "bob@example.test").status, 200);
  for (int i = 0; i < 3; ++i) EXPECT_EQ(login("ann", "wrong").status, 401);
  // Locked: even the right password is refused, with its own text.
  ApiReply locked = login("ann", "correct horse");
  EXPECT_EQ(locked.status, 429);
  EXPECT_EQ(body(locked)["error"], refusals::kLockedOut);
  EXPECT_EQ(login("bob", "correct horse").status, 200) << "another identifier was locked too";
  now += 31s;
  EXPECT_EQ(login("ann", "correct horse").status, 200) << "the lock-out did not end";
}

// Failures come at t = 0, 40, 80, 120 and 160 seconds. No 60-second window holds three of them, so
// the five failures never lock, and the right password still works at the end.
TEST_F(AccountsTest, FailuresOutsideTheWindowDoNotAddUp) {
  ASSERT_EQ(signup("ann", "ann@example.test").status, 200);
  for (int i = 0; i < 5; ++i) {
    EXPECT_EQ(login("ann", "wrong").status, 401);
    now += 40s;  // two failures per minute window at most
  }
  EXPECT_EQ(login("ann", "correct horse").status, 200);
}

// Fifty identifiers each fail once, far beyond maxTracked of 4. The test expects ann's three later
// failures still to be counted and to lock her, so bounding the table must not stop new
// identifiers from being tracked.
TEST_F(AccountsTest, TrackedIdentifiersStayBounded) {
  ASSERT_EQ(signup("ann", "ann@example.test").status, 200);
  // Many identifiers, each failing once: the table keeps at most four, and works on.
  for (int i = 0; i < 50; ++i) login("user" + std::to_string(i), "wrong");
  for (int i = 0; i < 3; ++i) login("ann", "wrong");
  EXPECT_EQ(login("ann", "correct horse").status, 429);
}

// Two log-ins give two different tokens. Logout revokes only the one passed, and updateUser with
// the revoked token answers 401 with kBadToken.
TEST_F(AccountsTest, LogoutRevokesOnlyThatToken) {
  ASSERT_EQ(signup("ann", "ann@example.test").status, 200);
  const std::string first = body(login("ann", "correct horse"))["token"];
  const std::string second = body(login("ann", "correct horse"))["token"];
  EXPECT_NE(first, second);
  EXPECT_EQ(accounts->logout(first).status, 200);
  EXPECT_FALSE(accounts->authenticate(first)->has_value());
  EXPECT_TRUE(accounts->authenticate(second)->has_value());
  ApiReply refused = accounts->updateUser(first, R"({"username":"anne"})");
  EXPECT_EQ(refused.status, 401);
  EXPECT_EQ(body(refused)["error"], refusals::kBadToken);
}

// Renaming to bob's name is refused with kUsernameTaken. A single updateUser can change the name
// and the password together. The e-mail, left out of the body, keeps its value, and the old
// password stops working.
TEST_F(AccountsTest, UpdateUserChangesProfileAndPassword) {
  const std::string token = body(signup("ann", "ann@example.test"))["token"];
  ASSERT_EQ(signup("bob", "bob@example.test").status, 200);
  EXPECT_EQ(body(accounts->updateUser(token, R"({"username":"bob"})"))["error"], refusals::kUsernameTaken);
  ApiReply changed = accounts->updateUser(token, R"({"username":"anne","passwd":"battery staple"})");
  ASSERT_EQ(changed.status, 200) << changed.body;
  EXPECT_EQ(body(changed)["user"]["username"], "anne");
  EXPECT_EQ(body(changed)["user"]["email"], "ann@example.test");
  EXPECT_EQ(login("anne", "correct horse").status, 401);
  EXPECT_EQ(login("anne", "battery staple").status, 200);
}

// verifiedGithubUser marks id 4242, and the first sign-up with it links that account. A second
// sign-up with the same id gets 409. After an hour the mark has run out, and the unverified
// refusal is expected rather than 409, so the verification check comes first.
TEST_F(AccountsTest, VerifiedGithubUserMaySignUpOnceWithItsID) {
  accounts->verifiedGithubUser("4242");
  auto withGithub = [](const std::string& name, const std::string& email) {
    return json{{"username", name}, {"email", email}, {"passwd", "12345678"}, {"githubID", "4242"}}.dump();
  };
  ApiReply reply = accounts->signup(withGithub("octo", "octo@example.test"));
  ASSERT_EQ(reply.status, 200) << reply.body;
  auto linked = store->userByGithubID("4242");
  ASSERT_TRUE(linked.ok() && linked->has_value());
  EXPECT_EQ((*linked)->username, "octo");
  EXPECT_EQ(accounts->signup(withGithub("octo2", "o2@example.test")).status, 409);
  now += std::chrono::hours(1);
  EXPECT_EQ(body(accounts->signup(withGithub("octo3", "o3@example.test")))["error"], refusals::kGithubUnverified);
}

}  // namespace
}  // namespace murvel::relay
