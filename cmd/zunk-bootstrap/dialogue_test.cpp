// The missing-library dialogue, through the built installer on a real
// pseudo-terminal. Stand-ins for pkg-config, sudo and the package managers
// record what they were asked; no real package is ever installed.

#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "test_support.h"

namespace zunk::testing {
namespace {

const std::string kBothMissing =
    "\nzunk needs the following system packages: WebKitGTK 4.1, GTK 3\n\n";
const std::string kAptProposal = "  Install with apt: libwebkit2gtk-4.1-0 libgtk-3-0\n\n";
const std::string kPrompt = "Install now? [Y/n] ";
const std::string kDeclined = "Cannot continue without dependencies.\n";
const std::string kInstalled = "\n\nDependencies installed.\n\n";
// The longest answer line the installer keeps, its line feed not counted.
constexpr size_t kMaxAnswer = 4096;

// A host that lacks both libraries until a package manager "installs" them.
struct Host {
  Sandbox box;
  std::string mark = box.root / "installed";

  explicit Host(std::vector<std::string> managers = {"apt-get"}, std::string sudo = "exec \"$@\"\n",
                bool installWorks = true) {
    // Present once the stand-in manager has run, or for modules listed in
    // $PRESENT.
    box.addTool("pkg-config",
                "[ -e '" + mark +
                    "' ] && exit 0\ncase \" $PRESENT \" in *\" $2 \"*) exit 0;; esac\nexit 1\n");
    if (!sudo.empty()) {
      box.addTool("sudo", "[ -t 0 ] && echo 'sudo: input is a terminal' >> '" + box.log + "'\n" +
                              "PATH='" + box.tools + "'\n" + sudo);
    }
    for (const std::string& manager : managers) {
      box.addTool(manager, "[ -t 0 ] && echo '" + manager + ": input is a terminal' >> '" +
                               box.log + "'\necho '" + manager + ": installing'\n" +
                               (installWorks ? ": > '" + mark + "'\n" : std::string()));
    }
  }

