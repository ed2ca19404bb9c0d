// The credentials chain: stored logins answer only for their own host, and
// only the first question; the next provider asks the person.
#include "services/credentials.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

namespace pelk {
namespace {

// A person who always answers, recording the questions.
class Person final : public TCredentialsProvider {
 public:
  bool Ask(const TCredentialsRequest& request, TCredentials& answer) override {
    asked.push_back(request.Host + (request.Retry ? " again" : ""));
    answer = {"typed", "typed-password"};
    return true;
  }
  std::vector<std::string> asked;
};

TEST(CredentialsChain, StoredLoginsAnswerOnlyForTheirHostThenThePersonIsAsked) {
  auto stored = std::make_shared<TMemoryCredentials>();
  stored->Put("Video site", {"https://video.example/", {"kept", "kept-password"}});
  auto person = std::make_shared<Person>();
  TCredentialsChain chain;
  chain.Add(stored);
  chain.Add(nullptr);  // nothing to add
  chain.Add(person);

  struct Case {
    std::string service;
    std::string siteURL;  // what the definition claims now
    std::string host;
    bool retry;
    std::string want;  // the user name that answers
  };
  const Case cases[] = {
      {"Video site", "video.example", "video.example", false, "kept"},
      {"Video site", "video.example", "WWW.Video.Example", false, "kept"},  // a sub-domain
      // Another host, even one that spells the site inside its own name.
      {"Video site", "video.example", "video.example.attacker.test", false, "typed"},
      {"Video site", "video.example", "othervideo.example", false, "typed"},
      // A changed definition cannot send the stored login elsewhere.
      {"Video site", "attacker.test", "attacker.test", false, "typed"},
      // The stored login was refused: the person is asked, never the store again.
      {"Video site", "video.example", "video.example", true, "typed"},
      {"Another site", "video.example", "video.example", false, "typed"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.host + (c.retry ? " retry" : ""));
    TCredentials answer;
    ASSERT_TRUE(chain.Ask({c.service, c.siteURL, c.host, c.retry}, answer));
    EXPECT_EQ(c.want, answer.UserName);
    EXPECT_EQ(c.want + "-password", answer.Password);
  }
  EXPECT_EQ((std::vector<std::string>{"video.example.attacker.test", "othervideo.example", "attacker.test",
                                      "video.example again", "video.example"}),
            person->asked);
}

TEST(CredentialsChain, NoProviderAnswersMeansDeclined) {
  TCredentialsChain chain;
  TCredentials answer;
  EXPECT_FALSE(chain.Ask({"Video site", "video.example", "video.example", false}, answer));
  chain.Add(std::make_shared<TMemoryCredentials>());
  EXPECT_FALSE(chain.Ask({"Video site", "video.example", "video.example", false}, answer));
  EXPECT_TRUE(answer.UserName.empty());
}

}  // namespace
}  // namespace pelk
