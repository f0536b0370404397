/* SPDX-License-Identifier: MIT */
/* Stands in for the demo parent: reaches 127.0.0.1:PORT, as the companion
   would, and says whether the demo's own service answered there. */
#include <arpa/inet.h>
#include <netinet/in.h>
#include <stdio.h>
#include <string.h>
#include <sys/socket.h>
#include <unistd.h>

int main(void) {
  int fd = socket(AF_INET, SOCK_STREAM, 0);
  struct sockaddr_in address = {.sin_family = AF_INET, .sin_port = htons(PORT)};
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  char reply[32] = {0};
  if (connect(fd, (struct sockaddr*)&address, sizeof address) != 0 || read(fd, reply, sizeof reply - 1) <= 0 ||
      strcmp(reply, "demo service\n") != 0) {
    printf("the upload port reached something else than the demo's service\n");
    return 1;
  }
  printf("the upload port reached the demo's service\n");
  return 0;
}
