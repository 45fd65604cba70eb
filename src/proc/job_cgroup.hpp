#pragma once
// The cgroups of jobs: one cgroup v2 per job, made below this program's own cgroup and named
// "larkspur-job.{pid}.{n}" after the program that made it.

#include <optional>
#include <string>

#include "os/fd.hpp"

namespace larkspur::proc::detail {

struct JobCgroup {
  os::UniqueFd parent;  // the folder that holds the job's cgroup
  std::string name;
  os::UniqueFd procs, kill, events;
};

// A new cgroup for one job, or nullopt where this program may not make one (no cgroup v2, no
// cgroup.kill, no right to write below its own cgroup).
std::optional<JobCgroup> make_job_cgroup();

// Removes a job cgroup that holds no process (any more).
void remove_job_cgroup(JobCgroup& cgroup);

}  // namespace larkspur::proc::detail
