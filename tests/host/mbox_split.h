// An mbox file's messages, as the host's splitter takes them apart, for
// tests that check what a run wrote into one.
#ifndef ZEL_TESTS_HOST_MBOX_SPLIT_H_
#define ZEL_TESTS_HOST_MBOX_SPLIT_H_

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "host/mbox.h"

namespace zel::test {

inline std::vector<std::string> SplitMbox(const std::string& bytes) {
  struct Split : host::MboxSplitter::Handler {
    std::vector<std::string> messages;
    bool Start(const std::string&) override { return messages.emplace_back(), true; }
    bool Bytes(const char* d, std::size_t n) override { return messages.back().append(d, n), true; }
    bool End() override { return true; }
  };
  Split split;
  host::MboxSplitter splitter(split);
  EXPECT_TRUE(splitter.Feed(bytes.data(), bytes.size()) && splitter.Finish()) << splitter.Error();
  return split.messages;
}

}  // namespace zel::test

#endif  // ZEL_TESTS_HOST_MBOX_SPLIT_H_
