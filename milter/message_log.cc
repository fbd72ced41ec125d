/*
 * Turns one message's log record into a line of text and, for syslog, wraps that line in a
 * datagram and sends it to a unix socket. The three functions share no state: the result of each
 * has the form the next one takes.
 */
#include "milter/message_log.h"

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <ctime>

#include "host/log_text.h"

namespace zel::milter {

std::string FormatLogLine(const MessageLog& log) {
  using host::EscapeLogText;
  // Each name once: an item's find is usually the whole message's too.
  std::string found;
  std::vector<std::string> seen;
  for (const std::string& name : log.found) {
    // First sight fixes the order: finds A, B, A come out as "A,B".
    if (std::find(seen.begin(), seen.end(), name) != seen.end()) continue;
    seen.push_back(name);
    found += (found.empty() ? "" : ",") + name;
  }
  char time[32];
  std::snprintf(time, sizeof time, "%.1f", log.milliseconds);
  std::string line = EscapeLogText(log.queueId) + ": client=" + EscapeLogText(log.client) +
                     ", from=<" + EscapeLogText(log.sender) + ">, nrcpt=" +
                     std::to_string(log.recipients) + ", size=" + std::to_string(log.size) +
                     ", offered=" + std::to_string(log.offered) +
                     ", dropped=" + std::to_string(log.dropped);
  if (!found.empty()) line += ", found=" + EscapeLogText(found);
  // The action goes in unescaped, unlike the text fields around it, so it has to be a plain fixed
  // word.
  line += ", action=" + log.action;
  if (!log.status.empty()) line += ", status=" + EscapeLogText(log.status);
  line += ", ms=" + std::string(time);
  if (!log.quarantine.empty()) line += ", quarantine=" + EscapeLogText(log.quarantine);
  if (!log.release.empty()) line += ", release=" + EscapeLogText(log.release);
  if (!log.reason.empty()) line += ", reason=" + EscapeLogText(log.reason);
  return line;
}

std::string SyslogDatagram(const std::string& line, int pid, long long unixTime) {
  // Facility times eight plus level: 2 * 8 + 6 = 22, so the datagram starts with "<22>".
  constexpr int kMailInfo = (2 << 3) | 6;
  std::time_t when = static_cast<std::time_t>(unixTime);
  std::tm local{};
  ::localtime_r(&when, &local);
  char stamp[32];
  // %e pads a one-digit day with a space, which keeps the stamp's width the same all month.
  std::strftime(stamp, sizeof stamp, "%b %e %H:%M:%S", &local);
  return "<" + std::to_string(kMailInfo) + ">" + stamp + " zelmail-milter[" +
         std::to_string(pid) + "]: " + line;
}

bool SendDatagram(const std::string& path, const std::string& datagram) {
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  // The path must leave room for its terminating NUL, which the copy below takes along; a longer
  // one is refused, not cut.
  if (path.size() >= sizeof address.sun_path) return false;
  std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
  int fd = ::socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return false;
  ssize_t sent = ::sendto(fd, datagram.data(), datagram.size(), MSG_NOSIGNAL,
                          reinterpret_cast<const sockaddr*>(&address), sizeof address);
  ::close(fd);
  // An error gives -1, which matches no size, so it counts as not sent.
  return sent == static_cast<ssize_t>(datagram.size());
}

}  // namespace zel::milter
