// Moves a test process into a network namespace of its own, whose loopback
// is up with multicast routed on it, and a mount namespace with its own
// /dev/shm: Fast DDS's default transports then neither reach another machine
// nor meet other processes' shared-memory segments. Needs root.
#ifndef KIV_TESTS_SUPPORT_PRIVATE_NAMESPACES_H
#define KIV_TESTS_SUPPORT_PRIVATE_NAMESPACES_H

#include <sched.h>
#include <sys/mount.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string>

namespace kiv::test {

// "" once the process is in them, else what failed; `denied` is set when
// the system refused the namespaces themselves (not root).
inline std::string enterPrivateNamespaces(bool& denied) {
  denied = false;
  if (unshare(CLONE_NEWNET | CLONE_NEWNS) != 0) {
    denied = true;
    return std::strerror(errno);
  }
  if (mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) {
    return std::string("making mounts private: ") + std::strerror(errno);
  }
  if (mount("tmpfs", "/dev/shm", "tmpfs", 0, nullptr) != 0) {
    return std::string("mounting /dev/shm: ") + std::strerror(errno);
  }
  if (std::system("ip link set lo up multicast on && ip route add 224.0.0.0/4 dev lo") != 0) {
    return "setting up the loopback";
  }
  return "";
}

}  // namespace kiv::test

#endif  // KIV_TESTS_SUPPORT_PRIVATE_NAMESPACES_H
