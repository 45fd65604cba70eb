/*
 * Checks that HubTokenCache and the credential store behind it stay in step. The tests change the
 * fake keyring directly or through the cache, then compare what the cache answers with what the
 * keyring holds, and count reads to see whether the store was asked. Found tokens and a known
 * absence are remembered, failures are not. The last two tests do this with several threads at
 * once.
 */
#include "signin/hub_token.hpp"

#include <future>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "signin/fake_credential_store.hpp"

namespace larkspur::signin {
namespace {

// Members are built in the order declared, so keyring has to stand before the cache that is given
// it.
struct HubTokenTest : ::testing::Test {
  std::shared_ptr<test::FakeCredentialStore> keyring =
      std::make_shared<test::FakeCredentialStore>();
  HubTokenCache cache{keyring};
};

TEST_F(HubTokenTest, AsksTheStoreOnceForAToken) {
  keyring->put("larkspur", "hub-token", "t1");
  EXPECT_EQ(cache.read(), "t1");
  EXPECT_EQ(cache.read(), "t1");
  EXPECT_EQ(keyring->reads, 1);
  // Another program's change is not seen by this process.
  keyring->put("larkspur", "hub-token", "t2");
  EXPECT_EQ(cache.read(), "t1");
}

TEST_F(HubTokenTest, RemembersThatThereIsNoToken) {
  EXPECT_EQ(cache.read(), std::nullopt);
  EXPECT_EQ(cache.read(), std::nullopt);
  EXPECT_EQ(keyring->reads, 1);
}

TEST_F(HubTokenTest, StoreFailureIsNotRememberedAsNoToken) {
  keyring->put("larkspur", "hub-token", "t1");
  keyring->failing = true;
  // read turns a failure into no token; lookup passes the error on.
  EXPECT_EQ(cache.read(), std::nullopt);
  auto looked = cache.lookup();
  ASSERT_FALSE(looked);
  EXPECT_EQ(looked.error(), "keyring: credential store unavailable: test");
  keyring->failing = false;
  EXPECT_EQ(cache.read(), "t1");
  // The failed read, the failed lookup and the read after recovery; none was answered from memory.
  EXPECT_EQ(keyring->reads, 3);
}

TEST_F(HubTokenTest, StoresTheTokenAsGiven) {
  const std::string token = " tok\xC3\xA9n with blanks \n";
  ASSERT_TRUE(cache.store(token));
  EXPECT_EQ(keyring->peek("larkspur", "hub-token"), token);
  EXPECT_EQ(cache.read(), token);
  // A successful store fills the cache, so reading back costs no read of the keyring.
  EXPECT_EQ(keyring->reads, 0);
}

TEST_F(HubTokenTest, FailedStoreKeepsThePreviousToken) {
  ASSERT_TRUE(cache.store("old"));
  keyring->failing = true;
  auto stored = cache.store("new");
  ASSERT_FALSE(stored);
  EXPECT_EQ(stored.error(), "keyring: credential store unavailable: test");
  EXPECT_EQ(cache.read(), "old");
}

TEST_F(HubTokenTest, DeletingAMissingItemSucceedsAndIsRemembered) {
  ASSERT_TRUE(cache.remove());
  EXPECT_EQ(cache.read(), std::nullopt);
  EXPECT_EQ(keyring->reads, 0);
}

TEST_F(HubTokenTest, FailedDeleteAsksTheStoreAgain) {
  ASSERT_TRUE(cache.store("t1"));
  keyring->failing = true;
  auto removed = cache.remove();
  ASSERT_FALSE(removed);
  EXPECT_EQ(removed.error(), "keyring: credential store unavailable: test");
  keyring->failing = false;
  EXPECT_EQ(cache.read(), "t1");  // still in the store, and asked for again
  EXPECT_EQ(keyring->reads, 1);
}

TEST_F(HubTokenTest, SecretThatIsNotTextCountsAsNoToken) {
  keyring->put("larkspur", "hub-token", "\xFF\xFE");
  EXPECT_EQ(cache.read(), std::nullopt);
}

TEST_F(HubTokenTest, ConcurrentFirstReadsShareOneAnswer) {
  keyring->put("larkspur", "hub-token", "t1");
  // Keeps the first read busy for 30 ms, long enough for the other threads to arrive during it.
  keyring->read_delay_ms = 30;
  std::vector<std::jthread> readers;
  std::atomic<int> right{0};
  for (int i = 0; i < 8; ++i)
    readers.emplace_back([&] {
      if (cache.read() == "t1") ++right;
    });
  // Destroying a jthread joins it, so the counts below are final.
  readers.clear();
  EXPECT_EQ(right, 8);
  EXPECT_EQ(keyring->reads, 1);
}

// A delete that ran while a write stood between the keyring and the cache used to leave the
// keyring empty and the cache still holding the written token.
TEST_F(HubTokenTest, AWriteAndADeleteAtOnceLeaveCacheAndKeyringAgreeing) {
  std::promise<void> written, deleted;
  auto delete_done = deleted.get_future().share();
  // Runs inside store, after the fake has let go of its own mutex. The wait has a limit because a
  // cache that holds its lock across the write keeps the delete out until this returns; an endless
  // wait would deadlock.
  keyring->after_write = [&] {
    written.set_value();
    delete_done.wait_for(std::chrono::milliseconds(300));  // the delete may run meanwhile
  };
  std::jthread writer([&] { EXPECT_TRUE(cache.store("t1")); });
  written.get_future().wait();
  std::jthread deleter([&] {
    EXPECT_TRUE(cache.remove());
    deleted.set_value();
  });
  writer.join();
  deleter.join();
  EXPECT_EQ(cache.read(), keyring->peek("larkspur", "hub-token"));
  EXPECT_EQ(cache.read(), std::nullopt) << "the delete came last";
}

}  // namespace
}  // namespace larkspur::signin
