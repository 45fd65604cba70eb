#pragma once
// What /proc says about process groups, for tests that check nothing was left running.

#include <chrono>
#include <string>
#include <sys/types.h>
#include <vector>

namespace larkspur::test {

// The processes of group `pgid` that are still alive (zombies don't count: they have ended).
std::vector<pid_t> live_group_members(pid_t pgid);

// The children of this process that have ended and were not reaped.
std::vector<pid_t> defunct_children();

// Polls until the group has no live member or `within` passes; answers the members left.
std::vector<pid_t> wait_group_gone(pid_t pgid,
                                   std::chrono::milliseconds within = std::chrono::seconds(3));

// Of `pids`, those still alive once they are all gone or `within` passes (zombies are gone).
std::vector<pid_t> wait_pids_gone(const std::vector<pid_t>& pids,
                                  std::chrono::milliseconds within = std::chrono::seconds(3));

// The process ids in a file of one id a line (a missing file has none).
std::vector<pid_t> pids_in_file(const std::string& path);

// Peak resident memory of this process, in KiB.
long peak_rss_kib();

}  // namespace larkspur::test
