// The process priority levels and the idle drop while inactive, for privileged and unprivileged processes.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <sys/resource.h>
#include <unistd.h>

#include "platform/window.h"

namespace
{

int nice_now() { return getpriority(PRIO_PROCESS, 0); }

void activate(bool on) { main_window_proc(nullptr, WM_ACTIVATE, on ? WA_ACTIVE : WA_INACTIVE, 0); }

struct PriorityCase
{
  const char *what;
  long nice_limit;      // RLIMIT_NICE of an unprivileged child; -1 keeps the privileges
  int level;
  int applied, idle;    // the nice reached by the level, and while inactive (relative to the start)
};

// Runs in a child, so the privileges can be dropped; the exit code names the first step that went wrong.
int run_case(const PriorityCase &c)
{
  const int start = nice_now();
  if (c.nice_limit >= 0)
  {
    struct rlimit rl = {(rlim_t)c.nice_limit, (rlim_t)c.nice_limit};
    if (setrlimit(RLIMIT_NICE, &rl) != 0 || setgid(65534) != 0 || setuid(65534) != 0)
      return 10;
  }
  activate(true);
  set_process_priority(c.level);
  if (get_process_priority() != c.level)
    return 1;
  if (nice_now() != start + c.applied)
    return 2;
  activate(false);
  if (isAppActive || nice_now() != (c.idle == 19 ? 19 : start + c.idle))
    return 3;
  activate(true);
  if (!isAppActive || nice_now() != start + c.applied)
    return 4;
  return 0;
}

bool may_raise_limits()
{
  FILE *f = fopen("/proc/self/status", "r");
  if (!f)
    return false;
  char line[256];
  unsigned long long caps = 0;
  while (fgets(line, sizeof(line), f))
    if (strncmp(line, "CapEff:", 7) == 0)
      caps = strtoull(line + 7, nullptr, 16);
  fclose(f);
  return (caps >> 24) & 1; // CAP_SYS_RESOURCE
}

} // namespace

TEST(WindowPriority, LevelsAndTheIdleDropAreBestEffort)
{
  if (geteuid() != 0 || nice_now() != 0)
    GTEST_SKIP() << "needs root at nice 0 to cover both privileged and unprivileged processes";
  const PriorityCase cases[] = {
    {"privileged normal", -1, 0, 0, 19},
    {"privileged above normal", -1, 1, -5, 19},
    {"privileged high", -1, 2, -10, 19},
    {"privileged negative level is normal", -1, -3, 0, 19},
    // May not raise its priority at all: no level applies, and idle could not be left again.
    {"unprivileged, no raise", 0, 1, 0, 0},
    // May come back to nice 0 but no higher: the idle drop is made and undone.
    {"unprivileged, back to 0", 20, 2, 0, 19},
    // May reach nice -5: above normal applies, high comes as close as allowed.
    {"unprivileged, down to -5", 25, 1, -5, 19},
    {"unprivileged, high capped", 25, 2, -5, 19},
  };
  struct rlimit rl;
  getrlimit(RLIMIT_NICE, &rl);
  for (const PriorityCase &c : cases)
  {
    // Raising the limit past the hard one needs a privilege containers often withhold.
    if (c.nice_limit > 0 && rl.rlim_max != RLIM_INFINITY && (rlim_t)c.nice_limit > rl.rlim_max && !may_raise_limits())
    {
      printf("skipped \"%s\": the nice limit cannot be raised here\n", c.what);
      continue;
    }
    EXPECT_EXIT(_exit(run_case(c)), ::testing::ExitedWithCode(0), "") << c.what;
  }
}
