#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

const char* unprivileged_probe_greeting(void);

// Each argument names a sanitizer options variable: its value, and the first
// line of the suppressions file it names as this user reads it.
static void print_suppressions(const char* variable) {
  const char* options = getenv(variable);
  const char* key = options != NULL ? strstr(options, "suppressions=") : NULL;
  char path[4096] = "";
  if (key != NULL) {
    key += strlen("suppressions=");
    const size_t length = strcspn(key, ":");
    snprintf(path, sizeof path, "%.*s", (int)length, key);
  }
  char line[256] = "unreadable";
  FILE* file = path[0] != '\0' ? fopen(path, "r") : NULL;
  if (file != NULL) {
    if (fgets(line, sizeof line, file) == NULL) line[0] = '\0';
    line[strcspn(line, "\n")] = '\0';
    fclose(file);
  }
  printf("%s=%s: %s\n", variable, options != NULL ? options : "", line);
}

int main(int argc, char** argv) {
  char self[4096];
  const ssize_t length = readlink("/proc/self/exe", self, sizeof self - 1);
  self[length > 0 ? length : 0] = '\0';
  printf("uid %d gid %d: %s\n%s\n", (int)getuid(), (int)getgid(), unprivileged_probe_greeting(), self);
  for (int i = 1; i < argc; ++i) print_suppressions(argv[i]);
  return 0;
}
