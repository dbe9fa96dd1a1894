#include "core/single_instance.h"

#include <gtest/gtest.h>

#include <map>
#include <vector>

namespace qv::single_instance {
namespace {

// Records the system calls of a later launch; the running instance's end appears after
// `appears_after` looks, or proves unreachable at look `unreachable_at`.
struct FakePeer final : Peer {
  int appears_after = 0;   // -1: never
  int unreachable_at = 0;  // 0: never
  uint32_t process = 4242;
  bool answered = true;
  int looks = 0, slept_ms = 0;
  std::vector<std::string> calls;
  std::string payload;

  Found find(const Names& n) override {
    calls.push_back("find " + n.window_class + " " + n.window_title);
    ++looks;
    if (unreachable_at && looks >= unreachable_at) return {0, true};
    return {appears_after >= 0 && looks > appears_after ? 0x1234u : 0u, false};
  }
  uint32_t owner_process(uint64_t w) override {
    calls.push_back("process " + std::to_string(w));
    return process;
  }
  void allow_set_foreground(uint32_t p) override { calls.push_back("allow " + std::to_string(p)); }
  void sleep_ms(int ms) override { slept_ms += ms; }
  bool send(uint64_t w, uint64_t format, std::string_view data, uint32_t timeout) override {
    calls.push_back("send " + std::to_string(w) + " " + std::to_string(format) + " " +
                    std::to_string(timeout));
    payload = std::string(data);
    return answered;
  }
};

const Names kNames = names_for("com.pinecourt.quorvale");
const handover::Launch kLaunch{"C:\\work dir", {"C:\\q.exe", "a|b", "栖禾"}};

TEST(SingleInstance, NamesDeriveFromTheIdentifier) {
  EXPECT_EQ(kNames.mutex, "com.pinecourt.quorvale-sim");
  EXPECT_EQ(kNames.window_class, "com.pinecourt.quorvale-sic");
  EXPECT_EQ(kNames.window_title, "com.pinecourt.quorvale-siw");
}

TEST(SingleInstance, HandOverAllowsTheOwnerToTakeTheForegroundThenSendsFormat1543) {
  FakePeer peer;
  peer.appears_after = 3;
  EXPECT_TRUE(hand_over(peer, kNames, kLaunch));
  const std::vector<std::string> tail = {"process 4660", "allow 4242", "send 4660 1543 10000"};
  ASSERT_EQ(peer.calls.size(), 4u + tail.size());
  EXPECT_EQ(std::vector<std::string>(peer.calls.end() - 3, peer.calls.end()), tail);
  EXPECT_EQ(peer.slept_ms, 3 * 25);
  EXPECT_EQ(peer.payload, std::string("C:\\work dir\0C:\\q.exe\0a|b\0栖禾", 31));
}

// How long the search goes on: up to forty looks 25 ms apart, and no further look once the
// running instance proved unreachable (each such look can already have waited the send limit).
TEST(SingleInstance, HandOverSearchEndsAfterFortyLooksOrAtAnUnreachableInstance) {
  struct Case {
    const char* name;
    int appears_after, unreachable_at;
    int looks, slept_ms;
  } cases[] = {
      {"never there", -1, 0, 40, 40 * 25},
      {"unreachable at once", -1, 1, 1, 0},
      {"unreachable after it was missing", -1, 3, 3, 2 * 25},
      {"unreachable though it would appear", 5, 2, 2, 25},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    FakePeer peer;
    peer.appears_after = c.appears_after;
    peer.unreachable_at = c.unreachable_at;
    EXPECT_FALSE(hand_over(peer, kNames, kLaunch));
    EXPECT_EQ(peer.looks, c.looks);
    EXPECT_EQ(peer.slept_ms, c.slept_ms);
    EXPECT_EQ(peer.calls.back().rfind("find ", 0), 0u) << "nothing sent";
  }
}

TEST(SingleInstance, HandOverToAnUnknownOwnerAllowsNoneAndStillSends) {
  FakePeer peer;
  peer.process = 0;
  peer.answered = false;
  EXPECT_FALSE(hand_over(peer, kNames, kLaunch));
  EXPECT_EQ(peer.calls, (std::vector<std::string>{"find com.pinecourt.quorvale-sic "
                                                  "com.pinecourt.quorvale-siw",
                                                  "process 4660", "send 4660 1543 10000"}));
}

TEST(SingleInstance, ReceiveAcceptsBothFormatsOnly) {
  const std::string nul("d\0p\0a|b", 7);
  EXPECT_EQ(receive(1543, nul.data(), nul.size()), (handover::Launch{"d", {"p", "a|b"}}));
  const std::string pipe("d|p|a\0ignored", 13);
  EXPECT_EQ(receive(1542, pipe.data(), pipe.size()), (handover::Launch{"d", {"p", "a"}}));
  EXPECT_EQ(receive(1543, nullptr, 5), handover::Launch{});
  EXPECT_EQ(receive(1543, nul.data(), 0), handover::Launch{});
  EXPECT_FALSE(receive(1544, nul.data(), nul.size()));
  EXPECT_FALSE(receive(0, nul.data(), nul.size()));
  // dwData is pointer-sized: only the whole value selects a format.
  EXPECT_FALSE(receive((uint64_t{1} << 32) | 1543, nul.data(), nul.size()));
}

// Users and sessions as a table: process -> owner; a process missing from it cannot be looked up.
struct FakeOwners final : OwnerLookup {
  std::optional<ProcessOwner> mine = ProcessOwner{"S-1-5-21-1-1001", 1};
  std::map<uint32_t, ProcessOwner> others;
  std::optional<ProcessOwner> own() override { return mine; }
  std::optional<ProcessOwner> owner_of(uint32_t process) override {
    auto it = others.find(process);
    if (it == others.end()) return std::nullopt;
    return it->second;
  }
};

TEST(SingleInstance, HandOverOnlyBetweenTheSameUserInTheSameSession) {
  FakeOwners owners;
  owners.others = {{10, {"S-1-5-21-1-1001", 1}},   // this user, this session
                   {20, {"S-1-5-21-1-1002", 1}},   // another user on the same desktop
                   {30, {"S-1-5-21-1-1001", 2}},   // this user, another session
                   {40, {"s-1-5-21-1-1001", 1}}};  // names are compared exactly
  struct Case {
    uint32_t process;
    bool same;
  } cases[] = {{10, true}, {20, false}, {30, false}, {40, false}, {50, false}, {0, false}};
  for (auto c : cases) EXPECT_EQ(same_owner(owners, c.process), c.same) << c.process;

  // Windows 0x2 and 0x3 carry the names but belong to others; 0x1 is this user's.
  const std::map<uint64_t, uint32_t> process_of{{0x1, 10}, {0x2, 20}, {0x3, 30}, {0x4, 50}};
  auto lookup = [&](uint64_t window) { return process_of.at(window); };
  EXPECT_EQ(own_endpoint({0x2, 0x3, 0x1}, lookup, owners), 0x1u) << "skips the others' windows";
  EXPECT_EQ(own_endpoint({0x2, 0x4, 0x3}, lookup, owners), 0u) << "none of this user's";
  EXPECT_EQ(own_endpoint({}, lookup, owners), 0u);

  owners.mine.reset();  // this process cannot even tell its own user
  EXPECT_EQ(own_endpoint({0x1}, lookup, owners), 0u) << "unknown is no";
  owners.mine = ProcessOwner{"", 1};
  owners.others[10].user = "";
  EXPECT_FALSE(same_owner(owners, 10)) << "an empty user name is no name";
}

}  // namespace
}  // namespace qv::single_instance
