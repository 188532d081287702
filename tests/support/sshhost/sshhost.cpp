/*
 * Builds a throwaway SSH server for tests. start clones a first process into new pid, network,
 * mount and UTS namespaces, where it blocks on a pipe. The parent claims a free veth name, moves
 * the peer end into the child as eth0, writes the address and sshd_config into the temporary root,
 * and sends go. The child's script then configures its namespaces and execs sshd. makeClientFiles
 * writes the client key, ssh config and known_hosts entry. stop kills the first process, deletes
 * the link and removes the root.
 */
#include "sshhost/sshhost.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <net/if.h>
#include <netinet/in.h>
#include <sched.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <thread>

namespace murvel::e2e {
namespace fs = std::filesystem;

namespace {

// Stack for the cloned child, which only duplicates descriptors and execs a shell.
constexpr size_t kStackSize = 256 * 1024;

std::string readText(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

void writeText(const std::string& path, const std::string& content, fs::perms mode, bool append = false) {
  fs::create_directories(fs::path(path).parent_path());
  std::ofstream(path, append ? std::ios::binary | std::ios::app : std::ios::binary) << content;
  // Applied after writing, so an appended file also ends up with this mode.
  fs::permissions(path, mode);
}

std::string nsLink(pid_t pid, const char* kind) {
  std::error_code ec;
  auto target = fs::read_symlink("/proc/" + std::to_string(pid) + "/ns/" + kind, ec);
  // Equal link texts mean two processes share a namespace; the text is empty when it cannot be
  // read, as for an exited process.
  return ec ? std::string() : target.string();
}

void check(const CommandResult& r, const std::string& what) {
  if (!r.ok()) throw std::runtime_error(what + " failed (" + std::to_string(r.status) + "): " + r.err);
}

// Connecting to port 22: true once something listens, or (wantListener false) once the address
// answers at all, with a refusal.
bool answers(const std::string& address, bool wantListener) {
  int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return false;
  sockaddr_in sa{};
  sa.sin_family = AF_INET;
  sa.sin_port = htons(22);
  inet_pton(AF_INET, address.c_str(), &sa.sin_addr);
  timeval tv{0, 100000};  // an address not up yet drops the first packets
  setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof tv);
  // The send timeout bounds connect, so each probe returns within about 100 ms.
  const int rc = connect(fd, reinterpret_cast<sockaddr*>(&sa), sizeof sa);
  const int err = errno;
  close(fd);
  // For a host without sshd, a refusal already shows that its address is up.
  return wantListener ? rc == 0 : (rc == 0 || err == ECONNREFUSED);
}

struct ChildArgs {
  int goFd;
  int logFd;
  const char* script;
};

// The host's first process: only async-signal-safe calls until exec.
int hostMain(void* p) {
  auto* a = static_cast<ChildArgs*>(p);
  // The go pipe becomes stdin, so the script's first read blocks until the parent writes go; the
  // log file takes stdout and stderr.
  dup2(a->goFd, 0);
  dup2(a->logFd, 1);
  dup2(a->logFd, 2);
  execl("/bin/sh", "sh", "-c", a->script, static_cast<char*>(nullptr));
  _exit(127);
}

// Sets up the namespaces once the test has moved the veth end in, then becomes sshd.
std::string hostScript(const std::string& root, const std::string& name, const std::string& marker, bool sshd) {
  const std::string q = shellQuote(root);
  // With set -e, any failed step ends the first process, and start sees that through waitpid; a
  // read that gets anything but go, such as end of file, ends it the same way. --make-rprivate
  // keeps the later mounts from propagating into the test's namespace.
  std::string s =
      "set -e\n"
      "read -r go && [ \"$go\" = go ]\n"
      "address=$(cat " + q + "/address)\n"
      "mount --make-rprivate /\n"
      "mount -t proc proc /proc\n"
      "echo " + shellQuote(name) + " >/proc/sys/kernel/hostname\n"
      "ip link set lo up\n"
      "ip addr add \"$address/24\" dev eth0\n"
      "ip link set eth0 up\n"
      // sshd's privilege separation directory, its files and login records stay in this host.
      "mount -t tmpfs -o mode=0755 tmpfs /run\n"
      "mkdir -p /run/sshd /run/sshhost\n"
      "mount --bind " + q + "/etc /run/sshhost\n"
      "mount -t tmpfs tmpfs /var/log\n"
      "mount --bind " + q + "/home " + shellQuote(accountHome()) + "\n"
      "mount -t tmpfs -o mode=1777 tmpfs /tmp\n"
      "printf %s " + shellQuote(marker) + " >" + SshHost::markerPath + "\n"
      "cd /\n";
  // exec makes sshd (foreground with -D, logging to stderr with -e) the first process of the pid
  // namespace, so killing it ends the host.
  s += sshd ? "exec /usr/sbin/sshd -D -e -f /run/sshhost/sshd_config </dev/null\n"
            : "exec sleep infinity </dev/null\n";
  return s;
}

std::string sshdConfig(const std::string& address) {
  // The /run/sshhost paths are the root's etc directory, bound there by the host script; password
  // and keyboard-interactive logins are off.
  return "ListenAddress " + address + ":22\n"
         "HostKey /run/sshhost/ssh_host_ed25519_key\n"
         "PidFile none\n"
         "PermitRootLogin prohibit-password\n"
         "PubkeyAuthentication yes\n"
         "AuthorizedKeysFile .ssh/authorized_keys\n"
         "PasswordAuthentication no\n"
         "KbdInteractiveAuthentication no\n"
         "UsePAM no\n"
         "StrictModes yes\n"
         "PrintMotd no\n"
         "PrintLastLog no\n"
         "UseDNS no\n"
         "AllowTcpForwarding yes\n"
         "AllowStreamLocalForwarding yes\n"
         "LogLevel VERBOSE\n"
         "Subsystem sftp internal-sftp\n";
}

}  // namespace

bool inPrivateNetwork() {
  const std::string self = nsLink(getpid(), "net"), machine = nsLink(1, "net");
  // When both links can be read, differing text means this process has a network namespace of its
  // own.
  if (!self.empty() && !machine.empty()) return self != machine;
  // The first process may hide its namespace: then only loopback and our own links may be here.
  struct if_nameindex* names = if_nameindex();
  if (names == nullptr) return false;
  bool onlyOurs = true;
  for (auto* n = names; n->if_index != 0; ++n) {
    const std::string name = n->if_name;
    // mvh is the prefix that start gives its veth links.
    onlyOurs &= name == "lo" || name.rfind("mvh", 0) == 0;
  }
  if_freenameindex(names);
  return onlyOurs;
}

SshHost::SshHost(std::string name, std::string clientHome, SshHostOptions options)
    : name_(std::move(name)), clientHome_(std::move(clientHome)) {
  if (!inPrivateNetwork()) throw std::runtime_error("a test host needs a private network namespace (tests/e2e/in-namespace)");
  char tmpl[] = "/tmp/murvel-sshhost-XXXXXX";
  if (!mkdtemp(tmpl)) throw std::runtime_error("mkdtemp failed");
  root_ = tmpl;
  home_ = root_ + "/home";
  fs::create_directories(home_);
  fs::create_directories(root_ + "/etc");
  for (const auto& [rel, content] : options.homeFiles) writeText(home_ + "/" + rel, content, fs::perms(0644));
  // A throw from the constructor skips the destructor, so the catch calls stop to clean up partial
  // state before rethrowing.
  try {
    const std::string hostKey = root_ + "/etc/ssh_host_ed25519_key";
    check(runCommand({"ssh-keygen", "-q", "-t", "ed25519", "-N", "", "-C", name_, "-f", hostKey}), "ssh-keygen");
    start(options.sshd);
    makeClientFiles(hostKey);
  } catch (...) {
    stop();
    throw;
  }
}

SshHost::~SshHost() { stop(); }

void SshHost::makeClientFiles(const std::string& hostKey) {
  const std::string ssh = clientHome_ + "/.ssh";
  fs::create_directories(ssh);
  fs::permissions(ssh, fs::perms(0700));
  const std::string key = ssh + "/id_ed25519";
  // Reused when present, so several hosts made for the same client home accept one client key.
  if (!fs::exists(key)) check(runCommand({"ssh-keygen", "-q", "-t", "ed25519", "-N", "", "-C", "murvel-test", "-f", key}), "ssh-keygen");
  writeText(home_ + "/.ssh/authorized_keys", readText(key + ".pub"), fs::perms(0600));
  fs::permissions(home_ + "/.ssh", fs::perms(0700));
  // Appended, so each host made for this client home adds its own Host block.
  writeText(ssh + "/config",
            "Host " + name_ + "\n"
            "  HostName " + address_ + "\n"
            "  User " + accountName() + "\n"
            "  IdentityFile ~/.ssh/id_ed25519\n"
            "  IdentitiesOnly yes\n"
            "  StrictHostKeyChecking yes\n"
            "  UserKnownHostsFile ~/.ssh/known_hosts\n"
            "  GlobalKnownHostsFile /dev/null\n"
            "  BatchMode yes\n"
            "  ConnectTimeout 5\n",
            fs::perms(0600), true);
  std::string pub = readText(hostKey + ".pub");
  // Cuts at the second blank: "ssh-ed25519 AAAA name" becomes "ssh-ed25519 AAAA".
  pub = pub.substr(0, pub.find(' ', pub.find(' ') + 1));  // type and key, without the comment
  // Lists both the name and the address, so host key checking passes whichever one ssh connects
  // by.
  writeText(ssh + "/known_hosts", name_ + "," + address_ + " " + pub + "\n", fs::perms(0644), true);
}

void SshHost::start(bool sshd) {
  int go[2];
  if (pipe2(go, O_CLOEXEC) != 0) throw std::runtime_error("pipe failed");
  const int log = open((root_ + "/sshd.log").c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  // The address is known only once a free link name is found; the script reads it from a file.
  const std::string script = hostScript(root_, name_, markerText(), sshd);
  ChildArgs args{go[0], log, script.c_str()};
  // Without CLONE_VM, the child runs on its own copy of this mapping, so the parent can unmap it
  // right after clone.
  void* stack = mmap(nullptr, kStackSize, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_STACK, -1, 0);
  init_ = clone(hostMain, static_cast<char*>(stack) + kStackSize,
                CLONE_NEWPID | CLONE_NEWNET | CLONE_NEWNS | CLONE_NEWUTS | SIGCHLD, &args);
  const int cloneErr = errno;
  munmap(stack, kStackSize);
  close(go[0]);
  close(log);
  if (init_ < 0) {
    close(go[1]);
    throw std::runtime_error("clone failed: " + std::string(strerror(cloneErr)));
  }
  // A free subnet: the link name claims it, also against other test processes here.
  for (int n = (getpid() % 200) + 1, tries = 0; tries < 250; ++tries, n = n % 250 + 1) {
    const std::string link = "mvh" + std::to_string(n);
    if (runCommand({"ip", "link", "add", link, "type", "veth", "peer", "name", "eth0", "netns", std::to_string(init_)}).ok()) {
      link_ = link;
      address_ = "10.78." + std::to_string(n) + ".2";
      check(runCommand({"ip", "addr", "add", "10.78." + std::to_string(n) + ".1/24", "dev", link_}), "ip addr add");
      check(runCommand({"ip", "link", "set", link_, "up"}), "ip link set up");
      break;
    }
  }
  if (link_.empty()) {
    close(go[1]);
    throw std::runtime_error("no free link name for a test host");
  }
  // Both files must exist before go, because the script reads the address and sshd reads its
  // config right after.
  writeText(root_ + "/address", address_, fs::perms(0644));
  writeText(root_ + "/etc/sshd_config", sshdConfig(address_), fs::perms(0644));
  const bool sent = write(go[1], "go\n", 3) == 3;
  close(go[1]);
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  // Polls every 10 ms, for up to 10 s, until port 22 accepts or, for a host without sshd, refuses.
  while (!(sent && answers(address_, sshd))) {
    int status;
    if (waitpid(init_, &status, WNOHANG) == init_) {
      // Already reaped, so stop must not signal or wait on this pid again.
      init_ = -1;
      throw std::runtime_error("test host " + name_ + " stopped while starting: " + sshdLog());
    }
    if (std::chrono::steady_clock::now() > deadline) throw std::runtime_error("test host " + name_ + " did not come up: " + sshdLog());
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
}

void SshHost::stop() {
  if (init_ > 0) {
    // The first process of a pid namespace takes every other one with it.
    kill(init_, SIGKILL);
    while (waitpid(init_, nullptr, 0) < 0 && errno == EINTR) {
    }
    init_ = -1;
  }
  if (!link_.empty()) {
    runCommand({"ip", "link", "del", link_});  // gone already when the namespace went first
    link_.clear();
  }
  if (!root_.empty()) {
    std::error_code ec;
    // Errors are ignored, and each field is cleared so a second stop does nothing.
    fs::remove_all(root_, ec);
    root_.clear();
  }
}

CommandResult SshHost::exec(const std::string& shellCommand, int timeoutMs) const {
  // --root and --wd: the host's own root, which differs from the mount namespace's inside a chroot.
  return runCommand({"nsenter", "-t", std::to_string(init_), "-m", "-n", "-p", "-u", "--root", "--wd", "--", "/bin/sh",
                     "-c", shellCommand},
                    timeoutMs);
}

std::vector<pid_t> SshHost::processes() const {
  std::vector<pid_t> out;
  const std::string ns = nsLink(init_, "pid");
  // Empty once the host is stopped, because init_ is then -1 and has no /proc entry.
  if (ns.empty()) return out;
  std::error_code ec;
  for (const auto& entry : fs::directory_iterator("/proc", ec)) {
    const std::string name = entry.path().filename();
    if (name.find_first_not_of("0123456789") != std::string::npos) continue;
    const pid_t pid = std::stoi(name);
    if (nsLink(pid, "pid") == ns) out.push_back(pid);
  }
  return out;
}

std::string SshHost::sshdLog() const { return readText(root_ + "/sshd.log"); }

}  // namespace murvel::e2e
