// Running a helper program (ssh, scp, ip, ssh-keygen) to its end with its output captured.
#pragma once

#include <string>
#include <vector>

namespace murvel::e2e {

struct CommandResult {
  int status = -1;  // exit status, 128 + signal, or -1 when it could not run or timed out
  std::string out;
  std::string err;
  bool ok() const { return status == 0; }
};

// Runs argv (argv[0] a path or a name on PATH) with no input; kills it after timeoutMs.
CommandResult runCommand(const std::vector<std::string>& argv, int timeoutMs = 30000);

// Runs argv as the daemon of a test runs its children: with `clientHome` bound over the
// account's home, so ssh and scp read that home's ~/.ssh.
CommandResult runAsClient(const std::string& clientHome, const std::vector<std::string>& argv,
                          int timeoutMs = 30000);

// Quotes a word for sh -c.
std::string shellQuote(const std::string& word);

// The account's home and name as the password database gives them.
std::string accountHome();
std::string accountName();

}  // namespace murvel::e2e
