// The support report's view of a Linux machine.
#include "qir/platform/Support.h"

#include <sys/stat.h>
#include <sys/utsname.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <set>

#include "linux/Access.h"
#include "linux/ProcScan.h"
#include "linux/SystemBoxes.h"
#include "qir/platform/Boxes.h"
#include "qir/platform/Paths.h"
#include "qir/platform/Serial.h"
#include "qir/platform/linux/Identity.h"

namespace qir::platform {

namespace {

// Gathers what a support report says about this machine and judges whether a given device node can
// be opened. BoxDiscoveryFacts lists label and text pairs in the order the report shows them:
// where boxes come from, udev and its rule, the user's groups, then the groups the nodes need.
// SerialPortAccess and UsbDeviceAccess both end in NodeVerdict, which stops at the first obstacle
// it finds. Nothing is kept between calls, so each answer describes the machine at that moment.
constexpr unsigned kBoxVendor = 0x0403, kBoxProduct = 0x6002;
constexpr char kRuleName[] = "60-qir-boxes.rules";

// PRETTY_NAME of os-release, unquoted; empty when there is none.
std::string Distribution() {
  // The second file is read when the first is missing or has no PRETTY_NAME line.
  for (const char* path : {"/etc/os-release", "/usr/lib/os-release"}) {
    std::ifstream in(path);
    std::string line;
    while (std::getline(in, line)) {
      if (line.rfind("PRETTY_NAME=", 0) != 0) continue;
      // 12 is the length of "PRETTY_NAME=". A value of "Debian GNU/Linux" in quotes then loses its
      // first and last character.
      std::string value = line.substr(12);
      if (value.size() >= 2 && (value.front() == '"' || value.front() == '\''))
        value = value.substr(1, value.size() - 2);
      return value;
    }
  }
  return {};
}

// The set sorts the names and drops repeats, so a group listed twice shows once.
std::string GroupList(const std::vector<unsigned>& gids) {
  std::set<std::string> names;
  for (unsigned g : gids) names.insert(access::GroupName(g));
  std::string text;
  for (const auto& n : names) text += (text.empty() ? "" : " ") + n;
  return text.empty() ? "none" : text;
}

bool Holds(const std::vector<unsigned>& groups, unsigned gid) {
  return std::find(groups.begin(), groups.end(), gid) != groups.end();
}

// The rule where udev reads rules from, or why it is not there.
std::string RuleFound() {
  // The first folder that has the file is the one reported; only its existence is tested, not its
  // content.
  for (const char* dir :
       {"/etc/udev/rules.d", "/run/udev/rules.d", "/usr/lib/udev/rules.d", "/lib/udev/rules.d"}) {
    const std::string path = std::string(dir) + "/" + kRuleName;
    if (::access(path.c_str(), F_OK) == 0) return "installed: " + path;
  }
  return std::string("not installed (") + kRuleName +
         " is in none of /etc/udev/rules.d, /run/udev/rules.d, /usr/lib/udev/rules.d)";
}

// The nodes of the boxes attached now, as the system lists them.
std::vector<std::string> SystemBoxNodes() {
  // A box shows up either as a tty or as a USB device without one, so both lists are searched for
  // the same pair of ids.
  std::vector<std::string> nodes;
  for (const auto& t : systembox::ListUsbTtys())
    if (t.vendorId == kBoxVendor && t.productId == kBoxProduct) nodes.push_back(t.tty);
  for (const auto& d : ListUsbDevicesWithoutTty())
    if (d.vendorId == kBoxVendor && d.productId == kBoxProduct) nodes.push_back(d.node);
  return nodes;
}

// Whether this user is in `gid`, now or after a new login.
std::string Membership(const UserIdentity& who, unsigned gid) {
  // The order matters: a process keeps the groups it got at login, so someone just added to
  // dialout is in the database list but not in the session's, and needs a new login rather than
  // adduser.
  if (who.uid == 0) return "not needed: root may open every node";
  if (Holds(who.sessionGroups, gid)) return "a member";
  if (Holds(who.databaseGroups, gid))
    return "joined, but not in this session: log out and in again";
  // Without a known user name the advice carries $USER, which the shell fills in when the command
  // is run.
  return "not a member: sudo adduser " + (who.user.empty() ? std::string("$USER") : who.user) +
         " " + access::GroupName(gid);
}

// canOpen becomes true only after the node exists, its mode lets this user in and no holder is
// found; otherwise `why` names the first test that failed. The node is not opened to find out.
NodeAccess NodeVerdict(std::string node, std::string driver) {
  NodeAccess a{std::move(node), std::move(driver), false, {}};
  procscan::PortNode n;
  // StatNode fills `n`, which both tests below read, so it has to come first.
  if (a.node.empty() || !procscan::StatNode(a.node, n)) {
    a.why = a.node.empty() ? "no device node: the box is not attached now" : a.node + ": gone";
    return a;
  }
  if (!access::ModeLetsIn(n.st)) {
    a.why = access::AccessAdvice(a.node);
    return a;
  }
  // HolderOf gives a process id, or 0 when it finds no holder.
  if (const pid_t holder = procscan::HolderOf(n)) {
    a.why = "in use by another program (process " + std::to_string(holder) + ")";
    return a;
  }
  a.canOpen = true;
  return a;
}

// The stand-in's tty is a process's descriptor link; the node behind it.
std::string RealPath(const std::string& path) {
  // With a null buffer realpath allocates the result, which must be freed. On failure it returns
  // null, the path is kept as given, and free accepts the null.
  char* real = ::realpath(path.c_str(), nullptr);
  const std::string out = real ? real : path;
  std::free(real);
  return out;
}

}  // namespace

std::string SystemDescription() {
  utsname u{};
  std::string text = ::uname(&u) == 0 ? std::string(u.sysname) + " " + u.release + " " + u.machine
                                      : std::string("Linux");
  const std::string distribution = Distribution();
  return distribution.empty() ? text : text + ", " + distribution;
}

std::vector<SupportFact> BoxDiscoveryFacts() {
  std::vector<SupportFact> facts;
  const bool system = AttachedBoxSource() == BoxSource::System;
  facts.push_back({"boxes from", system ? "the system: udev (QIR_PREFIX is not set)"
                                        : "the simulator's prefix " + QirPrefix() +
                                              " (QIR_PREFIX is set; udev is not asked)"});
  // Asked even when the boxes come from the simulator, so the report's count of USB serial ports
  // is given in both cases.
  const std::vector<systembox::UsbTty> ttys = systembox::ListUsbTtys();
  const bool running = ::access("/run/udev/control", F_OK) == 0;
  facts.push_back({"udev", std::string(running ? "running" : "not running (no /run/udev/control)") +
                               ", " + std::to_string(ttys.size()) + " USB serial ports"});
  facts.push_back({"udev rule", RuleFound()});
  const UserIdentity who = CurrentIdentity();
  facts.push_back({"user", (who.user.empty() ? std::string("?") : who.user) + " (uid " +
                               std::to_string(who.uid) + ")"});
  facts.push_back({"groups (this session)", GroupList(who.sessionGroups)});
  facts.push_back({"groups (group database)", GroupList(who.databaseGroups)});
  // The groups the boxes' nodes need: Debian's for serial ttys, the rule's
  // for USB nodes, and whatever the attached boxes' nodes belong to.
  std::set<unsigned> needed;
  // A name this machine has no group for is skipped. Group ids are kept in a set, so dialout found
  // here and again on a node below gives one line.
  for (const char* name : {"dialout", "plugdev"}) {
    unsigned gid = 0;
    if (access::GroupByName(name, gid)) needed.insert(gid);
  }
  if (system) {
    for (const std::string& node : SystemBoxNodes()) {
      // A node pulled since it was listed fails stat and is passed over; a node of group 0 adds no
      // line.
      struct stat st {};
      if (::stat(node.c_str(), &st) == 0 && st.st_gid != 0) needed.insert(st.st_gid);
    }
  }
  for (unsigned gid : needed)
    facts.push_back({"group " + access::GroupName(gid), Membership(who, gid)});
  const systembox::ComNamesFileState file = systembox::ComNamesFile();
  facts.push_back(
      {"COM-name file", file.path.empty() ? file.state : file.path + ": " + file.state});
  return facts;
}

// On the system source the driver is looked up by matching the node among the USB ttys, and stays
// empty when none matches. An unknown port gives an empty path, which NodeVerdict reports as not
// attached.
NodeAccess SerialPortAccess(const std::string& portName) {
  std::string driver;
  const std::string tty = NativePortPath(portName);
  if (AttachedBoxSource() == BoxSource::System) {
    for (const auto& t : systembox::ListUsbTtys())
      if (t.tty == tty) driver = t.driver;
    return NodeVerdict(tty, driver);
  }
  procscan::PortNode n;
  if (!tty.empty() && procscan::StatNode(tty, n) && n.pseudoTerminal)
    driver = "pseudo-terminal (simulator)";
  // The link is resolved before the verdict, so the mode and holder tests, and the node named in
  // the result, concern the real device.
  return NodeVerdict(tty.empty() ? tty : RealPath(tty), driver);
}

// The path is already a device node here, and `service` is passed on as the driver text unchanged.
NodeAccess UsbDeviceAccess(const std::string& devicePath, const std::string& service) {
  return NodeVerdict(devicePath, service);
}

}  // namespace qir::platform
