#include <stdio.h>
#include <unistd.h>

const char* unprivileged_probe_greeting(void);

int main(void) {
  char self[4096];
  const ssize_t length = readlink("/proc/self/exe", self, sizeof self - 1);
  self[length > 0 ? length : 0] = '\0';
  printf("uid %d gid %d: %s\n%s\n", (int)getuid(), (int)getgid(), unprivileged_probe_greeting(), self);
  return 0;
}
