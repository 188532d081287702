/*
 * Tests the account-answer decoder and the two secret-stripping functions, using bodies that mix
 * key case, give members the wrong types, nest secrets inside objects and arrays, or are not JSON
 * at all.
 */
#include "cloud/api.h"

#include <gtest/gtest.h>

namespace murvel::cloud {
namespace {

TEST(AccountAnswer, DecodesKeysWithoutRegardToCase) {
  auto answer = decodeAccountAnswer(
      R"({"Success":true,"ERROR":"","Token":"t1","user":{"ID":"7","Username":"ann","email":"a@x"},"extra":[1]})");
  ASSERT_TRUE(answer.ok()) << answer.error().text();
  EXPECT_TRUE(answer->success);
  EXPECT_EQ(answer->token, "t1");
  EXPECT_EQ(answer->user, (config::MurvelUser{"7", "ann", "a@x"}));
  // A literal null decodes to the empty answer, while the empty string is an error, as the next
  // test checks.
  EXPECT_TRUE(decodeAccountAnswer("null").ok());
}

TEST(AccountAnswer, WrongShapesAreErrors) {
  for (const char* body : {"", "not json", "[1]", "5", R"({"success":"yes"})", R"({"token":5})",
                           R"({"user":"ann"})", R"({"user":{"id":7}})"}) {
    EXPECT_FALSE(decodeAccountAnswer(body).ok()) << body;
  }
}

TEST(Secrets, TheTokenNeverReachesThePageAndNoSecretTheLog) {
  const std::string body = R"({"success":true,"TOKEN":"s3cret","user":{"id":"1","token":"kept"},"b":"<&>"})";
  EXPECT_EQ(withoutToken(body), R"({"success":true,"user":{"id":"1","token":"kept"},"b":"<&>"})");
  EXPECT_EQ(withoutToken("not json token"), "not json token");
  EXPECT_EQ(withoutSecrets(R"({"user":{"passwd":"p","id":"1"},"list":[{"Nonce":"n"}],"token":"t"})"),
            R"({"user":{"id":"1"},"list":[{}]})");
  // The sixteen bytes are the whole input: it is not JSON and contains "token", so only its length
  // is shown.
  EXPECT_EQ(withoutSecrets("oops {\"token\":\"t"), "(16 bytes, not shown)");
  // Text that is not JSON but holds none of the secret words is passed through as it is.
  EXPECT_EQ(withoutSecrets("plain failure"), "plain failure");
}

}  // namespace
}  // namespace murvel::cloud
