/* The reference that bench/scale.sh sets a no-op run against: every file of a list read whole on
 * one thread, in 64 KiB reads into one buffer, each file opened and closed in turn.
 *
 *   read_loop LIST   (LIST: the paths, each ended by a NUL, as find -print0 writes them) */
#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

static char buffer[64 * 1024];

int main(int argc, char** argv) {
  if (argc != 2) {
    fprintf(stderr, "usage: read_loop LIST\n");
    return 2;
  }
  FILE* list = fopen(argv[1], "rb");
  if (!list) {
    perror(argv[1]);
    return 1;
  }
  char* path = NULL;
  size_t capacity = 0;
  ssize_t length;
  int failed = 0;
  while ((length = getdelim(&path, &capacity, '\0', list)) > 0) {
    int fd = open(path, O_RDONLY);
    if (fd < 0) {
      perror(path);
      failed = 1;
      continue;
    }
    ssize_t got;
    while ((got = read(fd, buffer, sizeof buffer)) > 0) {
    }
    if (got < 0) {
      perror(path);
      failed = 1;
    }
    close(fd);
  }
  free(path);
  fclose(list);
  return failed;
}