  // The installer as an ordinary user runs it (as nobody, when the tests run
  // as root: root runs the manager without sudo), with options to match.
  std::string installer(RunOptions& options) const {
    return asOrdinaryUser(box.root.path(), options);
  }
  // Types the answer once the question is on the screen, as a user does.
  RunResult run(std::string_view typed, std::string present = "") const {
    RunOptions options{.env = env(present)};
    return runInTerminal({installer(options)}, options, {{kPrompt, std::string(typed)}});
  }
  // The same as ourselves: as root, when the tests run as root.
  RunResult runAsOurselves(std::string_view typed) const {
    return runInTerminal({installerPath()}, {.env = env()}, {{kPrompt, std::string(typed)}});
  }
  std::vector<std::string> env(std::string present = "") const {
    std::vector<std::string> env = box.env(box.tools);
    env.push_back("PRESENT=" + present);
    return env;
  }
  std::string log() const { return readFile(box.log); }
  bool ranSudo() const { return log().find("sudo ") != std::string::npos; }
};

class Dialogue : public ::testing::Test {
 protected:
  void SetUp() override {
    if (std::string why = whyLibrariesShow(); !why.empty()) {
      GTEST_SKIP() << why << ", so the installer never asks";
    }
    // Every PATH here is the stand-ins'.
    if (std::string why = whyHostsOwnManagerShows(""); !why.empty()) GTEST_SKIP() << why;
  }
};

TEST_F(Dialogue, TheseAnswersAcceptAndInstallThroughSudoOnTheTerminal) {
  for (const char* typed : {"\n", "y\n", "Y\n", "  yes  \n", "YES\n", "yes\n", "y\x04\x04"}) {
    SCOPED_TRACE(::testing::Message() << "typed: " << ::testing::PrintToString(typed));
    Host host;
    RunResult r = host.run(typed);
    EXPECT_EQ(r.exitCode, 0);
    EXPECT_EQ(r.err, kBothMissing + kAptProposal + kPrompt + kInstalled +
                         installSuccessText(host.box, false));
    EXPECT_EQ(r.out, "apt-get: installing\n");
    EXPECT_NE(host.log().find("sudo apt-get install -y libwebkit2gtk-4.1-0 libgtk-3-0\n"
                              "sudo: input is a terminal\n"
                              "apt-get install -y libwebkit2gtk-4.1-0 libgtk-3-0\n"
                              "apt-get: input is a terminal\n"
                              "pkg-config --exists webkit2gtk-4.1\n"),
              std::string::npos)
        << host.log();
    EXPECT_TRUE(exists(host.box.installed()));
  }
}

TEST_F(Dialogue, AnyOtherAnswerDeclinesAndRunsNothing) {
  for (const char* typed : {"ye\n", "n\n", "no\n", "yep\n", "yes please\n", "N\n"}) {
    SCOPED_TRACE(::testing::Message() << "typed: " << ::testing::PrintToString(typed));
    Host host;
    RunResult r = host.run(typed);
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_EQ(r.err, kBothMissing + kAptProposal + kPrompt + kDeclined);
    EXPECT_FALSE(host.ranSudo());
    EXPECT_FALSE(exists(host.box.installed()));
  }
}

TEST_F(Dialogue, AnEndOfInputWithNothingTypedIsNoAnswer) {
  for (const char* typed : {"\x04", "   \x04\x04"}) {
    SCOPED_TRACE(::testing::Message() << "typed: " << ::testing::PrintToString(typed));
    Host host;
    RunResult r = host.run(typed);
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_EQ(r.err, kBothMissing + kAptProposal + kPrompt +
                         "\nCould not read your response: no input available\n"
                         "Please re-run zunk in an interactive terminal or install the packages "
                         "manually.\n");
    EXPECT_FALSE(host.ranSudo());
  }
}

// With standard error sent elsewhere (2>install.log) the question would go
// unseen while the installer waits for its answer on the terminal: what is
// missing, the install line and the question are shown there too, and only
// they, whether that is the controlling terminal or, without one, a terminal
// on standard input. On a terminal, nothing is shown twice (every other test
// here).
TEST_F(Dialogue, AQuestionIsShownWhereItIsAnswered) {
  for (TerminalUse use : {TerminalUse::controlling, TerminalUse::inputOnly}) {
    SCOPED_TRACE(use == TerminalUse::controlling ? "a controlling terminal"
                                                 : "a terminal on standard input only");
    Host host;
    const std::string log = host.box.root / "install.log";
    RunOptions options{.env = host.env()};
    const std::string installer = host.installer(options);
    RunResult r = runInTerminal({"/bin/sh", "-c", "exec \"$@\" 2>\"$0\"", log, installer}, options,
                                {{kPrompt, "y\n"}}, use);
    EXPECT_EQ(r.exitCode, 0);
    EXPECT_EQ(r.err, kBothMissing + kAptProposal + kPrompt);
    EXPECT_EQ(readFile(log), kBothMissing + kAptProposal + kPrompt + kInstalled +
                                 installSuccessText(host.box, false));
    EXPECT_TRUE(exists(host.box.installed()));
  }
}

// In a new session with no controlling terminal, standard input that is not
// a terminal has no user behind it: a pipe, or a device that reads as
// something without being one.
TEST_F(Dialogue, WithoutATerminalItAsksNobodyAndRunsNothing) {
  for (const char* input : {"", "/dev/urandom", "/dev/zero", "/dev/null"}) {
    SCOPED_TRACE(*input != '\0' ? input : "an answer on a pipe");
    Host host;
    std::vector<std::string> argv = {installerPath()};
    RunOptions options{.env = host.box.env(host.box.tools), .input = "y\n"};
    if (*input != '\0') {
      argv.insert(argv.begin(), {"/bin/sh", "-c", std::string("exec \"$@\" <") + input, "sh"});
      options.input.clear();  // nobody reads the pipe then: writing to it would fail
    }
    RunResult r = testing::run(argv, options);
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_EQ(r.err, kBothMissing + kAptProposal + kPrompt +
                         "\nCould not read your response: no interactive terminal available\n"
                         "Please re-run zunk in an interactive terminal or install the packages "
                         "manually.\n");
    EXPECT_FALSE(host.ranSudo());
  }
}

// The controlling terminal is the user's, whatever standard input is: a pipe
// or another terminal, with "n" waiting on it, is not read.
TEST_F(Dialogue, ReadsTheControllingTerminalNotStandardInput) {
  for (TerminalUse use :
       {TerminalUse::controllingPiped, TerminalUse::controllingOtherTerminalInput}) {
    SCOPED_TRACE(use == TerminalUse::controllingPiped ? "a pipe" : "another terminal");
    Host host;
    RunOptions options{.env = host.env(), .input = "n\n"};
    RunResult r = runInTerminal({host.installer(options)}, options, {{kPrompt, "y\n"}}, use);
    EXPECT_EQ(r.exitCode, 0) << r.err;
    EXPECT_NE(host.log().find("sudo: input is a terminal\n"), std::string::npos) << host.log();
  }
}

// Without a controlling terminal, a terminal on standard input serves: it is
// read for the answer and handed on to sudo, never closed in between.
TEST_F(Dialogue, ATerminalOnStandardInputServesWhenThereIsNoControllingOne) {
  Host host;
  RunOptions options{.env = host.env()};
  RunResult r = runInTerminal({host.installer(options)}, options, {{kPrompt, "y\n"}},
                              TerminalUse::inputOnly);
  EXPECT_EQ(r.exitCode, 0) << r.err;
  EXPECT_TRUE(r.err.starts_with(kBothMissing + kAptProposal + kPrompt + kInstalled)) << r.err;
  EXPECT_NE(host.log().find("sudo: input is a terminal\n"), std::string::npos) << host.log();
}

TEST_F(Dialogue, ProposesTheCommandOfTheFirstManagerFound) {
  struct Case {
    std::vector<std::string> managers;
    std::string proposal;
    std::string command;
  } cases[] = {
      {{"dnf"},
       "  Install with dnf: webkit2gtk4.1 gtk3\n\n",
       "sudo dnf install -y webkit2gtk4.1 gtk3\n"},
      {{"dnf", "apt-get"},
       kAptProposal,
       "sudo apt-get install -y libwebkit2gtk-4.1-0 libgtk-3-0\n"},
      {{"zypper", "pacman"},
       "  Install with pacman: webkit2gtk-4.1 gtk3\n\n",
       "sudo pacman -S --noconfirm webkit2gtk-4.1 gtk3\n"},
      {{"zypper"},
       "  Install with zypper: libwebkit2gtk-4_1-0 gtk3\n\n",
       "sudo zypper install -y libwebkit2gtk-4_1-0 gtk3\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.command);
    Host host(c.managers);
    RunResult r = host.run("y\n");
    EXPECT_EQ(r.exitCode, 0);
    EXPECT_TRUE(r.err.starts_with(kBothMissing + c.proposal + kPrompt + kInstalled)) << r.err;
    EXPECT_NE(host.log().find(c.command), std::string::npos) << host.log();
  }
}

// Root needs no sudo, and a container or a minimal system often has none:
// the manager runs itself, on the terminal, and the dialogue reads as for
// anyone else.
TEST_F(Dialogue, AsRootTheManagerRunsItselfOnTheTerminal) {
  if (::geteuid() != 0) GTEST_SKIP() << "what root runs is a question for root";
  struct Case {
    std::string manager;
    std::string sudo;  // "" for none at all
    std::string proposal;
    std::string command;
  } cases[] = {
      {"apt-get", "", kAptProposal, "apt-get install -y libwebkit2gtk-4.1-0 libgtk-3-0\n"},
      {"apt-get", "echo 'not for root' >&2; exit 1\n", kAptProposal,
       "apt-get install -y libwebkit2gtk-4.1-0 libgtk-3-0\n"},
      {"dnf", "", "  Install with dnf: webkit2gtk4.1 gtk3\n\n",
       "dnf install -y webkit2gtk4.1 gtk3\n"},
      {"pacman", "", "  Install with pacman: webkit2gtk-4.1 gtk3\n\n",
       "pacman -S --noconfirm webkit2gtk-4.1 gtk3\n"},
      {"zypper", "", "  Install with zypper: libwebkit2gtk-4_1-0 gtk3\n\n",
       "zypper install -y libwebkit2gtk-4_1-0 gtk3\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.command + (c.sudo.empty() ? "without sudo" : "with a sudo that refuses"));
    Host host({c.manager}, c.sudo);
    RunResult r = host.runAsOurselves("y\n");
    EXPECT_EQ(r.exitCode, 0) << r.err;
    EXPECT_EQ(r.err, kBothMissing + c.proposal + kPrompt + kInstalled +
                         installSuccessText(host.box, false));
    EXPECT_NE(host.log().find("\n" + c.command + c.manager + ": input is a terminal\n"),
              std::string::npos)
        << host.log();
    EXPECT_FALSE(host.ranSudo()) << host.log();
  }
}

TEST_F(Dialogue, NamesOnlyWhatIsMissing) {
  Host host;
  RunResult r = host.run("y\n", "webkit2gtk-4.1");
  EXPECT_EQ(r.exitCode, 0);
  EXPECT_TRUE(
      r.err.starts_with("\nzunk needs the following system packages: GTK 3\n\n"
                        "  Install with apt: libgtk-3-0\n\n" +
                        kPrompt))
      << r.err;
  EXPECT_NE(host.log().find("sudo apt-get install -y libgtk-3-0\n"), std::string::npos);
}

TEST_F(Dialogue, StopsWithItsOwnMessageWhenInstallingFails) {
  struct Case {
    const char* name;
    std::vector<std::string> managers;
    std::string sudo;  // script body; "" for no sudo at all
    bool installWorks;
    std::string after;  // what follows the prompt
  } cases[] = {
      // clang-format off: one case a line
      {"no package manager", {}, "exec \"$@\"\n", true, ""},
      {"sudo refused", {"apt-get"}, "exit 1\n", true,
       "\nerror: package install failed: exit status 1\n"},
      {"sudo missing", {"apt-get"}, "", true,
       "\nerror: package install failed: exec: \"sudo\": executable file not found in $PATH\n"},
      {"still missing", {"apt-get"}, "exec \"$@\"\n", false,
       "\n\nerror: still missing after install: WebKitGTK 4.1, GTK 3\n"
       "Please install them manually and re-run zunk.\n"},
      // clang-format on
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Host host(c.managers, c.sudo, c.installWorks);
    RunResult r = host.run("y\n");
    EXPECT_EQ(r.exitCode, 1);
    if (c.managers.empty()) {
      EXPECT_EQ(r.err, kBothMissing +
                           "Could not detect your package manager.\n"
                           "Please install the missing packages manually, then re-run zunk.\n");
    } else {
      EXPECT_EQ(r.err, kBothMissing + kAptProposal + kPrompt + c.after);
    }
    EXPECT_FALSE(exists(host.box.installed()));
  }
}

// A sudo that asks for a password as the real one does: echo off, restored
// when it is done, and onSignal run when a Ctrl-C or Ctrl-\ comes first
// (perhaps before the read has begun: onSignal must not return to it).
std::string askingSudo(const std::string& onSignal) {
  // clang-format off
  return "saved=$(/bin/stty -g)\n"
         "/bin/stty -echo\n"
         "trap '/bin/stty \"$saved\"; echo >&2; " + onSignal + "' INT QUIT\n"
         "printf '[sudo] password for test: ' >&2\n"
         "read password\n"
         "/bin/stty \"$saved\"\n"
         "exec \"$@\"\n";
  // clang-format on
}

// What users, terminals and hosts do around the question and the package
// manager's run. The installer runs as an ordinary user would (as nobody
// when the tests run as root), with PATH = pathFirst, if any, then tools.
TEST_F(Dialogue, HoldsUpOnRealTerminalsAndHosts) {
  struct Case {
    const char* name;
    std::string sudo = "exec \"$@\"\n";
    std::string shell;      // bash commands that start the installer as "$@"; "": none
    std::string pathFirst;  // under the sandbox's root
    bool echo = false;
    std::vector<Typing> script;
    int exitCode;
    std::string after;  // what the terminal shows after the question, up to the
                        // closing messages of a successful install
  } cases[] = {
      {.name = "Enter pressed before the question was shown",
       .script = {{"", "\n"}, {kPrompt, "n\n"}},
       .exitCode = 1,
       .after = kDeclined},
      {.name = "a refusal ended by Ctrl-D, not by Enter",
       .script = {{kPrompt, "n\x04\x04"}},
       .exitCode = 1,
       .after = "\n" + kDeclined},
      // A terminal out of its line mode passes lines of any length.
      {.name = "a longer answer than we keep, read to its end",
       .shell = "/bin/stty -icanon; \"$@\"; status=$?; read next; echo \"next: $next\" >&2; "
                "exit $status",
       .script = {{kPrompt, "y" + std::string(3 * kMaxAnswer, ' ') + "\n"}, {kDeclined, "line\n"}},
       .exitCode = 1,
       .after = kDeclined + "next: line\n"},
      {.name = "the longest answer we keep",
       .shell = "/bin/stty -icanon; exec \"$@\"",
       .script = {{kPrompt, "y" + std::string(kMaxAnswer - 1, ' ') + "\n"}},
       .exitCode = 0,
       .after = kInstalled},
      {.name = "Ctrl-C at the password prompt, sudo exits",
       .sudo = askingSudo("exit 130"),
       .echo = true,
       .script = {{kPrompt, "y\n"}, {"password for test: ", "\x03"}},
       .exitCode = 1,
       .after = "y\n\n[sudo] password for test: \n"
                "error: package install failed: exit status 130\n"},
      {.name = "Ctrl-C at the password prompt, sudo ends by the signal",
       .sudo = askingSudo("trap - INT; kill -INT $$"),
       .echo = true,
       .script = {{kPrompt, "y\n"}, {"password for test: ", "\x03"}},
       .exitCode = 1,
       .after = "y\n\n[sudo] password for test: \n"
                "error: package install failed: signal: interrupt\n"},
      {.name = "Ctrl-\\ at the password prompt",
       .sudo = askingSudo("exit 131"),
       .echo = true,
       .script = {{kPrompt, "y\n"}, {"password for test: ", "\x1c"}},
       .exitCode = 1,
       .after = "y\n\n[sudo] password for test: \n"
                "error: package install failed: exit status 131\n"},
      {.name = "Ctrl-C to a manager that goes on",
       .sudo = askingSudo("echo going on >&2; exec \"$@\""),
       .echo = true,
       .script = {{kPrompt, "y\n"}, {"password for test: ", "\x03"}},
       .exitCode = 0,
       .after = "y\n\n[sudo] password for test: \ngoing on\n"
                "\nDependencies installed.\n\n"},
      {.name = "SIGCHLD ignored by whoever started it",
       .shell = "trap '' CHLD; exec \"$@\"",
       .script = {{kPrompt, "y\n"}},
       .exitCode = 0,
       .after = kInstalled},
      {.name = "a sudo this user may not run comes first on PATH",
       .pathFirst = "locked",
       .script = {{kPrompt, "y\n"}},
       .exitCode = 0,
       .after = kInstalled},
      {.name = "a PATH entry through a link and up",
       .pathFirst = "link/../sbin",
       .script = {{kPrompt, "y\n"}},
       .exitCode = 0,
       .after = kInstalled},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Host host({"apt-get"}, c.sudo);
    const std::string& root = host.box.root.path();
    // link/.. leads to real: its sbin holds the usable sudo, while the
    // lexically cleaned entry holds one that refuses.
    for (const char* dir : {"real", "real/inner", "real/sbin", "sbin", "locked"}) {
      ASSERT_EQ(::mkdir((root + "/" + dir).c_str(), 0755), 0) << dir;
    }
    ASSERT_EQ(::symlink((host.box.tools + "/sudo").c_str(), (root + "/real/sbin/sudo").c_str()), 0);
    ASSERT_EQ(::symlink("real/inner", (root + "/link").c_str()), 0);
    writeScript(root + "/sbin/sudo", "echo 'not this sudo' >&2\nexit 1\n");
    RunOptions options{.cwd = root, .echo = c.echo};
    const std::string installer = host.installer(options);
    // Its mode bits say executable; for its owner, and for nobody, it is not.
    writeFile(root + "/locked/sudo", "#!/bin/sh\necho 'not this sudo' >&2\nexit 1\n", 0070);

    std::string path = host.box.tools;
    if (!c.pathFirst.empty()) path = root + "/" + c.pathFirst + ":" + path;
    options.env = host.box.env(path);
    std::vector<std::string> argv = {installer};
    if (!c.shell.empty()) argv.insert(argv.begin(), {"/bin/bash", "-c", c.shell, "bash"});
    RunResult r = runInTerminal(argv, options, c.script);

    const std::string closing = c.exitCode == 0 ? installSuccessText(host.box, false) : "";
    EXPECT_EQ(r.exitCode, c.exitCode) << "ended by signal " << r.signal;
    EXPECT_EQ(r.err, kBothMissing + kAptProposal + kPrompt + c.after + closing);
    EXPECT_EQ(exists(host.box.installed()), c.exitCode == 0);
    if (c.echo) EXPECT_NE(r.localModes & ECHO, 0u) << "echo is off after the run";
  }
}

const std::string kRpmOstreeProposal =
    "  Install with rpm-ostree: webkit2gtk4.1 gtk3\n"
    "  Layered onto the system image; `rpm-ostree uninstall webkit2gtk4.1 gtk3` takes them off "
    "again.\n\n";
const std::string kTransactionalProposal =
    "  Install with transactional-update: libwebkit2gtk-4_1-0 gtk3\n\n";
const std::string kZypperProposal = "  Install with zypper: libwebkit2gtk-4_1-0 gtk3\n\n";
// After the line that ends the answer, and what the install command wrote.
const std::string kNextBoot = "\nDependencies installed; they take effect after a restart.\n\n";
const std::string kRestart = "Restart your computer before starting zunk.\n";
const std::string kRefusal = "error: packages would be changed; allow replacement to override\n";
const std::string kRpmOstreeLive =
    "rpm-ostree install --idempotent --apply-live webkit2gtk4.1 gtk3";
const std::string kRpmOstreeNextBoot = "rpm-ostree install --idempotent webkit2gtk4.1 gtk3";
const std::string kTransactionalArgs =
    "transactional-update --non-interactive --continue pkg install libwebkit2gtk-4_1-0 gtk3";
// sudo's answer to "sudo -n -v" once the user is let in, as after a password.
const std::string kLetIn = "case $1 in -n) exit 0;; esac\nexec \"$@\"\n";

// What a stand-in for an image-based system's tool does.
enum class Outcome {
  live,         // the packages are in use at once
  nextBoot,     // they arrive with the next boot
  refusesLive,  // --apply-live refused, as with an update staged; nextBoot without it
  fails,
  // With --apply-live it works until a Ctrl-C (typed once it has said
  // kApplying), then exits with status 1, ends by the signal, or finishes all
  // the same; nextBoot without --apply-live.
  failsOnCtrlC,
  endsOnCtrlC,
  finishesAfterCtrlC,
};

// What a stand-in that waits for a Ctrl-C says first, on standard error.
const std::string kApplying = "rpm-ostree: applying\n";

// The body of such a stand-in, which records whether its input is the
// terminal as the other stand-ins do.
std::string imageTool(const Host& host, const std::string& name, Outcome outcome) {
  std::string body = "[ -t 0 ] && echo '" + name + ": input is a terminal' >> '" + host.box.log +
                     "'\n";
  switch (outcome) {
    case Outcome::live: return body + "echo '" + name + ": installing'\n: > '" + host.mark + "'\n";
    case Outcome::refusesLive:
      body += "case \" $* \" in *' --apply-live '*) printf '" + kRefusal + "' >&2; exit 1;; esac\n";
      [[fallthrough]];
    case Outcome::nextBoot: return body + "echo '" + name + ": staged for the next boot'\n";
    case Outcome::fails: return body + "echo '" + name + ": failed' >&2\nexit 1\n";
    case Outcome::failsOnCtrlC: body += "trap 'exit 1' INT\n"; break;
    case Outcome::endsOnCtrlC: break;
    case Outcome::finishesAfterCtrlC:
      body += "trap \"echo '" + name + ": going on' >&2; : > '" + host.mark + "'; exit 0\" INT\n";
      break;
  }
  // Waiting for the Ctrl-C only while it applies the packages live.
  return body + "case \" $* \" in *' --apply-live '*)\n  printf '" + kApplying +
         "' >&2\n  while :; do /bin/sleep 1; done;;\nesac\necho '" + name +
         ": staged for the next boot'\n";
}

// The lines of the log that are not pkg-config's.
std::string commandsRun(const std::string& log) {
  std::string commands;
  for (size_t start = 0; start < log.size();) {
    const size_t end = log.find('\n', start) + 1;
    std::string_view line(log.data() + start, end - start);
    if (!line.starts_with("pkg-config ")) commands += line;
    start = end;
  }
  return commands;
}

// Image-based desktops, made as the installer sees them, in a private mount
// namespace: /run a tmpfs holding the markers a row asks for, a stand-in at
// /usr/sbin/transactional-update on an overlay that keeps the rest of
// /usr/sbin, and the root file system read-only (the sandbox bound onto
// itself first, so that its home, stand-ins and log stay writable). The
// installer then runs as nobody, or as root.
TEST_F(Dialogue, OnImageBasedSystemsTheirOwnToolInstalls) {
  if (::geteuid() != 0) {
    GTEST_SKIP() << "making an image-based system's /run and read-only root needs root";
  }
  struct Case {
    const char* name;
    std::vector<std::string> inRun;  // files made in /run
    bool readOnlyRoot = false;
    std::vector<std::pair<std::string, Outcome>> imageTools;  // on PATH
    bool inSbin = false;                // a transactional-update (nextBoot) in /usr/sbin
    std::vector<std::string> managers;  // the usual stand-ins, on PATH
    std::string sudo = kLetIn;
    bool asRoot = false;
    std::string proposal;
    // Each command run, "program arguments", run through sudo (whose line
    // then comes first) unless as root; "sudo -n -v" is run by an ordinary
    // user only. TOOLS stands for the stand-ins' directory.
    std::vector<std::string> commands;
    std::string after;  // what follows the question, up to the closing lines
    int exitCode = 0;
    bool restart = false;
    bool container = false;
    bool ctrlC = false;  // typed once the stand-in says kApplying
    // A file where the applications directory goes: the menu entry cannot
    // be written, and the closing lines speak of no menu.
    bool noApplications = false;
  } cases[] = {
      {.name = "rpm-ostree, with dnf too, in use at once",
       .inRun = {"ostree-booted"},
       .imageTools = {{"rpm-ostree", Outcome::live}},
       .managers = {"dnf"},
       .proposal = kRpmOstreeProposal,
       .commands = {kRpmOstreeLive},
       .after = kInstalled},
      {.name = "rpm-ostree as root",
       .inRun = {"ostree-booted"},
       .imageTools = {{"rpm-ostree", Outcome::live}},
       .asRoot = true,
       .proposal = kRpmOstreeProposal,
       .commands = {kRpmOstreeLive},
       .after = kInstalled},
      {.name = "rpm-ostree refuses --apply-live, then installs for the next boot",
       .inRun = {"ostree-booted"},
       .imageTools = {{"rpm-ostree", Outcome::refusesLive}},
       .proposal = kRpmOstreeProposal,
       .commands = {kRpmOstreeLive, "sudo -n -v", kRpmOstreeNextBoot},
       .after = "\n" + kRefusal + kNextBoot,
       .restart = true},
      {.name = "rpm-ostree as root refuses --apply-live, then installs for the next boot",
       .inRun = {"ostree-booted"},
       .imageTools = {{"rpm-ostree", Outcome::refusesLive}},
       .asRoot = true,
       .proposal = kRpmOstreeProposal,
       .commands = {kRpmOstreeLive, kRpmOstreeNextBoot},
       .after = "\n" + kRefusal + kNextBoot,
       .restart = true},
      {.name = "rpm-ostree fails with --apply-live and without",
       .inRun = {"ostree-booted"},
       .imageTools = {{"rpm-ostree", Outcome::fails}},
       .proposal = kRpmOstreeProposal,
       .commands = {kRpmOstreeLive, "sudo -n -v", kRpmOstreeNextBoot},
       .after = "\nrpm-ostree: failed\nrpm-ostree: failed\n"
                "error: package install failed: exit status 1\n",
       .exitCode = 1},
      // Whoever sudo did not let in is not asked for the password again.
      {.name = "sudo does not let the user in",
       .inRun = {"ostree-booted"},
       .imageTools = {{"rpm-ostree", Outcome::refusesLive}},
       .sudo = "case $1 in -n) exit 1;; esac\necho 'sudo: a password is required' >&2\nexit 1\n",
       .proposal = kRpmOstreeProposal,
       .commands = {"sudo " + kRpmOstreeLive, "sudo -n -v"},
       .after = "\nsudo: a password is required\nerror: package install failed: exit status 1\n",
       .exitCode = 1},
      {.name = "sudo ended by a Ctrl-C",
       .inRun = {"ostree-booted"},
       .imageTools = {{"rpm-ostree", Outcome::refusesLive}},
       .sudo = "kill -INT $$\n",
       .proposal = kRpmOstreeProposal,
       .commands = {"sudo " + kRpmOstreeLive},
       .after = "\nerror: package install failed: signal: interrupt\n",
       .exitCode = 1},
      // A Ctrl-C is the user's answer: the run it stopped is not followed
      // by another, whatever sudo would let through.
      {.name = "Ctrl-C during the live run, after which rpm-ostree exits with status 1",
       .inRun = {"ostree-booted"},
       .imageTools = {{"rpm-ostree", Outcome::failsOnCtrlC}},
       .proposal = kRpmOstreeProposal,
       .commands = {kRpmOstreeLive},
       .after = "\n" + kApplying + "error: package install failed: exit status 1\n",
       .exitCode = 1,
       .ctrlC = true},
      {.name = "Ctrl-C during the live run as root, after which rpm-ostree exits with status 1",
       .inRun = {"ostree-booted"},
       .imageTools = {{"rpm-ostree", Outcome::failsOnCtrlC}},
       .asRoot = true,
       .proposal = kRpmOstreeProposal,
       .commands = {kRpmOstreeLive},
       .after = "\n" + kApplying + "error: package install failed: exit status 1\n",
       .exitCode = 1,
       .ctrlC = true},
      {.name = "Ctrl-C during the live run as root, which ends rpm-ostree",
       .inRun = {"ostree-booted"},
       .imageTools = {{"rpm-ostree", Outcome::endsOnCtrlC}},
       .asRoot = true,
       .proposal = kRpmOstreeProposal,
       .commands = {kRpmOstreeLive},
       .after = "\n" + kApplying + "error: package install failed: signal: interrupt\n",
       .exitCode = 1,
       .ctrlC = true},
      {.name = "Ctrl-C during the live run, which rpm-ostree finishes all the same",
       .inRun = {"ostree-booted"},
       .imageTools = {{"rpm-ostree", Outcome::finishesAfterCtrlC}},
       .proposal = kRpmOstreeProposal,
       .commands = {kRpmOstreeLive},
       .after = "\n" + kApplying + "rpm-ostree: going on\n\nDependencies installed.\n\n",
       .ctrlC = true},
      {.name = "transactional-update, with zypper too, for the next boot",
       .readOnlyRoot = true,
       .imageTools = {{"transactional-update", Outcome::nextBoot}},
       .managers = {"zypper"},
       .proposal = kTransactionalProposal,
       .commands = {"TOOLS/" + kTransactionalArgs},
       .after = "\n" + kNextBoot,
       .restart = true},
      {.name = "transactional-update as root",
       .readOnlyRoot = true,
       .imageTools = {{"transactional-update", Outcome::nextBoot}},
       .asRoot = true,
       .proposal = kTransactionalProposal,
       .commands = {"TOOLS/" + kTransactionalArgs},
       .after = "\n" + kNextBoot,
       .restart = true},
      {.name = "transactional-update fails",
       .readOnlyRoot = true,
       .imageTools = {{"transactional-update", Outcome::fails}},
       .proposal = kTransactionalProposal,
       .commands = {"TOOLS/" + kTransactionalArgs},
       .after = "\ntransactional-update: failed\nerror: package install failed: exit status 1\n",
       .exitCode = 1},
      {.name = "transactional-update on a writable root: zypper",
       .imageTools = {{"transactional-update", Outcome::nextBoot}},
       .managers = {"zypper"},
       .proposal = kZypperProposal,
       .commands = {"zypper install -y libwebkit2gtk-4_1-0 gtk3"},
       .after = kInstalled},
      {.name = "transactional-update only in /usr/sbin",
       .readOnlyRoot = true,
       .inSbin = true,
       .managers = {"zypper"},
       .proposal = kTransactionalProposal,
       .commands = {"/usr/sbin/" + kTransactionalArgs},
       .after = "\n" + kNextBoot,
       .restart = true},
      {.name = "transactional-update only in /usr/sbin, as root",
       .readOnlyRoot = true,
       .inSbin = true,
       .asRoot = true,
       .proposal = kTransactionalProposal,
       .commands = {"/usr/sbin/" + kTransactionalArgs},
       .after = "\n" + kNextBoot,
       .restart = true},
      {.name = "in a container",
       .inRun = {".containerenv"},
       .managers = {"apt-get"},
       .proposal = kAptProposal,
       .commands = {"apt-get install -y libwebkit2gtk-4.1-0 libgtk-3-0"},
       .after = kInstalled,
       .container = true},
      // The restart line stands on its own, and the container line speaks
      // of the menu.
      {.name = "transactional-update with an applications directory that cannot be made",
       .readOnlyRoot = true,
       .imageTools = {{"transactional-update", Outcome::nextBoot}},
       .proposal = kTransactionalProposal,
       .commands = {"TOOLS/" + kTransactionalArgs},
       .after = "\n" + kNextBoot,
       .restart = true,
       .noApplications = true},
      {.name = "in a container, with an applications directory that cannot be made",
       .inRun = {".containerenv"},
       .managers = {"apt-get"},
       .asRoot = true,
       .proposal = kAptProposal,
       .commands = {"apt-get install -y libwebkit2gtk-4.1-0 libgtk-3-0"},
       .after = kInstalled,
       .container = true,
       .noApplications = true},
      {.name = "in a toolbox",
       .inRun = {".toolboxenv"},
       .managers = {"dnf"},
       .proposal = "  Install with dnf: webkit2gtk4.1 gtk3\n\n",
       .commands = {"dnf install -y webkit2gtk4.1 gtk3"},
       .after = kInstalled,
       .container = true},
  };
  // Makes the system and starts the installer, as root or as nobody:
  // "$0" the sandbox, "$1" the files for /run, "$2" "ro" or "", "$3" the
  // directory to lay over /usr/sbin or "", "$4" "nobody" or "".
  const std::string script =
      "tools=$PATH\n"
      "PATH=/usr/sbin:/usr/bin:/sbin:/bin\n"
      "setpriv=$(command -v setpriv) || { echo 'setpriv is not installed' >&2; exit 125; }\n"
      "mount --make-rprivate / && mount --bind \"$0\" \"$0\" &&\n"
      "  mount -t tmpfs -o mode=0755 zunk-run /run || exit 125\n"
      "for file in $1; do : > \"/run/$file\"; done\n"
      "if [ -n \"$3\" ]; then\n"
      "  mount -t overlay -o \"lowerdir=$3:/usr/sbin\" zunk-sbin /usr/sbin || exit 125\n"
      "fi\n"
      "if [ -n \"$2\" ]; then mount -o remount,bind,ro / || exit 125; fi\n"
      "nobody=$4\n"
      "shift 4\n"
      "PATH=$tools\n"
      "[ -n \"$nobody\" ] && exec \"$setpriv\" --reuid=65534 --regid=65534 --clear-groups \"$@\"\n"
      "exec \"$@\"\n";
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Host host(c.managers, c.sudo);
    const std::string& root = host.box.root.path();
    for (const auto& [tool, outcome] : c.imageTools) {
      host.box.addTool(tool, imageTool(host, tool, outcome));
    }
    std::string sbin;
    if (c.inSbin) {
      sbin = root + "/sbin";
      ASSERT_EQ(::mkdir(sbin.c_str(), 0755), 0);
      writeScript(sbin + "/transactional-update",
                  "echo \"transactional-update $*\" >> '" + host.box.log + "'\n" +
                      imageTool(host, "transactional-update", Outcome::nextBoot));
    }
    const std::string apps = host.box.home + "/.local/share/applications";
    if (c.noApplications) {
      ASSERT_EQ(::mkdir((host.box.home + "/.local").c_str(), 0755), 0);
      ASSERT_EQ(::mkdir((host.box.home + "/.local/share").c_str(), 0755), 0);
      writeFile(apps, "a file where the applications directory goes\n");
    }
    std::string installer = installerPath();
    if (!c.asRoot) {
      installer = copyOfInstaller(root);
      changeOwner(root, kNobody);
    }
    std::string inRun;
    for (const std::string& file : c.inRun) inRun += file + " ";
    std::vector<Typing> typing = {{kPrompt, "y\n"}};
    if (c.ctrlC) typing.push_back({kApplying, "\x03"});
    RunResult r = runInTerminal(
        {"/usr/bin/unshare", "--mount", "/bin/sh", "-c", script, root, inRun,
         c.readOnlyRoot ? "ro" : "", sbin, c.asRoot ? "" : "nobody", installer},
        {.env = host.env()}, typing);
    if (noPrivateMountNamespace(r)) {
      GTEST_SKIP() << "cannot make an image-based system here: " << r.err;
    }

    std::string expected;
    for (std::string command : c.commands) {
      if (command.starts_with("TOOLS/")) command.replace(0, 5, host.box.tools);
      if (command == "sudo -n -v") {
        if (!c.asRoot) expected += command + "\n";
        continue;
      }
      if (command.starts_with("sudo ")) {  // sudo's own refusal
        expected += command + "\nsudo: input is a terminal\n";
        continue;
      }
      if (!c.asRoot) expected += "sudo " + command + "\nsudo: input is a terminal\n";
      // The stand-in's own line: its name, not the path it ran by.
      std::string ran = command.substr(command.rfind('/', command.find(' ')) + 1);
      expected += ran + "\n" + ran.substr(0, ran.find(' ')) + ": input is a terminal\n";
    }
    EXPECT_EQ(commandsRun(host.log()), expected);
    std::string closing;
    if (c.exitCode == 0) {
      if (c.noApplications) {
        closing = "warning: could not add zunk to the app menu: mkdir " + apps +
                  ": not a directory\n";
      }
      closing += installSuccessText(host.box, false, !c.noApplications, c.container);
      if (c.restart) closing += kRestart;
    }
    EXPECT_EQ(r.exitCode, c.exitCode) << r.err;
    EXPECT_EQ(r.err, kBothMissing + c.proposal + kPrompt + c.after + closing);
    EXPECT_EQ(exists(host.box.installed()), c.exitCode == 0);
  }
}

}  // namespace
}  // namespace zunk::testing
