/*
 * Checks process lookup against real processes: the test's own, one already reaped and one left as
 * a zombie. System calls such as getppid and getsid supply the values that the parsed fields must
 * match.
 */
#include "os/process_info.hpp"

#include <algorithm>
#include <unistd.h>

#include <gtest/gtest.h>

#include "support/ended_processes.hpp"

namespace larkspur::os {
namespace {

TEST(ProcessInfo, ReadsTheFieldsAfterTheName) {
  auto self = read_process_stat(::getpid());
  ASSERT_TRUE(self);
  EXPECT_EQ(self->parent, ::getppid());
  EXPECT_EQ(self->group, ::getpgrp());
  EXPECT_EQ(self->session, ::getsid(0));
  // Pid 0 and a reaped pid give an empty result, not a record with zeroed fields.
  EXPECT_FALSE(read_process_stat(0));
  EXPECT_FALSE(read_process_stat(test::reaped_pid()));
  const auto all = process_ids();
  EXPECT_NE(std::find(all.begin(), all.end(), ::getpid()), all.end());
}

// A process that ended but is not reaped yet still answers kill(pid, 0); it runs no more.
TEST(ProcessInfo, AZombieIsNotRunning) {
  EXPECT_TRUE(is_process_running(::getpid()));
  EXPECT_FALSE(is_process_running(test::reaped_pid()));
  EXPECT_FALSE(is_process_running(0));
  test::Zombie zombie;
  ASSERT_GT(zombie.pid, 0);
  ASSERT_EQ(::kill(zombie.pid, 0), 0);
  EXPECT_EQ(read_process_stat(zombie.pid)->state, 'Z');
  EXPECT_FALSE(is_process_running(zombie.pid));
}

}  // namespace
}  // namespace larkspur::os
