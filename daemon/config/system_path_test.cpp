/*
 * Tests the search-path helpers against fake runners that record each command line and spawn
 * options, and against temporary files and homes, capturing the log per case and comparing it line
 * by line. The fakes return ready-made CapturedRun results, so parsing, the login-minus-plain
 * comparison, the order of runs and the exact log texts are all checked without a real shell. The
 * one exception is a Linux-only test that runs bash with a temporary HOME.
 */
#include "config/system_path.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>

#include "unit/log_capture.h"
#include "unit/temp_dir.h"

namespace murvel::config {
namespace {

using Dirs = std::vector<std::string>;
using Argv = std::vector<std::string>;
// The fallback that every failure case below expects: kDefaultSystemPath split at ':'.
const Dirs kDefaultDirs = {"/usr/local/bin", "/usr/bin", "/bin"};

// Builds the exact line the path tool prints: 6 bytes before the list and 16 after it.
std::string pathScript(std::string_view list) {
  return "PATH=\"" + std::string(list) + "\"; export PATH;\n";
}

// A finished run with this standard output. Code 0 is a clean exit; in the cases below, other
// codes and -1 (terminated by a signal) are failures.
Result<platform::CapturedRun> exited(std::string output, int code = 0) {
  return platform::CapturedRun{std::move(output), code};
}

// Answers the login shell and the plain shell differently and records every command line.
ProgramRunner fakeShell(Result<platform::CapturedRun> login, Result<platform::CapturedRun> bare,
                        std::vector<Argv>& calls) {
  // Both answers are captured by copy and the call log by reference, so the log must outlive the
  // runner. Each call's argv is recorded before the answer is chosen.
  return [=, &calls](platform::SpawnOptions options) {
    calls.push_back(options.argv);
    // Every run must execute the program named first in argv.
    EXPECT_EQ(options.path, options.argv.front());
    // Only a second argument of -l marks the login shell. Anything else, including an argv of one
    // entry, gets the plain shell's answer.
    bool isLogin = options.argv.size() > 1 && options.argv[1] == "-l";
    return isLogin ? login : bare;
  };
}

// Input shorter than the 22 fixed bytes yields no entries at all, so 21 'x' bytes give {}. Exactly
// 22 bytes yields one empty entry, as splitting an empty list does.
TEST(ParsePathScript, TakesTheListBetweenTheFixedParts) {
  struct Case {
    std::string bytes;
    Dirs want;
  } cases[] = {
      {pathScript("/a:/b"), {"/a", "/b"}},
      {pathScript("/a::/b"), {"/a", "", "/b"}},
      {pathScript(""), {""}},  // exactly 22 bytes
      {std::string(21, 'x'), {}},
      {"", {}},
      // The fixed parts are dropped without being examined.
      {"XXXXXX/q" + std::string(16, 'y'), {"/q"}},
  };
  for (const auto& c : cases) EXPECT_EQ(parsePathScript(c.bytes), c.want) << c.bytes;
}

// Both outcomes use the prefix and suffix of the environment file. An error text quotes the whole
// input and names the missing part. 'FOO=1\n' lacks both parts but is reported as lacking the
// prefix, so the prefix is checked first.
TEST(StripPrefixSuffix, ReturnsTheMiddleOrQuotesTheWholeText) {
  struct Case {
    std::string s;
    std::string want;  // the middle, or the error text
    bool ok;
  } cases[] = {
      {"PATH=\"/x:/y\"\n", "/x:/y", true},
      {"PATH=\"\"\n", "", true},
      {"FOO=1\n", "string 'FOO=1\n' lacks prefix 'PATH=\"'", false},
      {"PATH=\"/x\"", "string 'PATH=\"/x\"' lacks suffix '\"\n'", false},
      // The suffix may not reuse the prefix's closing quote.
      {"PATH=\"\n", "string 'PATH=\"\n' lacks suffix '\"\n'", false},
  };
  for (const auto& c : cases) {
    auto got = stripPrefixSuffix(c.s, "PATH=\"", "\"\n");
    ASSERT_EQ(got.ok(), c.ok) << c.s;
    // On success the middle is compared, on failure the error text, both against the same field.
    EXPECT_EQ(c.ok ? *got : got.error().text(), c.want);
  }
}

// The login shell answers /a:/usr/bin:/a and the plain shell answers /usr/bin. The result keeps
// every login entry absent from the plain list, in login order and with both copies of /a.
TEST(ImportBashPath, KeepsLoginAdditionsInOrderWithRepeats) {
  std::vector<Argv> calls;
  auto run =
      fakeShell(exited(pathScript("/a:/usr/bin:/a")), exited(pathScript("/usr/bin")), calls);
  EXPECT_EQ(importBashPath(run), (Dirs{"/a", "/a"}));
  const std::string tool(kImportPathTool);
  // The login shell (-l) runs first, then the plain one, both as /bin/bash -c with the same tool
  // script.
  EXPECT_EQ(calls, (std::vector<Argv>{{"/bin/bash", "-l", "-c", tool}, {"/bin/bash", "-c", tool}}));
}

// Both shells report only /base, so nothing is imported; what matters here is the environment each
// run receives.
TEST(ImportBashPath, BothShellsStartFromTheBasePath) {
  std::vector<std::optional<std::vector<std::string>>> envs;
  auto run = [&envs](platform::SpawnOptions options) -> Result<platform::CapturedRun> {
    envs.push_back(options.env);
    return exited(pathScript("/base"));
  };
  EXPECT_TRUE(importBashPath(run, "/base:/other").empty());
  ASSERT_EQ(envs.size(), 2u);
  for (const auto& env : envs) {
    ASSERT_TRUE(env.has_value());
    // Each run gets an explicit environment with exactly one PATH entry, equal to the base path.
    EXPECT_EQ(std::count(env->begin(), env->end(), "PATH=/base:/other"), 1);
    EXPECT_EQ(std::count_if(env->begin(), env->end(),
                            [](const std::string& e) { return e.starts_with("PATH="); }),
              1);
  }
}

// A failed spawn, a nonzero exit or a signal from either shell empties the whole import and logs
// one line. A failing login shell stops before the plain shell runs, hence one run; a failing
// plain shell comes second, hence two.
TEST(ImportBashPath, AnyFailedRunImportsNothing) {
  struct Case {
    Result<platform::CapturedRun> login, bare;
    std::string message;
    size_t runs;
  } cases[] = {
      {Error("fork/exec /bin/bash: no such file or directory"), exited(""),
       "error importing bash path: fork/exec /bin/bash: no such file or directory", 1},
      {exited(pathScript("/a"), 127), exited(""),
       "error importing bash path: exit status 127", 1},
      {exited(pathScript("/a"), -1), exited(""),
       "error importing bash path: terminated by a signal", 1},
      {exited(pathScript("/a")), exited(pathScript("/b"), 1),
       "error importing bash path: exit status 1", 2},
  };
  for (const auto& c : cases) {
    testing::LogCapture logs;
    std::vector<Argv> calls;
    // A fresh call log and log capture per case keep counts and lines from carrying over between
    // cases.
    EXPECT_TRUE(importBashPath(fakeShell(c.login, c.bare, calls)).empty());
    EXPECT_EQ(calls.size(), c.runs);
    EXPECT_EQ(logs.lines(), Dirs{c.message});
  }
}

#ifndef __APPLE__
// The real shells with a home of the test's own: only what the user's profile adds is imported,
// and nothing is logged.
TEST(ImportBashPath, RealLoginShellImportsWhatTheProfileAdds) {
  // No profile, or a profile holding only a comment, imports nothing. The directory with a space
  // survives whole because entries are split only at ':'.
  struct Case {
    std::string file, content;
    Dirs want;
  } cases[] = {
      {"", "", {}},
      {".bash_profile", "PATH=\"$PATH:/opt/from-profile/bin\"\n", {"/opt/from-profile/bin"}},
      {".profile", "export PATH=\"/opt/first:$PATH:/opt/a b\"\n", {"/opt/first", "/opt/a b"}},
      {".profile", "# nothing but a comment\n", {}},
  };
  // HOME is saved once and restored after all cases, since each case points it at its own
  // temporary directory.
  const char* savedHome = getenv("HOME");
  const std::string saved = savedHome ? savedHome : "";
  for (const auto& c : cases) {
    testing::TempDir home;
    if (!c.file.empty()) home.write(c.file, c.content);
    // Overwrites HOME so the real bash reads its profile from this case's directory.
    setenv("HOME", home.path().c_str(), 1);
    testing::LogCapture logs;
    EXPECT_EQ(importBashPath(), c.want) << c.file << ": " << c.content;
    EXPECT_EQ(logs.lines(), Dirs{});
  }
  setenv("HOME", saved.c_str(), 1);
}
#endif

// The file must be exactly one PATH="..." line ending in a line feed; a missing final line feed
// alone falls back to the default. Each fallback logs one line quoting the content.
TEST(SystemPathFromEnvironmentFile, OneQuotedLineOrTheDefault) {
  testing::TempDir dir;
  struct Case {
    std::string content;
    Dirs want;
    std::string message;  // empty when nothing is logged
  } cases[] = {
      {"PATH=\"/x:/y\"\n", {"/x", "/y"}, ""},
      {"FOO=1\n", kDefaultDirs,
       "using default path because /etc/environment does not match expected format: "
       "string 'FOO=1\n' lacks prefix 'PATH=\"'"},
      {"PATH=\"/x:/y\"", kDefaultDirs,
       "using default path because /etc/environment does not match expected format: "
       "string 'PATH=\"/x:/y\"' lacks suffix '\"\n'"},
  };
  for (const auto& c : cases) {
    testing::LogCapture logs;
    // The same file name is rewritten each case, and write returns the full path that is then
    // passed in.
    std::string file = dir.write("environment", c.content);
    EXPECT_EQ(systemPathFromEnvironmentFile(file), c.want) << c.content;
    EXPECT_EQ(logs.lines(), c.message.empty() ? Dirs{} : Dirs{c.message});
  }
}

// The log text names /etc/environment whatever path was read. The cause after it names the actual
// path and the failing step: open for a missing file, read for a directory.
TEST(SystemPathFromEnvironmentFile, UnreadableFileGivesTheDefault) {
  testing::TempDir dir;
  std::string missing = dir / "missing";
  std::string directory = dir.mkdir("a-directory");
  struct Case {
    std::string file, message;
  } cases[] = {
      {missing, "using default path because we failed to read /etc/environment: open " + missing +
                    ": no such file or directory"},
      {directory, "using default path because we failed to read /etc/environment: read " +
                      directory + ": is a directory"},
  };
  for (const auto& c : cases) {
    testing::LogCapture logs;
    EXPECT_EQ(systemPathFromEnvironmentFile(c.file), kDefaultDirs);
    EXPECT_EQ(logs.lines(), Dirs{c.message});
  }
}

#ifndef __APPLE__
// A nullptr runner shows that on Linux only the configured file is read and no program is run.
TEST(GetSystemPath, ReadsTheConfiguredEnvironmentFileOnLinux) {
  testing::TempDir dir;
  SystemPathSource source{dir.write("environment", "PATH=\"/opt/bin:/bin\"\n"), nullptr};
  EXPECT_EQ(getSystemPath(source), (Dirs{"/opt/bin", "/bin"}));
}
#endif

// The tool is run directly, with argv holding only its path, and its output is parsed like the
// shell's.
TEST(SystemPathFromPathTool, RunsTheToolWithoutAShell) {
  std::vector<Argv> calls;
  ProgramRunner run = [&calls](platform::SpawnOptions options) {
    calls.push_back(options.argv);
    EXPECT_EQ(options.path, "/usr/libexec/path_helper");
    return exited(pathScript("/usr/local/bin:/opt/x"));
  };
  EXPECT_EQ(systemPathFromPathTool(run), (Dirs{"/usr/local/bin", "/opt/x"}));
  EXPECT_EQ(calls, std::vector<Argv>{{"/usr/libexec/path_helper"}});
}

// Each failure returns the default and logs one line with its cause: a failed run, a nonzero exit,
// or output lacking the fixed suffix or prefix.
TEST(SystemPathFromPathTool, FailureOrOddOutputGivesTheDefault) {
  struct Case {
    Result<platform::CapturedRun> run;
    std::string message;
  } cases[] = {
      {Error("boom"), "using default path because path_helper failed: boom"},
      {exited(pathScript("/x"), 1), "using default path because path_helper failed: exit status 1"},
      {exited("PATH=\"/x\";\n"),
       "using default path because path_helper output did not match expected format: "
       "string 'PATH=\"/x\";\n' lacks suffix '\"; export PATH;\n'"},
      {exited("MANPATH=\"/x\"; export PATH;\n"),
       "using default path because path_helper output did not match expected format: "
       "string 'MANPATH=\"/x\"; export PATH;\n' lacks prefix 'PATH=\"'"},
  };
  for (const auto& c : cases) {
    testing::LogCapture logs;
    auto result = c.run;
    // Each case's runner returns a copy of that case's prepared result.
    EXPECT_EQ(systemPathFromPathTool([&](platform::SpawnOptions) { return result; }), kDefaultDirs);
    EXPECT_EQ(logs.lines(), Dirs{c.message});
  }
}

}  // namespace
}  // namespace murvel::config
