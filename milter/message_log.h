// The log: one line per message, key=value as the MTA's own log has it
// (queue id first, then "key=value, " pairs, free text last), every value
// escaped (host/log_text.h) since most of them are a sender's; and the
// syslog datagram that carries a line when the log goes to syslog.
#ifndef ZEL_MILTER_MESSAGE_LOG_H_
#define ZEL_MILTER_MESSAGE_LOG_H_

#include <string>
#include <vector>

namespace zel::milter {

struct MessageLog {
  std::string queueId;     // the MTA's, or NOQUEUE
  std::string client;      // "name[address]"
  std::string sender;      // the envelope sender, without its brackets
  int recipients = 0;
  long long size = 0;      // bytes as spooled
  int offered = 0;
  int dropped = 0;
  std::vector<std::string> found;
  std::string action;
  std::string status;      // the X-Virus-Status value
  double milliseconds = 0;
  std::string quarantine;  // the stored original, when there is one
  std::string release;     // the stored message's id, for a released one
  std::string reason;      // why it could not be judged or handled
};

std::string FormatLogLine(const MessageLog& log);

// One line as a syslog datagram (facility mail, level info, tagged with the
// program and process id), as syslog(3) sends it to /dev/log.
std::string SyslogDatagram(const std::string& line, int pid, long long unixTime);

// Sends a datagram to the unix socket at `path`; false when it cannot.
[[nodiscard]] bool SendDatagram(const std::string& path, const std::string& datagram);

}  // namespace zel::milter

#endif  // ZEL_MILTER_MESSAGE_LOG_H_
