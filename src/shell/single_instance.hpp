#pragma once
// One running copy per desktop session for deep links: a launch whose arguments are links of the
// deep-link scheme hands them to a copy that already runs (over the session bus) and ends; plain
// launches and automation runs may run side by side. Main thread only.

#include <string>
#include <vector>

typedef struct _GtkApplication GtkApplication;

namespace larkspur::shell {

// The arguments that are links of the deep-link scheme (any letter case of the scheme).
std::vector<std::string> deep_link_arguments(const std::vector<std::string>& args);

// Hands deep links to a copy of the program that already runs. True when one took them: this
// process has nothing more to do.
bool hand_over_links(const std::vector<std::string>& links);

// The application object under the program's bus name; `unique` ones take links from later
// launches.
GtkApplication* new_application(bool unique);

// Registers `app` on the session bus. When another copy holds the name (or there is no bus) the
// application is replaced by one that runs on its own beside it.
GtkApplication* register_or_run_alone(GtkApplication* app);

}  // namespace larkspur::shell
