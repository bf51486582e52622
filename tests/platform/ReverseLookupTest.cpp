#include <gtest/gtest.h>
#include <netinet/in.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <future>
#include <memory>
#include <string>
#include <thread>

#include "platform/ReverseLookup.h"
#include "support/ScopeGuard.h"

using platform::ReverseLookup;

namespace {

bool waitUntil(const std::function<bool()>& done) {
  for (int i = 0; i < 6000 && !done(); ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  return done();
}

// Resolvers that hang until the test lets them go, as behind a name server
// that dropped the query.
class HangingResolver {
 public:
  HangingResolver() {
    // The lookups' threads may outlive this object: they share the state.
    auto state = state_;
    ReverseLookup::setResolver([state](uint32_t, std::string& name) {
      ++state->calls;
      state->released.wait();
      name = "late.example";
      return true;
    });
  }
  // Let go, and every lookup's thread has ended (the next test starts with
  // room for all of its lookups).
  ~HangingResolver() {
    letGo();
    EXPECT_TRUE(waitUntil([] { return ReverseLookup::underWay() == 0; }));
  }
  void letGo() {
    if (!state_->let.exchange(true)) state_->release.set_value();
  }
  int calls() const { return state_->calls.load(); }

 private:
  struct State {
    std::promise<void> release;
    std::shared_future<void> released = release.get_future().share();
    std::atomic<int> calls{0};
    std::atomic<bool> let{false};
  };
  std::shared_ptr<State> state_ = std::make_shared<State>();
  testsupport::ScopeGuard restore_{[] { ReverseLookup::setResolver(nullptr); }};
};

}  // namespace

TEST(ReverseLookupTest, LoopbackHasANameAndTheAnswerIsKept) {
  std::string name = "unchanged";
  if (ReverseLookup::name(INADDR_LOOPBACK, name, 30000)) {
    EXPECT_FALSE(name.empty());
  } else {
    EXPECT_EQ(name, "unchanged");  // a machine without a name for 127.0.0.1
  }
  auto restore = testsupport::ScopeGuard([] { ReverseLookup::setResolver(nullptr); });
  ReverseLookup::setResolver([](uint32_t address, std::string& out) {
    out = address == 0x0A000001u ? "agent.example" : "";
    return address == 0x0A000001u;
  });
  EXPECT_TRUE(ReverseLookup::name(0x0A000001u, name, 30000));
  EXPECT_EQ(name, "agent.example");
  name = "kept";
  EXPECT_FALSE(ReverseLookup::name(0x0A000002u, name, 30000));
  EXPECT_EQ(name, "kept");
}

TEST(ReverseLookupTest, AResolverThatHangsCostsTheCallerOnlyItsWait) {
  HangingResolver hanging;
  std::string name = "none";
  // A wait of 0 gives up at once: the caller is never held by the resolver.
  EXPECT_FALSE(ReverseLookup::name(0x0A000001u, name, 0));
  EXPECT_EQ(name, "none");
  EXPECT_TRUE(waitUntil([&] { return hanging.calls() == 1; }));
  hanging.letGo();
}

TEST(ReverseLookupTest, NoMoreThanFourLookupsAreUnderWay) {
  std::atomic<int> started{0};
  {
    HangingResolver hanging;
    std::string name;
    for (int i = 0; i < ReverseLookup::kMaxUnderWay; ++i) {
      EXPECT_FALSE(ReverseLookup::name(0x0A000001u, name, 0));
    }
    EXPECT_TRUE(waitUntil([&] { return hanging.calls() == ReverseLookup::kMaxUnderWay; }));
    // The fifth gets no thread and no resolver call, however long it waits.
    EXPECT_FALSE(ReverseLookup::name(0x0A000001u, name, 30000));
    EXPECT_EQ(hanging.calls(), ReverseLookup::kMaxUnderWay);
    hanging.letGo();
  }
  // Once the hanging lookups have ended, there is room again.
  ReverseLookup::setResolver([&](uint32_t, std::string& name) {
    ++started;
    name = "back.example";
    return true;
  });
  auto restore = testsupport::ScopeGuard([] { ReverseLookup::setResolver(nullptr); });
  std::string name;
  EXPECT_TRUE(waitUntil([&] { return ReverseLookup::name(0x0A000001u, name, 30000); }));
  EXPECT_EQ(name, "back.example");
}
