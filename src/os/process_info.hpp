#pragma once
// Other processes as /proc tells of them: whether one still runs, and which belong to a session.

#include <optional>
#include <sys/types.h>
#include <vector>

namespace larkspur::os {

// The fields of /proc/{pid}/stat the program looks at.
struct ProcessStat {
  char state = '?';  // "R", "S", "D", "Z" (ended, not yet reaped), "X" ...
  pid_t parent = 0;
  pid_t group = 0;
  pid_t session = 0;
};

// None when the process is gone or its entry can't be read.
std::optional<ProcessStat> read_process_stat(pid_t pid);

// Whether `pid` is a process that still runs. One that was killed or has ended but that its parent
// has not reaped yet (a zombie) does not: it holds no file and writes nothing any more, though
// kill(pid, 0) still finds it.
bool is_process_running(pid_t pid);

// The ids of every process /proc lists (threads not counted), in no particular order.
std::vector<pid_t> process_ids();

}  // namespace larkspur::os
